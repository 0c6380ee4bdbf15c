// The registry calls and the unattended installer over hives: a hive named
// by W32_REGISTRY and the hives of an offline Windows folder. What the
// runs write is read back with python3-hivex, an independent reader. The
// contract the calls keep on every store is registry_contract_test.cpp;
// here is what only a hive has.
#include "hive_test_util.h"
#include "scratch.h"
#include "w32_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

// The line of one value in a dump: "KEY\tname\ttype\thex".
std::string value_line(const std::string &dump_text, const std::string &name) {
  std::string tab = "\t" + name + "\t";
  size_t at = dump_text.find(tab);
  if (at == std::string::npos) {
    return "";
  }
  size_t start = dump_text.rfind('\n', at) + 1;
  return dump_text.substr(start, dump_text.find('\n', at) - start);
}

const char kDriver[] = "ControlSet002\\Services\\krand\\Device0";
const char kOtherSet[] = "ControlSet001\\Services\\krand\\Device0";

class RegistryOnAHive : public ScratchTest {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    hive_ = dir_ + "/SYSTEM";
    std::filesystem::copy_file(HIVE_FIXTURES "/SYSTEM", hive_);
    setenv("W32_REGISTRY", hive_.c_str(), 1);
    setenv("W32_SYSTEM_DIR", KRAND_SOURCE_DIR "/sample/unattended/system32", 1);
  }
  int install(std::string *out) { return run(INSTALL_UNATTENDED " 2>&1", out); }
  std::string hive_;
};

