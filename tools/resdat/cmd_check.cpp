// resdat check: the reader's refusal in words, and the faults that it lets
// through, in the compiler's format.
#include "args.h"
#include "ascii.h"
#include "commands.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "crt_record.h"

namespace {

// The names --no-warn accepts, one for each kind of warning given to Warn below; short-block is an
// error and is absent, since errors print whatever is silenced.
const char *const kWarningNames[] = {"refresh",      "geometry", "mode-refresh",  "polarity",
                                     "unused-block", "defmode",  "empty-monitor", "duplicate-mode",
                                     "number",       "setting"};

// One message: the line it is reported at, whether it is an error, its text, and the name printed
// in brackets after it.
struct Diagnostic {
  long line;
  bool error;
  std::string text;
  std::string name;
};

// A whole decimal number, e.g. the 60 of a refresh string.
bool WholeNumber(const std::string &s, long *v) {
  // Nine digits at most keep the value within a 32-bit long; signs, blanks and the empty string
  // are refused, so "+60" and " 60" are not whole numbers.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *v = std::strtol(s.c_str(), nullptr, 10);
  return true;
}

// Width and height of a block identifier such as 640x480.
bool WidthHeight(const std::string &id, long *w, long *h) {
  // Splits at the first lowercase x: "640x480" gives 640 and 480, while "640X480" and "640x480x60"
  // fail.
  std::size_t x = id.find('x');
  return x != std::string::npos && WholeNumber(id.substr(0, x), w) &&
         WholeNumber(id.substr(x + 1), h);
}

std::string Fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// The text of a polarity value: from the "=" to the line end.
std::string ValueAfter(const std::string &text, std::size_t eq) {
  std::size_t end = text.find('\n', eq);
  std::string v = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
    v.pop_back(); // blanks after the word do not change what the installers read
  }
  return v;
}

bool IsWord(const std::string &v, const char *word) {
  return SameId(v, word);
}

