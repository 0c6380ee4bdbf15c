// Every file resdat writes is replaced as the registry stores replace
// theirs: through a symbolic link to its target (the link stays), with the
// target's mode, and a file or folder without write permission refused
// with the file left as it was (also for root, which these tests run as in
// CI).
#include "cli_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using cli::Result;
using cli::Scratch;

// The hex dump xrandr --verbose prints for a monitor "Marlox 22W".
const char kEdid[] = "\t\t00ffffffffffff0010ac000000000000\n"
                     "\t\t00000103800000000000000000000000\n"
                     "\t\t00000021080081800101010101010101\n"
                     "\t\t010101010101023a801871382d40582c\n"
                     "\t\t450000000000001e000000fc004d6172\n"
                     "\t\t6c6f78203232570a2020000000100000\n"
                     "\t\t00000000000000000000000000000010\n"
                     "\t\t00000000000000000000000000000009\n";

// One writing command; "T" in args is the file it writes, which holds the
// kit before when the command also reads it, else a file of the user's.
struct Writer {
  const char *name;
  std::vector<std::string> args;
  bool reads_target;
};

const std::vector<Writer> &Writers() {
  static const std::vector<Writer> writers = {
      {"fmt", {"fmt", "T"}, true},
      {"fmt -o", {"fmt", "k.dat", "-o", "T"}, false},
      {"add", {"add", "T", "--monitor", "Super VGA 800x600", "--gtf", "1024", "768", "60"}, true},
      {"add -o",
       {"add", "k.dat", "--monitor", "Super VGA 800x600", "--dmt", "1024", "768", "60", "-o", "T"},
       false},
      {"edid --add-to", {"edid", "e.txt", "--add-to", "T"}, true},
      {"ini",
       {"ini", "k.dat", "--monitor", "Super VGA 800x600", "--mode", "800x600x60", "-o", "T"},
       false},
  };
  return writers;
}

// A scratch folder with the kit (k.dat), the EDID (e.txt) and the folder
// real/ holding the target file t, which the link T names.
struct Linked {
  Scratch s;
  std::string before;
  explicit Linked(const Writer &w) {
    const std::string kit = cli::ReadFile(cli::InteractiveKit());
    s.Put("k.dat", kit);
    s.Put("e.txt", kEdid);
    EXPECT_EQ(mkdir(s.Path("real").c_str(), 0755), 0);
    before = w.reads_target ? kit : std::string("the user's own file\n");
    s.Put("real/t", before);
    EXPECT_EQ(chmod(s.Path("real/t").c_str(), 0640), 0);
    EXPECT_EQ(symlink("real/t", s.Path("T").c_str()), 0);
  }
  mode_t Mode(const std::string &name) const {
    struct stat st;
    EXPECT_EQ(stat(s.Path(name).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  bool IsLink(const std::string &name) const {
    struct stat st;
    return lstat(s.Path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  std::string Listing(const std::string &folder) const {
    int status = 0;
    return cli::Capture(s.dir(), "ls -A " + folder, &status);
  }
};

TEST(WriteFiles, ThroughASymbolicLinkItsTargetKeepingItsMode) {
  for (const Writer &w : Writers()) {
    SCOPED_TRACE(w.name);
    Linked u(w);
    Result r = u.s.Run(w.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(u.IsLink("T")) << "the link was replaced";
    const std::string now = u.s.Get("real/t");
    EXPECT_NE(now, u.before);
    EXPECT_NE(now.find("\r\n"), std::string::npos);
    EXPECT_EQ(u.Mode("real/t"), 0640u);
    EXPECT_EQ(u.Listing("real"), "t\n") << "a scratch file was left";
    EXPECT_EQ(u.s.Get("k.dat"), cli::ReadFile(cli::InteractiveKit()));
  }
}

// The refusal says what the installers say of a read-only registry file,
// and comes before anything is written.
TEST(WriteFiles, ReadOnlyFileOrFolderIsRefusedAndLeftAsItWas) {
  const std::string refusal = "resdat: T: cannot be changed: the file or its folder is read-only\n";
  for (const Writer &w : Writers()) {
    for (bool folder : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (folder ? ", read-only folder" : ", read-only file"));
      Linked u(w);
      ASSERT_EQ(chmod(u.s.Path(folder ? "real" : "real/t").c_str(), folder ? 0555 : 0444), 0);
      Result r = u.s.Run(w.args);
      ASSERT_EQ(chmod(u.s.Path("real").c_str(), 0755), 0);
      EXPECT_EQ(r.status, 1);
      ASSERT_GE(r.err.size(), refusal.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal) << r.err;
      EXPECT_EQ(u.s.Get("real/t"), u.before);
      EXPECT_EQ(u.Mode("real/t"), folder ? 0640u : 0444u);
      EXPECT_EQ(u.Listing("real"), "t\n");
      EXPECT_TRUE(u.IsLink("T"));
    }
  }
  // A new file in a read-only folder: nothing made.
  Scratch s;
  s.Put("k.dat", cli::ReadFile(cli::InteractiveKit()));
  ASSERT_EQ(mkdir(s.Path("ro").c_str(), 0555), 0);
  Result r = s.Run({"fmt", "k.dat", "-o", "ro/new.dat"});
  ASSERT_EQ(chmod(s.Path("ro").c_str(), 0755), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "resdat: ro/new.dat: cannot be changed: the file or its folder is read-only\n");
  int status = 0;
  EXPECT_EQ(cli::Capture(s.dir(), "ls -A ro", &status), "");
}

} // namespace

namespace {

// A run killed before its rename leaves its scratch file beside the file
// it writes; the next edit removes those of its own names that no run can
// still be writing (older than ten minutes), and nothing else.
TEST(WriteFiles, NextEditRemovesStaleScratchFilesOnly) {
  Scratch s;
  s.Put("kit.dat", cli::ReadFile(cli::InteractiveKit()));
  struct Left {
    const char *name;
    bool old;
    bool removed;
  } left[] = {
      {"kit.dat.~a1B2c3", true, true},   {"kit.dat.~Zz9Zz9", false, false}, // a run under way
      {"kit.dat.~abc", true, false},     {"kit.dat.~ab-cd_", true, false},
      {"kit.dat.~abcdefg", true, false}, {"other.dat.~a1B2c3", true, false},
      {"kit.dat.backup", true, false},   {"kit.dat.~dir123", true, false}, // a folder
  };
  for (const Left &l : left) {
    const std::string path = s.Path(l.name);
    if (std::string(l.name) == "kit.dat.~dir123") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      s.Put(l.name, "left\n");
    }
    const timespec hour_ago = {time(nullptr) - 3600, 0};
    const timespec times[2] = {hour_ago, hour_ago};
    ASSERT_TRUE(!l.old || utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
  }
  Result r =
      s.Run({"add", "kit.dat", "--monitor", "Super VGA 800x600", "--dmt", "1024", "768", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Left &l : left) {
    struct stat st;
    EXPECT_EQ(lstat(s.Path(l.name).c_str(), &st) != 0, l.removed) << l.name;
  }
}

} // namespace
