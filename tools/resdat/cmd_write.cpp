// resdat fmt, ini, mode, add and edid: the commands that produce timing
// data or write files.
#include "args.h"
#include "commands.h"
#include "edid.h"
#include "edit.h"
#include "edit_into.h"
#include "gtf.h"
#include "seen.h"
#include "support.h"
#include "timings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// True when --kit is absent or names a kit that KitNamed knows; every command turns false into the
// same usage message before it loads anything.
bool KitOptionOk(const Parsed &p) {
  return !p.Has("--kit") || KitNamed(p.One("--kit")) != nullptr;
}

// A positive whole number of at most five digits (a width or height).
bool Size(const std::string &s, int *v) {
  // At most five digits keeps the value at or below 99999, so atoi cannot overflow; "0" and
  // "00000" pass the digit test and are refused by the check below.
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *v = std::atoi(s.c_str());
  return *v > 0;
}

// A refresh rate as the user writes it: digits with an optional fraction.
bool Rate(const std::string &s, double *v) {
  // Only digits with at most one dot, neither first nor last: "59.94" passes, while ".5", "60.",
  // "1.2.3" and "-60" fail, so strtod reads the whole word; "0.0" is refused afterwards.
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789.") != std::string::npos ||
      s.find('.') != s.rfind('.') || s.front() == '.' || s.back() == '.') {
    return false;
  }
  *v = std::strtod(s.c_str(), nullptr);
  return *v > 0;
}

// The mode that --dmt, --cvt, --gtf or --modeline asks for, and its
// identifier.
struct ModeRequest {
  // Filled by RequestedMode, or per EDID mode by CmdEdid; id is built from the timing's hdisp and
  // vdisp, not from the words the user typed.
  ResdatTiming timing{};
  std::string id;      // WxHxR
  std::string refresh; // R
  long vlr = 0;        // the vlr the body gets: R, the rate the installers match
};

// 0 and the request, or the exit code after the message.
int RequestedMode(const std::string &command, const Parsed &p, ModeRequest *out) {
  // Counting the four sources turns none, or two at once, into a usage error instead of letting
  // one of them win.
  int given = (p.Has("--dmt") ? 1 : 0) + (p.Has("--cvt") ? 1 : 0) + (p.Has("--gtf") ? 1 : 0) +
              (p.Has("--modeline") ? 1 : 0);
  if (given != 1) {
    return Usage(command, "give one of --dmt W H R, --cvt W H R, --gtf W H R or --modeline TEXT");
  }
  if (p.Has("--reduced") && !p.Has("--cvt")) {
    return Usage(command, "--reduced goes with --cvt");
  }
  std::string why;
  if (p.Has("--modeline")) {
    // A modeline carries no rate of its own, so the refresh is derived from the timing and rounded
    // to whole Hz: 59.94 Hz gives "60". vlr keeps its default of 0 on this path.
    if (!resdat_parse_modeline(p.One("--modeline"), &out->timing, &why)) {
      Complain("--modeline", why);
      return kExitFail;
    }
    if (out->timing.interlaced) {
      Complain("--modeline", "an interlaced mode cannot be written as a timing block");
      return kExitFail;
    }
    out->refresh = std::to_string(std::lround(resdat_refresh(out->timing)));
  } else {
    const std::string opt = p.Has("--dmt") ? "--dmt" : (p.Has("--gtf") ? "--gtf" : "--cvt");
    // ParseArgs declared three values for each of these options, so v[0] to v[2] exist; Last takes
    // the final occurrence when an option is repeated.
    const std::vector<std::string> &v = p.Last(opt);
    int w = 0, h = 0;
    double r = 0;
    if (!Size(v[0], &w) || !Size(v[1], &h) || !Rate(v[2], &r)) {
      return Usage(command, opt + " takes a width, a height and a refresh rate, e.g. 800 600 60");
    }
    if (opt == "--dmt") {
      // The DMT table is looked up by whole Hz, so a rate with a fraction is refused before the
      // cast could truncate "59.94" to 59.
      if (v[2].find('.') != std::string::npos ||
          !resdat_dmt(w, h, static_cast<int>(r), &out->timing)) {
        Complain("--dmt", "the DMT table has no mode " + v[0] + "x" + v[1] + " at " + v[2] +
                              " Hz (--cvt computes one)");
        return kExitFail;
      }
    } else if (opt == "--gtf") {
      // The default curve, as edid-decode --gtf and EDID standard timings.
      if (!resdat_gtf(w, h, r, resdat_gtf_default_curve, false, &out->timing, &why)) {
        Complain("--gtf", why);
        return kExitFail;
      }
    } else if (!resdat_cvt(w, h, r, p.Has("--reduced"), &out->timing, &why)) {
      Complain("--cvt", why);
      return kExitFail;
    }
    // The refresh keeps the user's own text, while vlr is rounded: "--cvt 800 600 59.94" gives
    // refresh "59.94", vlr 60 and id "800x600x59.94".
    out->refresh = v[2];
    out->vlr = std::lround(r);
  }
  out->id = std::to_string(out->timing.hdisp) + "x" + std::to_string(out->timing.vdisp) + "x" +
            out->refresh;
  return kExitOk;
}

