// The installer and showkey on a real hive that Windows left dirty: the
// real Windows 7 SYSTEM hive (shared reference data) whose driver key, as
// the driver's installation made it, and a later change are only in its
// logs (make_fixtures.py --logged, in either format). showkey shows the key
// and writes nothing; the installer configures it and saves the recovered
// hive clean, in place, exactly the hive Windows would have recovered plus
// the installer's values, its own write logged in one of the logs.
#include "hive_log.h"
#include "hive_test_util.h"
#include "scratch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

struct Format {
  const char *name; // of the test instance
  const char *arg;  // make_fixtures.py --logged FORMAT
  const char *told; // what the installer's line on standard error says was applied
};

void PrintTo(const Format &f, std::ostream *os) {
  *os << f.name;
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::map<std::string, std::string> snapshot(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = read_file(e.path().string());
  }
  return files;
}

class Windows7Dirty : public ScratchTest, public testing::WithParamInterface<Format> {
protected:
  // A Windows folder with HIVE as its SYSTEM hive (and the files beside it
  // in FOLDER), and the kit's data file.
  std::string windows(const std::string &name) {
    std::string win = dir_ + "/" + name + "/Windows";
    fs::create_directories(win + "/System32/config");
    fs::copy_file(KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT",
                  win + "/System32/RIDURIDE.DAT");
    return win;
  }

  // The program run on the Windows folder WIN: its exit status, and its
  // standard error in *err.
  int run_on(const std::string &win, const char *program, std::string *err) {
    std::string out;
    std::string err_file = dir_ + "/.stderr";
    int rc = run("env -u W32_REGISTRY -u W32_SYSTEM_DIR W32_WINDOWS_DIR=" + quote(win) + " " +
                     program + " 2>" + quote(err_file),
                 &out);
    *err = read_file(err_file);
    return rc;
  }
};

TEST_P(Windows7Dirty, InstallsOnTheRecoveredHive) {
  const std::string xz = "/work/shared/reference/hive/win7-SYSTEM.xz";
  if (!fs::exists(xz)) {
    GTEST_SKIP() << xz << " is not on this machine";
  }
  std::string out, clean = dir_ + "/clean", logged = dir_ + "/logged";
  ASSERT_EQ(run("xz -dc " + quote(xz) + " > " + quote(clean), &out), 0) << out;
  ASSERT_EQ(run("/usr/bin/python3 " HIVE_TOOLS "/make_fixtures.py --logged " +
                    std::string(GetParam().arg) + " " + quote(clean) + " " + quote(logged) +
                    " 2>&1",
                &out),
            0)
      << out;
  // A: the dirty hive and its logs (one spelled in another case, as a
  // volume may); B: the hive Windows would have recovered, clean.
  std::string a = windows("a"), b = windows("b");
  std::string config = a + "/System32/config";
  fs::copy_file(logged + "/SYSTEM", config + "/SYSTEM");
  fs::copy_file(logged + "/SYSTEM.LOG1", config + "/SYSTEM.LOG1");
  fs::copy_file(logged + "/SYSTEM.LOG2", config + "/system.log2");
  fs::copy_file(logged + ".expected", b + "/System32/config/SYSTEM");
  const std::string hive = config + "/SYSTEM";
  const std::string recovered =
      "hive " + hive + ": recovered in memory from its logs, as Windows would: " + GetParam().told +
      "; the hive and its logs stay as they are until a change is "
      "saved\n";

  std::map<std::string, std::string> before = snapshot(config);
  std::string err;
  ASSERT_EQ(run_on(a, SHOWKEY_PROGRAM, &err), 0) << err;
  EXPECT_EQ(err, recovered);
  EXPECT_EQ(snapshot(config), before); // a command that reads writes nothing

  const std::string saved =
      "install: saved 7 values of key "
      "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\krand\\Device0 to "
      "hive ";
  ino_t inode = inode_of(hive);
  EXPECT_EQ(run_on(a, INSTALL_UNATTENDED, &err), 1) << err;
  EXPECT_EQ(err, recovered + saved + hive +
                     " (CurrentControlSet = ControlSet001, Select\\Current = 1)\n");
  EXPECT_EQ(run_on(b, INSTALL_UNATTENDED, &err), 1) << err;
  EXPECT_EQ(inode_of(hive), inode);
  std::map<std::string, std::string> after = snapshot(config);
  std::string written = after["SYSTEM"];
  hive_log::BaseBlock base =
      hive_log::base_block(reinterpret_cast<const unsigned char *>(written.data()), written.size());
  EXPECT_TRUE(base.whole);
  EXPECT_EQ(base.seq1, base.seq2);
  // One log holds the installer's write: the hive's sequence number and time.
  int logs_written = 0;
  for (const char *log : {"SYSTEM.LOG1", "system.log2"}) {
    hive_log::BaseBlock copy = hive_log::base_block(
        reinterpret_cast<const unsigned char *>(after[log].data()), after[log].size());
    if (after[log] != before[log]) {
      ++logs_written;
      EXPECT_TRUE(copy.whole && copy.seq1 == base.seq1 && copy.time == base.time) << log;
    }
  }
  EXPECT_EQ(logs_written, 1);
  EXPECT_EQ(py_dump(hive), py_dump(b + "/System32/config/SYSTEM"));

  // Clean now: read as it lies, no log read again.
  EXPECT_EQ(run_on(a, INSTALL_UNATTENDED, &err), 1) << err;
  EXPECT_EQ(err.find("recovered"), std::string::npos) << err;
  EXPECT_NE(err.find("install: nothing changed"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Real, Windows7Dirty,
    testing::Values(Format{"OldFormat", "old",
                           "SYSTEM.LOG1 (old format, 80 dirty pages of 512 "
                           "bytes)"},
                    Format{"NewFormat", "new",
                           "SYSTEM.LOG1 (1 entry, 3 pages) and system.log2 (1 entry, 4 pages)"}));

} // namespace
