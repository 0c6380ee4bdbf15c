// resdat list and resdat modelines: what a database offers, for people, for
// programs (JSON) and for an xorg.conf.
#include "args.h"
#include "commands.h"
#include "support.h"
#include "timings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

// The figures of one mode, from the record that the installers would write.
struct ModeFigures {
  bool complete = false;
  int count = 0;
  double clock_mhz = 0, hfreq_khz = 0, refresh_hz = 0;
  // The same rounded to whole 10 kHz, Hz and hundredths of a Hz.
  double clock_10khz = 0, hfreq_hz_rounded = 0, refresh_chz_rounded = 0;
  bool refresh_known = false;
  long vlr = 0;
  bool hsync_positive = false, vsync_positive = false;
  std::string clock_note; // the file's hdr says more than the installers store
};

// n / d to the nearest whole number, halves away from zero. For whole n and
// d below 2^51 the quotient is never within a rounding of a half unless it
// is one, so x87 and SSE arithmetic agree.
double RoundedQuotient(double n, double d) {
  double q = n / d;
  return q < 0 ? -std::floor(-q + 0.5) : std::floor(q + 0.5);
}

ModeFigures Figures(const KitBlock &block, bool unattended) {
  ModeFigures f;
  Record rec = BlockRecord(block.text, unattended);
  f.count = rec.count;
  if (rec.count < 14) {
    return f;
  }
  f.complete = true;
  const long *v = rec.v;
  // Whole numbers, each figure one division of them: the 32-bit build
  // computes in the x87's extended precision, and a rounding between steps
  // (25.17 MHz held inexactly) gave 31.462 kHz there against 31.463.
  const double clock = static_cast<double>(static_cast<unsigned long>(v[0]));
  f.clock_10khz = clock;
  f.clock_mhz = clock / 100.0;
  double htotal = static_cast<double>(v[3]) + v[4] + v[1] + v[2];
  double vtotal = static_cast<double>(v[10]) + v[11] + v[8] + v[9];
  if (htotal > 0) {
    f.hfreq_khz = clock * 10.0 / htotal;
    f.hfreq_hz_rounded = RoundedQuotient(clock * 10000.0, htotal);
    if (vtotal > 0) {
      f.refresh_hz = clock * 10000.0 / (htotal * vtotal);
      f.refresh_chz_rounded = RoundedQuotient(clock * 1000000.0, htotal * vtotal);
      f.refresh_known = true;
    }
  }
  f.vlr = v[7];
  f.hsync_positive = v[6] == 1;
  f.vsync_positive = v[13] == 1;
  f.clock_note = ClockNote(block, rec, unattended);
  return f;
}

std::string BlockLabel(const Loaded &f, int block) {
  return BlockRef(f, f.db.blocks.at(block));
}

void PrintText(const Loaded &f) {
  std::printf("kit %s\n", f.kit->name);
  std::vector<bool> noted(f.db.blocks.size(), false);
  for (const KitMonitor &m : f.db.monitors) {
    std::printf("monitor %s\n", Quoted(m.name).c_str());
    for (const KitMode &mode : m.modes) {
      const KitBlock &block = f.db.blocks.at(mode.block);
      ModeFigures fig = Figures(block, f.kit->unattended);
      std::string label = BlockLabel(f, mode.block);
      if (!fig.complete) {
        std::printf("  %s: block %s, incomplete (%d of 14 values)\n", mode.id.c_str(),
                    label.c_str(), fig.count);
        continue;
      }
      char refresh[32] = "?";
      if (fig.refresh_known) {
        std::snprintf(refresh, sizeof refresh, "%.2f", fig.refresh_hz);
      }
      std::printf("  %s: block %s, %.2f MHz, %.2f kHz, %s Hz (vlr %ld Hz), %chsync %cvsync\n",
                  mode.id.c_str(), label.c_str(), fig.clock_mhz, fig.hfreq_khz, refresh, fig.vlr,
                  fig.hsync_positive ? '+' : '-', fig.vsync_positive ? '+' : '-');
      // Once per block, under the first mode that uses it.
      if (!fig.clock_note.empty() && !noted[mode.block]) {
        std::printf("    note: %s\n", fig.clock_note.c_str());
        noted[mode.block] = true;
      }
    }
  }
  std::printf("settings\n");
  for (const KitSetting &s : f.db.settings) {
    std::printf("  %s = %s\n", s.name.c_str(), s.value.c_str());
  }
}

