// resdat check: the reader's refusal in words, and the faults that it lets
// through, in the compiler's format.
#include "args.h"
#include "commands.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

const char *const kWarningNames[] = {"refresh",      "geometry", "mode-refresh",  "polarity",
                                     "unused-block", "defmode",  "empty-monitor", "duplicate-mode"};

struct Diagnostic {
  long line;
  bool error;
  std::string text;
  std::string name;
};

// A whole decimal number, e.g. the 60 of a refresh string.
bool WholeNumber(const std::string &s, long *v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *v = std::strtol(s.c_str(), nullptr, 10);
  return true;
}

// Width and height of a block identifier such as 640x480.
bool WidthHeight(const std::string &id, long *w, long *h) {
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

class Checker {
public:
  Checker(const Loaded &f) : f_(f) {}

  std::vector<Diagnostic> Run() {
    const KitDb &db = f_.db;
    for (std::size_t b = 0; b < db.blocks.size() && b < f_.map.blocks.size(); ++b) {
      CheckBlock(db.blocks[b], f_.map.blocks[b]);
    }
    std::vector<bool> used(db.blocks.size(), false);
    for (std::size_t m = 0; m < db.monitors.size(); ++m) {
      const KitMonitor &mon = db.monitors[m];
      const MapMonitor *mm = m < f_.map.monitors.size() ? &f_.map.monitors[m] : nullptr;
      if (mon.modes.empty()) {
        Warn(mm ? mm->header : 0, "monitor " + Quoted(mon.name) + " offers no modes",
             "empty-monitor");
      }
      for (std::size_t k = 0; k < mon.modes.size(); ++k) {
        const KitMode &mode = mon.modes[k];
        if (mode.block >= 0 && mode.block < static_cast<int>(used.size())) {
          used[mode.block] = true;
        }
        for (std::size_t j = 0; j < k; ++j) {
          if (SameId(mon.modes[j].id, mode.id)) {
            long first = mm && j < mm->res_lines.size() ? mm->res_lines[j] : 0;
            Warn(mm && k < mm->res_lines.size() ? mm->res_lines[k] : 0,
                 "monitor " + Quoted(mon.name) + " offers mode " + mode.id +
                     " again (first at line " + std::to_string(first) +
                     "); the installers only reach the first",
                 "duplicate-mode");
            break;
          }
        }
      }
    }
    for (std::size_t b = 0; b < used.size() && b < f_.map.blocks.size(); ++b) {
      if (!used[b]) {
        Warn(f_.map.blocks[b].header,
             "timing block " + f_.map.blocks[b].ref + " is used by no monitor", "unused-block");
      }
    }
    if (const char *def = SettingOf(db, "DefMode")) {
      bool offered = false;
      for (const KitMonitor &mon : db.monitors) {
        for (const KitMode &mode : mon.modes) {
          offered = offered || SameId(mode.id, def);
        }
      }
      if (!offered) {
        Warn(SettingLine(f_.map, "DefMode"),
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

  void CheckBlock(const KitBlock &block, const MapBlock &mb) {
    Record rec = BlockRecord(block.text, f_.kit->unattended);
    if (rec.count < 14) {
      out_.push_back(Diagnostic{mb.header, true,
                                "timing block " + mb.ref + " holds " + std::to_string(rec.count) +
                                    " of the 14 timing values",
                                "short-block"});
      return;
    }
    auto line_of = [&](int i) { return LineAt(mb, rec.at[i]); };
    const long *v = rec.v;
    double htotal = static_cast<double>(v[3]) + v[4] + v[1] + v[2];
    double vtotal = static_cast<double>(v[10]) + v[11] + v[8] + v[9];
    double clock_hz = static_cast<double>(static_cast<unsigned long>(v[0])) * 10000.0;
    if (htotal <= 0 || vtotal <= 0) {
      Warn(line_of(7),
           "vlr " + std::to_string(v[7]) + " Hz cannot come from totals of " + Fixed(htotal, 0) +
               " x " + Fixed(vtotal, 0),
           "refresh");
    } else {
      double refresh = clock_hz / (htotal * vtotal);
      if (std::fabs(refresh - static_cast<double>(v[7])) > 1.0) {
        Warn(line_of(7),
             "vlr " + std::to_string(v[7]) + " Hz, but " + Fixed(clock_hz / 1e6, 2) + " MHz over " +
                 Fixed(htotal, 0) + " x " + Fixed(vtotal, 0) + " gives " + Fixed(refresh, 2) +
                 " Hz",
             "refresh");
      }
    }
    long w = 0, h = 0;
    if (!WidthHeight(block.id, &w, &h) || w != v[3] || h != v[10]) {
      Warn(mb.header,
           "block " + mb.ref + " is " + std::to_string(v[3]) + "x" + std::to_string(v[10]) +
               " (had x vad), not " + block.id,
           "geometry");
    }
    long r = 0;
    if (!WholeNumber(block.refresh, &r) || r != v[7]) {
      Warn(mb.header,
           "mode " + block.id + "x" + block.refresh + " has vlr " + std::to_string(v[7]) +
               " Hz; the installers pick it only for a refresh of " + std::to_string(v[7]),
           "mode-refresh");
    }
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
  if (!ParseArgs(args, {{"--no-warn", 1}, {"--kit", 1}}, &p, &why)) {
    return Usage("check", why);
  }
  if (p.words.empty()) {
    return Usage("check", "no file given");
  }
  std::set<std::string> silenced;
  if (p.Has("--no-warn")) {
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
    std::string bytes_why;
    if (!ReadBytes(path, &f.bytes, &bytes_why)) {
      Complain(path, bytes_why);
      status = kExitUsage;
      continue;
    }
    f.map = MapDatFile(f.bytes);
    f.kit = &KitFor(kit, f.map);
    KitReadError err;
    if (!f.kit->read(path.c_str(), &f.db, &err)) {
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
        status = std::max(status, static_cast<int>(kExitFail));
      }
    }
  }
  std::fflush(stdout);
  return status;
}
