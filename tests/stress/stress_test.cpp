// Crash safety and concurrent use of the registry file of our Win32 layer,
// with real processes: writers and the unattended installer are killed
// with SIGKILL at random moments, and many of them run at once against one
// file. A process saves its changes together (at RegFlushKey, when its last
// handle closes, at exit): the file must always parse, hold all of a save's
// changes or none of them, and lose no write.
#include "w32_regfile.h"

#include "stress_blob.h"

#include "../command_output.h"
#include "../scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kDevice0[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

// A running child with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string> &argv,
            const std::vector<std::pair<std::string, std::string>> &env) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return Child{};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    for (const auto &kv : env) {
      setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    ADD_FAILURE() << "fork failed";
    return Child{};
  }
  return Child{pid, fds[0]};
}

// Reads up to n bytes of the child's output, waiting for them; fewer at
// its end.
std::size_t ReadOutput(int fd, std::size_t n) {
  std::size_t got = 0;
  char buf[256];
  while (got < n) {
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Waits for the child; its exit code, or 128 + the signal that ended it.
int Finish(Child &c, std::size_t *output_bytes = nullptr) {
  std::size_t rest = ReadOutput(c.out, static_cast<std::size_t>(-1));
  if (output_bytes != nullptr) {
    *output_bytes += rest;
  }
  close(c.out);
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

W32RegFile Parse(const std::string &path) {
  std::string bytes = ReadFile(path);
  W32RegFile file;
  W32RegParseError error{0, {}};
  bool ok = w32_regfile_parse(bytes.data(), bytes.size(), &file, &error);
  EXPECT_TRUE(ok) << "torn or invalid registry file at line " << error.line << ": " << error.message
                  << "\n"
                  << bytes;
  return file;
}

const W32RegValue *Find(W32RegFile &file, const std::string &key, const std::string &name) {
  W32RegKey *k = w32_regfile_find_key(file, key);
  return k != nullptr ? w32_regfile_find_value(*k, name) : nullptr;
}

// The i-th little-endian 32-bit value of a record.
DWORD Dword(const std::vector<BYTE> &data, std::size_t i) {
  const BYTE *p = data.data() + 4 * i;
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

DWORD AsDword(const W32RegValue &v) {
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(v.data.size(), 4u);
  if (v.data.size() != 4) {
    return 0;
  }
  return Dword(v.data, 0);
}

bool SameValue(const W32RegValue *a, const W32RegValue *b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return a->type == b->type && a->data == b->data;
}

// Every key of before other than skip is in after, unchanged.
void ExpectOtherKeysIntact(const W32RegFile &before, W32RegFile &after, const std::string &skip) {
  for (const W32RegKey &k : before.keys) {
    if (w32_regfile_same_name(k.path, skip)) {
      continue;
    }
    W32RegKey *now = w32_regfile_find_key(after, k.path);
    ASSERT_NE(now, nullptr) << k.path;
    ASSERT_EQ(now->values.size(), k.values.size()) << k.path;
    for (std::size_t i = 0; i < k.values.size(); ++i) {
      EXPECT_EQ(now->values[i].name, k.values[i].name) << k.path;
      EXPECT_TRUE(SameValue(&now->values[i], &k.values[i])) << k.path << " " << k.values[i].name;
    }
  }
}

class RegistryStress : public ::testing::Test {
protected:
  void SetUp() override {
    // Memory-backed when possible: a kill does not depend on the disk, and
    // the rounds run faster.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "krand_stress.XXXXXX").string();
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
    reg_ = dir_ + "/registry.reg";
    sample_reg_ = ReadFile(std::string(KRAND_SOURCE_DIR) + "/sample/unattended/registry.reg");
    sample_dat_ =
        ReadFile(std::string(KRAND_SOURCE_DIR) + "/sample/unattended/system32/RIDURIDE.DAT");
    ASSERT_FALSE(sample_reg_.empty());
    ASSERT_FALSE(sample_dat_.empty());
    std::random_device rd;
    rng_.seed(rd());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A system directory with the kit's data file, MemSize replaced.
  std::string SystemDir(const std::string &name, int mem_size) {
    std::string dir = dir_ + "/" + name;
    fs::create_directories(dir);
    std::string dat = sample_dat_;
    std::size_t at = dat.find("MemSize=");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
      dat.replace(at, dat.find_first_of("\r\n", at) - at, "MemSize=" + std::to_string(mem_size));
    }
    WriteFile(dir + "/RIDURIDE.DAT", dat);
    return dir;
  }

  Child Writer(const std::vector<std::string> &args) {
    std::vector<std::string> argv{REG_WRITER};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, {{"W32_REGISTRY", reg_}});
  }

  Child Installer(const std::string &system_dir) {
    return Spawn({INSTALL_PROGRAM}, {{"W32_REGISTRY", reg_}, {"W32_SYSTEM_DIR", system_dir}});
  }

  // Scratch files that killed writers left beside the registry.
  std::size_t LeftOverFiles() const {
    std::size_t n = 0;
    for (const auto &e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("registry.reg.", 0) == 0 && name != "registry.reg.lock") {
        ++n;
      }
    }
    return n;
  }

  std::string dir_;
  std::string reg_;
  std::string sample_reg_;
  std::string sample_dat_;
  std::mt19937 rng_;
};

const int kKillRounds = 60;

// The writer sets Counter = i and Blob(i) and flushes, once per step.
// Killed after d steps were reported, the file must hold step d or d + 1
// whole: a counter with its own blob.
TEST_F(RegistryStress, WriterKilledAtRandomMomentsLeavesAWholeSave) {
  const std::string key = "HKEY_LOCAL_MACHINE\\Stress\\Counter";
  WriteFile(reg_, sample_reg_);
  W32RegFile initial = Parse(reg_);
  std::size_t left_over = 0;
  for (int round = 0; round < kKillRounds; ++round) {
    WriteFile(reg_, sample_reg_);
    Child c = Writer({"counter", "Stress\\Counter", "1000000"});
    ASSERT_GT(c.pid, 0);
    // Let it get going for a random number of steps, then a random bit of
    // time into the next one.
    std::size_t done = ReadOutput(c.out, std::uniform_int_distribution<int>(0, 6)(rng_));
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(rng_));
    kill(c.pid, SIGKILL);
    int rc = Finish(c, &done);
    ASSERT_EQ(rc, 128 + SIGKILL) << "the writer ended on its own: " << rc;

    W32RegFile now = Parse(reg_);
    ExpectOtherKeysIntact(initial, now, key);
    const W32RegValue *counter = Find(now, key, "Counter");
    const W32RegValue *blob = Find(now, key, "Blob");
    ASSERT_EQ(counter == nullptr, blob == nullptr) << "round " << round << ": half a save";
    DWORD c_value = counter != nullptr ? AsDword(*counter) : 0;
    if (blob != nullptr) {
      ASSERT_EQ(blob->type, static_cast<DWORD>(REG_BINARY));
      ASSERT_TRUE(blob->data == stress::Blob(c_value))
          << "round " << round << ": the blob is not the one of counter " << c_value;
    }
    EXPECT_TRUE(c_value == done || c_value == done + 1)
        << "round " << round << ": " << done << " saves reported, file shows " << c_value;
    left_over = LeftOverFiles();
  }
  // A kill between creating and renaming the scratch file leaves it behind
  // (it never replaces the registry); the next change removes it.
  RecordProperty("scratch_files_left", static_cast<int>(left_over));
  Child last = Writer({"counter", "Stress\\Counter", "1"});
  ASSERT_EQ(Finish(last), 0);
  EXPECT_EQ(LeftOverFiles(), 0u);
}

// Stale scratch files are removed by the next change, and nothing else
// beside the registry is.
TEST_F(RegistryStress, NextChangeRemovesStaleScratchFilesOnly) {
  WriteFile(reg_, sample_reg_);
  const std::vector<std::string> stale = {"registry.reg.~a1B2c3", "registry.reg.~ZZZZZZ"};
  const std::vector<std::string> kept = {"registry.reg.backup",   "registry.reg.~abc",
                                         "registry.reg.~abcdefg", "registry.reg.~ab-cd_",
                                         "other.reg.~a1B2c3",     "registry.reg.~dir123"};
  for (const std::string &n : stale) {
    WriteFile(dir_ + "/" + n, "old copy");
  }
  for (const std::string &n : kept) {
    if (n == "registry.reg.~dir123") {
      fs::create_directory(dir_ + "/" + n);
    } else {
      WriteFile(dir_ + "/" + n, "keep");
    }
  }
  Child c = Writer({"values", "Stress\\Key", "V", "1"});
  ASSERT_EQ(Finish(c), 0);
  for (const std::string &n : stale) {
    EXPECT_FALSE(fs::exists(dir_ + "/" + n)) << n;
  }
  for (const std::string &n : kept) {
    EXPECT_TRUE(fs::exists(dir_ + "/" + n)) << n;
  }
  W32RegFile now = Parse(reg_);
  EXPECT_NE(Find(now, "HKEY_LOCAL_MACHINE\\Stress\\Key", "V0"), nullptr);
}

// The unattended installer saves its changes once, when it closes the
// driver key. Killed at any moment, the key holds every old value or every
// new one, never some of each.
TEST_F(RegistryStress, InstallerKilledAtRandomLeavesAllOrNone) {
  const std::vector<std::string> names = {"BusType",   "MemBase",  "MemSize",
                                          "MemConfig", "FontSize", "MonitorType"};
  // Old values that differ from anything the installer writes.
  std::string old_values = "\"BusType\"=dword:00000011\r\n\"MemBase\"=dword:00000022\r\n"
                           "\"MemSize\"=dword:00000033\r\n\"MemConfig\"=dword:00000044\r\n"
                           "\"FontSize\"=dword:00000055\r\n\"MonitorType\"=\"Old monitor\"\r\n"
                           "\"CrtTiming\"=hex:";
  for (int i = 0; i < 56; ++i) {
    old_values += i == 55 ? "ee\r\n" : "ee,";
  }
  std::string start = sample_reg_;
  std::string header = std::string("[") + kDevice0 + "]";
  std::size_t at = start.find(header);
  ASSERT_NE(at, std::string::npos);
  at = start.find('\n', at) + 1;
  start.insert(at, old_values);
  std::string sys = SystemDir("sys", 2);

  // The values of a whole run.
  WriteFile(reg_, start);
  W32RegFile initial = Parse(reg_);
  Child full = Installer(sys);
  ASSERT_EQ(Finish(full), 1);
  W32RegFile done = Parse(reg_);
  for (const std::string &n : names) {
    ASSERT_FALSE(SameValue(Find(initial, kDevice0, n), Find(done, kDevice0, n))) << n;
  }
  ASSERT_NE(Find(done, kDevice0, "CrtTiming"), nullptr);
  ASSERT_FALSE(SameValue(Find(initial, kDevice0, "CrtTiming"), Find(done, kDevice0, "CrtTiming")));

  // How long one run takes, to choose the kill delays from.
  auto t0 = std::chrono::steady_clock::now();
  WriteFile(reg_, start);
  Child timed = Installer(sys);
  ASSERT_EQ(Finish(timed), 1);
  long run_us = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count());

  // Starting up takes most of a run, so the window of delays closes in on
  // the writes: a kill before the first change moves its start up, a run
  // that got to its end moves its end down.
  long lo = 0;
  long hi = run_us + run_us / 5;
  std::map<int, int> seen; // how many rounds ended in each state
  for (int round = 0; round < kKillRounds; ++round) {
    WriteFile(reg_, start);
    Child c = Installer(sys);
    ASSERT_GT(c.pid, 0);
    long delay = std::uniform_int_distribution<long>(lo, hi)(rng_);
    usleep(static_cast<useconds_t>(delay));
    kill(c.pid, SIGKILL);
    int rc = Finish(c);
    ASSERT_TRUE(rc == 128 + SIGKILL || rc == 1) << rc;

    W32RegFile now = Parse(reg_);
    ExpectOtherKeysIntact(initial, now, kDevice0);
    // The other values of the key (the default mode and so on) stay.
    W32RegKey *key = w32_regfile_find_key(now, kDevice0);
    ASSERT_NE(key, nullptr);
    for (const W32RegValue &v : w32_regfile_find_key(initial, kDevice0)->values) {
      if (v.name != "CrtTiming" && std::find(names.begin(), names.end(), v.name) == names.end()) {
        EXPECT_TRUE(SameValue(w32_regfile_find_value(*key, v.name), &v)) << v.name;
      }
    }
    std::size_t changed = 0;
    for (const std::string &n : names) {
      const W32RegValue *v = Find(now, kDevice0, n);
      bool is_new = SameValue(v, Find(done, kDevice0, n));
      bool is_old = SameValue(v, Find(initial, kDevice0, n));
      ASSERT_TRUE(is_new || is_old) << "round " << round << ": " << n << " is neither old nor new";
      changed += is_new ? 1 : 0;
    }
    const W32RegValue *crt = Find(now, kDevice0, "CrtTiming");
    bool crt_new = SameValue(crt, Find(done, kDevice0, "CrtTiming"));
    bool crt_old = SameValue(crt, Find(initial, kDevice0, "CrtTiming"));
    ASSERT_TRUE(crt_new || crt_old) << "round " << round << ": CrtTiming is neither old nor new";
    if (crt_new) {
      ++changed;
    }
    ASSERT_TRUE(changed == 0 || changed == names.size() + 1)
        << "round " << round << ": " << changed << " of " << names.size() + 1 << " values changed";
    int state = changed == 0 ? 0 : 9;
    ++seen[state];
    if (state == 0) {
      lo += (delay - lo) / 2;
    } else if (state == 9) {
      hi -= (hi - delay) / 2;
    }
    if (hi - lo < 200) {
      lo = std::max(0L, lo - 500);
      hi += 500;
    }
  }
  std::ostringstream spread;
  for (const auto &kv : seen) {
    spread << kv.first << ":" << kv.second << " ";
  }
  RecordProperty("states_seen", spread.str());
}

