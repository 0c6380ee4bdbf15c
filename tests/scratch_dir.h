// A scratch folder for a test, removed with its files at the end of it
// (files a test made read-only included).
#ifndef KRAND_TESTS_SCRATCH_DIR_H
#define KRAND_TESTS_SCRATCH_DIR_H

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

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
