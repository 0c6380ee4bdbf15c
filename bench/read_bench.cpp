// ReadDatFile on the two kit files and on a generated large file, with the
// heap that the database holds once read; and a plain fgets loop over the
// large file, the floor that ReadDatFile is measured against.
#include "res_dat.h"
#include "res_dat_test.h"

#include "large_dat.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

std::string large_path;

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
  large_path = large_dat::WriteScratchLargeFile("krand_large_");
  if (large_path.empty()) {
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