void PrintJson(const std::string &path, const Loaded &f) {
  using nlohmann::ordered_json;
  ordered_json doc;
  doc["file"] = path;
  doc["kit"] = f.kit->name;
  ordered_json monitors = ordered_json::array();
  for (const KitMonitor &m : f.db.monitors) {
    ordered_json modes = ordered_json::array();
    for (const KitMode &mode : m.modes) {
      const KitBlock &block = f.db.blocks.at(mode.block);
      ModeFigures fig = Figures(block, f.kit->unattended);
      ordered_json j;
      j["id"] = mode.id;
      j["block"] = BlockLabel(f, mode.block);
      j["values"] = fig.count;
      if (fig.complete) {
        j["clock_mhz"] = fig.clock_10khz / 100.0;
        j["hfreq_khz"] = fig.hfreq_hz_rounded / 1000.0;
        j["refresh_hz"] =
            fig.refresh_known ? ordered_json(fig.refresh_chz_rounded / 100.0) : nullptr;
        j["vlr_hz"] = fig.vlr;
        j["hsync"] = fig.hsync_positive ? "positive" : "negative";
        j["vsync"] = fig.vsync_positive ? "positive" : "negative";
        if (!fig.clock_note.empty()) {
          j["note"] = fig.clock_note;
        }
      }
      modes.push_back(j);
    }
    monitors.push_back(ordered_json{{"name", m.name}, {"modes", modes}});
  }
  doc["monitors"] = monitors;
  ordered_json settings = ordered_json::object();
  for (const KitSetting &s : f.db.settings) {
    settings[s.name] = s.value;
  }
  doc["settings"] = settings;
  // Names and values are 8-bit text of any code page: bytes that are not
  // UTF-8 are replaced rather than refused.
  std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

} // namespace

int CmdList(const Args &args) {
  Parsed p;
  std::string why;
  if (!ParseArgs(args, {{"--json", 0}, {"--kit", 1}}, &p, &why)) {
    return Usage("list", why);
  }
  if (p.words.size() != 1) {
    return Usage("list", "give one FILE");
  }
  if (p.Has("--kit") && KitNamed(p.One("--kit")) == nullptr) {
    return Usage("list", "--kit is interactive or unattended");
  }
  Loaded f;
  if (int rc = LoadFile(p.words[0], p.One("--kit"), &f)) {
    return rc;
  }
  if (p.Has("--json")) {
    PrintJson(p.words[0], f);
  } else {
    PrintText(f);
  }
  std::fflush(stdout);
  return kExitOk;
}

int CmdModelines(const Args &args) {
  Parsed p;
  std::string why;
  if (!ParseArgs(args, {{"--monitor", 1}, {"--kit", 1}}, &p, &why)) {
    return Usage("modelines", why);
  }
  if (p.words.size() != 1) {
    return Usage("modelines", "give one FILE");
  }
  if (p.Has("--kit") && KitNamed(p.One("--kit")) == nullptr) {
    return Usage("modelines", "--kit is interactive or unattended");
  }
  Loaded f;
  if (int rc = LoadFile(p.words[0], p.One("--kit"), &f)) {
    return rc;
  }
  bool found = !p.Has("--monitor");
  for (const KitMonitor &m : f.db.monitors) {
    if (p.Has("--monitor") && !SameId(m.name, p.One("--monitor"))) {
      continue;
    }
    found = true;
    std::printf("# %s\n", m.name.c_str());
    for (const KitMode &mode : m.modes) {
      Record rec = BlockRecord(f.db.blocks.at(mode.block).text, f.kit->unattended);
      if (rec.count < 14) {
        std::printf("# %s: its block holds %d of the 14 timing values\n", mode.id.c_str(),
                    rec.count);
        continue;
      }
      ResdatTiming t;
      if (!resdat_timing_from_record(rec.v, f.kit->unattended, &t)) {
        std::printf("# %s: its timing values make no mode\n", mode.id.c_str());
        continue;
      }
      std::printf("%s\n", resdat_format_modeline(mode.id, t).c_str());
    }
  }
  std::fflush(stdout);
  if (!found) {
    Complain(p.words[0], "no monitor " + Quoted(p.One("--monitor")));
    return kExitFail;
  }
  return kExitOk;
}