// Writers on keys of their own and on one shared key, and unattended
// installers on the driver key, all at once against one file.
TEST_F(RegistryStress, ManyProgramsAtOnceLoseNoWrite) {
  WriteFile(reg_, sample_reg_);
  W32RegFile initial = Parse(reg_);
  const int kWriters = 8;
  const int kValues = 40;
  const int kInstallers = 6;
  std::vector<Child> writers;
  std::vector<Child> installers;
  std::vector<std::string> systems;
  for (int i = 0; i < kInstallers; ++i) {
    systems.push_back(SystemDir("sys" + std::to_string(i), i + 1));
  }
  for (int i = 0; i < kWriters; ++i) {
    if (i < kWriters / 2) {
      writers.push_back(
          Writer({"values", "Stress\\Own" + std::to_string(i), "V", std::to_string(kValues)}));
    } else {
      writers.push_back(Writer(
          {"values", "Stress\\Shared", "W" + std::to_string(i) + "_", std::to_string(kValues)}));
    }
    if (i < kInstallers) {
      installers.push_back(Installer(systems[static_cast<std::size_t>(i)]));
    }
  }
  for (Child &c : writers) {
    std::size_t changes = 0;
    EXPECT_EQ(Finish(c, &changes), 0);
    EXPECT_EQ(changes, static_cast<std::size_t>(kValues));
  }
  for (Child &c : installers) {
    EXPECT_EQ(Finish(c), 1);
  }

  W32RegFile now = Parse(reg_);
  for (int i = 0; i < kWriters; ++i) {
    std::string key = i < kWriters / 2 ? "HKEY_LOCAL_MACHINE\\Stress\\Own" + std::to_string(i)
                                       : std::string("HKEY_LOCAL_MACHINE\\Stress\\Shared");
    std::string prefix = i < kWriters / 2 ? "V" : "W" + std::to_string(i) + "_";
    for (int v = 0; v < kValues; ++v) {
      const W32RegValue *value = Find(now, key, prefix + std::to_string(v));
      ASSERT_NE(value, nullptr) << "lost: " << key << " " << prefix << v;
      EXPECT_EQ(AsDword(*value), static_cast<DWORD>(v));
    }
  }
  // Every installer wrote the same values but MemSize, which is one of theirs.
  const W32RegValue *mem_size = Find(now, kDevice0, "MemSize");
  ASSERT_NE(mem_size, nullptr);
  DWORD size = AsDword(*mem_size);
  EXPECT_TRUE(size >= 1 && size <= static_cast<DWORD>(kInstallers)) << size;
  const W32RegValue *monitor = Find(now, kDevice0, "MonitorType");
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(std::string(monitor->data.begin(), monitor->data.end()), std::string("Generic", 8));
  // Each installer deletes the record before it writes its own, so the last
  // change to it is a write.
  const W32RegValue *crt = Find(now, kDevice0, "CrtTiming");
  ASSERT_NE(crt, nullptr);
  EXPECT_EQ(crt->data.size(), 56u);

  // Nothing else changed.
  for (const W32RegKey &k : initial.keys) {
    if (w32_regfile_same_name(k.path, kDevice0)) {
      continue;
    }
    W32RegKey *same = w32_regfile_find_key(now, k.path);
    ASSERT_NE(same, nullptr) << k.path;
    ASSERT_EQ(same->values.size(), k.values.size()) << k.path;
  }
}