// Compares the parsed values rather than the text, so blocks that differ only in layout or
// comments still match; a block with fewer than 14 values matches nothing, not even itself.
bool SameRecord(const std::string &a, const std::string &b, bool unattended) {
  Record ra = BlockRecord(a, unattended);
  Record rb = BlockRecord(b, unattended);
  if (ra.count < 14 || rb.count < 14) {
    return false;
  }
  return std::equal(std::begin(ra.v), std::end(ra.v), std::begin(rb.v));
}

// Adds the modes to the monitor in db: a block with the same identifier,
// refresh and values is reused, otherwise a block is appended; a new
// monitor goes last. False, with the reason, when the monitor already has
// one of the modes.
bool AddModes(KitDb *db, const std::string &monitor, const std::vector<ModeRequest> &modes,
              bool unattended, std::string *why) {
  // The monitor is found by SameId; a new one is appended, and the pointer stays valid because no
  // monitor is added after it in this call.
  KitMonitor *mon = nullptr;
  for (KitMonitor &m : db->monitors) {
    if (SameId(m.name, monitor)) {
      mon = &m;
      break;
    }
  }
  if (mon == nullptr) {
    db->monitors.push_back(KitMonitor{monitor, {}});
    mon = &db->monitors.back();
  }
  // The duplicate check runs against mon->modes, which grows inside this loop, so a second request
  // with the same id in one call is refused. Modes added before a refusal stay in db; every caller
  // passes a copy.
  for (const ModeRequest &req : modes) {
    for (const KitMode &have : mon->modes) {
      if (SameId(have.id, req.id)) {
        *why = "the monitor " + Quoted(mon->name) + " already has the mode " + have.id;
        return false;
      }
    }
    // The block id is WxH only; the refresh is kept in the block's own field, and both must match
    // for a block to be reused.
    std::string id = std::to_string(req.timing.hdisp) + "x" + std::to_string(req.timing.vdisp);
    std::string body = resdat_format_body(req.timing, unattended, req.vlr);
    int block = -1;
    for (std::size_t b = 0; b < db->blocks.size(); ++b) {
      const KitBlock &kb = db->blocks[b];
      if (SameId(kb.id, id) && SameId(kb.refresh, req.refresh) &&
          SameRecord(kb.text, body, unattended)) {
        block = static_cast<int>(b);
        break;
      }
    }
    // No block with equal id, refresh and values exists, so the body goes last and its index is
    // taken from the new size.
    if (block < 0) {
      db->blocks.push_back(KitBlock{id, req.refresh, body});
      block = static_cast<int>(db->blocks.size()) - 1;
    }
    // A mode refers to its block by index, so several modes, of this monitor or of others, can
    // share one block.
    mon->modes.push_back(KitMode{req.id, block});
  }
  return true;
}

