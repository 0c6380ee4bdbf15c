// Helpers of the hive tests: shell commands and the independent reader.
#ifndef KRAND_TESTS_HIVE_TEST_UTIL_H
#define KRAND_TESTS_HIVE_TEST_UTIL_H

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

// Output and exit status of a shell command.
inline int run(const std::string &cmd, std::string *out) {
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr)
    return -1;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// s as one word for the shell.
inline std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The hive, or one key of it, as python3-hivex (Debian's own python) reads
// it.
inline std::string py_dump(const std::string &hive, const std::string &key = "") {
  std::string out;
  int rc = run("/usr/bin/python3 " HIVE_TOOLS "/hive_dump.py " + quote(hive) + " " + quote(key) +
                   " 2>&1",
               &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

#endif
