// Edits that keep the user's file, and the canonical form that keeps its
// comments: see edit.h.
#include "edit.h"
#include "ascii.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// The file's line end: that of its first line, CR LF for a file without one
// (what the library writes).
std::string LineEndOf(const std::string &bytes) {
  std::size_t lf = bytes.find('\n');
  if (lf == std::string::npos) {
    return "\r\n";
  }
  return lf > 0 && bytes[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Where the reader stops: at a Ctrl-Z, else at the end. What follows a
// Ctrl-Z stays behind it.
std::size_t ContentEnd(const std::string &bytes) {
  std::size_t z = bytes.find('\x1A');
  return z == std::string::npos ? bytes.size() : z;
}

bool EmptyLineAt(const std::string &bytes, std::size_t pos, std::size_t end, std::size_t *after) {
  if (pos < end && bytes[pos] == '\n') {
    *after = pos + 1;
    return true;
  }
  if (pos + 1 < end && bytes[pos] == '\r' && bytes[pos + 1] == '\n') {
    *after = pos + 2;
    return true;
  }
  return false;
}

// A place to insert lines: after a line, or after a section.
struct Spot {
  std::size_t pos = 0;
  std::string prefix; // what must come first: the line end the line lacks, an empty line
};

// Just after line n. A line that the content's end cuts off gets its line
// end first.
Spot AfterLine(const Loaded &f, long n, std::size_t end, const std::string &le) {
  Spot s;
  s.pos = std::min(LineEnd(f, n), end);
  if (s.pos == 0 || f.bytes[s.pos - 1] != '\n') {
    s.prefix = le;
  }
  return s;
}

// After a section whose last line is last: past the empty line that ends
// it; a section that the file's end ends gets an empty line first, so that
// what follows is not read as part of it.
Spot AfterSection(const Loaded &f, long last, std::size_t end, const std::string &le) {
  Spot s = AfterLine(f, last, end, le);
  std::size_t after = 0;
  if (s.prefix.empty() && EmptyLineAt(f.bytes, s.pos, end, &after)) {
    s.pos = after;
  } else {
    s.prefix += le;
  }
  return s;
}

// At the end of the content, for a file with no section of the kind: after
// an empty line, so that a section the file ends with stays as it was.
Spot AtEnd(const Loaded &f, std::size_t end, const std::string &le) {
  Spot s;
  s.pos = end;
  if (end == 0) {
    return s;
  }
  if (f.bytes[end - 1] != '\n') {
    s.prefix = le + le;
    return s;
  }
  std::size_t prev = end >= 2 ? f.bytes.rfind('\n', end - 2) : std::string::npos;
  std::size_t start = prev == std::string::npos ? 0 : prev + 1;
  std::size_t after = 0;
  if (!(EmptyLineAt(f.bytes, start, end, &after) && after == end)) {
    s.prefix = le;
  }
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The number right after a prefix such as "[M" or "T" at the start of
// text, or -1.
long LabelNumber(const std::string &text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && IsDigit(text[i]) && i - from < 9) {
    ++i;
  }
  return i == from ? -1 : std::stol(text.substr(from, i - from));
}

// How a file spells the lines of a monitor section: the key before a
// mode's "=" (with its number cut out), the "=" with its blanks, and the
// name line's key.
struct ModeLineStyle {
  std::string key_head = "timing";
  bool numbered = true;
  long number = -1; // the number of the model line
  std::string equals = " = ";
};

ModeLineStyle StyleOf(const std::string &line) {
  ModeLineStyle st;
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) {
    return st;
  }
  std::string key = line.substr(0, eq);
  std::size_t value = line.find_first_not_of(" \t", eq + 1);
  std::size_t key_end = key.find_last_not_of(" \t");
  key_end = key_end == std::string::npos ? 0 : key_end + 1;
  std::size_t digits = key_end;
  while (digits > 0 && IsDigit(key[digits - 1]) && key_end - digits < 9) {
    --digits;
  }
  st.key_head = key.substr(0, digits);
  st.numbered = digits < key_end;
  st.number = st.numbered ? std::stol(key.substr(digits, key_end - digits)) : -1;
  st.equals =
      key.substr(key_end) + line.substr(eq, (value == std::string::npos ? eq + 1 : value) - eq);
  return st;
}

std::string ModeLine(const ModeLineStyle &st, long number, const std::string &ref) {
  return st.key_head + (st.numbered ? std::to_string(number) : "") + st.equals + ref;
}

std::string WithLineEnds(const std::string &text, const std::string &le) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += le;
    } else {
      out += c;
    }
  }
  return out;
}

struct Insertion {
  std::size_t pos;
  std::string text;
};

