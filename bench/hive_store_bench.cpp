// The hive store under the unattended installer's calls: open the SYSTEM
// hive for writing, write the driver key's values as UpdateRegistry does,
// read the default mode, commit; beside it, the floor of any all-or-none
// save of the whole file (copy it to a scratch name, fsync, rename it over,
// fsync the folder). Hives of about 1 MB and 20 MB (many service keys),
// written by tests/hive/make_hive.py at start. The first run on a fresh
// copy adds the values; the second only changes them, in place.
#include "hive_store.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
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
    if (mkdtemp(&tmpl[0]) == nullptr) {
      std::abort();
    }
    return tmpl;
  }();
  return dir;
}

// A SYSTEM hive with SERVICES keys beside the driver key, made once.
const std::string &hive_with(int services) {
  static std::map<int, std::string> made;
  auto it = made.find(services);
  if (it != made.end()) {
    return it->second;
  }
  std::string path = scratch_dir() + "/SYSTEM-" + std::to_string(services);
  std::string cmd = "python3 " KRAND_SOURCE_DIR "/tests/hive/make_hive.py " + path + " --system " +
                    std::to_string(services);
  if (std::system(cmd.c_str()) != 0) {
    std::abort();
  }
  return made[services] = path;
}

// One run of the unattended installer's calls on PATH.
bool unattended_run(const std::string &path, DWORD mem_size) {
  const BYTE dword[4] = {2, 0, 0, 0};
  const BYTE crt[56] = {0x32};
  const char monitor[] = "Generic";
  W32Hive *hive = nullptr;
  if (w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &hive) != ERROR_SUCCESS) {
    return false;
  }
  for (const char *name : {"BusType", "MemBase", "MemConfig", "FontSize"}) {
    w32_hive_set_value(hive, kKey, name, REG_DWORD, dword, sizeof dword);
  }
  w32_hive_set_value(hive, kKey, "MemSize", REG_DWORD, reinterpret_cast<const BYTE *>(&mem_size),
                     sizeof mem_size);
  w32_hive_set_value(hive, kKey, "MonitorType", REG_SZ, reinterpret_cast<const BYTE *>(monitor),
                     sizeof monitor);
  w32_hive_delete_value(hive, kKey, "CrtTiming");
  DWORD type;
  std::vector<BYTE> data;
  for (const char *name :
       {"DefaultSettings.XResolution", "DefaultSettings.YResolution", "DefaultSettings.VRefresh"}) {
    w32_hive_query_value(hive, kKey, name, &type, &data);
  }
  w32_hive_set_value(hive, kKey, "CrtTiming", REG_BINARY, crt, sizeof crt);
  bool ok = w32_hive_commit(hive) == ERROR_SUCCESS;
  w32_hive_close(hive);
  return ok;
}

// Arg 0: services in the hive; arg 1: 0 for a run that adds the values, 1
// for one that changes the memory size.
void BM_UnattendedRunOnHive(benchmark::State &state) {
  const std::string &source = hive_with(static_cast<int>(state.range(0)));
  std::string start = scratch_dir() + "/start";
  std::filesystem::copy_file(source, start, std::filesystem::copy_options::overwrite_existing);
  if (state.range(1) == 1 && !unattended_run(start, 4)) {
    state.SkipWithError("first run failed");
    return;
  }
  std::string path = scratch_dir() + "/run";
  double written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(start, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (!unattended_run(path, 2)) {
      state.SkipWithError("run failed");
      break;
    }
    written = static_cast<double>(std::filesystem::file_size(path));
  }
  state.counters["hive_bytes"] = static_cast<double>(std::filesystem::file_size(start));
  state.counters["bytes_after"] = written;
}
BENCHMARK(BM_UnattendedRunOnHive)
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Args({32000, 0})
    ->Args({32000, 1})
    ->Unit(benchmark::kMillisecond);

// The floor: what any save that replaces the whole file at once costs.
void BM_WholeFileSaveFloor(benchmark::State &state) {
  const std::string &source = hive_with(static_cast<int>(state.range(0)));
  std::string path = scratch_dir() + "/floor";
  std::string scratch = path + ".~floor";
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  for (auto _ : state) {
    std::filesystem::copy_file(path, scratch, std::filesystem::copy_options::overwrite_existing);
    int fd = open(scratch.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0 || close(fd) != 0 || rename(scratch.c_str(), path.c_str()) != 0) {
      state.SkipWithError("floor failed");
      break;
    }
    int dir = open(scratch_dir().c_str(), O_RDONLY | O_DIRECTORY);
    fsync(dir);
    close(dir);
  }
}
BENCHMARK(BM_WholeFileSaveFloor)->Arg(1500)->Arg(32000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