// The same on a registry hive (W32_REGISTRY naming a copy of the test
// SYSTEM hive): killed at any moment, the hive still opens with hivex (read
// by python3-hivex, an independent reader) and the driver key in the
// selected control set holds every old value or every new one.
std::string HiveKey(const std::string &hive, const std::string &key) {
  std::string cmd = "/usr/bin/python3 " KRAND_SOURCE_DIR "/tests/platform/registry/hive_dump.py '" +
                    hive + "' '" + key + "' 2>&1";
  std::string out;
  EXPECT_EQ(CommandOutput(cmd, &out), 0) << "hivex cannot read it:\n" << out;
  return out;
}

TEST_F(RegistryStress, InstallerOnAHiveKilledAtRandomLeavesAllOrNone) {
  const std::string key = "ControlSet002\\Services\\krand\\Device0";
  const std::string hive = dir_ + "/SYSTEM";
  const std::string start = ReadFile(HIVE_FIXTURES "/SYSTEM");
  ASSERT_FALSE(start.empty());
  std::string sys = SystemDir("sys", 2);
  auto installer = [&]() {
    return Spawn({INSTALL_PROGRAM}, {{"W32_REGISTRY", hive}, {"W32_SYSTEM_DIR", sys}});
  };
  WriteFile(hive, start);
  const std::string before = HiveKey(hive, key);
  Child full = installer();
  ASSERT_EQ(Finish(full), 1);
  const std::string after = HiveKey(hive, key);
  ASSERT_NE(before, after);
  ASSERT_NE(after.find("\tMemConfig\t"), std::string::npos) << after;

  auto t0 = std::chrono::steady_clock::now();
  WriteFile(hive, start);
  Child timed = installer();
  ASSERT_EQ(Finish(timed), 1);
  long run_us = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  std::map<std::string, int> seen;
  for (int round = 0; round < kKillRounds / 2; ++round) {
    WriteFile(hive, start);
    Child c = installer();
    ASSERT_GT(c.pid, 0);
    // Most kills late in the run, where the one save is.
    long delay = std::uniform_int_distribution<long>(run_us / 2, run_us + run_us / 5)(rng_);
    usleep(static_cast<useconds_t>(delay));
    kill(c.pid, SIGKILL);
    int rc = Finish(c);
    ASSERT_TRUE(rc == 128 + SIGKILL || rc == 1) << rc;
    std::string now = HiveKey(hive, key);
    ASSERT_TRUE(now == before || now == after) << "round " << round << ": part of a run:\n" << now;
    ++seen[now == before ? "old" : "new"];
    EXPECT_EQ(LeftOverFiles(), 0u);
  }
  std::ostringstream spread;
  for (const auto &kv : seen) {
    spread << kv.first << ":" << kv.second << " ";
  }
  RecordProperty("states_seen", spread.str());
}