void Add(std::vector<Insertion> *ins, const Spot &spot, const std::string &lines) {
  for (Insertion &i : *ins) {
    if (i.pos == spot.pos) {
      i.text += lines; // the first one at this place made the room
      return;
    }
  }
  ins->push_back(Insertion{spot.pos, spot.prefix + lines});
}

} // namespace

bool InsertAdditions(const Loaded &f, const KitDb &want, std::string *out, std::string *why) {
  const KitDb &have = f.db;
  if (want.monitors.size() < have.monitors.size() || want.blocks.size() < have.blocks.size()) {
    *why = "nothing to add";
    return false;
  }
  const std::string le = LineEndOf(f.bytes);
  const std::size_t end = ContentEnd(f.bytes);

  // Block references: as the file writes them, and fresh numbered labels
  // above every label the file has for the new blocks.
  std::vector<std::string> refs;
  long label = -1;
  for (const KitBlock &b : have.blocks) {
    refs.push_back(BlockRef(f, b));
    label = std::max(label, LabelNumber(refs.back(), 1));
  }
  label = label < 0 ? static_cast<long>(have.blocks.size()) : label + 1;
  std::string blocks_text;
  for (std::size_t b = have.blocks.size(); b < want.blocks.size(); ++b) {
    const KitBlock &kb = want.blocks[b];
    refs.push_back("T" + std::to_string(label++) + ":" + kb.id + "x" + kb.refresh);
    blocks_text += "[" + refs.back() + "]" + le + WithLineEnds(kb.text, le) + le;
  }
  auto ref_of = [&](int block) {
    return block >= 0 && block < static_cast<int>(refs.size()) ? refs[block] : std::string();
  };

  // The spelling of mode lines: the last one the file has.
  ModeLineStyle style;
  for (const KitMonitor &m : have.monitors) {
    if (!m.modes.empty()) {
      style = StyleOf(LineText(f, m.modes.back().line));
    }
  }

  std::vector<Insertion> ins;
  for (std::size_t m = 0; m < have.monitors.size(); ++m) {
    const KitMonitor &old_mon = have.monitors[m];
    const KitMonitor &new_mon = want.monitors[m];
    if (new_mon.modes.size() <= old_mon.modes.size()) {
      continue;
    }
    ModeLineStyle own =
        old_mon.modes.empty() ? style : StyleOf(LineText(f, old_mon.modes.back().line));
    long number = old_mon.modes.empty() ? 0 : (own.number < 0 ? 0 : own.number + 1);
    std::string lines;
    for (std::size_t k = old_mon.modes.size(); k < new_mon.modes.size(); ++k) {
      lines += ModeLine(own, number++, ref_of(new_mon.modes[k].block)) + le;
    }
    Add(&ins, AfterLine(f, LastLine(f, old_mon), end, le), lines);
  }

  if (want.monitors.size() > have.monitors.size()) {
    long header = -1;
    std::string name_key = "name=";
    for (const KitMonitor &m : have.monitors) {
      header = std::max(header, LabelNumber(LineText(f, m.line), 2));
      std::string name_line = LineText(f, m.line + 1);
      std::size_t eq = name_line.find('=');
      if (eq != std::string::npos) {
        std::size_t value = name_line.find_first_not_of(" \t", eq + 1);
        name_key = name_line.substr(0, value == std::string::npos ? eq + 1 : value);
      }
    }
    header = header < 0 ? static_cast<long>(have.monitors.size()) : header + 1;
    std::string sections;
    for (std::size_t m = have.monitors.size(); m < want.monitors.size(); ++m) {
      const KitMonitor &mon = want.monitors[m];
      sections += "[M" + std::to_string(header++) + "]" + le + name_key + ValueText(mon.name) + le;
      // A new section numbers its lines from 0, the file's way when it
      // numbers them, else the library's.
      const ModeLineStyle fresh = style.numbered ? style : ModeLineStyle();
      long number = 0;
      for (const KitMode &mode : mon.modes) {
        sections += ModeLine(fresh, number++, ref_of(mode.block)) + le;
      }
      sections += le;
    }
    Add(&ins,
        have.monitors.empty() ? AtEnd(f, end, le)
                              : AfterSection(f, LastLine(f, have.monitors.back()), end, le),
        sections);
  }

  if (!blocks_text.empty()) {
    long last = 0;
    for (const KitBlock &b : have.blocks) {
      last = std::max(last, LastLine(b));
    }
    Add(&ins, last == 0 ? AtEnd(f, end, le) : AfterSection(f, last, end, le), blocks_text);
  }

  std::stable_sort(ins.begin(), ins.end(),
                   [](const Insertion &a, const Insertion &b) { return a.pos > b.pos; });
  *out = f.bytes;
  for (const Insertion &i : ins) {
    out->insert(i.pos, i.text);
  }
  return true;
}

