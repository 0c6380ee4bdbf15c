// Helpers of the hive tests: shell commands and the independent reader.
#ifndef KRAND_TESTS_HIVE_TEST_UTIL_H
#define KRAND_TESTS_HIVE_TEST_UTIL_H

#include "../../command_output.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

// Output and exit status of a shell command, and a word quoted for it, in
// the names of the layer's tests.
inline int run(const std::string &cmd, std::string *out) {
  return CommandOutput(cmd, out);
}
inline std::string quote(const std::string &s) {
  return ShellQuote(s);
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

// Whether the hive is sound by the structural checker (its own parsing of
// every bin, cell, list and value, by the hive's format version); faults
// are reported as test failures.
inline bool hive_is_sound(const std::string &hive) {
  std::string out;
  int rc = run("/usr/bin/python3 " HIVE_TOOLS "/hive_check.py " + quote(hive) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  return rc == 0;
}

#endif
