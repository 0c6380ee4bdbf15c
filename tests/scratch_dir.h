// A scratch folder for a test, removed with its files at the end of it
// (files a test made read-only included), and whole files read and written.
#ifndef KRAND_TESTS_SCRATCH_DIR_H
#define KRAND_TESTS_SCRATCH_DIR_H

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

// A file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces a file's bytes; a failure fails the test.
inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

class ScratchDir {
public:
  explicit ScratchDir(const char *prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    const char *p = mkdtemp(&tmpl[0]);
    if (p == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    } else {
      path_ = p;
    }
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::string cmd = "chmod -R u+w '" + path_ + "' && rm -rf '" + path_ + "'";
      if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "cannot remove " << path_;
      }
    }
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

#endif
