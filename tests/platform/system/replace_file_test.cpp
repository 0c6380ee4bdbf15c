// One way to replace a file: contents, mode, failures and scratch files.
#include "../../fail_folder_sync.h"
#include "replace_file.h"
#include "scratch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class ReplaceFileTest : public ScratchTest {};

mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(ReplaceFileTest, ReplacesContentsKeepsModeAndLeavesNoScratch) {
  std::string path = dir_ + "/data.dat";
  write_file(path, "old contents that are longer\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat written;
  ASSERT_EQ(replace_file(path, std::string("new\0bytes", 9), &written), 0);
  EXPECT_EQ(read_file(path), std::string("new\0bytes", 9));
  EXPECT_EQ(mode_of(path), 0640u);
  // The status given back is the new file's.
  struct stat now;
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(written.st_ino, now.st_ino);
  EXPECT_EQ(written.st_size, 9);
  EXPECT_EQ(listing(), "data.dat");
}

TEST_F(ReplaceFileTest, NewFileGetsTheUmaskMode) {
  mode_t old_mask = ::umask(027);
  std::string path = dir_ + "/fresh.ini";
  int err = replace_file(path, std::string("x"));
  ::umask(old_mask);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(read_file(path), "x");
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST_F(ReplaceFileTest, WriterWritesInPiecesAtOffsets) {
  std::string path = dir_ + "/hive";
  ASSERT_EQ(replace_file(path,
                         [](int fd) {
                           return replace_file_write_all(fd, "....tail", 8) &&
                                  ::pwrite(fd, "head", 4, 0) == 4;
                         }),
            0);
  EXPECT_EQ(read_file(path), "headtail");
}

// A failed save leaves the old file as it was and no scratch file behind;
// the code is the writer's errno, or EIO when it set none.
TEST_F(ReplaceFileTest, FailedWriterLeavesTheTarget) {
  std::string path = dir_ + "/data.dat";
  write_file(path, "kept");
  struct Case {
    int set_errno;
    int want;
  } cases[] = {{ENOSPC, ENOSPC}, {0, EIO}};
  for (const Case &c : cases) {
    int err = replace_file(path, [&](int fd) {
      replace_file_write_all(fd, "partial", 7);
      errno = c.set_errno;
      return false;
    });
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(read_file(path), "kept");
    EXPECT_EQ(listing(), "data.dat");
  }
}

TEST_F(ReplaceFileTest, ReportsTheStepThatFailed) {
  EXPECT_EQ(replace_file(dir_ + "/missing/data.dat", std::string("x")), ENOENT);
  // A directory in the target's place: written, but the rename fails.
  ASSERT_EQ(::mkdir((dir_ + "/taken").c_str(), 0755), 0);
  EXPECT_EQ(replace_file(dir_ + "/taken", std::string("x")), EISDIR);
  EXPECT_EQ(listing(), "taken");
}

// The scratch file is named with the stores' mark, so a killed save's
// leftover is known as stale.
TEST_F(ReplaceFileTest, ScratchFileCarriesTheMark) {
  std::string path = dir_ + "/registry.reg";
  std::string seen;
  ASSERT_EQ(replace_file(path,
                         [&](int) {
                           seen = listing();
                           return true;
                         }),
            0);
  ASSERT_EQ(seen.size(), std::string("registry.reg.~XXXXXX").size()) << seen;
  EXPECT_EQ(seen.compare(0, 14, "registry.reg.~"), 0) << seen;
  EXPECT_EQ(listing(), "registry.reg");
}

// Through a symbolic link the link stays and its target gets the new
// contents with its own mode: a link in the same folder, a relative link
// into another folder, a chain of two, and a link to a file not made yet.
TEST_F(ReplaceFileTest, WritesThroughSymbolicLinks) {
  ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0755), 0);
  write_file(dir_ + "/real/kit.dat", "old");
  ASSERT_EQ(::chmod((dir_ + "/real/kit.dat").c_str(), 0604), 0);
  struct Case {
    const char *link;
    const char *to;
  } cases[] = {
      {"same", "real/kit.dat"}, // relative, into a folder
      {"abs", nullptr},         // absolute
      {"chain", "same"},        // a link to a link
      {"real/here", "kit.dat"}, // relative to the link's own folder
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.link);
    std::string to = c.to != nullptr ? c.to : dir_ + "/real/kit.dat";
    std::string link = dir_ + "/" + c.link;
    ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0);
    std::string text = std::string("new through ") + c.link;
    ASSERT_EQ(replace_file(link, text), 0);
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir_ + "/real/kit.dat"), text);
    EXPECT_EQ(mode_of(dir_ + "/real/kit.dat"), 0604u);
  }
  EXPECT_EQ(listing(), "abs chain real same");
  EXPECT_EQ(sorted_listing(dir_ + "/real"), "here kit.dat");

  // A link to a file not made yet: the file is made, the link kept.
  ASSERT_EQ(::symlink("real/later.dat", (dir_ + "/later").c_str()), 0);
  ASSERT_EQ(replace_file(dir_ + "/later", std::string("made")), 0);
  EXPECT_EQ(read_file(dir_ + "/real/later.dat"), "made");
  struct stat st;
  ASSERT_EQ(::lstat((dir_ + "/later").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A loop of links is refused, nothing made.
  ASSERT_EQ(::symlink("loop2", (dir_ + "/loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (dir_ + "/loop2").c_str()), 0);
  EXPECT_EQ(replace_file(dir_ + "/loop1", std::string("x")), ELOOP);
  EXPECT_EQ(listing(), "abs chain later loop1 loop2 real same");
}

// A file without write bits, or in a folder without them, is refused
// before anything is written, also for root; the file and folder stay as
// they were. A folder that only lacks the bits for others is no refusal.
TEST_F(ReplaceFileTest, RefusesReadOnlyFileAndFolder) {
  std::string path = dir_ + "/kit.dat";
  write_file(path, "kept");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  bool written = false;
  auto writer = [&](int fd) {
    written = true;
    return replace_file_write_all(fd, "new", 3);
  };
  EXPECT_EQ(replace_file(path, writer), EACCES);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(path), "kept");
  EXPECT_EQ(mode_of(path), 0444u);
  EXPECT_EQ(listing(), "kit.dat");
  // Through a link too.
  ASSERT_EQ(::symlink("kit.dat", (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(replace_file(dir_ + "/link", writer), EACCES);
  EXPECT_EQ(read_file(path), "kept");

  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir_ + "/ro").c_str(), 0755), 0);
  write_file(dir_ + "/ro/kit.dat", "kept");
  ASSERT_EQ(::chmod((dir_ + "/ro").c_str(), 0555), 0);
  EXPECT_EQ(replace_file(dir_ + "/ro/kit.dat", writer), EACCES);
  EXPECT_EQ(replace_file(dir_ + "/ro/new.dat", writer), EACCES);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(dir_ + "/ro/kit.dat"), "kept");
  EXPECT_EQ(sorted_listing(dir_ + "/ro"), "kit.dat");
  ASSERT_EQ(::chmod((dir_ + "/ro").c_str(), 0755), 0);

  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(replace_file(path, writer), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(read_file(path), "new");
}

// Run as root, a file keeps its owner and group.
TEST_F(ReplaceFileTest, KeepsTheOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the file another owner";
  }
  std::string path = dir_ + "/kit.dat";
  write_file(path, "old");
  ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  ASSERT_EQ(replace_file(path, std::string("new")), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// A failed sync of the folder after the rename is reported: the file then
// holds the new contents, and the caller is told it was replaced.
TEST_F(ReplaceFileTest, ReportsAFailedFolderSync) {
  std::string path = dir_ + "/kit.dat";
  write_file(path, "old");
  bool replaced = false;
  g_fail_folder_sync = true;
  int err = replace_file(path, std::string("new"), nullptr, &replaced);
  g_fail_folder_sync = false;
  EXPECT_EQ(err, EIO);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(listing(), "kit.dat");
  // A failure before the rename: not replaced.
  EXPECT_EQ(replace_file(dir_ + "/missing/kit.dat", std::string("x"), nullptr, &replaced), ENOENT);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(replace_file(path, std::string("again"), nullptr, &replaced), 0);
  EXPECT_TRUE(replaced);
}

} // namespace
