// Case-blind paths below the Windows folder (W32_WINDOWS_DIR): the system
// directory, the hives, and the files the programs open.
#include "hive_store.h"
#include "scratch.h"
#include "w32_hooks.h"
#include "w32_layer.h"
#include "winpath.h"

#include "../../command_output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class WindowsFolder : public ScratchTest {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    unsetenv("W32_SYSTEM_DIR");
    win_ = dir_ + "/WINNT";
    for (const char *d : {"/WINNT", "/WINNT/System32", "/WINNT/System32/CONFIG",
                          "/WINNT/System32/drivers", "/WINNT/System32/Drivers"})
      ASSERT_EQ(mkdir((dir_ + d).c_str(), 0777), 0) << d;
    write_file(win_ + "/System32/CONFIG/SYSTEM", "regf");
    write_file(win_ + "/System32/CONFIG/software", "regf");
    write_file(win_ + "/System32/radudiva.dat", "[Settings]\n");
    write_file(win_ + "/System32/PROBE.dat", "probe line\n");
    setenv("W32_WINDOWS_DIR", (win_ + "/").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("W32_WINDOWS_DIR");
    ScratchTest::TearDown();
  }
  std::string win_;
};

TEST_F(WindowsFolder, FindsEachComponentWithoutRegardToCase) {
  struct Case {
    const char *rel;
    std::string want;
    bool found;
  } cases[] = {
      {"system32/config/system", "/System32/CONFIG/SYSTEM", true},
      {"SYSTEM32/RADUDIVA.DAT", "/System32/radudiva.dat", true},
      {"System32/Config/SOFTWARE", "/System32/CONFIG/software", true},
      // What is missing keeps the caller's spelling, below what was found.
      {"system32/config/SAM", "/System32/CONFIG/SAM", false},
      {"system32/nowhere/X.DAT", "/System32/nowhere/X.DAT", false},
      {"./system32//config/", "/System32/CONFIG", true},
      {"system32/../SYSTEM32", "/System32/../System32", true},
  };
  for (const Case &c : cases) {
    bool found = !c.found;
    EXPECT_EQ(w32_find_nocase(win_, c.rel, &found), win_ + c.want) << c.rel;
    EXPECT_EQ(found, c.found) << c.rel;
  }
  // Two names that differ only in case: neither is picked, whichever
  // spelling is asked for, and both are named.
  for (const char *rel : {"system32/drivers", "system32/Drivers", "SYSTEM32/DRIVERS/x.sys"}) {
    W32WindowsPath p = w32_windows_find(win_, rel);
    EXPECT_FALSE(p.found) << rel;
    EXPECT_EQ(p.err, ENOTUNIQ) << rel;
    EXPECT_EQ(p.refused, "the folder " + win_ +
                             "/System32 holds both Drivers and drivers, names that differ only in "
                             "case (Windows sees one file there): neither is used")
        << rel;
  }
}

TEST_F(WindowsFolder, GivesTheSystemDirectoryAndTheHives) {
  char buf[512];
  ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
  EXPECT_EQ(std::string(buf), win_ + "/System32");
  EXPECT_EQ(w32_windows_hive_path("SYSTEM"), win_ + "/System32/CONFIG/SYSTEM");
  EXPECT_EQ(w32_windows_hive_path("SOFTWARE"), win_ + "/System32/CONFIG/software");
  EXPECT_EQ(w32_windows_hive_path("SAM"), "");
  EXPECT_EQ(w32_windows_hive_place("SAM"), win_ + "/System32/CONFIG/SAM");
  // Whatever is there: the store says what it is when it is not a hive.
  ASSERT_EQ(mkdir((win_ + "/System32/CONFIG/sam").c_str(), 0777), 0);
  EXPECT_EQ(w32_windows_hive_path("SAM"), win_ + "/System32/CONFIG/sam");

  // W32_SYSTEM_DIR wins where it is set.
  setenv("W32_SYSTEM_DIR", "/elsewhere/system32", 1);
  ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "/elsewhere/system32");
  unsetenv("W32_SYSTEM_DIR");

  // A Windows folder without system32: the name Windows would use.
  setenv("W32_WINDOWS_DIR", dir_.c_str(), 1);
  ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
  EXPECT_EQ(std::string(buf), dir_ + "/system32");
  EXPECT_EQ(w32_windows_hive_path("SYSTEM"), "");
  EXPECT_EQ(w32_windows_hive_place("SYSTEM"), dir_ + "/system32/config/SYSTEM");
  unsetenv("W32_WINDOWS_DIR");
  EXPECT_EQ(w32_windows_hive_path("SYSTEM"), "");
  EXPECT_EQ(w32_windows_resolve(win_ + "/system32/radudiva.dat"), win_ + "/system32/radudiva.dat");
}

