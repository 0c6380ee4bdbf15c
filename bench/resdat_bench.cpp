// resdat check on the large generated file: the whole program as a user
// runs it (a process, output to /dev/null), and the command inside this
// process, which leaves out the start of a process. resdat edid on 1,000
// generated EDIDs the same two ways, beside edid-decode run per file; and
// on 1,000 whole EDIDs with extension blocks (CTA-861 data blocks,
// DisplayID 1.3 and 2.0, VTB-EXT, block maps), beside edid-decode.
#include "commands.h"
#include "large_dat.h"

#include "../tests/edid_checksum.h"
#include "../tests/kit_tool/edid_ext_cases.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string large_path;
std::string edid_dir;
std::vector<std::string> edid_paths;
std::vector<std::string> whole_paths;

// Processor time of the finished child processes so far, in ms.
double ChildrenCpuMs() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Standard output to /dev/null while it lives, for the commands run inside
// this process; the report needs it back afterwards.
class QuietStdout {
public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    null_ = open("/dev/null", O_WRONLY);
    ok_ = saved_ >= 0 && null_ >= 0 && dup2(null_, 1) >= 0;
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (ok_) {
      dup2(saved_, 1);
    }
    if (saved_ >= 0) {
      close(saved_);
    }
    if (null_ >= 0) {
      close(null_);
    }
  }
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;
  bool ok() const { return ok_; }

private:
  int saved_ = -1;
  int null_ = -1;
  bool ok_ = false;
};

// Runs argv with its output to /dev/null; false when it could not run or
// its exit code was above max_exit.
bool RunQuiet(const std::vector<std::string> &args, int max_exit = 0) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy(args);
  std::vector<char *> argv;
  for (std::string &a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= max_exit;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

// 1,000 EDIDs as monitors have them, made from a fixed seed: established
// and standard timings (DMT codes and GTF ones), a preferred detailed
// timing, range limits and a name; every fourth an EDID 1.4 with CVT codes
// and established timings III, every third a CTA-861 block with two
// detailed timings.
std::vector<std::string> MakeEdids() {
  std::vector<std::string> out;
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const unsigned char codes[][2] = {{0x31, 0x40}, {0x45, 0x40}, {0x61, 0x40}, {0x81, 0x80},
                                    {0x61, 0x4C}, {0x31, 0x0A}, {0x81, 0x8A}, {0xA9, 0xC0},
                                    {0xD1, 0xC0}, {0x95, 0x00}, {0xB3, 0x00}, {0x71, 0x4F},
                                    {0x81, 0x00}, {0xD1, 0xCF}, {0xA9, 0x40}, {0x3B, 0x4A}};
  const unsigned char dtds[][18] = {
      {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0, 0, 0, 0, 0, 0x1E},
      {0x30, 0x2A, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x30, 0x70, 0x13, 0x00, 0, 0, 0, 0, 0, 0x1E},
      {0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0x00, 0, 0, 0, 0, 0, 0x18},
      {0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E, 0x28, 0x55, 0x00, 0xC4, 0x8E, 0x21, 0,
       0, 0x1E}};
  for (int n = 0; n < 1000; ++n) {
    const bool v14 = n % 4 == 0;
    const bool cta = n % 3 == 0;
    std::string b(128, '\0');
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, b.begin());
    b[8] = 0x10;
    b[9] = static_cast<char>(0xAC);
    b[10] = static_cast<char>(n & 0xFF);
    b[11] = static_cast<char>(n >> 8);
    b[18] = 1;
    b[19] = v14 ? 4 : 3;
    b[35] = static_cast<char>(next() & 0xFF);
    b[36] = static_cast<char>(next() & 0xFF);
    b[37] = static_cast<char>(next() & 0x80);
    for (int i = 0; i < 8; ++i) {
      const unsigned char *c = codes[next() % 16];
      b[38 + 2 * i] = static_cast<char>(i < 6 ? c[0] : 0x01);
      b[39 + 2 * i] = static_cast<char>(i < 6 ? c[1] : 0x01);
    }
    std::copy(dtds[n % 4], dtds[n % 4] + 18, b.begin() + 54);
    const unsigned char range[18] = {0,  0,    0,    0xFD, 0,    50,   75,   30,   83,
                                     17, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    std::copy(range, range + 18, b.begin() + 72);
    const unsigned char cvt[18] = {0, 0, 0, 0xF8, 0, 0x01, 0x7F, 0x10, 0x0A, 0x1B, 0x24, 0x29};
    const unsigned char est3[18] = {0, 0, 0, 0xF7, 0, 0x0A, 0x0F, 0xF0, 0x66, 0x60, 0x03, 0x00};
    const unsigned char name[18] = {0,   0,    0,   0xFC, 0,   'B', 'e', 'n', 'c',
                                    'h', '\n', ' ', ' ',  ' ', ' ', ' ', ' ', ' '};
    std::copy(v14 ? cvt : name, (v14 ? cvt : name) + 18, b.begin() + 90);
    std::copy(v14 ? est3 : name, (v14 ? est3 : name) + 18, b.begin() + 108);
    b[126] = cta ? 1 : 0;
    std::string block2;
    if (cta) {
      block2.assign(128, '\0');
      const unsigned char head[7] = {0x02, 0x03, 0x07, 0x42, 0x42, 0x10, 0x04};
      std::copy(head, head + 7, block2.begin());
      std::copy(dtds[3], dtds[3] + 18, block2.begin() + 7);
      std::copy(dtds[(n + 1) % 4], dtds[(n + 1) % 4] + 18, block2.begin() + 25);
    }
    for (std::string *blk : {&b, &block2}) {
      if (blk->empty()) {
        continue;
      }
      SetEdidChecksum(&(*blk)[0]);
    }
    out.push_back(b + block2);
  }
  return out;
}

// resdat edid, or edid-decode, once per file as a user would run them:
// the counter is the processor time per file.
void RunPerFile(benchmark::State &state, const std::vector<std::string> &command, int max_exit,
                const std::vector<std::string> &paths = edid_paths) {
  double before = ChildrenCpuMs();
  for (auto _ : state) {
    for (const std::string &path : paths) {
      std::vector<std::string> args(command);
      args.push_back(path);
      if (!RunQuiet(args, max_exit)) {
        state.SkipWithError((command[0] + " failed on " + path).c_str());
        return;
      }
    }
  }
  double files = static_cast<double>(state.iterations() * paths.size());
  state.counters["cpu_ms_per_file"] = files > 0 ? (ChildrenCpuMs() - before) / files : 0.0;
}

void BM_ResdatEdidPerFile(benchmark::State &state) {
  RunPerFile(state, {RESDAT_PATH, "edid"}, 0);
}

void BM_EdidDecodePerFile(benchmark::State &state) {
  if (!RunQuiet({"edid-decode", "--version"})) {
    state.SkipWithError("edid-decode is not installed");
    return;
  }
  // Its exit code tells of the conformance faults it found; any will do.
  RunPerFile(state, {"edid-decode"}, 255);
}

// 1,000 whole EDIDs with extension blocks: the EDIDs of the reader's
// tests, one per kind of extension block, each with a product code of its
// own (so each file is another monitor).
std::vector<std::string> MakeWholeEdids() {
  const std::vector<edidext::KindCase> cases = edidext::Cases();
  std::vector<std::string> out;
  for (int n = 0; n < 1000; ++n) {
    edidext::Bytes b = cases[static_cast<size_t>(n) % cases.size()].bytes;
    b[10] = static_cast<unsigned char>(n & 0xFF);
    b[11] = static_cast<unsigned char>(n >> 8);
    SetEdidChecksum(b.data());
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

void BM_ResdatWholeEdidPerFile(benchmark::State &state) {
  RunPerFile(state, {RESDAT_PATH, "edid"}, 0, whole_paths);
}

void BM_EdidDecodeWholeEdidPerFile(benchmark::State &state) {
  if (!RunQuiet({"edid-decode", "--version"})) {
    state.SkipWithError("edid-decode is not installed");
    return;
  }
  RunPerFile(state, {"edid-decode"}, 255, whole_paths);
}

// The 1,000 files through the command inside this process.
void BM_ResdatEdidCommand(benchmark::State &state) {
  QuietStdout quiet;
  if (!quiet.ok()) {
    state.SkipWithError("cannot silence standard output");
    return;
  }
  for (auto _ : state) {
    for (const std::string &path : edid_paths) {
      if (CmdEdid({path}) != 0) {
        state.SkipWithError("resdat edid failed");
        break;
      }
    }
  }
}

void BM_ResdatWholeEdidCommand(benchmark::State &state) {
  QuietStdout quiet;
  if (!quiet.ok()) {
    state.SkipWithError("cannot silence standard output");
    return;
  }
  for (auto _ : state) {
    for (const std::string &path : whole_paths) {
      if (CmdEdid({path}) != 0) {
        state.SkipWithError("resdat edid failed");
        break;
      }
    }
  }
}

void BM_ResdatCheckProgram(benchmark::State &state) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = RESDAT_PATH;
  char check[] = "check";
  char *argv[] = {program.data(), check, large_path.data(), nullptr};
  // The program's own processor time, apart from the wall-clock time that
  // a loaded machine stretches.
  double before = ChildrenCpuMs();
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("resdat check did not run");
      break;
    }
  }
  double cpu = ChildrenCpuMs() - before;
  state.counters["program_cpu_ms"] =
      state.iterations() > 0 ? cpu / static_cast<double>(state.iterations()) : 0.0;
  posix_spawn_file_actions_destroy(&actions);
}

