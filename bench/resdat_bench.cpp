// resdat check on the large generated file: the whole program as a user
// runs it (a process, output to /dev/null), and the command inside this
// process, which leaves out the start of a process.
#include "commands.h"
#include "large_dat.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace {

std::string large_path;

void BM_ResdatCheckProgram(benchmark::State &state) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = RESDAT_PATH;
  char check[] = "check";
  char *argv[] = {program.data(), check, large_path.data(), nullptr};
  // The program's own processor time, apart from the wall-clock time that
  // a loaded machine stretches.
  struct rusage before;
  getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("resdat check did not run");
      break;
    }
  }
  struct rusage after;
  getrusage(RUSAGE_CHILDREN, &after);
  auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  double cpu = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
  state.counters["program_cpu_ms"] =
      state.iterations() > 0 ? cpu / static_cast<double>(state.iterations()) : 0.0;
  posix_spawn_file_actions_destroy(&actions);
}

void BM_ResdatCheckCommand(benchmark::State &state) {
  // The findings go to /dev/null; the report needs standard output back.
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0 || dup2(null, 1) < 0) {
    state.SkipWithError("cannot silence standard output");
    return;
  }
  for (auto _ : state) {
    if (CmdCheck({large_path}) > 1) {
      state.SkipWithError("resdat check failed");
      break;
    }
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
}

BENCHMARK(BM_ResdatCheckProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResdatCheckCommand)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  std::error_code ec;
  large_path = (std::filesystem::temp_directory_path(ec) /
                ("resdat_large_" + std::to_string(reinterpret_cast<std::uintptr_t>(&ec)) + ".dat"))
                   .string();
  if (!large_dat::WriteLargeFile(large_path)) {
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
