// Shared by the fuzz targets: the failure check, which prints the input
// that broke it, and scratch files on a memory-backed file system.
#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

extern "C" void __sanitizer_report_error_summary(const char *error_summary) __attribute__((weak));

namespace fuzz {

// The input being run, so that a failed check can show it even when the
// fuzzer itself is not there to save it (the replay test).
inline const uint8_t *&CurrentData() {
  static const uint8_t *data = nullptr;
  return data;
}
inline std::size_t &CurrentSize() {
  static std::size_t size = 0;
  return size;
}

inline void SetInput(const uint8_t *data, std::size_t size) {
  CurrentData() = data;
  CurrentSize() = size;
}

inline void DumpInput() {
  const uint8_t *data = CurrentData();
  std::size_t size = CurrentSize();
  std::fprintf(stderr, "input (%zu bytes) as hex:\n", size);
  for (std::size_t i = 0; i < size; ++i) {
    std::fprintf(stderr, "%02x%s", data[i], (i % 32 == 31 || i + 1 == size) ? "\n" : "");
  }
}

[[noreturn]] inline void Fail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  // Also where the sanitizers report, which stays open when the fuzzer
  // silences the target's own output.
  if (&__sanitizer_report_error_summary != nullptr) {
    std::string summary =
        std::string("check failed: ") + what + " at " + file + ":" + std::to_string(line);
    __sanitizer_report_error_summary(summary.c_str());
  }
  DumpInput();
  std::fflush(stderr);
  std::abort();
}

// A scratch directory for the whole run, in /dev/shm when it is there so
// that writing the input costs no disk traffic. Removed at exit.
class ScratchDir {
public:
  static const std::string &Path() {
    static ScratchDir dir;
    return dir.path_;
  }
  static std::string File(const char *leaf) { return Path() + "/" + leaf; }

private:
  ScratchDir() {
    const char *bases[] = {"/dev/shm", "/tmp"};
    for (const char *base : bases) {
      std::string tmpl = std::string(base) + "/krand_fuzz_XXXXXX";
      if (mkdtemp(&tmpl[0]) != nullptr) {
        path_ = tmpl;
        return;
      }
    }
    std::fprintf(stderr, "cannot make a scratch directory\n");
    std::abort();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path_;
};

inline bool WriteWholeFile(const std::string &path, const uint8_t *data, std::size_t size) {
  std::FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    return false;
  }
  bool ok = size == 0 || std::fwrite(data, 1, size, fp) == size;
  return std::fclose(fp) == 0 && ok;
}

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      ::fuzz::Fail(__FILE__, __LINE__, #cond);                                                     \
    }                                                                                              \
  } while (0)

#endif