void BM_ResdatCheckCommand(benchmark::State &state) {
  QuietStdout quiet; // the findings go to /dev/null
  if (!quiet.ok()) {
    state.SkipWithError("cannot silence standard output");
    return;
  }
  for (auto _ : state) {
    if (CmdCheck({large_path}) > 1) {
      state.SkipWithError("resdat check failed");
      break;
    }
  }
}

BENCHMARK(BM_ResdatCheckProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResdatCheckCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResdatEdidPerFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EdidDecodePerFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResdatEdidCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResdatWholeEdidPerFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EdidDecodeWholeEdidPerFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResdatWholeEdidCommand)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  std::error_code ec;
  large_path = large_dat::WriteScratchLargeFile("resdat_large_");
  if (large_path.empty()) {
    return 1;
  }
  // RESDAT_BENCH_EDIDS=DIR keeps the EDIDs in DIR (for scripts/edid-compare.py).
  const char *keep = std::getenv("RESDAT_BENCH_EDIDS");
  char tmpl[] = "/tmp/resdat_edids_XXXXXX";
  if (keep != nullptr) {
    edid_dir = keep;
    std::filesystem::create_directories(edid_dir, ec);
  } else if (mkdtemp(tmpl) != nullptr) {
    edid_dir = tmpl;
  } else {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  int k = 0;
  for (const std::string &bytes : MakeEdids()) {
    std::string path = edid_dir + "/" + std::to_string(k++) + ".bin";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    edid_paths.push_back(path);
  }
  k = 0;
  for (const std::string &bytes : MakeWholeEdids()) {
    std::string path = edid_dir + "/whole" + std::to_string(k++) + ".bin";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    whole_paths.push_back(path);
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
  if (keep == nullptr) {
    std::filesystem::remove_all(edid_dir, ec);
  }
  return rc;
}