// Writes what want adds to the file that f holds, to out: the additions go
// in as lines of their own and every other byte stays. Returns the exit
// code.
int WriteEdit(const Loaded &f, const KitDb &want, const std::string &out) {
  // Short-circuits: WriteChecked runs only if the additions went in, and why holds the reason from
  // whichever of the two steps failed.
  std::string text;
  std::string why;
  if (!InsertAdditions(f, want, &text, &why) || !WriteChecked(*f.kit, out, text, want, &why)) {
    Complain(out, why);
    return kExitFail;
  }
  return kExitOk;
}

// The library names the file it writes in the INI file's second line
// ("; NAME", a line feed in the name written as CR LF): there the scratch
// file's name becomes OUT's, as the user gave it.
bool NameIniFile(std::string *bytes, const std::string &scratch, const std::string &out,
                 std::string *why) {
  // The first CR LF ends line one; the bytes right after it must read "; " plus the scratch name
  // plus CR LF, or the output is not renamed. Example: an out of "a\nb" is written as ";
  // a\r\nb\r\n".
  std::size_t second = bytes->find("\r\n");
  const std::string written = "; " + scratch + "\r\n";
  if (second == std::string::npos || bytes->compare(second + 2, written.size(), written) != 0) {
    *why = "the library did not name the file in its second line";
    return false;
  }
  std::string named = "; ";
  for (char c : out) {
    named += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  bytes->replace(second + 2, written.size(), named + "\r\n");
  return true;
}

// Monitor names are compared with SameId, as in every other lookup of this file.
bool HasMonitor(const KitDb &db, const std::string &name) {
  for (const KitMonitor &m : db.monitors) {
    if (SameId(m.name, name)) {
      return true;
    }
  }
  return false;
}

} // namespace

int CmdFmt(const Args &args) {
  Parsed p;
  std::string why;
  if (!ParseArgs(args, {{"-o", 1}, {"--check", 0}, {"--kit", 1}}, &p, &why)) {
    return Usage("fmt", why);
  }
  if (p.words.size() != 1) {
    return Usage("fmt", "give one FILE");
  }
  if (!KitOptionOk(p)) {
    return Usage("fmt", "--kit is interactive or unattended");
  }
  // --check only compares, so a target file to write to is a usage error.
  if (p.Has("--check") && p.Has("-o")) {
    return Usage("fmt", "--check writes nothing; leave out -o");
  }
  const std::string &path = p.words[0];
  Loaded f;
  if (int rc = LoadFile(path, p.One("--kit"), &f)) {
    return rc;
  }
  std::string text;
  if (!CanonicalKeepingComments(f, &text, &why)) {
    Complain(path, why);
    return kExitFail;
  }
  // When the canonical text differs from the file's bytes, the path is printed and the exit code
  // is kExitFail, so a script can list the files that fmt would change.
  if (p.Has("--check")) {
    if (text != f.bytes) {
      std::printf("%s\n", path.c_str());
      std::fflush(stdout);
      return kExitFail;
    }
    return kExitOk;
  }
  // Without -o the file is rewritten in place.
  const std::string out = p.One("-o", path);
  // The loaded database goes alongside the text, as WriteEdit passes the edited one.
  if (!WriteChecked(*f.kit, out, text, f.db, &why)) {
    Complain(out, why);
    return kExitFail;
  }
  return kExitOk;
}

