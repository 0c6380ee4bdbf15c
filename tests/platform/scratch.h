// Scratch directories and whole-file helpers for the layer's tests.
#ifndef W32_TESTS_SCRATCH_H
#define W32_TESTS_SCRATCH_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A fresh directory per test; W32_REGISTRY points at "registry.reg" in it
// and W32_SYSTEM_DIR at the directory itself.
class ScratchTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "w32test.XXXXXX").string();
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
    reg_ = dir_ + "/registry.reg";
    setenv("W32_REGISTRY", reg_.c_str(), 1);
    setenv("W32_SYSTEM_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("W32_REGISTRY");
    unsetenv("W32_SYSTEM_DIR");
    std::error_code ec;
    std::filesystem::permissions(reg_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // Names of the files left in the directory, sorted, space-separated.
  std::string listing() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &n : names)
      out += (out.empty() ? "" : " ") + n;
    return out;
  }

  std::string dir_;
  std::string reg_;
};

#endif