TEST_F(RegistryOnAHive, TheInstallerWritesTheSelectedControlSet) {
  std::string before_other = py_dump(hive_, kOtherSet);
  std::string out;
  EXPECT_EQ(install(&out), 1) << out;
  EXPECT_EQ(out, "install: saved 7 values of key HKEY_LOCAL_MACHINE\\SYSTEM\\" +
                     std::string(kDriver) + " to hive " + hive_ +
                     " (CurrentControlSet = ControlSet002, Select\\Current = 2); the hive has no "
                     "log files beside it, so a new file replaced it, with the old one's "
                     "extended attributes\n");
  std::string after = py_dump(hive_, kDriver);
  struct Case {
    const char *name;
    const char *line; // type and data as hivex reads them
  } cases[] = {
      {"BusType", "4\t03000000"},  {"MemBase", "4\t000000a0"},
      {"MemSize", "4\t02000000"},  {"MemConfig", "4\t01000000"},
      {"FontSize", "4\t00000000"}, {"MonitorType", "1\t470065006e0065007200690063000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = value_line(after, c.name);
    ASSERT_FALSE(line.empty()) << after;
    EXPECT_EQ(line.substr(line.find('\t', line.find('\t') + 1) + 1), c.line);
  }
  std::string crt = value_line(after, "CrtTiming");
  ASSERT_FALSE(crt.empty()) << after;
  EXPECT_NE(crt.find("\t3\t"), std::string::npos);
  // The other control set is as it was.
  EXPECT_EQ(py_dump(hive_, kOtherSet), before_other);
}

// Another process's save in place (the hive has its logs beside it) is
// seen at the next call, also when the file keeps its size and time (a
// clock that ticks once in milliseconds): the base block tells; and a
// change saved after it keeps the other's.
TEST_F(RegistryOnAHive, AnotherProcessesSaveInPlaceIsSeen) {
  write_file(hive_ + ".LOG1", "");
  write_file(hive_ + ".LOG2", "");
  std::string out;
  ASSERT_EQ(install(&out), 1) << out;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0",
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD mem = 0, size = sizeof mem;
  ASSERT_EQ(
      RegQueryValueExA(key, "MemSize", nullptr, nullptr, reinterpret_cast<BYTE *>(&mem), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(mem, 2u);

  std::string sys = dir_ + "/system32";
  std::filesystem::create_directory(sys);
  std::string dat = read_file(KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT");
  dat.replace(dat.find("\nMemSize=2"), 10, "\nMemSize=4");
  write_file(sys + "/RIDURIDE.DAT", dat);
  struct stat before;
  ASSERT_EQ(::stat(hive_.c_str(), &before), 0);
  ASSERT_EQ(run("W32_SYSTEM_DIR=" + quote(sys) + " " INSTALL_UNATTENDED " 2>&1", &out), 1) << out;
  struct stat after;
  ASSERT_EQ(::stat(hive_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, hive_.c_str(), times, 0), 0);

  size = sizeof mem;
  ASSERT_EQ(
      RegQueryValueExA(key, "MemSize", nullptr, nullptr, reinterpret_cast<BYTE *>(&mem), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(mem, 4u);
  DWORD mine = 7;
  ASSERT_EQ(RegSetValueExA(key, "Mine", 0, REG_DWORD, reinterpret_cast<BYTE *>(&mine), sizeof mine),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  std::string dump = py_dump(hive_, kDriver);
  EXPECT_NE(value_line(dump, "MemSize").find("\t04000000"), std::string::npos) << dump;
  EXPECT_NE(value_line(dump, "Mine").find("\t07000000"), std::string::npos) << dump;
}

TEST_F(RegistryOnAHive, KeysOutsideTheHiveDoNotExistAndAreNotMade) {
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_QUERY_VALUE, &k),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, &k),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(RegistryOnAHive, AReadOnlyHiveGivesAccessDeniedAtTheOpen) {
  ASSERT_EQ(chmod(hive_.c_str(), 0444), 0);
  std::string before = read_file(hive_);
  std::string out;
  EXPECT_EQ(install(&out), 0); // the program's code for a registry it could not write
  EXPECT_NE(out.find("MessageBox [Message]: Error: Unable to open key. Access Denied.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(hive_), before);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0",
                          0, KEY_QUERY_VALUE, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

// A hive Windows did not close cleanly would need its logs replayed: the
// calls refuse it as a damaged registry and the installer leaves it alone.
TEST_F(RegistryOnAHive, ADirtyHiveIsRefusedAndLeftAlone) {
  std::filesystem::copy_file(HIVE_FIXTURES "/SYSTEM-dirty", hive_,
                             std::filesystem::copy_options::overwrite_existing);
  std::string before = read_file(hive_);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_QUERY_VALUE, &k), ERROR_BADDB);
  EXPECT_EQ(k, nullptr);
  std::string out;
  EXPECT_EQ(install(&out), 0) << out;
  EXPECT_NE(out.find("did not close this hive cleanly"), std::string::npos) << out;
  EXPECT_NE(out.find("MessageBox [Message]: Error: Unable to open key\n  RegOpenKey = 1009\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(hive_), before);
}

// A save that fails on a hive names the store as a hive.
TEST_F(RegistryOnAHive, AFailedSaveIsToldOnceAsAHive) {
  std::string sub = dir_ + "/sub", hive = sub + "/SYSTEM";
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  std::filesystem::copy_file(hive_, hive);
  setenv("W32_REGISTRY", hive.c_str(), 1);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0",
                          0, KEY_SET_VALUE, &k),
            ERROR_SUCCESS);
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(k, "New", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  // The folder goes away before the save.
  ASSERT_EQ(rename(sub.c_str(), (dir_ + "/moved").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegCloseKey(k), ERROR_CANTWRITE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hive " + hive + ": changes not saved at RegCloseKey (error 1013)\n");
}

// A hive made read-only between the change and the save: the save says
// why, once, before what it cost, and the hive keeps its bytes.
TEST_F(RegistryOnAHive, AHiveMadeReadOnlyBeforeTheSaveIsToldOnce) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0",
                          0, KEY_SET_VALUE, &k),
            ERROR_SUCCESS);
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(k, "New", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  std::string before = read_file(hive_);
  ASSERT_EQ(chmod(hive_.c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegCloseKey(k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hive " + hive_ +
                ": the hive or its folder is read-only\n"
                "hive " +
                hive_ + ": changes not saved at RegCloseKey (error 5)\n");
  EXPECT_EQ(read_file(hive_), before);
}

// W32_WINDOWS_DIR alone: the hives and the data file of the folder, found
// in whatever case the volume spells them.
TEST(OfflineWindowsFolder, TheInstallerConfiguresTheInstallation) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "w32hive.XXXXXX").string();
  ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
  std::filesystem::copy(HIVE_FIXTURES "/WINNT", tmpl + "/WINNT",
                        std::filesystem::copy_options::recursive);
  std::string out;
  int rc = run("env -u W32_REGISTRY -u W32_SYSTEM_DIR W32_WINDOWS_DIR='" + tmpl +
                   "/WINNT' " INSTALL_UNATTENDED " 2>&1",
               &out);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_EQ(out, "install: saved 7 values of key HKEY_LOCAL_MACHINE\\SYSTEM\\" +
                     std::string(kDriver) + " to hive " + tmpl +
                     "/WINNT/System32/CONFIG/SYSTEM (CurrentControlSet = ControlSet002, "
                     "Select\\Current = 2); the hive has no log files beside it, so a new file "
                     "replaced it, with the old one's extended attributes\n");
  std::string after = py_dump(tmpl + "/WINNT/System32/CONFIG/SYSTEM", kDriver);
  EXPECT_NE(value_line(after, "MemConfig"), "") << after;
  EXPECT_NE(value_line(after, "CrtTiming"), "") << after;
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

} // namespace

namespace {

// Installer runs over and over on either store: the registry file of the
// sample or the test hive.
struct Store {
  const char *what;
  const char *source;
  const char *name;
};
const Store kStores[] = {
    {"registry file", KRAND_SOURCE_DIR "/sample/unattended/registry.reg", "registry.reg"},
    {"hive", HIVE_FIXTURES "/SYSTEM", "SYSTEM"},
};

class RepeatedRuns : public ScratchTest {
protected:
  // A system folder whose data file gives MemSize=MEGS.
  std::string system_dir(int megs) {
    std::string dir = dir_ + "/sys" + std::to_string(megs);
    std::filesystem::create_directory(dir);
    std::string dat = read_file(KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT");
    size_t at = dat.find("\nMemSize=");
    EXPECT_NE(at, std::string::npos);
    dat[at + 9] = static_cast<char>('0' + megs);
    write_file(dir + "/RIDURIDE.DAT", dat);
    return dir;
  }
  int install(const std::string &registry, const std::string &system, std::string *out) {
    return run("W32_REGISTRY=" + quote(registry) + " W32_SYSTEM_DIR=" + quote(system) +
                   " " INSTALL_UNATTENDED " 2>&1",
               out);
  }
};

struct Stamp {
  ino_t ino;
  timespec mtime;
  std::string bytes;
};
Stamp stamp_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return Stamp{st.st_ino, st.st_mtim, read_file(path)};
}

// MemSize as the store holds it: the registry file's line, or what
// python3-hivex reads (the independent readers are checked below).
std::string mem_size(const Store &s, const std::string &path) {
  if (std::string(s.name) == "registry.reg") {
    std::string text = read_file(path);
    size_t at = text.find("\"MemSize\"=");
    return at == std::string::npos ? "" : text.substr(at, text.find('\r', at) - at);
  }
  return value_line(py_dump(path, kDriver), "MemSize");
}

TEST_F(RepeatedRuns, ARunWithTheValuesAlreadyThereLeavesTheFileAsItWas) {
  std::string sys = system_dir(2);
  for (const Store &s : kStores) {
    SCOPED_TRACE(s.what);
    std::string path = dir_ + "/" + s.name;
    std::filesystem::copy_file(s.source, path);
    // What a save killed while writing left behind goes at the next save.
    write_file(path + ".~Ab3xZ9", "partial");
    std::string out;
    ASSERT_EQ(install(path, sys, &out), 1) << out;
    EXPECT_FALSE(std::filesystem::exists(path + ".~Ab3xZ9"));
    Stamp first = stamp_of(path);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(install(path, sys, &out), 1) << out;
      // The one line the run says, and nothing about a save.
      EXPECT_EQ(out.rfind("install: nothing changed: ", 0), 0u) << out;
      EXPECT_NE(out.find("; the file was not written\n"), std::string::npos) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      Stamp again = stamp_of(path);
      EXPECT_EQ(again.ino, first.ino);
      EXPECT_EQ(again.mtime.tv_sec, first.mtime.tv_sec);
      EXPECT_EQ(again.mtime.tv_nsec, first.mtime.tv_nsec);
      EXPECT_TRUE(again.bytes == first.bytes);
    }
    std::filesystem::remove(path);
  }
}

TEST_F(RepeatedRuns, RunsThatChangeValuesStayWithinABoundedSize) {
  std::string two = system_dir(2), four = system_dir(4);
  for (const Store &s : kStores) {
    SCOPED_TRACE(s.what);
    std::string path = dir_ + "/" + s.name;
    std::filesystem::copy_file(s.source, path);
    std::string out;
    // The first runs add the values; from then on they only change.
    ASSERT_EQ(install(path, two, &out), 1) << out;
    ASSERT_EQ(install(path, four, &out), 1) << out;
    const uintmax_t bound = std::filesystem::file_size(path);
    uintmax_t largest = 0;
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(install(path, i % 2 == 0 ? two : four, &out), 1) << out;
      largest = std::max(largest, std::filesystem::file_size(path));
    }
    EXPECT_LE(largest, bound);
    std::string last = mem_size(s, path);
    EXPECT_TRUE(last.find("dword:00000004") != std::string::npos ||
                last.find("\t4\t04000000") != std::string::npos)
        << last;
    std::filesystem::remove(path);
  }
  // The hive after all those runs, as the independent readers see it.
  std::string hive = dir_ + "/SYSTEM";
  std::filesystem::copy_file(HIVE_FIXTURES "/SYSTEM", hive);
  std::string out;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(install(hive, i % 2 == 0 ? two : four, &out), 1) << out;
  }
  EXPECT_EQ(run("reglookup -p /ControlSet002/Services/krand/Device0/MemSize " + quote(hive), &out),
            0);
  EXPECT_NE(out.find("/ControlSet002/Services/krand/Device0/MemSize,DWORD,0x00000004,"),
            std::string::npos)
      << out;
  EXPECT_EQ(run("hivexregedit --export " + quote(hive) + " '\\' 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("\"MemSize\"=dword:00000004"), std::string::npos) << out;
  EXPECT_NE(out.find("\"CrtTiming\"=hex(3):"), std::string::npos) << out;
}

// A run that fails leaves the folder as it found it: no lock file, no
// scratch file, the registry untouched.
TEST_F(RepeatedRuns, AFailedRunLeavesNothingBehind) {
  std::string sys = system_dir(2);
  struct Case {
    const char *what;
    const char *source; // copied into the folder as name; null: no file
    const char *name;
    int status; // the installer's exit status
  } cases[] = {
      {"registry file that does not exist", nullptr, "registry.reg", 0},
      {"registry file that cannot be parsed",
       KRAND_SOURCE_DIR "/tests/platform/registry/make_hive.py", "registry.reg", 0},
      {"registry file without the driver key", KRAND_SOURCE_DIR "/sample/unattended/registry.reg",
       "registry.reg", 0},
      {"hive without Select", HIVE_FIXTURES "/SYSTEM-noselect", "SYSTEM", 0},
      {"dirty hive", HIVE_FIXTURES "/SYSTEM-dirty", "SYSTEM", 0},
      {"read-only hive", HIVE_FIXTURES "/SYSTEM", "SYSTEM", 0},
      {"hive without the driver key", HIVE_FIXTURES "/empty", "SYSTEM", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = dir_ + "/reg";
    std::filesystem::create_directory(folder);
    std::string path = folder + "/" + c.name;
    std::string before;
    if (c.source != nullptr) {
      before = read_file(c.source);
      if (std::string(c.what) == "registry file without the driver key") {
        before = before.substr(0, before.find("\r\n[")); // the header alone
      }
      write_file(path, before);
      if (std::string(c.what) == "read-only hive") {
        chmod(path.c_str(), 0444);
      }
    }
    std::string out;
    EXPECT_EQ(install(path, sys, &out), c.status) << out;
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(folder)) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left,
              c.source == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.name});
    if (c.source != nullptr) {
      EXPECT_TRUE(read_file(path) == before);
    }
    std::filesystem::remove_all(folder);
  }
}

} // namespace
