// Scratch directories and whole-file helpers for the layer's tests.
#ifndef W32_TESTS_SCRATCH_H
#define W32_TESTS_SCRATCH_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../scratch_dir.h"

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Names of the files in DIR, sorted, space-separated.
inline std::string sorted_listing(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto &n : names) {
    out += (out.empty() ? "" : " ") + n;
  }
  return out;
}

// A fresh directory per test; W32_REGISTRY points at "registry.reg" in it
// and W32_SYSTEM_DIR at the directory itself.
class ScratchTest : public ::testing::Test {
protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchDir>("w32test");
    ASSERT_FALSE(scratch_->path().empty());
    dir_ = scratch_->path();
    reg_ = dir_ + "/registry.reg";
    setenv("W32_REGISTRY", reg_.c_str(), 1);
    setenv("W32_SYSTEM_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("W32_REGISTRY");
    unsetenv("W32_SYSTEM_DIR");
    scratch_.reset();
  }

  // Names of the files left in the directory, sorted, space-separated.
  std::string listing() const { return sorted_listing(dir_); }

  std::unique_ptr<ScratchDir> scratch_;
  std::string dir_;
  std::string reg_;
};

#endif
