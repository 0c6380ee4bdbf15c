// Helpers shared by the library's tests.
#ifndef RES_DAT_TEST_UTIL_H
#define RES_DAT_TEST_UTIL_H

#include "res_dat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testutil {

// Path of a file of the source tree, e.g. "sample/unattended/system32/RIDURIDE.DAT".
inline std::string SourcePath(const std::string &rel) { return std::string(KRAND_SOURCE_DIR) + "/" + rel; }

// The kit file of the variant under test.
inline std::string KitPath() {
#ifdef RES_DAT_MEMCONFIG
  return SourcePath("sample/unattended/system32/RIDURIDE.DAT");
#else
  return SourcePath("sample/interactive/system32/RADUDIVA.DAT");
#endif
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory, removed with its files at the end of the test.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/res_dat_test_XXXXXX";
    const char *p = mkdtemp(tmpl);
    if (p == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    } else {
      path_ = p;
    }
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "cannot remove " << path_;
      }
    }
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes bytes to a file of the directory and returns its path.
  std::string Write(const std::string &name, const std::string &bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
  }

private:
  std::string path_;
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