bool CanonicalKeepingComments(const Loaded &f, std::string *out, std::string *why) {
  std::string canon;
  if (!CanonicalText(*f.kit, f.db, &canon, why)) {
    return false;
  }
  // Where the canonical form puts each record: read it back.
  std::string scratch = TempPath("fmt");
  if (!WriteScratch(scratch, canon, why)) {
    return false;
  }
  KitDb cdb;
  KitReadError err;
  bool ok = f.kit->read(scratch.c_str(), &cdb, &err);
  std::remove(scratch.c_str());
  if (!ok || cdb.monitors.size() != f.db.monitors.size() ||
      cdb.blocks.size() != f.db.blocks.size()) {
    *why = "the canonical form does not read back";
    return false;
  }
  std::vector<std::string> canon_lines;
  for (std::size_t at = 0; at < canon.size();) {
    std::size_t lf = canon.find('\n', at);
    std::size_t next = lf == std::string::npos ? canon.size() : lf + 1;
    canon_lines.push_back(canon.substr(at, next - at));
    at = next;
  }

  // The records of the file by line, each with its line in the canonical form.
  std::map<long, long> record_at; // file line -> canonical line
  for (const KitSetting &s : f.db.settings) {
    for (const KitSetting &c : cdb.settings) {
      if (c.name == s.name && s.line > 0 && c.line > 0) {
        record_at[s.line] = c.line;
      }
    }
  }
  for (std::size_t m = 0; m < f.db.monitors.size(); ++m) {
    record_at[f.db.monitors[m].line] = cdb.monitors[m].line;
  }
  for (std::size_t b = 0; b < f.db.blocks.size(); ++b) {
    record_at[f.db.blocks[b].line] = cdb.blocks[b].line;
  }

  // The lines inside sections, which hold no comments of the file's own.
  const std::size_t end = ContentEnd(f.bytes);
  long lines = 0;
  while (static_cast<std::size_t>(lines) < f.starts.size() && f.starts[lines] < end) {
    ++lines;
  }
  std::vector<bool> in_section(static_cast<std::size_t>(lines) + 2, false);
  auto mark = [&](long from, long to) {
    for (long l = std::max(from, 1L); l <= to && l <= lines; ++l) {
      in_section[static_cast<std::size_t>(l)] = true;
    }
  };
  for (const KitMonitor &m : f.db.monitors) {
    mark(m.line, LastLine(f, m));
  }
  for (const KitBlock &b : f.db.blocks) {
    mark(b.line, LastLine(b));
  }

  // The library's own comment lines at the top of what it writes; a file
  // that begins with them (one it wrote) does not get them twice.
  long own = 0;
  while (static_cast<std::size_t>(own) < canon_lines.size() && canon_lines[own][0] == ';') {
    ++own;
  }
  long skip = 0;
  while (skip < own && skip < lines) {
    std::string c = canon_lines[skip];
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) {
      c.pop_back();
    }
    if (LineText(f, skip + 1) != c) {
      break;
    }
    ++skip;
  }

  std::map<long, std::string> before; // canonical line -> comment lines to put before it
  std::string at_end;
  for (long l = skip + 1; l <= lines; ++l) {
    if (in_section[static_cast<std::size_t>(l)]) {
      continue;
    }
    std::string text = LineText(f, l);
    text = text.substr(0, text.find('\x1A')); // the reader's end of the file
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] != ';') {
      continue;
    }
    auto next = record_at.upper_bound(l);
    while (next != record_at.end() && next->second <= 0) {
      ++next;
    }
    (next == record_at.end() ? at_end : before[next->second]) += text + "\r\n";
  }

  out->clear();
  for (std::size_t i = 0; i < canon_lines.size(); ++i) {
    auto it = before.find(static_cast<long>(i) + 1);
    if (it != before.end()) {
      *out += it->second;
    }
    *out += canon_lines[i];
  }
  *out += at_end;
  return true;
}

namespace {

char Fold(char c) {
  return ascii_upper(c);
}

std::size_t Distance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      std::size_t change = diag + (Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1);
      row[j] = std::min({up + 1, row[j - 1] + 1, change});
      diag = up;
    }
  }
  return row[b.size()];
}

} // namespace

std::vector<std::string> ClosestMonitorNames(const KitDb &db, const std::string &name,
                                             std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> ranked; // distance, position
  for (std::size_t i = 0; i < db.monitors.size(); ++i) {
    ranked.emplace_back(Distance(db.monitors[i].name, name), i);
  }
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ranked.size() && i < n; ++i) {
    names.push_back(db.monitors[ranked[i].second].name);
  }
  return names;
}
