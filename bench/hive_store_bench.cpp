// The hive store under the unattended installer's calls: open the SYSTEM
// hive for writing, write the driver key's values as UpdateRegistry does,
// read the default mode, commit. Hives of about 1 MB and 20 MB (many
// service keys), written by tests/hive/make_hive.py at start.
#include "hive_store.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kKey[] = "CurrentControlSet\\Services\\krand\\Device0";

std::string scratch_dir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hivebench.XXXXXX").string();
    if (mkdtemp(&tmpl[0]) == nullptr)
      std::abort();
    return tmpl;
  }();
  return dir;
}

// A SYSTEM hive with SERVICES keys beside the driver key, made once.
const std::string &hive_with(int services) {
  static std::map<int, std::string> made;
  auto it = made.find(services);
  if (it != made.end())
    return it->second;
  std::string path = scratch_dir() + "/SYSTEM-" + std::to_string(services);
  std::string cmd = "python3 " KRAND_SOURCE_DIR "/tests/hive/make_hive.py " + path + " --system " +
                    std::to_string(services);
  if (std::system(cmd.c_str()) != 0)
    std::abort();
  return made[services] = path;
}

void BM_UnattendedRunOnHive(benchmark::State &state) {
  const std::string &source = hive_with(static_cast<int>(state.range(0)));
  std::string path = scratch_dir() + "/run";
  const BYTE dword[4] = {2, 0, 0, 0};
  const BYTE crt[56] = {0x32};
  const char monitor[] = "Generic";
  double written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    W32Hive *hive = nullptr;
    if (w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &hive) != ERROR_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
    for (const char *name : {"BusType", "MemBase", "MemSize", "MemConfig", "FontSize"})
      w32_hive_set_value(hive, kKey, name, REG_DWORD, dword, sizeof dword);
    w32_hive_set_value(hive, kKey, "MonitorType", REG_SZ, reinterpret_cast<const BYTE *>(monitor),
                       sizeof monitor);
    w32_hive_delete_value(hive, kKey, "CrtTiming");
    DWORD type;
    std::vector<BYTE> data;
    for (const char *name :
         {"DefaultSettings.XResolution", "DefaultSettings.YResolution", "DefaultSettings.VRefresh"})
      w32_hive_query_value(hive, kKey, name, &type, &data);
    w32_hive_set_value(hive, kKey, "CrtTiming", REG_BINARY, crt, sizeof crt);
    if (w32_hive_commit(hive) != ERROR_SUCCESS)
      state.SkipWithError("commit failed");
    w32_hive_close(hive);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
      written = static_cast<double>(st.st_size);
  }
  state.counters["hive_bytes"] = static_cast<double>(std::filesystem::file_size(source));
  state.counters["bytes_written"] = written;
}
BENCHMARK(BM_UnattendedRunOnHive)->Arg(1500)->Arg(32000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
