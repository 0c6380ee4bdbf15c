// Kit files that are not regular files, or larger than any kit's: refused
// at once with what they are, before anything is read or waited on (these
// tests run with a ctest timeout, so a hang fails rather than blocks), and
// left as they were. resdat's scratch files live in a folder of its own in
// TMPDIR, which is gone when it ends.
#include "cli_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using cli::Result;
using cli::Scratch;

struct OddFile {
  const char *name; // the instance's name, and the kit file's
  const char *said; // what the refusal says after "resdat: NAME: "
};

void PrintTo(const OddFile &f, std::ostream *os) {
  *os << f.name;
}

const char kHuge[] =
    "larger than 16 MiB, which no kit's data file is (a whole kit fits on a 1.44 MB floppy)";

const OddFile kOddFiles[] = {
    {"fifo", "not a regular file but a FIFO (named pipe)"},
    {"device", "not a regular file but a character device"}, // /dev/zero: endless
    {"folder", "not a regular file but a folder"},
    {"link_to_fifo", "not a regular file but a FIFO (named pipe)"},
    {"socket", "not a regular file but a socket"},
    {"sparse_1TiB", kHuge},
    {"sparse_16MiB_and_1", kHuge},
};

// Makes the odd file; its kind, for the check that it is left so.
mode_t Make(const Scratch &s, const std::string &name, int *keep_fd) {
  const std::string path = s.Path(name);
  if (name == "fifo" || name == "link_to_fifo") {
    EXPECT_EQ(mkfifo(s.Path("fifo").c_str(), 0644), 0);
    if (name == "link_to_fifo") {
      EXPECT_EQ(symlink("fifo", path.c_str()), 0);
    }
    return S_IFIFO;
  }
  if (name == "device") {
    EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0);
    return S_IFCHR;
  }
  if (name == "folder") {
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
    return S_IFDIR;
  }
  if (name == "socket") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    *keep_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(*keep_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    return S_IFSOCK;
  }
  off_t size = name == "sparse_1TiB" ? off_t{1} << 40 : (off_t{16} << 20) + 1;
  EXPECT_EQ(truncate(s.Put(name, "").c_str(), size), 0);
  return S_IFREG;
}

class OddKitFiles : public ::testing::TestWithParam<OddFile> {};

// Each command that reads a kit file, the edits among them.
TEST_P(OddKitFiles, RefusedAndLeftAlone) {
  const OddFile &odd = GetParam();
  Scratch s;
  int keep_fd = -1;
  const mode_t kind = Make(s, odd.name, &keep_fd);
  ASSERT_EQ(mkdir(s.Path("tmp").c_str(), 0700), 0);
  setenv("TMPDIR", s.Path("tmp").c_str(), 1);
  const std::vector<std::vector<std::string>> commands = {
      {"check", odd.name},
      {"list", odd.name},
      {"fmt", odd.name},
      {"add", odd.name, "--monitor", "Super VGA 800x600", "--dmt", "640", "480", "60"},
  };
  for (const auto &args : commands) {
    SCOPED_TRACE(args[0]);
    Result r = s.Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("resdat: ") + odd.name + ": " + odd.said + "\n");
    EXPECT_EQ(r.out, "");
  }
  unsetenv("TMPDIR");
  if (keep_fd >= 0) {
    close(keep_fd);
  }
  struct stat st;
  ASSERT_EQ(stat(s.Path(odd.name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, kind);
  int status = 0;
  EXPECT_EQ(cli::Capture(s.dir(), "ls -A tmp", &status), "") << "scratch files left";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddKitFiles, ::testing::ValuesIn(kOddFiles));

} // namespace
