// Helpers of the kit tool's tests: running the independent programs (cvt,
// edid-decode) and reading the X11 modelines they print.
#ifndef RESDAT_TEST_UTIL_H
#define RESDAT_TEST_UTIL_H

#include "../command_output.h"
#include "ascii.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace resdattest {

// Runs a shell command; its standard output goes to *out. The exit code,
// or -1 when it could not run.
inline int ProgramOutput(const std::string &command, std::string *out) {
  return CommandOutput(command + " 2>/dev/null", out);
}

inline bool HaveProgram(const std::string &name) {
  std::string out;
  return ProgramOutput("command -v " + name, &out) == 0 && !out.empty();
}

// One "Modeline" line as cvt and edid-decode -X print it, read here on
// its own so that the check does not lean on the reader under test.
struct XModeline {
  long clock_khz = 0;
  int n[8] = {};
  bool hpos = false, vpos = false, interlaced = false;
};

// Reads the first Modeline line of text, from *pos on; *pos moves past it.
inline bool ParseXModeline(const std::string &text, XModeline *m, size_t *pos = nullptr) {
  size_t start = pos != nullptr ? *pos : 0;
  size_t at = text.find("Modeline \"", start);
  if (at == std::string::npos) {
    return false;
  }
  size_t close = text.find('"', at + 10);
  size_t eol = text.find('\n', at);
  if (close == std::string::npos || (eol != std::string::npos && close > eol)) {
    return false;
  }
  if (pos != nullptr) {
    *pos = eol == std::string::npos ? text.size() : eol;
  }
  std::istringstream in(
      text.substr(close + 1, eol == std::string::npos ? std::string::npos : eol - close - 1));
  double mhz = 0;
  if (!(in >> mhz)) {
    return false;
  }
  m->clock_khz = static_cast<long>(mhz * 1000.0 + 0.5);
  for (int &v : m->n) {
    if (!(in >> v)) {
      return false;
    }
  }
  std::string flag;
  int polarities = 0;
  while (in >> flag) {
    flag = ascii_lower(flag);
    if (flag == "+hsync" || flag == "-hsync") {
      m->hpos = flag[0] == '+';
      ++polarities;
    } else if (flag == "+vsync" || flag == "-vsync") {
      m->vpos = flag[0] == '+';
      ++polarities;
    } else if (flag == "interlace") {
      m->interlaced = true;
    }
  }
  return polarities == 2;
}

// One timing as edid-decode -L prints it: a line with its label, size,
// rate and clock, then the horizontal and the vertical line of porches,
// sync widths, polarities and borders.
struct LongTiming {
  std::string label; // "DMT 0x04", "IBM", "Apple", "GTF", "CVT", "DTD 1", ...
  int w = 0, h = 0;
  bool interlaced = false;
  double rate = 0;
  long clock_khz = 0;
  int hfront = 0, hsync = 0, hback = 0, hborder = 0; // borders inside the blanking
  int vfront = 0, vsync = 0, vback = 0, vborder = 0;
  bool hpos = false, vpos = false;
  std::string rest;       // what follows the clock, e.g. "(RB, STD: 0x31 0x19)"
  std::string data_block; // the data block it stands in ("Video Data Block"), if any
};

// Every timing of edid-decode -L output (also of --dmt, --std, --gtf and
// --cvt), in the order printed; timings without their two lines are left
// out.
inline std::vector<LongTiming> ParseLongTimings(const std::string &text) {
  static const std::regex head(R"(^\s*(DMT 0x[0-9a-f]+|IBM|Apple|GTF|CVT|DTD(?:\s*\d+)?|)"
                               R"(HDMI VIC\s*\d+|VIC\s*\d+|VTDB\s*\d+)\s*:)"
                               R"(\s+(\d+)x(\d+)(i?)\s+([\d.]+) Hz.*?\s([\d.]+) MHz(.*)$)");
  // The heading of a data block ("  Video Data Block:"), and of a block.
  static const std::regex heading(R"(^  (\S.*):$)");
  static const std::regex hline(R"(Hfront\s+(-?\d+) Hsync\s+(-?\d+) Hback\s+(-?\d+) Hpol (\w))"
                                R"((?: Hborder (\d+))?)");
  static const std::regex vline(R"(Vfront\s+(-?\d+) Vsync\s+(-?\d+) Vback\s+(-?\d+)(?: Vpol (\w))?)"
                                R"((?: Vborder (\d+))?)");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::vector<LongTiming> out;
  std::string data_block;
  for (size_t k = 0; k + 2 < lines.size(); ++k) {
    std::smatch m, hm, vm, dm;
    if (std::regex_search(lines[k], dm, heading)) {
      data_block = dm[1];
    } else if (lines[k].empty() || lines[k][0] != ' ') {
      data_block.clear();
    }
    if (!std::regex_search(lines[k], m, head) || !std::regex_search(lines[k + 1], hm, hline) ||
        !std::regex_search(lines[k + 2], vm, vline)) {
      continue;
    }
    LongTiming t;
    t.label = m[1];
    t.data_block = data_block;
    t.w = std::stoi(m[2]);
    t.h = std::stoi(m[3]);
    t.interlaced = m[4] == "i";
    t.rate = std::stod(m[5]);
    t.clock_khz = static_cast<long>(std::stod(m[6]) * 1000.0 + 0.5);
    t.rest = m[7];
    t.hfront = std::stoi(hm[1]);
    t.hsync = std::stoi(hm[2]);
    t.hback = std::stoi(hm[3]);
    t.hpos = hm[4] == "P";
    t.hborder = hm[5].matched ? std::stoi(hm[5]) : 0;
    t.vfront = std::stoi(vm[1]);
    t.vsync = std::stoi(vm[2]);
    t.vback = std::stoi(vm[3]);
    t.vpos = vm[4].matched && vm[4] == "P"; // composite sync: none, negative then
    t.vborder = vm[5].matched ? std::stoi(vm[5]) : 0;
    out.push_back(t);
  }
  return out;
}

// The numbers of a progressive timing in modeline order, borders folded
// into the porches beside them: "25175 kHz 640 656 752 800 480 490 492 525 -h -v".
inline std::string FoldedNumbers(const LongTiming &t) {
  int hss = t.w + t.hborder + t.hfront, hse = hss + t.hsync, ht = hse + t.hback + t.hborder;
  int vss = t.h + t.vborder + t.vfront, vse = vss + t.vsync, vt = vse + t.vback + t.vborder;
  std::ostringstream s;
  s << t.clock_khz << " kHz " << t.w << " " << hss << " " << hse << " " << ht << " " << t.h << " "
    << vss << " " << vse << " " << vt << (t.hpos ? " +h" : " -h") << (t.vpos ? " +v" : " -v");
  return s.str();
}

// A scratch file holding bytes, removed at the end.
class TempFile {
public:
  explicit TempFile(const std::vector<unsigned char> &b) {
    char tmpl[] = "/tmp/resdat_edid_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
      ADD_FAILURE() << "mkstemp failed";
      return;
    }
    close(fd);
    path_ = tmpl;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  ~TempFile() {
    if (!path_.empty()) {
      std::remove(path_.c_str());
    }
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

} // namespace resdattest

#endif
