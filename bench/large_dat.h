// The large timing data file of the benchmarks: 1,000 monitors of ten
// modes each (10,000 mode lines) over 2,000 timing blocks.
#ifndef LARGE_DAT_H
#define LARGE_DAT_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace large_dat {

// Shape of the large file.
constexpr int kMonitors = 1000;
constexpr int kResPerMonitor = 10;
constexpr int kBlocks = 2000;

// A block reference that is unique by its label.
inline std::string BlockRef(int i) {
  return "T" + std::to_string(i) + ":" + std::to_string(640 + 16 * (i % 50)) + "x" +
         std::to_string(480 + 8 * ((i / 50) % 40)) + "x" + std::to_string(56 + i % 30);
}

// Writes the large file: every monitor names ten blocks spread over the
// timing list, each block has the fourteen lines of a timing record.
inline bool WriteLargeFile(const std::string &path) {
  std::FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    return false;
  }
  std::fputs(";File:  LARGE.DAT\r\nBusType=PCI\r\nMemAddr=A000\r\nDefMode=800x600x60\r\n"
             "MemSize=2\r\nMemConfig=1\r\n\r\n",
             fp);
  for (int m = 0; m < kMonitors; ++m) {
    std::fprintf(fp, "[M%d]\r\nname=Monitor model %04d\r\n", m, m);
    for (int k = 0; k < kResPerMonitor; ++k) {
      std::fprintf(fp, "timing%d = %s\r\n", k, BlockRef((2 * m + 199 * k) % kBlocks).c_str());
    }
    std::fputs("\r\n", fp);
  }
  for (int i = 0; i < kBlocks; ++i) {
    std::fprintf(fp,
                 "[%s]\r\nhdr=%d.%03dmHz\r\nhsp=96\r\nhbp=48\r\nhad=%d\r\nhfp=16\r\nhco=0\r\n"
                 "hp=negative\r\nvlr=%dHz\r\nvsp=2\r\nvbp=33\r\nvad=%d\r\nvfp=10\r\nvco=0\r\n"
                 "vp=negative\r\n\r\n",
                 BlockRef(i).c_str(), 25 + i % 100, i % 1000, 640 + 16 * (i % 50), 56 + i % 30,
                 480 + 8 * ((i / 50) % 40));
  }
  return std::fclose(fp) == 0;
}

// Writes the large file in the temporary folder, named PREFIX and a number
// of this run; its path, or empty (and a message) when it cannot be written.
inline std::string WriteScratchLargeFile(const std::string &prefix) {
  std::error_code ec;
  std::string path = (std::filesystem::temp_directory_path(ec) /
                      (prefix + std::to_string(reinterpret_cast<std::uintptr_t>(&ec)) + ".dat"))
                         .string();
  if (!WriteLargeFile(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return std::string();
  }
  return path;
}

} // namespace large_dat

#endif
