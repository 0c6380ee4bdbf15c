// ReadDatFile on the two kit files and on a generated large file, with the
// heap that the database holds once read; and a plain fgets loop over the
// large file, the floor that ReadDatFile is measured against.
#include "res_dat.h"
#include "res_dat_test.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Shape of the large file.
constexpr int kMonitors = 1000;
constexpr int kResPerMonitor = 10;
constexpr int kBlocks = 2000;

std::string large_path;

// A block reference that is unique by its label.
std::string BlockRef(int i) {
  return "T" + std::to_string(i) + ":" + std::to_string(640 + 16 * (i % 50)) + "x" +
         std::to_string(480 + 8 * ((i / 50) % 40)) + "x" + std::to_string(56 + i % 30);
}

// Writes the large file: every monitor names ten blocks spread over the
// timing list, each block has the fourteen lines of a timing record.
bool WriteLargeFile(const std::string &path) {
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

void ReadFile(benchmark::State &state, const std::string &path) {
  for (auto _ : state) {
    state.PauseTiming();
    FreeResDat();
    state.ResumeTiming();
    if (ReadDatFile(path.c_str()) != 1) {
      state.SkipWithError(("cannot read " + path).c_str());
      break;
    }
  }
  state.counters["heap_bytes"] = static_cast<double>(res_dat_live_bytes());
  state.counters["heap_blocks"] = static_cast<double>(res_dat_live_allocs());
  FreeResDat();
}

void BM_ReadInteractiveKit(benchmark::State &state) {
  ReadFile(state, KRAND_SOURCE_DIR "/sample/interactive/system32/RADUDIVA.DAT");
}
void BM_ReadUnattendedKit(benchmark::State &state) {
  ReadFile(state, KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT");
}
void BM_ReadLargeFile(benchmark::State &state) {
  ReadFile(state, large_path);
}

// The floor for reading the large file: the same bytes through fgets into
// a line buffer of the reader's size, and nothing else.
void BM_FgetsLargeFile(benchmark::State &state) {
  for (auto _ : state) {
    std::FILE *fp = std::fopen(large_path.c_str(), "rb");
    if (fp == nullptr) {
      state.SkipWithError("cannot open the large file");
      break;
    }
    char line[256];
    long lines = 0;
    while (std::fgets(line, sizeof line, fp) != nullptr) {
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
    std::fclose(fp);
  }
}

BENCHMARK(BM_ReadInteractiveKit);
BENCHMARK(BM_ReadUnattendedKit);
BENCHMARK(BM_ReadLargeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FgetsLargeFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  std::error_code ec;
  large_path = (std::filesystem::temp_directory_path(ec) /
                ("krand_large_" + std::to_string(reinterpret_cast<std::uintptr_t>(&ec)) + ".dat"))
                   .string();
  if (!WriteLargeFile(large_path)) {
    std::fprintf(stderr, "cannot write %s\n", large_path.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  int rc = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    rc = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::remove(large_path.c_str());
  return rc;
}