// The record's fourteen slots in order, as messages name them: slot 0 is the clock, 3 and 10 the
// width and height the block's name gives, 7 the refresh rate, and 6 and 13 the polarity words.
const char *const kValueNames[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                     "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};

// The carriage return counts as blank, so a CRLF line end leaves a value clean.
bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Whether what follows a number up to its line end is only blanks, after
// the unit that the file's own blocks write there (none for unit "").
bool CleanTail(const char *p, const char *unit) {
  std::size_t n = 0;
  // The unit must follow the digits directly and is compared a byte at a time with SameId; a
  // partial match is not skipped. For unit "Hz", "60Hz " is clean, but "60 Hz" is not: the blank
  // stops the match, and the H then fails the blank test.
  while (unit[n] != '\0' && p[n] != '\0' && SameId(std::string(1, p[n]), std::string(1, unit[n]))) {
    ++n;
  }
  if (unit[n] == '\0') {
    p += n;
  }
  for (; *p != '\0' && *p != '\n'; ++p) {
    if (!Blank(*p)) {
      return false;
    }
  }
  return true;
}

// How a number reader of the installers takes a text, and what it makes of
// a value it cannot store whole.
enum class NumberKind { kDecimal, kHex, kDotRate };

struct NumberReading {
  bool digits = false; // false: no number at all, read as 0
  bool clean = false;  // nothing but the unit and blanks after it
  bool out_of_range = false;
  DWORD value = 0;
};

// The value comes from the installers' own reader for the kind; the range test is made separately
// on the text of the digits, since the DWORD alone cannot show that it overflowed.
NumberReading ReadNumber(const char *text, NumberKind kind, const char *unit) {
  NumberReading r;
  const char *end = text;
  switch (kind) {
  case NumberKind::kDecimal:
    r.value = ReadDecimal(text, &end);
    break;
  case NumberKind::kHex:
    r.value = ReadHex(text, &end);
    break;
  case NumberKind::kDotRate:
    r.value = ReadDotRate(text, &end);
    break;
  }
  r.digits = end != text;
  if (!r.digits) {
    return r;
  }
  r.clean = CleanTail(end, unit);
  // Leading blanks are skipped so that a "0x" prefix sits at the start of the number's text.
  const char *p = text;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  std::string number(p, end);
  if (kind == NumberKind::kHex) {
    // A prefix and leading zeros do not count: "0x000012345678" has eight digits and is in range,
    // while "123456789" has nine and is not.
    std::size_t from =
        number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X') ? 2 : 0;
    std::size_t first = number.find_first_not_of('0', from);
    r.out_of_range = first != std::string::npos && number.size() - first > 8;
  } else if (kind == NumberKind::kDecimal) {
    double d = std::strtod(number.c_str(), nullptr);
    r.out_of_range = d > 2147483647.0 || d < -2147483648.0;
  } else {
    // A dot rate is kept in hundredths, so its text is scaled by 100 before the signed 32-bit
    // test; any rate of 21474837 or more is out of range.
    double scaled = std::strtod(number.c_str(), nullptr) * 100.0;
    r.out_of_range = scaled >= 2147483647.0 || scaled <= -2147483648.0;
  }
  return r;
}

// A value's text for a message: from its start to the line end, without
// the blanks at its ends, bytes outside printable ASCII as \xHH.
std::string Shown(const char *text) {
  // For "  12ab \r\n" the text kept is 12ab, escaped byte by byte before Quoted wraps it.
  const char *end = text;
  while (*end != '\0' && *end != '\n') {
    ++end;
  }
  while (text < end && (*text == ' ' || *text == '\t')) {
    ++text;
  }
  while (end > text && Blank(end[-1])) {
    --end;
  }
  std::string out;
  for (const char *p = text; p < end; ++p) {
    ascii_append_hex_escaped(out, static_cast<unsigned char>(*p));
  }
  return Quoted(out);
}

// Gathers the diagnostics of one loaded file. out_ is never cleared, so each Checker is run once;
// CmdCheck builds a new one for every file.
class Checker {
public:
  Checker(const Loaded &f) : f_(f) {}

  // Blocks are checked first, then the monitors' modes, which also mark the blocks they use, then
  // unused blocks, the settings and DefMode; the stable sort by line keeps messages on one line in
  // that order.
  std::vector<Diagnostic> Run() {
    const KitDb &db = f_.db;
    for (const KitBlock &block : db.blocks) {
      CheckBlock(block);
    }
    std::vector<bool> used(db.blocks.size(), false);
    for (const KitMonitor &mon : db.monitors) {
      if (mon.modes.empty()) {
        Warn(mon.line, "monitor " + Quoted(mon.name) + " offers no modes", "empty-monitor");
      }
      for (std::size_t k = 0; k < mon.modes.size(); ++k) {
        const KitMode &mode = mon.modes[k];
        // A mode's block index outside the table marks nothing.
        if (mode.block >= 0 && mode.block < static_cast<int>(used.size())) {
          used[mode.block] = true;
        }
        // Each mode is compared only with the modes before it, stopping at the first match, so a
        // mode offered three times gives two warnings, both naming the first line.
        for (std::size_t j = 0; j < k; ++j) {
          if (SameId(mon.modes[j].id, mode.id)) {
            Warn(mode.line,
                 "monitor " + Quoted(mon.name) + " offers mode " + mode.id +
                     " again (first at line " + std::to_string(mon.modes[j].line) +
                     "); the installers only reach the first",
                 "duplicate-mode");
            break;
          }
        }
      }
    }
    for (std::size_t b = 0; b < used.size(); ++b) {
      if (!used[b]) {
        Warn(db.blocks[b].line,
             "timing block " + BlockRef(f_, db.blocks[b]) + " is used by no monitor",
             "unused-block");
      }
    }
    for (const KitSetting &s : db.settings) {
      CheckSetting(s);
    }
    if (const char *def = SettingOf(db, "DefMode")) {
      bool offered = false;
      for (const KitMonitor &mon : db.monitors) {
        for (const KitMode &mode : mon.modes) {
          offered = offered || SameId(mode.id, def);
        }
      }
      if (!offered) {
        Warn(SettingLineOf("DefMode"),
             std::string("DefMode ") + Quoted(def) + " is offered by no monitor", "defmode");
      }
    }
    std::stable_sort(out_.begin(), out_.end(),
                     [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; });
    return out_;
  }

private:
  void Warn(long line, const std::string &text, const char *name) {
    out_.push_back(Diagnostic{line, false, text, name});
  }

  // The first setting with exactly this name; 0 when there is none.
  long SettingLineOf(const char *name) const {
    for (const KitSetting &s : f_.db.settings) {
      if (s.name == name) {
        return s.line;
      }
    }
    return 0;
  }

  // What the installers make of a setting's text: the bus type words they
  // map, and the unattended installer's numbers.
  void CheckSetting(const KitSetting &s) {
    const std::string value = s.value;
    // BusType is checked for both kits; the other settings only for the unattended one.
    if (s.name == "BusType") {
      if (!SameId(value, "OPTI") && !SameId(value, "VESA") && !SameId(value, "PCI")) {
        Warn(s.line,
             "BusType " + Quoted(value) +
                 " is none of OPTI, VESA and PCI; the installers write no bus type and the "
                 "driver keeps the one the registry holds",
             "setting");
      }
      return;
    }
    if (!f_.kit->unattended) {
      return; // the interactive installer takes memory size and base from elsewhere
    }
    const bool addr = s.name == "MemAddr";
    if (!addr && s.name != "MemSize" && s.name != "MemConfig") {
      return;
    }
    // MemAddr is read as hexadecimal, MemSize and MemConfig as decimal, all with no unit, so any
    // non-blank text after the digits makes the value unclean.
    NumberReading r = ReadNumber(value.c_str(), addr ? NumberKind::kHex : NumberKind::kDecimal, "");
    const std::string head = s.name + " " + Shown(value.c_str());
    if (!r.digits) {
      Warn(s.line,
           head + " is not a number; the unattended installer writes " +
               (addr ? "a memory base of 0" : "0"),
           "setting");
      return;
    }
    char read[32];
    if (addr) {
      // What the installer keeps: the address's low sixteen bits as four hex digits, the sizes as
      // a signed 32-bit number; a value of 0x12345 is kept as 2345.
      std::snprintf(read, sizeof read, "%04lX", static_cast<unsigned long>(r.value & 0xFFFFu));
    } else {
      std::snprintf(read, sizeof read, "%ld", static_cast<long>(static_cast<int32_t>(r.value)));
    }
    // At most one warning per setting, in this order: too wide an address, out of range, trailing
    // text.
    if (addr && (r.out_of_range || (r.value >> 16) != 0)) {
      Warn(s.line,
           head +
               " has more than four hexadecimal digits; the unattended installer keeps the "
               "last four, " +
               read,
           "number");
    } else if (r.out_of_range) {
      Warn(s.line, head + " is out of range; the unattended installer reads " + read, "number");
    } else if (!r.clean) {
      Warn(s.line, head + " is more than a number; the unattended installer reads " + read,
           "number");
    }
  }

  // The fourteen values as numbers: text after the digits, no digits, or
  // more than the record can hold.
  void CheckNumbers(const KitBlock &block, const Record &rec) {
    const bool unattended = f_.kit->unattended;
    for (int i = 0; i < 14; ++i) {
      if (i == 6 || i == 13) {
        continue; // polarity words
      }
      // rec.at[i] is the offset of the value's "=", so its text begins one byte later.
      const char *text = block.text.c_str() + rec.at[i] + 1;
      // The clock is hexadecimal for the unattended installer and a dot rate for the interactive
      // one; every other value is decimal. The clock may be followed by "mHz" and vlr by "Hz".
      NumberKind kind =
          i != 0 ? NumberKind::kDecimal : (unattended ? NumberKind::kHex : NumberKind::kDotRate);
      NumberReading r = ReadNumber(text, kind, i == 0 ? "mHz" : (i == 7 ? "Hz" : ""));
      if (r.digits && r.clean && !r.out_of_range) {
        continue;
      }
      std::string read;
      if (i != 0) {
        read = std::to_string(static_cast<int32_t>(r.value));
      } else if (unattended) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(r.value));
        // The clock is shown in hex and in MHz, counting hundredths: 9D5 is 2517, shown as "9D5
        // (25.17 MHz)".
        read = std::string(hex) + " (" + Fixed(r.value / 100.0, 2) + " MHz)";
      } else {
        read = Fixed(static_cast<int32_t>(r.value) / 100.0, 2) + " MHz";
      }
      const std::string head = std::string(kValueNames[i]) + " " + Shown(text);
      std::string what = !r.digits        ? " is not a number"
                         : r.out_of_range ? " is out of range"
                                          : " is more than a number";
      Warn(BodyLine(block, rec.at[i]), head + what + "; the installers read " + read, "number");
    }
  }

  // Too few values is an error and ends the block's checks, since the later ones index all
  // fourteen slots.
  void CheckBlock(const KitBlock &block) {
    const std::string ref = BlockRef(f_, block);
    Record rec = BlockRecord(block.text, f_.kit->unattended);
    if (rec.count < 14) {
      out_.push_back(Diagnostic{block.line, true,
                                "timing block " + ref + " holds " + std::to_string(rec.count) +
                                    " of the 14 timing values",
                                "short-block"});
      return;
    }
    CheckNumbers(block, rec);
    auto line_of = [&](int i) { return BodyLine(block, rec.at[i]); };
    const long *v = rec.v;
    long r = 0;
    const bool named_rate = WholeNumber(block.refresh, &r);
    // Each total adds the visible size to the three slots beside it (1, 2 and 4; 8, 9 and 11), and
    // the clock counts 10 kHz units. A clock of 2517 over 800 x 525 gives 25170000 / 420000 =
    // 59.93 Hz, within 1 Hz of a vlr of 60.
    double htotal = static_cast<double>(v[3]) + v[4] + v[1] + v[2];
    double vtotal = static_cast<double>(v[10]) + v[11] + v[8] + v[9];
    double clock_hz = static_cast<double>(static_cast<unsigned long>(v[0])) * 10000.0;
    bool timing_agrees = false; // vlr within 1 Hz of what clock and totals give
    // With a total of zero or less no rate is computed and timing_agrees stays false, so a
    // mode-refresh warning below lands on vlr.
    if (htotal <= 0 || vtotal <= 0) {
      Warn(line_of(7),
           "vlr " + std::to_string(v[7]) + " Hz cannot come from totals of " + Fixed(htotal, 0) +
               " x " + Fixed(vtotal, 0),
           "refresh");
    } else {
      double refresh = clock_hz / (htotal * vtotal);
      timing_agrees = std::fabs(refresh - static_cast<double>(v[7])) <= 1.0;
      if (!timing_agrees) {
        // When vlr is the rate the mode's name gives, the clock is what
        // went wrong (or the totals); otherwise vlr itself.
        Warn(named_rate && r == v[7] ? line_of(0) : line_of(7),
             "vlr " + std::to_string(v[7]) + " Hz, but " + Fixed(clock_hz / 1e6, 2) + " MHz over " +
                 Fixed(htotal, 0) + " x " + Fixed(vtotal, 0) + " gives " + Fixed(refresh, 2) +
                 " Hz",
             "refresh");
      }
    }
    long w = 0, h = 0;
    // The name must split into numbers equal to had and vad. A name that does not split is
    // reported at the block's line; otherwise at had's line if the width differs, else at vad's.
    if (!WidthHeight(block.id, &w, &h) || w != v[3] || h != v[10]) {
      long at = block.line;
      if (WidthHeight(block.id, &w, &h)) {
        at = w != v[3] ? line_of(3) : line_of(10);
      }
      Warn(at,
           "block " + ref + " is " + std::to_string(v[3]) + "x" + std::to_string(v[10]) +
               " (had x vad), not " + block.id,
           "geometry");
    }
    // A refresh name that is not a whole number always warns here.
    if (!named_rate || r != v[7]) {
      // A vlr that the timing bears out points at the name; else at vlr.
      Warn(timing_agrees ? block.line : line_of(7),
           "mode " + block.id + "x" + block.refresh + " has vlr " + std::to_string(v[7]) +
               " Hz; the installers pick it only for a refresh of " + std::to_string(v[7]),
           "mode-refresh");
    }
    // Only the words positive and negative pass; any other text is reported with the reading the
    // record already holds, 1 being positive.
    for (int i : {6, 13}) {
      std::string value = ValueAfter(block.text, rec.at[i]);
      if (!IsWord(value, "positive") && !IsWord(value, "negative")) {
        Warn(line_of(i),
             std::string(i == 6 ? "hp" : "vp") + " " + Quoted(value) +
                 " is neither positive nor negative; the installers read it as " +
                 (v[i] == 1 ? "positive" : "negative"),
             "polarity");
      }
    }
  }

  const Loaded &f_;
  std::vector<Diagnostic> out_;
};

} // namespace

