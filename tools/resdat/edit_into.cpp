// Mode lines switched to another block and unused blocks removed, in the
// user's own bytes: see edit_into.h.
#include "edit_into.h"
#include "edit.h"

#include <algorithm>
#include <cstdio>

namespace {

// The bytes of f from begin to end become text.
struct Edit {
  std::size_t begin, end;
  std::string text;
};

// Where the reader takes the value of a line: after the first "=" and the
// blanks behind it, up to the closing quote of a quoted value, else up to
// a ";" (the blanks before it left out) or the end.
bool ValueSpan(const std::string &line, std::size_t *from, std::size_t *to) {
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) {
    return false;
  }
  std::size_t v = line.find_first_not_of(" \t", eq + 1);
  if (v == std::string::npos) {
    return false;
  }
  std::size_t end;
  if (line[v] == '"') {
    std::size_t close = line.find('"', v + 1);
    end = close == std::string::npos ? line.size() : close + 1;
  } else {
    end = std::min(line.find(';', v), line.size());
    while (end > v && (line[end - 1] == ' ' || line[end - 1] == '\t')) {
      --end;
    }
  }
  *from = v;
  *to = end;
  return true;
}

// Where the reader stops: at a Ctrl-Z, else at the end.
std::size_t ContentEnd(const std::string &bytes) {
  std::size_t z = bytes.find('\x1A');
  return z == std::string::npos ? bytes.size() : z;
}

// The bytes of a whole section and the empty line after it, if any.
Edit Removal(const Loaded &f, const KitBlock &b) {
  const std::size_t end = ContentEnd(f.bytes);
  Edit e{LineBegin(f, b.line), std::min(LineEnd(f, LastLine(b)), end), ""};
  long next = LastLine(b) + 1;
  if (LineBegin(f, next) == e.end && e.end < end && LineText(f, next).empty()) {
    e.end = std::min(LineEnd(f, next), end);
  }
  return e;
}

std::vector<bool> UsedBlocks(const KitDb &db) {
  std::vector<bool> used(db.blocks.size(), false);
  for (const KitMonitor &m : db.monitors) {
    for (const KitMode &mode : m.modes) {
      if (mode.block >= 0 && static_cast<std::size_t>(mode.block) < used.size()) {
        used[static_cast<std::size_t>(mode.block)] = true;
      }
    }
  }
  return used;
}

} // namespace

bool InsertAndSwitch(const Loaded &f, const KitDb &grown, const std::vector<ModeSwitch> &switches,
                     std::string *out, KitDb *result, std::vector<std::string> *removed,
                     std::string *why) {
  // The additions first, then the file as it reads with them: its lines
  // are where the switches and removals go.
  std::string added;
  if (!InsertAdditions(f, grown, &added, why)) {
    return false;
  }
  const std::string scratch = TempPath("into");
  if (!WriteAtomically(scratch, added, why)) {
    return false;
  }
  Loaded g;
  KitReadError err;
  int rc = ReadLoaded(scratch, f.kit->name, &g, &err);
  std::remove(scratch.c_str());
  if (rc != kExitOk || !SameDb(g.db, grown)) {
    *why = "the file with the additions does not read back as it should";
    return false;
  }

  KitDb db = g.db;
  std::vector<Edit> edits;
  for (const ModeSwitch &s : switches) {
    if (s.monitor >= db.monitors.size() || s.mode >= db.monitors[s.monitor].modes.size() ||
        s.block < 0 || static_cast<std::size_t>(s.block) >= db.blocks.size()) {
      *why = "no such mode or block to switch to";
      return false;
    }
    KitMode &mode = db.monitors[s.monitor].modes[s.mode];
    std::string line = LineText(g, mode.line);
    std::size_t from = 0, to = 0;
    if (!ValueSpan(line, &from, &to)) {
      *why = "line " + std::to_string(mode.line) + " names no block";
      return false;
    }
    std::size_t begin = LineBegin(g, mode.line);
    edits.push_back(Edit{begin + from, begin + to,
                         ValueText(BlockRef(g, g.db.blocks[static_cast<std::size_t>(s.block)]))});
    mode.block = s.block;
  }

  // A block that modes used and none uses now goes; one that no mode used
  // before (a warning of check) stays as it was.
  std::vector<bool> before = UsedBlocks(g.db);
  std::vector<bool> after = UsedBlocks(db);
  std::vector<int> moved(db.blocks.size(), -1);
  KitDb kept = db;
  kept.blocks.clear();
  removed->clear();
  for (std::size_t b = 0; b < db.blocks.size(); ++b) {
    if (before[b] && !after[b]) {
      edits.push_back(Removal(g, g.db.blocks[b]));
      removed->push_back(BlockRef(g, g.db.blocks[b]));
      continue;
    }
    moved[b] = static_cast<int>(kept.blocks.size());
    kept.blocks.push_back(db.blocks[b]);
  }
  for (KitMonitor &m : kept.monitors) {
    for (KitMode &mode : m.modes) {
      mode.block = mode.block >= 0 ? moved[static_cast<std::size_t>(mode.block)] : mode.block;
    }
  }

  std::sort(edits.begin(), edits.end(),
            [](const Edit &a, const Edit &b) { return a.begin > b.begin; });
  *out = g.bytes;
  for (const Edit &e : edits) {
    out->replace(e.begin, e.end - e.begin, e.text);
  }
  *result = kept;
  return true;
}
