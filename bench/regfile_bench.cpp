// The registry file at the size of a real machine's SYSTEM export: parse and
// serialize over generated files of 50,000 to 400,000 keys, for the plain
// model and for the store's view.
//
//   regfile_bench [benchmark flags]    runs the benchmarks
//   regfile_bench --generate N FILE    writes the file of N keys (for
//                                      bench/registry_run.sh)
#include "w32_regfile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

const char kDevice[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\r\n"
    "\"DefaultSettings.BitsPerPel\"=dword:00000008\r\n"
    "\"DefaultSettings.XResolution\"=dword:00000320\r\n"
    "\"DefaultSettings.YResolution\"=dword:00000258\r\n"
    "\"DefaultSettings.VRefresh\"=dword:0000003c\r\n"
    "\r\n";

// N keys of one small value each, in groups of a hundred under a service
// key, as an export of HKEY_LOCAL_MACHINE\SYSTEM looks; the driver key
// comes last.
std::string Generate(long n) {
  std::string out = "REGEDIT4\r\n\r\n";
  char buf[256];
  for (long i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf,
                  "[HKEY_LOCAL_MACHINE\\SYSTEM\\Svc%04ld\\Key%06ld]"
                  "\r\n\"V\"=dword:%08lx\r\n\r\n",
                  i / 100, i, i);
    out += buf;
  }
  out += kDevice;
  return out;
}

const std::string &File(long n) {
  static std::map<long, std::string> files;
  std::string &f = files[n];
  if (f.empty()) {
    f = Generate(n);
  }
  return f;
}

void BM_Parse(benchmark::State &state) {
  const std::string &text = File(state.range(0));
  for (auto _ : state) {
    W32RegFile file;
    bool ok = w32_regfile_parse(text.data(), text.size(), &file);
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("parse failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Serialize(benchmark::State &state) {
  const std::string &text = File(state.range(0));
  W32RegFile file;
  if (!w32_regfile_parse(text.data(), text.size(), &file)) {
    state.SkipWithError("parse failed");
  }
  for (auto _ : state) {
    std::string out = w32_regfile_serialize(file);
    benchmark::DoNotOptimize(out.data());
    if (out.size() != text.size()) {
      state.SkipWithError("serialized size differs");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The store's view: the bytes are taken over, sections indexed, not parsed.
void BM_ParseView(benchmark::State &state) {
  const std::string &text = File(state.range(0));
  for (auto _ : state) {
    // Copying the bytes in and freeing them are not the parse.
    state.PauseTiming();
    std::string copy = text;
    auto view = std::make_unique<W32RegText>();
    state.ResumeTiming();
    bool ok = w32_regfile_parse(std::move(copy), view.get());
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("parse failed");
    }
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Writing the view after the installer's change to the driver key: the
// other sections are copied as they stand.
void BM_SerializeView(benchmark::State &state) {
  const std::string &text = File(state.range(0));
  W32RegText view;
  if (!w32_regfile_parse(text, &view)) {
    state.SkipWithError("parse failed");
  }
  DWORD bits = 16;
  w32_regfile_set_value(
      w32_regfile_add_key(
          view, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0", nullptr),
      "DefaultSettings.BitsPerPel", REG_DWORD, reinterpret_cast<const BYTE *>(&bits), 4);
  for (auto _ : state) {
    std::string out = w32_regfile_serialize(view);
    benchmark::DoNotOptimize(out.data());
    if (out.size() != text.size()) {
      state.SkipWithError("serialized size differs");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseView)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeView)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Serialize)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    std::string text = Generate(std::strtol(argv[2], nullptr, 10));
    std::FILE *fp = std::fopen(argv[3], "wb");
    bool ok = fp != nullptr && std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    ok = fp != nullptr && std::fclose(fp) == 0 && ok;
    return ok ? 0 : 1;
  }
  // Freed blocks stay in the heap for the next iteration: otherwise each
  // one faults in its large lists afresh and the figures measure the
  // kernel (the store itself asks for huge pages; see regedit_store.cpp).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
