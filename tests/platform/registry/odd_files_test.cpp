// Files that are not regular files, where the layer expects one: the
// registry file and the data files the programs open with fopen. Each is
// refused at once, never waited on (these tests run with a ctest timeout,
// so a hang fails rather than blocks), and files past the stated limits
// are refused with a message.
#include "open_keys.h"
#include "scratch.h"
#include "w32_layer.h"
#include "w32_regfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Makes a file of the given kind at path; false when the system cannot.
bool make_odd(const std::string &kind, const std::string &path, int *keep_fd) {
  if (kind == "fifo") {
    return mkfifo(path.c_str(), 0644) == 0;
  }
  if (kind == "directory") {
    return mkdir(path.c_str(), 0755) == 0;
  }
  if (kind == "device") {
    return symlink("/dev/zero", path.c_str()) == 0; // endless, were it read
  }
  if (kind == "socket") {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) {
      return false;
    }
    path.copy(addr.sun_path, path.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
      return false;
    }
    *keep_fd = fd;
    return true;
  }
  return false;
}

// A kind of file that is not a regular file; ctest names an instance by it.
struct OddKind {
  const char *name;
};

void PrintTo(const OddKind &k, std::ostream *os) {
  *os << k.name;
}

class OddFile : public ScratchTest, public ::testing::WithParamInterface<OddKind> {
protected:
  void TearDown() override {
    if (keep_fd_ >= 0) {
      close(keep_fd_);
    }
    ScratchTest::TearDown();
  }
  int keep_fd_ = -1;
};

TEST_P(OddFile, AsTheRegistryIsRefusedAtOnceWithAMessage) {
  ASSERT_TRUE(make_odd(GetParam().name, reg_, &keep_fd_));
  HKEY k = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_CANTREAD);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            ERROR_CANTREAD);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_CANTREAD);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // nothing to save
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(k, nullptr);
  // Told once, not at every call.
  EXPECT_EQ(err, "registry file " + reg_ + ": not a regular file\n");
  struct stat st;
  ASSERT_EQ(lstat(reg_.c_str(), &st), 0);
  EXPECT_FALSE(S_ISREG(st.st_mode)); // still what it was
}

// A program's fopen of "<system dir>\\NAME" (this binary is linked like
// the programs): a file that is not a regular file cannot be opened, in
// any mode.
TEST_P(OddFile, AsADataFileCannotBeOpened) {
  std::string path = dir_ + "/DATA.DAT";
  ASSERT_TRUE(make_odd(GetParam().name, path, &keep_fd_));
  std::string windows_path = dir_ + "\\DATA.DAT";
  for (const char *mode : {"r", "rb", "r+", "w", "wb", "a"}) {
    SCOPED_TRACE(mode);
    FILE *f = std::fopen(windows_path.c_str(), mode);
    EXPECT_EQ(f, nullptr);
    if (f != nullptr) {
      std::fclose(f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddFile,
                         ::testing::Values(OddKind{"fifo"}, OddKind{"directory"}, OddKind{"device"},
                                           OddKind{"socket"}));

class Limits : public ScratchTest {};

TEST_F(Limits, ARegistryFileLargerThanTheLimitIsRefusedUnread) {
  // Sparse: no disk space used, and nothing of it is read.
  int fd = open(reg_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(W32_REGFILE_MAX_FILE) + 1), 0);
  close(fd);
  HKEY k = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_BADDB);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "registry file " + reg_ + ": file larger than 256 MiB\n");
}

TEST_F(Limits, AnUnparseableRegistryFileIsToldWithItsLine) {
  write_file(reg_, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=dword:123456789\r\n");
  HKEY k = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_QUERY_VALUE, &k), ERROR_BADDB);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_QUERY_VALUE, &k), ERROR_BADDB);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "registry file " + reg_ + ": line 4: bad dword\n");
}

TEST_F(Limits, ValuesPastTheLimitsAreRefusedWithAMessage) {
  write_file(reg_, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\r\n");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  std::vector<BYTE> data(W32_REGFILE_MAX_DATA + 1, 0x41);
  std::string long_name(W32_REGFILE_MAX_NAME + 1, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegSetValueExA(k, "big", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(k, long_name.c_str(), 0, REG_BINARY, data.data(), 1),
            ERROR_INVALID_PARAMETER);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"big\" refused: data larger than 16 MiB\n"), std::string::npos) << err;
  EXPECT_NE(err.find("refused: name longer than 16383 characters\n"), std::string::npos) << err;
  // At the limits: accepted, saved, and read back.
  data.pop_back();
  long_name.pop_back();
  EXPECT_EQ(RegSetValueExA(k, "big", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, long_name.c_str(), 0, REG_BINARY, data.data(), 1), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  std::string text = read_file(reg_);
  W32RegFile file;
  ASSERT_TRUE(w32_regfile_parse(text.data(), text.size(), &file));
  W32RegKey *key = w32_regfile_find_key(file, "HKEY_LOCAL_MACHINE\\A");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 2u);
  EXPECT_EQ(key->values[0].data.size(), W32_REGFILE_MAX_DATA);
  EXPECT_EQ(key->values[1].name, long_name);
}

} // namespace