TEST_F(WindowsFolder, ResolvesOnlyPathsBelowTheFolder) {
  EXPECT_EQ(w32_windows_resolve(win_ + "/SYSTEM32/Radudiva.Dat"), win_ + "/System32/radudiva.dat");
  // Outside the folder, or a sibling sharing its prefix: unchanged.
  EXPECT_EQ(w32_windows_resolve(dir_ + "/WINNTX/System32"), dir_ + "/WINNTX/System32");
  EXPECT_EQ(w32_windows_resolve(dir_ + "/winnt/system32/radudiva.dat"),
            dir_ + "/winnt/system32/radudiva.dat");
  EXPECT_EQ(w32_windows_resolve("relative/path"), "relative/path");
}

// Links below the folder: followed while they stay inside it, refused
// with the link named when they lead out of it (or the caller's path
// climbs out); the folder's descriptor for openat() comes from the same
// walk.
TEST_F(WindowsFolder, FollowsLinksOnlyWhileTheyStayInside) {
  std::string outside = dir_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  write_file(outside + "/x.dat", "outside\n");
  char real[PATH_MAX];
  ASSERT_NE(realpath(win_.c_str(), real), nullptr);
  struct Link {
    const char *at, *to;
  } links[] = {
      {"/System32/in", "CONFIG"},                    // relative, inside
      {"/System32/abs", nullptr},                    // absolute, inside (set below)
      {"/System32/up", "../System32/CONFIG/SYSTEM"}, // up and down again
      {"/System32/chain", "in"},                     // a link to a link
      {"/System32/out", "../../outside"},            // relative, out
      {"/System32/far", nullptr},                    // absolute, out (set below)
      {"/System32/loop", "loop"},
      {"/System32/gone", "nothing/here"}, // inside, missing
  };
  std::string abs_in = std::string(real) + "/System32/CONFIG";
  for (const Link &l : links) {
    std::string to =
        l.to != nullptr ? l.to : (std::string(l.at) == "/System32/abs" ? abs_in : outside);
    ASSERT_EQ(symlink(to.c_str(), (win_ + l.at).c_str()), 0) << l.at;
  }
  struct Case {
    const char *rel;
    const char *path; // below win_; null: refused
    bool found;
    int err;
    std::string refused; // a piece of it
  } cases[] = {
      {"system32/IN/system", "/System32/in/SYSTEM", true, 0, ""},
      {"system32/abs/SOFTWARE", "/System32/abs/software", true, 0, ""},
      {"system32/up", "/System32/up", true, 0, ""},
      {"system32/chain/system", "/System32/chain/SYSTEM", true, 0, ""},
      {"system32/gone", "/System32/gone", false, 0, ""},
      {"system32/out/x.dat", "/System32/out/x.dat", false, EXDEV,
       win_ +
           "/System32/out is a symbolic link to ../../outside, which leads out of the Windows "
           "folder (W32_WINDOWS_DIR=" +
           win_ + "); it is not followed"},
      {"system32/far/x.dat", "/System32/far/x.dat", false, EXDEV,
       "/System32/far is a symbolic link to " + outside + ", which leads out"},
      {"system32/loop", "/System32/loop", false, ELOOP, "/System32/loop: a symbolic link that"},
      {"system32/../../outside/x.dat", "/System32/../../outside/x.dat", false, EXDEV,
       "/System32/../../outside/x.dat, which leads out of the Windows folder"},
  };
  for (const Case &c : cases) {
    W32WindowsPath p = w32_windows_find(win_, c.rel);
    EXPECT_EQ(p.path, win_ + c.path) << c.rel;
    EXPECT_EQ(p.found, c.found) << c.rel;
    EXPECT_EQ(p.err, c.err) << c.rel;
    EXPECT_NE(p.refused.find(c.refused), std::string::npos) << c.rel << ": " << p.refused;
    EXPECT_EQ(p.refused.empty(), c.refused.empty()) << c.rel << ": " << p.refused;
  }

  // The folder of a file, ready for openat(): the link's target folder.
  std::string leaf, why;
  int fd = w32_windows_open_folder(win_ + "/System32/chain/system", &leaf, &why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(leaf, "SYSTEM");
  struct stat held, want;
  ASSERT_EQ(fstat(fd, &held), 0);
  ASSERT_EQ(stat((win_ + "/System32/CONFIG").c_str(), &want), 0);
  EXPECT_EQ(held.st_ino, want.st_ino);
  close(fd);
  EXPECT_EQ(w32_windows_open_folder(win_ + "/System32/out/x.dat", &leaf, &why), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_NE(why.find("/System32/out is a symbolic link"), std::string::npos) << why;
  EXPECT_EQ(w32_windows_open_folder(win_ + "/System32/nowhere/x.dat", &leaf, &why), -1);
  EXPECT_EQ(errno, ENOENT);

  // A program's fopen: refused through the link out, found through one inside.
  errno = 0;
  EXPECT_EQ(std::fopen((win_ + "\\System32\\out\\x.dat").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(std::fopen((win_ + "\\System32\\out\\new.ini").c_str(), "w"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(outside + "/new.ini"));
  FILE *f = std::fopen((win_ + "\\System32\\IN\\System").c_str(), "r");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    std::fclose(f);
  }
  EXPECT_NE(w32_program_path_refused((win_ + "\\System32\\far\\x.dat").c_str()), "");
  EXPECT_EQ(w32_program_path_refused((win_ + "\\System32\\in\\x.dat").c_str()), "");
}

// The program's way in: GetSystemDirectoryA, then "\\NAME" in any case.
TEST_F(WindowsFolder, AProgramOpensTheDataFileInAnyCase) {
  char sys[128];
  ASSERT_GT(GetSystemDirectoryA(sys, sizeof sys), 0u);
  std::string path = std::string(sys) + "\\RADUDIVA.DAT";
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr) << path;
  char line[64] = "";
  EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "[Settings]\n");

  // A file written there lands in the folder found, under the name given.
  f = std::fopen((std::string(sys) + "\\..\\SYSTEM32\\NEW.INI").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  struct stat st;
  EXPECT_EQ(stat((win_ + "/System32/NEW.INI").c_str(), &st), 0);

  // A program built like the installers, as a child process.
  std::string out;
  EXPECT_EQ(CommandOutput(W32_FOPEN_PROBE, &out), 3);
  EXPECT_EQ(out, "probe line\n");
}

} // namespace

namespace {

// The test installation (make_fixtures.py): WINNT/System32/CONFIG/SYSTEM
// and a data file spelled riduride.dat.
class OfflineInstallation : public ScratchTest {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    unsetenv("W32_SYSTEM_DIR");
    std::filesystem::copy(HIVE_FIXTURES "/WINNT", dir_ + "/WINNT",
                          std::filesystem::copy_options::recursive);
    setenv("W32_WINDOWS_DIR", (dir_ + "/WINNT").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("W32_WINDOWS_DIR");
    ScratchTest::TearDown();
  }
};

TEST_F(OfflineInstallation, HivesAndTheDataFileAreFoundAsSpelledOnTheVolume) {
  std::string system = w32_windows_hive_path("SYSTEM");
  EXPECT_EQ(system, dir_ + "/WINNT/System32/CONFIG/SYSTEM");
  EXPECT_EQ(w32_windows_hive_path("SOFTWARE"), dir_ + "/WINNT/System32/CONFIG/software");
  W32Hive *hive = nullptr;
  ASSERT_EQ(w32_hive_open(system, W32_HIVE_CONTROL_SETS, &hive), ERROR_SUCCESS);
  EXPECT_EQ(w32_hive_key_exists(hive, "CurrentControlSet\\Services\\krand\\Device0"),
            ERROR_SUCCESS);
  w32_hive_close(hive);

  // The unattended installer reads its data file there ("Error reading
  // RIDURIDE.DAT" and 0 when it cannot); the registry is still a file.
  std::filesystem::copy_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg", reg_);
  std::string out;
  EXPECT_EQ(CommandOutput(INSTALL_UNATTENDED " 2>&1", &out), 1) << out;
  EXPECT_EQ(out, "install: saved 7 values of key "
                 "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0 to "
                 "registry file " +
                     reg_ + "\n");
  EXPECT_NE(read_file(reg_).find("\"MemConfig\"=dword:"), std::string::npos);
}

} // namespace
