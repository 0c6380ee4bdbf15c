// One way to replace a file: contents, mode, failures and scratch files.
#include "replace_file.h"
#include "scratch.h"

#include <cerrno>
#include <sys/stat.h>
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

} // namespace