// Writers on keys of their own and on one shared key of one hive, at once:
// no write is lost. With LOGS the hive has its (empty) logs beside it, as
// an installation's has, and each save writes it in place under the
// others' reads.
void ManyWritersLoseNothing(const std::string &dir, bool logs) {
  const std::string hive = dir + "/SYSTEM";
  WriteFile(hive, ReadFile(HIVE_FIXTURES "/SYSTEM"));
  if (logs) {
    WriteFile(hive + ".LOG1", "");
    WriteFile(hive + ".LOG2", "");
  }
  const int kWriters = 6;
  const int kValues = 20;
  std::vector<Child> writers;
  for (int i = 0; i < kWriters; ++i) {
    std::vector<std::string> argv{REG_WRITER, "values",
                                  i < kWriters / 2 ? "SYSTEM\\Stress\\Own" + std::to_string(i)
                                                   : std::string("SYSTEM\\Stress\\Shared"),
                                  "W" + std::to_string(i) + "_", std::to_string(kValues)};
    writers.push_back(Spawn(argv, {{"W32_REGISTRY", hive}}));
  }
  for (Child &c : writers) {
    EXPECT_EQ(Finish(c), 0);
  }
  std::string all = HiveKey(hive, "Stress");
  for (int i = 0; i < kWriters; ++i) {
    std::string key = i < kWriters / 2 ? "Stress\\Own" + std::to_string(i) : "Stress\\Shared";
    for (int v = 0; v < kValues; ++v) {
      char data[16];
      std::snprintf(data, sizeof data, "%02x000000", v);
      std::string line =
          key + "\tW" + std::to_string(i) + "_" + std::to_string(v) + "\t4\t" + data + "\n";
      EXPECT_NE(all.find(line), std::string::npos) << "lost: " << line;
    }
  }
}

TEST_F(RegistryStress, ManyProgramsOnAHiveAtOnceLoseNoWrite) {
  ManyWritersLoseNothing(dir_, false);
}

TEST_F(RegistryStress, ManyProgramsOnAHiveWithLogsLoseNoWrite) {
  ManyWritersLoseNothing(dir_, true);
}

} // namespace