int CmdIni(const Args &args) {
  Parsed p;
  std::string why;
  if (!ParseArgs(args, {{"--monitor", 1}, {"--mode", 1}, {"-o", 1}, {"--kit", 1}}, &p, &why)) {
    return Usage("ini", why);
  }
  if (p.words.size() != 1) {
    return Usage("ini", "give one FILE");
  }
  if (!p.Has("--monitor") || !p.Has("--mode") || !p.Has("-o")) {
    return Usage("ini", "give --monitor NAME, --mode MODE and -o OUT");
  }
  if (!KitOptionOk(p)) {
    return Usage("ini", "--kit is interactive or unattended");
  }
  Loaded f;
  if (int rc = LoadFile(p.words[0], p.One("--kit"), &f)) {
    return rc;
  }
  const std::string out = p.One("-o");
  // The library writes a scratch file, and OUT is then replaced as every
  // file the tool writes is (through a link, a read-only file refused).
  const std::string scratch = TempPath("ini");
  // write_ini comes from the chosen kit and writes to the scratch path, not to OUT.
  bool written =
      f.kit->write_ini(scratch.c_str(), p.One("--monitor").c_str(), p.One("--mode").c_str(), &why);
  std::string bytes;
  // The scratch file is read only if the library wrote it, and it is removed before any message,
  // so no failure path leaves it behind.
  bool read = written && ReadBytes(scratch, &bytes, &why);
  std::remove(scratch.c_str());
  if (!written) {
    // The reason "cannot be written" marks the scratch file as the problem; any other reason is
    // the library refusing the input, so it is reported against FILE.
    bool refused = why != "cannot be written";
    Complain(refused ? p.words[0] : scratch, refused ? why : "cannot write a scratch file");
    return kExitFail;
  }
  if (!read || !NameIniFile(&bytes, scratch, out, &why) || !WriteAtomically(out, bytes, &why)) {
    Complain(out, why);
    return kExitFail;
  }
  return kExitOk;
}

// No file is read: the kit comes only from --kit, and anything but "unattended", an absent --kit
// included, formats the interactive body.
int CmdMode(const Args &args) {
  Parsed p;
  std::string why;
  if (!ParseArgs(args,
                 {{"--dmt", 3},
                  {"--cvt", 3},
                  {"--gtf", 3},
                  {"--reduced", 0},
                  {"--modeline", 1},
                  {"--kit", 1}},
                 &p, &why)) {
    return Usage("mode", why);
  }
  // Every value comes from the mode options, so any plain word is unexpected.
  if (!p.words.empty()) {
    return Usage("mode", "unexpected " + p.words[0]);
  }
  if (!KitOptionOk(p)) {
    return Usage("mode", "--kit is interactive or unattended");
  }
  ModeRequest req;
  if (int rc = RequestedMode("mode", p, &req)) {
    return rc;
  }
  std::fputs(resdat_format_body(req.timing, p.One("--kit") == "unattended", req.vlr).c_str(),
             stdout);
  std::fflush(stdout);
  return kExitOk;
}

int CmdAdd(const Args &args) {
  Parsed p;
  std::string why;
  if (!ParseArgs(args,
                 {{"--monitor", 1},
                  {"--dmt", 3},
                  {"--cvt", 3},
                  {"--gtf", 3},
                  {"--reduced", 0},
                  {"--modeline", 1},
                  {"--new-monitor", 0},
                  {"-o", 1},
                  {"--kit", 1}},
                 &p, &why)) {
    return Usage("add", why);
  }
  if (p.words.size() != 1) {
    return Usage("add", "give one FILE");
  }
  // An empty name is refused here so that AddModes never creates a monitor without a name.
  if (!p.Has("--monitor") || p.One("--monitor").empty()) {
    return Usage("add", "give --monitor NAME");
  }
  if (!KitOptionOk(p)) {
    return Usage("add", "--kit is interactive or unattended");
  }
  // The mode options are checked before the file is loaded, so a bad request fails without reading
  // FILE.
  ModeRequest req;
  if (int rc = RequestedMode("add", p, &req)) {
    return rc;
  }
  const std::string &path = p.words[0];
  Loaded f;
  if (int rc = LoadFile(path, p.One("--kit"), &f)) {
    return rc;
  }
  const std::string monitor = p.One("--monitor");
  // Without --new-monitor an unknown name is an error that offers up to three of the closest
  // names, so a typing slip does not silently add a monitor.
  if (!p.Has("--new-monitor") && !HasMonitor(f.db, monitor)) {
    std::string names;
    for (const std::string &n : ClosestMonitorNames(f.db, monitor, 3)) {
      names += (names.empty() ? "" : ", ") + Quoted(n);
    }
    Complain(path, "no monitor " + Quoted(monitor) +
                       (names.empty() ? "" : "; the closest: " + names) +
                       " (--new-monitor adds it as a new monitor)");
    return kExitFail;
  }
  // The edit works on a copy: WriteEdit needs f's original bytes and database to insert only what
  // changed.
  KitDb db = f.db;
  if (!AddModes(&db, monitor, {req}, f.kit->unattended, &why)) {
    Complain(path, why);
    return kExitFail;
  }
  // -o defaults to FILE, so without it the edit is written in place.
  return WriteEdit(f, db, p.One("-o", path));
}

