// Helpers shared by the library's tests.
#ifndef RES_DAT_TEST_UTIL_H
#define RES_DAT_TEST_UTIL_H

#include "res_dat.h"

#include "../scratch_dir.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testutil {

// Path of a file of the source tree, e.g. "sample/unattended/system32/RIDURIDE.DAT".
inline std::string SourcePath(const std::string &rel) {
  return std::string(KRAND_SOURCE_DIR) + "/" + rel;
}

// The kit file of the variant under test.
inline std::string KitPath() {
#ifdef RES_DAT_MEMCONFIG
  return SourcePath("sample/unattended/system32/RIDURIDE.DAT");
#else
  return SourcePath("sample/interactive/system32/RADUDIVA.DAT");
#endif
}

using ::ReadFile;

// A scratch directory, removed with its files at the end of the test.
class TempDir : public ScratchDir {
public:
  TempDir() : ScratchDir("res_dat_test") {}
  // Writes bytes to a file of the directory and returns its path.
  std::string Write(const std::string &name, const std::string &bytes) const {
    std::string p = File(name);
    WriteFile(p, bytes);
    return p;
  }
};

// Every test starts from an empty database and a clear error code.
class DbTest : public ::testing::Test {
protected:
  void SetUp() override {
    FreeResDat();
    res_dat_err_flag = 0;
  }
  void TearDown() override { FreeResDat(); }
};

} // namespace testutil

#endif
