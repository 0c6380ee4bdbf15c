// Running the resdat program from the tests, in a scratch folder.
#ifndef RESDAT_CLI_UTIL_H
#define RESDAT_CLI_UTIL_H

#include "../command_output.h"
#include "../scratch_dir.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cli {

inline std::string SourcePath(const std::string &rel) {
  return std::string(KRAND_SOURCE_DIR) + "/" + rel;
}
inline std::string InteractiveKit() {
  return SourcePath("sample/interactive/system32/RADUDIVA.DAT");
}
inline std::string UnattendedKit() {
  return SourcePath("sample/unattended/system32/RIDURIDE.DAT");
}

using ::ReadFile;
using ::WriteFile;

using ::ShellQuote;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch folder that goes with its files at the end of the test; the
// program runs inside it.
class Scratch {
public:
  Scratch() : scratch_("resdat_test"), dir_(scratch_.path()) {}
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  const std::string &dir() const { return dir_; }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string Put(const std::string &name, const std::string &bytes) const {
    WriteFile(Path(name), bytes);
    return Path(name);
  }
  std::string Get(const std::string &name) const { return ReadFile(Path(name)); }

  // Runs resdat with args (and input on standard input, if any).
  Result Run(const std::vector<std::string> &args, const std::string &input = "") const {
    std::string cmd = "cd " + ShellQuote(dir_) + " && " + ShellQuote(RESDAT_PATH);
    for (const std::string &a : args) {
      cmd += " " + ShellQuote(a);
    }
    Put(".stdin", input);
    cmd += " <.stdin >.stdout 2>.stderr";
    Result r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Get(".stdout");
    r.err = Get(".stderr");
    return r;
  }

private:
  ScratchDir scratch_;
  std::string dir_;
};

// Output of another program (a shell command line) run in dir.
inline std::string Capture(const std::string &dir, const std::string &cmd, int *status) {
  std::string out;
  *status = CommandOutput("cd " + ShellQuote(dir) + " && " + cmd, &out);
  return out;
}

// The lines of text, each with its line end (the last one may have none).
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    std::size_t next = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

// Whether edited is before with whole lines inserted and every line of
// before kept, byte for byte and in order; *inserted receives the inserted
// lines.
inline bool OnlyLinesInserted(const std::string &before, const std::string &edited,
                              std::string *inserted) {
  std::vector<std::string> a = Lines(before);
  std::vector<std::string> b = Lines(edited);
  std::size_t i = 0;
  inserted->clear();
  for (const std::string &line : b) {
    if (i < a.size() && line == a[i]) {
      ++i;
    } else {
      *inserted += line;
    }
  }
  return i == a.size();
}

inline bool HaveProgram(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace cli

#endif