namespace {

// The EDID the command works on: its bytes, what to name it by in messages
// (the file, or the key of a monitor the installation has seen) and, for
// such a monitor, its hardware id.
struct EdidSource {
  // Raw EDID bytes, converted from text for a file, or as the registry stored them for a seen
  // monitor.
  std::vector<unsigned char> bytes;
  std::string label;
  // Empty for an EDID that comes from a file or standard input.
  std::string hardware_id;
};

// The words with "--seen [N]" (or "--seen=N") taken out: --seen takes the
// word after it when that is no option. False for a number that is none.
bool TakeSeen(const Args &args, Args *rest, bool *seen, std::string *number) {
  *seen = false;
  number->clear();
  // Options are removed before ParseArgs, whose table has no way to express a value that may be
  // absent.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // "--" ends the options: it and every word after it are copied unchanged, so a "--seen" after
    // it stays a word.
    if (a == "--") {
      rest->insert(rest->end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (a == "--seen" || a.compare(0, 7, "--seen=") == 0) {
      *seen = true;
      // "--seen=N" gives N directly; bare "--seen" takes the next word unless that word is empty
      // or starts with '-', so "--seen edid.bin" reads "edid.bin" as its number and fails below.
      if (a != "--seen") {
        *number = a.substr(7);
      } else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        *number = args[++i];
      }
      // A number, whether given or taken from "--seen=", must be 1 to 999999: "--seen=" and
      // "--seen=0" both return false. Bare "--seen" with nothing after it stays valid and means
      // list.
      if (a != "--seen" || !number->empty()) {
        bool digits = !number->empty() && number->size() <= 6 &&
                      number->find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::atol(number->c_str()) < 1) {
          return false;
        }
      }
      continue;
    }
    rest->push_back(a);
  }
  return true;
}

std::string Monitors(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " monitor" : " monitors");
}