int CmdCheck(const Args &args) {
  Parsed p;
  std::string why;
  // Both options take one value; --no-warn may be given several times, once for each warning to
  // silence.
  if (!ParseArgs(args, {{"--no-warn", 1}, {"--kit", 1}}, &p, &why)) {
    return Usage("check", why);
  }
  if (p.words.empty()) {
    return Usage("check", "no file given");
  }
  std::set<std::string> silenced;
  if (p.Has("--no-warn")) {
    // A name not in kWarningNames stops the command before any file is read.
    for (const auto &use : p.options.at("--no-warn")) {
      bool known = std::find(std::begin(kWarningNames), std::end(kWarningNames), use[0]) !=
                   std::end(kWarningNames);
      if (!known) {
        return Usage("check", "no warning is named " + use[0]);
      }
      silenced.insert(use[0]);
    }
  }
  std::string kit = p.One("--kit");
  if (!kit.empty() && KitNamed(kit) == nullptr) {
    return Usage("check", "--kit is interactive or unattended");
  }
  int status = kExitOk;
  for (const std::string &path : p.words) {
    Loaded f;
    KitReadError err;
    int rc = ReadLoaded(path, kit, &f, &err);
    // A usage failure moves on to the next file with the usage status; other read failures print
    // one error, tagged [read], at the line ReadFailureText gives.
    if (rc == kExitUsage) {
      status = kExitUsage;
      continue;
    }
    if (rc != kExitOk) {
      long line = 0;
      std::string text = ReadFailureText(err, f.bytes, &line);
      std::printf("%s:%ld: error: %s [read]\n", path.c_str(), line, text.c_str());
      status = std::max(status, static_cast<int>(kExitFail));
      continue;
    }
    for (const Diagnostic &d : Checker(f).Run()) {
      if (!d.error && silenced.count(d.name) != 0) {
        continue;
      }
      std::printf("%s:%ld: %s: %s [%s]\n", path.c_str(), d.line, d.error ? "error" : "warning",
                  d.text.c_str(), d.name.c_str());
      if (d.error) {
        // Warnings leave the status as it is; an error raises it to at least kExitFail through
        // max.
        status = std::max(status, static_cast<int>(kExitFail));
      }
    }
  }
  std::fflush(stdout);
  return status;
}
