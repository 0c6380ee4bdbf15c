// resdat's edits in this process, with a hook at the moment between the
// edit's read of the kit file and its rename: another writer that takes no
// lock changes the file there, and the edit is refused with both files as
// they are; another resdat waits for the lock, and both edits are kept.
// And a sync of the folder that fails after the rename (this program's own
// fsync fails it): the edit is in the file and counts as made.
#include "commands.h"
#include "kit.h"
#include "support.h"

#include "../fail_folder_sync.h"
#include "../scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::function<void()> g_other; // what the other writer does at the hook

void AtTheHook(const std::string &) {
  if (g_other) {
    g_other();
  }
}

const char kMonitor[] = "Super VGA 800x600";

// resdat add in this process: the monitor gets 1024x768 at 60 Hz.
int AddInProcess(const std::string &kit) {
  g_before_edit_check = AtTheHook;
  int rc = CmdAdd({kit, "--monitor", kMonitor, "--dmt", "1024", "768", "60"});
  g_before_edit_check = nullptr;
  InteractiveKit().release();
  UnattendedKit().release();
  return rc;
}

// Whether process pid waits for a flock (a "->" line of /proc/locks).
bool WaitsForALock(pid_t pid) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string id, arrow, kind, advisory, mode;
    long holder = 0;
    if (words >> id >> arrow >> kind >> advisory >> mode >> holder && arrow == "->" &&
        kind == "FLOCK" && holder == pid) {
      return true;
    }
  }
  return false;
}

std::string Listing(const std::string &dir) {
  std::string out;
  int status = 0;
  FILE *p = popen(("ls -A '" + dir + "'").c_str(), "r");
  char buf[256];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
    out += buf;
  }
  status = p != nullptr ? pclose(p) : -1;
  EXPECT_EQ(status, 0);
  return out;
}

struct Other {
  const char *name;
  bool refused; // the edit in this process is refused
};

void PrintTo(const Other &o, std::ostream *os) {
  *os << o.name;
}

const Other kOthers[] = {
    {"replaces_it", true},       // writes a new file and renames it over, as editors do
    {"rewrites_in_place", true}, // same size, its time put back: only the bytes differ
    {"resdat_add", false},       // takes the lock: waits, then adds its own mode
};

class EditRace : public ::testing::TestWithParam<Other> {
protected:
  ScratchDir dir_{"resdat_race"};
};

TEST_P(EditRace, BetweenReadAndRename) {
  const Other &other = GetParam();
  const std::string kit = dir_.File("kit.dat");
  const std::string before = ReadFile(KRAND_SOURCE_DIR "/sample/interactive/system32/RADUDIVA.DAT");
  WriteFile(kit, before);
  const std::string theirs = before + "; a line of the other writer's\r\n";
  pid_t child = -1;
  g_other = [&] {
    if (std::string(other.name) == "replaces_it") {
      WriteFile(kit + ".new", theirs);
      ASSERT_EQ(std::rename((kit + ".new").c_str(), kit.c_str()), 0);
    } else if (std::string(other.name) == "rewrites_in_place") {
      struct stat st;
      ASSERT_EQ(stat(kit.c_str(), &st), 0);
      int fd = open(kit.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "#", 1, 0), 1); // the first ';' of the file
      close(fd);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, kit.c_str(), times, 0), 0);
    } else {
      std::vector<std::string> args = {RESDAT_PATH, "add", kit,   "--monitor", kMonitor,
                                       "--dmt",     "800", "600", "75"};
      std::vector<char *> argv;
      for (std::string &a : args) {
        argv.push_back(&a[0]);
      }
      argv.push_back(nullptr);
      ASSERT_EQ(posix_spawn(&child, RESDAT_PATH, nullptr, nullptr, argv.data(), environ), 0);
      // It must wait for this edit's lock (the ctest timeout ends a wait
      // for ever); one that ends first took none.
      int status = 0;
      while (!WaitsForALock(child)) {
        if (waitpid(child, &status, WNOHANG) == child) {
          child = -1;
          FAIL() << "the other resdat did not wait for the lock";
        }
        usleep(5000);
      }
    }
  };
  testing::internal::CaptureStderr();
  int rc = AddInProcess(kit);
  std::string err = testing::internal::GetCapturedStderr();
  g_other = nullptr;

  if (other.refused) {
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "resdat: " + kit +
                       ": changed or removed by another program since it was read; nothing "
                       "written (run the command again)\n");
    std::string now = ReadFile(kit);
    EXPECT_EQ(now, std::string(other.name) == "replaces_it" ? theirs : "#" + before.substr(1));
  } else {
    EXPECT_EQ(rc, 0) << err;
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string now = ReadFile(kit);
    EXPECT_NE(now.find(":1024x768x60\r\n"), std::string::npos) << now;
    EXPECT_NE(now.find(":800x600x75\r\n"), std::string::npos) << now;
  }
  EXPECT_EQ(Listing(dir_.path()), "kit.dat\n") << "a scratch file was left";
}

INSTANTIATE_TEST_SUITE_P(Others, EditRace, ::testing::ValuesIn(kOthers));

// After the rename the edit is in the file: a folder that cannot be synced
// then is said, and the edit counts as made.
TEST(EditFolderSync, FailingAfterTheRenameCountsAsWritten) {
  ScratchDir dir("resdat_sync");
  const std::string kit = dir.File("kit.dat");
  WriteFile(kit, ReadFile(KRAND_SOURCE_DIR "/sample/interactive/system32/RADUDIVA.DAT"));
  g_fail_folder_sync = true;
  testing::internal::CaptureStderr();
  int rc = AddInProcess(kit);
  std::string err = testing::internal::GetCapturedStderr();
  g_fail_folder_sync = false;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err, "resdat: " + kit +
                     ": written, but its folder could not be synced to disk (Input/output "
                     "error): the change is in the file but may not survive a power cut\n");
  EXPECT_NE(ReadFile(kit).find(":1024x768x60\r\n"), std::string::npos);
  EXPECT_EQ(Listing(dir.path()), "kit.dat\n");
}

} // namespace