// Shared by "--seen" alone; an empty registry is an error, with NoMonitorSeen's explanation.
int ListSeen() {
  SeenRegistry reg;
  if (int rc = ReadSeenMonitors(&reg)) {
    return rc;
  }
  if (reg.monitors.empty()) {
    Complain(reg.where, NoMonitorSeen(reg));
    return kExitFail;
  }
  std::fputs(SeenListing(reg).c_str(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

int SeenEdid(const std::string &number, EdidSource *src) {
  SeenRegistry reg;
  if (int rc = ReadSeenMonitors(&reg)) {
    return rc;
  }
  if (reg.monitors.empty()) {
    Complain(reg.where, NoMonitorSeen(reg));
    return kExitFail;
  }
  // TakeSeen limited the number to 1..999999, and larger counts are refused below, so n - 1
  // indexes an existing monitor; the numbers are 1-based, as the listing shows them.
  std::size_t n = static_cast<std::size_t>(std::atol(number.c_str()));
  if (n > reg.monitors.size()) {
    Complain(reg.where, "no monitor " + number + ": the installation has seen " +
                            Monitors(reg.monitors.size()) +
                            " with an EDID (resdat edid --seen lists them)");
    return kExitFail;
  }
  const SeenMonitor &m = reg.monitors[n - 1];
  src->bytes = m.edid;
  // The first instance key names the EDID in every later message.
  src->label = m.instances.front();
  src->hardware_id = m.hardware_id;
  return kExitOk;
}

int FileEdid(const std::string &source, EdidSource *src) {
  std::string input;
  std::string why;
  // "-" reads all of standard input as bytes.
  if (source == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY); // raw EDID bytes may hold CR LF and Ctrl-Z
#endif
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!ReadBytes(source, &input, &why)) {
    Complain(source, why);
    return kExitUsage;
  }
  src->label = source;
  if (!resdat_edid_bytes_from_text(input, &src->bytes, &why)) {
    Complain(source, why);
    return kExitFail;
  }
  return kExitOk;
}

// The block of grown with the mode's id, refresh and record; appended when
// there is none.
int BlockFor(KitDb *grown, const ModeRequest &req, const std::string &body, bool unattended) {
  // Same matching as in AddModes: equal WxH id, equal refresh and equal parsed values reuse a
  // block; otherwise the body is appended.
  std::string id = std::to_string(req.timing.hdisp) + "x" + std::to_string(req.timing.vdisp);
  for (std::size_t b = 0; b < grown->blocks.size(); ++b) {
    const KitBlock &kb = grown->blocks[b];
    if (SameId(kb.id, id) && SameId(kb.refresh, req.refresh) &&
        SameRecord(kb.text, body, unattended)) {
      return static_cast<int>(b);
    }
  }
  grown->blocks.push_back(KitBlock{id, req.refresh, body});
  return static_cast<int>(grown->blocks.size()) - 1;
}

// --into: the EDID's modes into a monitor the file has. A mode it lacks is
// added; one it has with the same timing stays; one with a timing of its
// own keeps it (said) or, with --replace, takes the EDID's, and a block
// that no mode uses then goes.
int AddInto(const Loaded &f, const std::string &path, const std::string &into,
            const std::vector<ModeRequest> &modes, bool replace, const std::string &out) {
  // mi starts as the monitor count, which serves as "not found".
  std::size_t mi = f.db.monitors.size();
  for (std::size_t i = 0; i < f.db.monitors.size(); ++i) {
    if (SameId(f.db.monitors[i].name, into)) {
      mi = i;
      break;
    }
  }
  if (mi == f.db.monitors.size()) {
    std::string names;
    for (const std::string &n : ClosestMonitorNames(f.db, into, 3)) {
      names += (names.empty() ? "" : ", ") + Quoted(n);
    }
    Complain(path, "no monitor " + Quoted(into) + (names.empty() ? "" : "; the closest: " + names) +
                       " (without --into the EDID's modes go in as a monitor of their own)");
    return kExitFail;
  }
  const bool unattended = f.kit->unattended;
  const KitMonitor &mon = f.db.monitors[mi];
  KitDb grown = f.db;
  std::vector<ModeSwitch> switches;
  std::vector<ModeRequest> added;
  // Counts the modes left with their own timing; it only changes the wording of the nothing-to-add
  // message.
  std::size_t own = 0;
  for (const ModeRequest &req : modes) {
    std::size_t k = 0;
    while (k < mon.modes.size() && !SameId(mon.modes[k].id, req.id)) {
      ++k;
    }
    // Modes the monitor lacks are gathered and go in later through a single AddModes call.
    if (k == mon.modes.size()) {
      added.push_back(req);
      continue;
    }
    std::string body = resdat_format_body(req.timing, unattended, req.vlr);
    const KitBlock &have = f.db.blocks[static_cast<std::size_t>(mon.modes[k].block)];
    // Same parsed values: the mode already has the EDID's timing and nothing changes.
    if (SameRecord(have.text, body, unattended)) {
      continue;
    }
    if (!replace) {
      ++own;
      Complain(path, Quoted(mon.name) + " " + mon.modes[k].id + " keeps its own timing (block " +
                         BlockRef(f, have) + "); --replace gives it the EDID's");
      continue;
    }
    // A switch names the monitor index, the mode index and the block the mode moves to; BlockFor
    // may have appended that block to grown.
    switches.push_back(ModeSwitch{mi, k, BlockFor(&grown, req, body, unattended)});
    Complain(path, Quoted(mon.name) + " " + mon.modes[k].id + " takes the EDID's timing");
  }
  std::string why;
  // AddModes only appends blocks, so the block indices already held in switches stay valid.
  if (!added.empty() && !AddModes(&grown, mon.name, added, unattended, &why)) {
    Complain(path, why);
    return kExitFail;
  }
  // With nothing to change, an -o naming another file still gets a copy of the original bytes, so
  // OUT exists after success.
  if (added.empty() && switches.empty()) {
    Complain(path, "nothing to add: the monitor " + Quoted(mon.name) +
                       " has every mode of the EDID" + (own > 0 ? "" : " with the EDID's timing"));
    if (out != path && !WriteAtomically(out, f.bytes, &why)) {
      Complain(out, why);
      return kExitFail;
    }
    return kExitOk;
  }
  std::string text;
  KitDb want;
  std::vector<std::string> removed;
  // InsertAndSwitch gives the new text, the database it must hold, and the references of blocks
  // that no mode uses any more.
  if (!InsertAndSwitch(f, grown, switches, &text, &want, &removed, &why) ||
      !WriteChecked(*f.kit, out, text, want, &why)) {
    Complain(out, why);
    return kExitFail;
  }
  for (const std::string &ref : removed) {
    Complain(out, "block " + ref + " removed: no mode uses it any more");
  }
  return kExitOk;
}

} // namespace

int CmdEdid(const Args &args) {
  Args rest;
  bool seen = false;
  std::string number;
  // --seen is taken out first because its value is optional, which ParseArgs cannot express.
  if (!TakeSeen(args, &rest, &seen, &number)) {
    return Usage("edid", "--seen N takes the number of a monitor that resdat edid --seen lists");
  }
  Parsed p;
  std::string why;
  if (!ParseArgs(rest,
                 {{"--name", 1},
                  {"--kit", 1},
                  {"--add-to", 1},
                  {"-o", 1},
                  {"--into", 1},
                  {"--replace", 0}},
                 &p, &why)) {
    return Usage("edid", why);
  }
  // Bare --seen only lists, so any word or option besides it is a usage error.
  if (seen && number.empty()) {
    if (!p.words.empty() || !p.options.empty()) {
      return Usage("edid", "--seen alone lists the monitors; --seen N takes monitor N");
    }
    return ListSeen();
  }
  if (seen && !p.words.empty()) {
    return Usage("edid", "give EDIDFILE or --seen N, not both");
  }
  if (!seen && p.words.size() != 1) {
    return Usage("edid", "give one EDIDFILE (- reads standard input), or --seen");
  }
  // -o, --into and --replace only change how --add-to writes, so each is refused without the
  // option it depends on.
  if (p.Has("-o") && !p.Has("--add-to")) {
    return Usage("edid", "-o goes with --add-to");
  }
  if (p.Has("--into") && !p.Has("--add-to")) {
    return Usage("edid", "--into goes with --add-to");
  }
  if (p.Has("--replace") && !p.Has("--into")) {
    return Usage("edid", "--replace goes with --into");
  }
  if (p.Has("--into") && p.Has("--name")) {
    return Usage("edid", "--into adds to a monitor the file has; --name names a new one");
  }
  if (p.Has("--into") && p.One("--into").empty()) {
    return Usage("edid", "--into needs a monitor name");
  }
  if (!KitOptionOk(p)) {
    return Usage("edid", "--kit is interactive or unattended");
  }
  EdidSource src;
  if (int rc = seen ? SeenEdid(number, &src) : FileEdid(p.words[0], &src)) {
    return rc;
  }
  const std::string &source = src.label;
  ResdatEdid edid;
  if (!resdat_parse_edid(src.bytes.data(), src.bytes.size(), &edid, &why)) {
    Complain(source, why);
    return kExitFail;
  }
  std::string name = edid.name;
  // name_note indexes the note about the name built from the manufacturer ID; that note is dropped
  // when --name or a hardware id supplies the name, and is replaced only in the hardware-id case.
  if (edid.name_note >= 0 && (p.Has("--name") || !src.hardware_id.empty())) {
    // The user's name, or a seen monitor's hardware id, replaces the one
    // made from the manufacturer ID.
    auto at = edid.notes.begin() + edid.name_note;
    at = edid.notes.erase(at);
    if (!p.Has("--name")) {
      name = src.hardware_id;
      edid.notes.insert(at, "no name descriptor: named " + Quoted(name) + " after its hardware id");
    }
  }
  // --name wins over every other source; an empty --name ends as a usage error.
  name = p.One("--name", name);
  if (name.empty()) {
    return Usage("edid", "--name needs a monitor name");
  }
  std::vector<ModeRequest> modes;
  // Modes are kept in EDID order and deduplicated by id, so later descriptors cannot override an
  // earlier one.
  for (const auto &m : edid.modes) {
    bool already = false;
    for (const ModeRequest &have : modes) {
      already = already || SameId(have.id, m.id);
    }
    if (already) {
      continue; // the same mode from another descriptor: the first one counts
    }
    ModeRequest req;
    req.timing = m.timing;
    req.id = m.id;
    // The refresh is whatever follows the id's last 'x': "1024x768x75" gives "75" and vlr 75.
    req.refresh = m.id.substr(m.id.rfind('x') + 1);
    req.vlr = std::atol(req.refresh.c_str());
    modes.push_back(req);
  }

  // What the installers will store of a clock finer than 10 kHz, as list
  // says it of the file.
  for (const ModeRequest &m : modes) {
    // The installers store the clock in 10 kHz units: 25175 kHz is held as 2517, and a note says
    // so.
    if (m.timing.clock_khz % 10 != 0) {
      edid.notes.push_back(m.id + ": " +
                           ClockNote(resdat_format_mhz(m.timing.clock_khz),
                                     static_cast<unsigned long>(m.timing.clock_khz / 10)));
    }
  }

  if (p.Has("--add-to")) {
    const std::string path = p.One("--add-to");
    Loaded f;
    if (int rc = LoadFile(path, p.One("--kit"), &f)) {
      return rc;
    }
    // The EDID's notes are reported only once the target file has loaded, against the EDID's
    // label.
    if (p.Has("--into")) {
      for (const std::string &note : edid.notes) {
        Complain(source, note);
      }
      return AddInto(f, path, p.One("--into"), modes, p.Has("--replace"), p.One("-o", path));
    }
    // A new monitor must not reuse a name the file already has; the message gives the line where
    // it stands.
    for (const KitMonitor &m : f.db.monitors) {
      if (SameId(m.name, name)) {
        Complain(path, "the file already has the monitor " + Quoted(m.name) + " (line " +
                           std::to_string(m.line) +
                           "); --name NAME adds the EDID's modes as another monitor");
        return kExitFail;
      }
    }
    for (const std::string &note : edid.notes) {
      Complain(source, note);
    }
    KitDb db = f.db;
    if (!AddModes(&db, name, modes, f.kit->unattended, &why)) {
      Complain(path, why);
      return kExitFail;
    }
    return WriteEdit(f, db, p.One("-o", path));
  }

  // Without --add-to the INI text goes to standard output, formatted for the kit that --kit names,
  // interactive by default.
  bool unattended = p.One("--kit") == "unattended";
  for (const std::string &note : edid.notes) {
    std::printf("; %s\n", note.c_str());
  }
  // One monitor section lists the modes as timing0, timing1, ... pointing at sections T0, T1, ...,
  // written out in the same order below.
  std::printf("[M0]\nname=%s\n", name.c_str());
  for (std::size_t i = 0; i < modes.size(); ++i) {
    std::printf("timing%zu = T%zu:%s\n", i, i, modes[i].id.c_str());
  }
  std::printf("\n");
  for (std::size_t i = 0; i < modes.size(); ++i) {
    std::printf("[T%zu:%s]\n%s\n", i, modes[i].id.c_str(),
                resdat_format_body(modes[i].timing, unattended, modes[i].vlr).c_str());
  }
  std::fflush(stdout);
  return kExitOk;
}
