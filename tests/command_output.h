// Shell commands run from the tests: their standard output and exit code.
#ifndef KRAND_TESTS_COMMAND_OUTPUT_H
#define KRAND_TESTS_COMMAND_OUTPUT_H

#include <cstdio>
#include <string>
#include <sys/wait.h>

// Runs a shell command; its standard output goes to *out. The exit code,
// or -1 when it could not run or did not exit.
inline int CommandOutput(const std::string &command, std::string *out) {
  out->clear();
  std::FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) {
    return -1;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    out->append(buf, n);
  }
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// s as one word for the shell.
inline std::string ShellQuote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

#endif
