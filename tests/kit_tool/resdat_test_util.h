// Helpers of the kit tool's tests: running the independent programs (cvt,
// edid-decode) and reading the X11 modelines they print.
#ifndef RESDAT_TEST_UTIL_H
#define RESDAT_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace resdattest {

// Runs a shell command; its standard output goes to *out. The exit code,
// or -1 when it could not run.
inline int ProgramOutput(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) {
    return -1;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out->append(buf, n);
  }
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    for (char &c : flag) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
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

} // namespace resdattest

#endif
