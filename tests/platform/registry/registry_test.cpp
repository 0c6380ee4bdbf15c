// Registry calls over a scratch registry file: return codes and data in
// the manner of the Win32 conformance tests, plus the file's integrity.
#include "scratch.h"
#include "w32_hooks.h"
#include "w32_layer.h"
#include "w32_regfile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char kDevice[] = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

std::string sample() {
  return read_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg");
}

class Registry : public ScratchTest {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    original_ = sample();
    ASSERT_FALSE(original_.empty());
    write_file(reg_, original_);
  }
  void TearDown() override {
    for (HKEY k : open_)
      RegCloseKey(k);
    ScratchTest::TearDown();
  }

  HKEY open(const char *sub, REGSAM access) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, access, &k), ERROR_SUCCESS) << sub;
    if (k != nullptr)
      open_.push_back(k);
    return k;
  }

  HKEY device() { return open(kDevice, KEY_QUERY_VALUE | KEY_SET_VALUE); }

  // Saves this process's changes, as closing the last handle would.
  void flush() { EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); }

  W32RegFile model() {
    flush();
    std::string text = read_file(reg_);
    W32RegFile file;
    EXPECT_TRUE(w32_regfile_parse(text.data(), text.size(), &file));
    return file;
  }

  std::string original_;
  std::vector<HKEY> open_;
};

DWORD dword_of(const BYTE *b) {
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
         static_cast<DWORD>(b[3]) << 24;
}

TEST_F(Registry, OpenKey) {
  struct Case {
    const char *sub;
    REGSAM access;
    LONG expect;
  } cases[] = {
      {kDevice, KEY_QUERY_VALUE | KEY_SET_VALUE, ERROR_SUCCESS},
      {"system\\currentcontrolset\\SERVICES\\Krand\\device0", KEY_QUERY_VALUE, ERROR_SUCCESS},
      {"SYSTEM", KEY_READ, ERROR_SUCCESS}, // only implied by its subkeys
      {"", KEY_QUERY_VALUE, ERROR_SUCCESS},
      {nullptr, KEY_QUERY_VALUE, ERROR_SUCCESS},
      {"SYSTEM\\CurrentControlSet\\Services\\krand\\Device1", KEY_QUERY_VALUE,
       ERROR_FILE_NOT_FOUND},
      {"SYSTEM\\CurrentControlSet\\Services\\krand\\Device0\\Sub", KEY_QUERY_VALUE,
       ERROR_FILE_NOT_FOUND},
      {"SYSTEM\\CurrentControlSet\\Services\\kra", KEY_QUERY_VALUE, ERROR_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sub == nullptr ? "(null)" : c.sub);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.sub, 0, c.access, &k), c.expect);
    EXPECT_EQ(k != nullptr, c.expect == ERROR_SUCCESS);
    if (k != nullptr) {
      EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
  }
  // The key is below HKEY_LOCAL_MACHINE only.
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDevice, 0, KEY_QUERY_VALUE, &k),
            ERROR_FILE_NOT_FOUND);
  // Relative to an open key.
  HKEY services = open("SYSTEM\\CurrentControlSet\\Services", KEY_READ);
  EXPECT_EQ(RegOpenKeyExA(services, "krand\\device0", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(read_file(reg_), original_);
}

TEST_F(Registry, OpenWithoutAFileOrWithoutWriteBits) {
  HKEY k = nullptr;
  ASSERT_EQ(chmod(reg_.c_str(), 0444), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(k, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  k = nullptr;
  // One write bit anywhere is enough.
  ASSERT_EQ(chmod(reg_.c_str(), 0404 | 0020), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  k = nullptr;
  ASSERT_EQ(unlink(reg_.c_str()), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
}

TEST_F(Registry, QueryValue) {
  HKEY k = device();
  BYTE buf[64];
  DWORD type = 0, size = 0;

  // Size only, type optional.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "DefaultSettings.XResolution", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  // As the programs read it: no type, 4 bytes.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "defaultsettings.xresolution", nullptr, nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(dword_of(buf), 800u);
  // Too small: ERROR_MORE_DATA, the size needed, and not one byte copied.
  std::memset(buf, 0xAA, sizeof buf);
  size = 5;
  type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Device Description", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  const char desc[] = "Krand graphics accelerator (Zulvo)";
  EXPECT_EQ(size, sizeof desc);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  for (BYTE b : buf)
    ASSERT_EQ(b, 0xAA);
  // Exactly enough.
  EXPECT_EQ(RegQueryValueExA(k, "Device Description", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(buf, desc, sizeof desc), 0);
  EXPECT_EQ(buf[sizeof desc], 0xAA);
  // Missing value, reserved pointer, data without a size.
  DWORD reserved = 0;
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "CrtTiming", nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(k, "Device Description", &reserved, nullptr, buf, &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(k, "Device Description", nullptr, nullptr, buf, nullptr),
            ERROR_INVALID_PARAMETER);
  // Existence only.
  EXPECT_EQ(RegQueryValueExA(k, "VgaCompatible", nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // No default value in this key; an implied key has no values.
  EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY system = open("SYSTEM", KEY_QUERY_VALUE);
  EXPECT_EQ(RegQueryValueExA(system, "x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, AccessRightsOfAHandle) {
  HKEY ro = open(kDevice, KEY_QUERY_VALUE);
  HKEY wo = open(kDevice, KEY_SET_VALUE);
  DWORD v = 1, size = 4;
  BYTE buf[4];
  EXPECT_EQ(RegSetValueExA(ro, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(ro, "VgaCompatible"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(wo, "VgaCompatible", nullptr, nullptr, buf, &size),
            ERROR_ACCESS_DENIED);
  DWORD disposition = 0;
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(ro, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file(reg_), original_);
}

TEST_F(Registry, BadHandles) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  int not_a_key = 0;
  HKEY bogus = reinterpret_cast<HKEY>(&not_a_key);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(bogus, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExA(bogus, "x", 0, REG_BINARY, nullptr, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteValueA(bogus, "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(bogus, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, SetKeepsTypeAndBytesExactly) {
  HKEY k = device();
  struct Case {
    const char *name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"MonitorType", REG_SZ, std::string("Generic\0", 8)},
      {"TenChars", REG_SZ, std::string("ABCDEFGHIJ\0", 11)},
      {"No NUL", REG_SZ, std::string("abc", 3)},
      {"Inner NUL", REG_SZ, std::string("a\0b\0", 4)},
      {"Lines", REG_SZ, std::string("a\r\nb\0", 5)},
      {"Quote", REG_SZ, std::string("\"C:\\dir\\\"\0", 10)},
      {"High", REG_SZ, std::string("\xe4\xf6\xfc\xff\0", 5)},
      {"Empty", REG_SZ, std::string()},
      {"MemSize", REG_DWORD, std::string("\x00\x00\x00\xa0", 4)},
      {"Short dword", REG_DWORD, std::string("\x01\x02", 2)},
      {"CrtTiming", REG_BINARY, std::string(56, '\x7f')},
      {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\0", 13)},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"Qword", REG_QWORD, std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 8)},
      {"Nothing", REG_NONE, std::string()},
      {"Custom", 0x4000u, std::string("\x00\x01", 2)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RegSetValueExA(k, c.name, 0, c.type, reinterpret_cast<const BYTE *>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
  }
  // Read back through a fresh handle, and through the file itself.
  HKEY again = open(kDevice, KEY_QUERY_VALUE);
  W32RegFile file = model();
  W32RegKey *section = w32_regfile_find_key(file, std::string("HKEY_LOCAL_MACHINE\\") + kDevice);
  ASSERT_NE(section, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buf[128];
    DWORD type = 12345, size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(again, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), c.data);
    W32RegValue *v = w32_regfile_find_value(*section, c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->data.begin(), v->data.end()), c.data);
  }
  // What the run wrote is canonical.
  std::string text = read_file(reg_);
  EXPECT_EQ(w32_regfile_serialize(file), text);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY k = device();
  DWORD v = 2;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  v = 3;
  ASSERT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  flush();
  std::string text = read_file(reg_);
  EXPECT_NE(text.find("\"Memsize\"=dword:00000003\r\n"), std::string::npos);
  EXPECT_EQ(text.find("MemSize"), std::string::npos);
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "MEMSIZE", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 3u);
  // A key opened in another case writes into the same section.
  HKEY lower = open("system\\currentcontrolset\\services\\krand\\device0", KEY_SET_VALUE);
  ASSERT_EQ(RegSetValueExA(lower, "FONTSIZE", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  W32RegFile file = model();
  EXPECT_EQ(file.keys.size(), 5u);
  EXPECT_EQ(read_file(reg_).find("device0"), std::string::npos);
}

TEST_F(Registry, ARunChangesOnlyWhatItSets) {
  HKEY k = device();
  DWORD v = 7;
  ASSERT_EQ(RegSetValueExA(k, "Temp", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  flush();
  std::string with = read_file(reg_);
  EXPECT_EQ(with.size(), original_.size() + std::strlen("\"Temp\"=dword:00000007\r\n"));
  ASSERT_EQ(RegDeleteValueA(k, "temp"), ERROR_SUCCESS);
  flush();
  EXPECT_EQ(read_file(reg_), original_);
  // Rewriting a value with its own data leaves every byte in place.
  BYTE buf[4];
  DWORD size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "DefaultSettings.VRefresh", nullptr, nullptr, buf, &size),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "DefaultSettings.VRefresh", 0, REG_DWORD, buf, 4), ERROR_SUCCESS);
  flush();
  EXPECT_EQ(read_file(reg_), original_);
  // No temporary file is left behind.
  EXPECT_EQ(listing(), "registry.reg");
}

TEST_F(Registry, DeleteValue) {
  HKEY k = device();
  EXPECT_EQ(RegDeleteValueA(k, "VGACOMPATIBLE"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "VgaCompatible"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "CrtTiming"), ERROR_FILE_NOT_FOUND);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "VgaCompatible", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // Only that value went.
  W32RegFile file = model();
  W32RegKey *section = w32_regfile_find_key(file, std::string("HKEY_LOCAL_MACHINE\\") + kDevice);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->values.size(), 8u);
}

TEST_F(Registry, UnparseableFileIsNeverTouched) {
  HKEY k = device(); // opened while the file was good
  std::string broken = original_ + "[-HKEY_LOCAL_MACHINE\\SYSTEM]\r\n";
  write_file(reg_, broken);
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &other), ERROR_BADDB);
  EXPECT_EQ(other, nullptr);
  DWORD v = 1, size = 4;
  BYTE buf[4];
  EXPECT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_BADDB);
  EXPECT_EQ(RegDeleteValueA(k, "VgaCompatible"), ERROR_BADDB);
  EXPECT_EQ(RegQueryValueExA(k, "VgaCompatible", nullptr, nullptr, buf, &size), ERROR_BADDB);
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &other, &disposition),
            ERROR_BADDB);
  EXPECT_EQ(read_file(reg_), broken);
  EXPECT_EQ(listing(), "registry.reg");
}

TEST_F(Registry, ReadOnlyFileIsNeverTouched) {
  HKEY k = device();
  ASSERT_EQ(chmod(reg_.c_str(), 0444), 0);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(k, "VgaCompatible"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file(reg_), original_);
  struct stat st;
  ASSERT_EQ(stat(reg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(Registry, SavingKeepsThePermissionBits) {
  ASSERT_EQ(chmod(reg_.c_str(), 0640), 0);
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(reg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Registry, SavingKeepsTheOwner) {
  if (chown(reg_.c_str(), 4321, 4322) != 0)
    GTEST_SKIP() << "needs the right to give files away";
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(reg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_F(Registry, ASaveThatFailsHalfwayLeavesTheOldFileWholeAndIsReported) {
  // The file may not grow past its size: writing the new one stops short.
  // The changes are taken in memory; the save that fails reports it from
  // RegFlushKey or from closing the last handle, never as success. The
  // file holds none of the run's changes, the small one included.
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "RegCloseKey" : "RegFlushKey");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{original_.size(), original_.size()};
      HKEY k = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS ||
          setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(2);
      DWORD v = 1;
      std::string big(4096, 'x');
      if (RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4) !=
              ERROR_SUCCESS ||
          RegSetValueExA(k, "Big", 0, REG_BINARY, reinterpret_cast<const BYTE *>(big.data()),
                         static_cast<DWORD>(big.size())) != ERROR_SUCCESS)
        _exit(3);
      LONG rc = by_close ? RegCloseKey(k) : RegFlushKey(k);
      _exit(rc == ERROR_CANTWRITE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(reg_), original_);
    EXPECT_EQ(listing(), "registry.reg");
  }
}

TEST_F(Registry, SavingThroughALinkReplacesItsTarget) {
  std::string link = dir_ + "/link.reg";
  ASSERT_EQ(symlink(reg_.c_str(), link.c_str()), 0);
  setenv("W32_REGISTRY", link.c_str(), 1);
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  flush();
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(read_file(reg_).find("\"Memsize\"=dword:00000001"), std::string::npos);
}

TEST_F(Registry, KeyRemovedUnderAnOpenHandle) {
  HKEY k = device();
  write_file(reg_, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n");
  DWORD v = 1, size = 4;
  EXPECT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(k, "Memsize", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(read_file(reg_), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n");
}

TEST_F(Registry, ValueNamesTheFileCannotHold) {
  HKEY k = device();
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(k, "two\nlines", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(read_file(reg_), original_);
}

TEST_F(Registry, CreateKey) {
  DWORD disposition = 0;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\krand", 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  open_.push_back(k);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(read_file(reg_), original_);

  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(k, "Device1\\Mode", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  open_.push_back(sub);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  DWORD v = 9;
  ASSERT_EQ(RegSetValueExA(sub, "X", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4), ERROR_SUCCESS);
  // The new keys sit with their family, parents first.
  W32RegFile file = model();
  std::vector<std::string> paths;
  for (const W32RegKey &key : file.keys)
    paths.push_back(key.path.substr(std::strlen("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
                                                "Services\\")));
  EXPECT_EQ(paths,
            (std::vector<std::string>{"krand", "krand\\Device0", "krand\\Enum", "krand\\Device1",
                                      "krand\\Device1\\Mode", "vga", "vga\\Device0"}));
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, PredefinedRootsAreTheirNamesInTheFile) {
  struct Case {
    HKEY root;
    const char *name;
  } cases[] = {
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},     {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},   {HKEY_USERS, "HKEY_USERS"},
      {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(c.root, "Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    open_.push_back(k);
    flush();
    EXPECT_NE(read_file(reg_).find(std::string("\r\n[") + c.name + "\\Probe]\r\n"),
              std::string::npos);
    // Values on the root itself get a section of the root's own.
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExA(c.root, "AtRoot", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(c.root, "atroot", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    flush();
    EXPECT_NE(read_file(reg_).find(std::string("\r\n[") + c.name + "]\r\n"), std::string::npos);
  }
  EXPECT_EQ(model().keys.size(), 5u + 10u);
}

TEST_F(Registry, CreateKeyMakesTheFileAndItsDirectory) {
  std::string nested = dir_ + "/a/b/registry.reg";
  setenv("W32_REGISTRY", nested.c_str(), 1);
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  open_.push_back(k);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  flush();
  EXPECT_EQ(read_file(nested), "REGEDIT4\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SYSTEM]\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet]\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services]\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand]"
                               "\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\"
                               "Device0]\r\n\r\n");
  EXPECT_EQ(w32_registry_path(), nested);
}

TEST_F(Registry, EnumValues) {
  HKEY k = open("SYSTEM\\CurrentControlSet\\Services\\krand\\Enum", KEY_QUERY_VALUE);
  const char *names[] = {"0", "Count", "NextInstance"};
  for (DWORD i = 0; i < 3; ++i) {
    char name[32];
    BYTE data[64];
    DWORD name_len = sizeof name, type = 0, size = sizeof data;
    ASSERT_EQ(RegEnumValueA(k, i, name, &name_len, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, names[i]);
    EXPECT_EQ(name_len, std::strlen(names[i]));
    EXPECT_EQ(type, i == 0 ? static_cast<DWORD>(REG_SZ) : static_cast<DWORD>(REG_DWORD));
  }
  char name[32];
  DWORD name_len = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 3, name, &name_len, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  // Buffers too small: nothing copied.
  std::memset(name, 'z', sizeof name);
  name_len = 5; // "Count" needs 6 with its NUL
  EXPECT_EQ(RegEnumValueA(k, 1, name, &name_len, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(name[0], 'z');
  BYTE data[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  DWORD size = 2;
  name_len = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &name_len, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof "Root\\LEGACY_KRAND\\0000");
  EXPECT_EQ(data[0], 0xAA);
  EXPECT_EQ(name[0], 'z');
}

TEST_F(Registry, ProcessesSettingValuesAtOnceLoseNothing) {
  const int kProcs = 6, kValues = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = nullptr;
      int failures = 0;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        _exit(100);
      for (int i = 0; i < kValues; ++i) {
        std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
        DWORD v = static_cast<DWORD>(p * 1000 + i);
        if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4) !=
            ERROR_SUCCESS)
          ++failures;
      }
      RegCloseKey(k);
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  HKEY k = open(kDevice, KEY_QUERY_VALUE);
  for (int p = 0; p < kProcs; ++p) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
      DWORD got = 0, size = 4;
      ASSERT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&got),
                                 &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(got, static_cast<DWORD>(p * 1000 + i));
    }
  }
  // Everything that was there before is still there.
  W32RegFile file = model();
  W32RegKey *section = w32_regfile_find_key(file, std::string("HKEY_LOCAL_MACHINE\\") + kDevice);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->values.size(), 9u + kProcs * kValues);
  EXPECT_EQ(listing(), "registry.reg");
}

// Which file a path is now, and when it was last written.
struct FileId {
  ino_t ino;
  timespec mtime;
};
FileId file_id(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return FileId{st.st_ino, st.st_mtim};
}
bool same_id(const FileId &a, const FileId &b) {
  return a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

TEST_F(Registry, ChangesAreSavedTogetherWhenTheLastHandleCloses) {
  HKEY a = nullptr, b = nullptr, reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_SET_VALUE, &b), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
  FileId before = file_id(reg_);
  DWORD v = 7;
  ASSERT_EQ(RegSetValueExA(a, "First", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(a, "VgaCompatible"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(b, "Second", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  // This process sees its changes at once; the file has none of them.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(reader, "first", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(reader, "VgaCompatible", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  EXPECT_EQ(read_file(reg_), original_);
  EXPECT_TRUE(same_id(file_id(reg_), before));
  // The last one saves what went through all of them.
  EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
  W32RegFile file = model();
  W32RegKey *device = w32_regfile_find_key(file, std::string("HKEY_LOCAL_MACHINE\\") + kDevice);
  W32RegKey *system = w32_regfile_find_key(file, "HKEY_LOCAL_MACHINE\\SYSTEM");
  ASSERT_NE(device, nullptr);
  ASSERT_NE(system, nullptr);
  EXPECT_NE(w32_regfile_find_value(*device, "First"), nullptr);
  EXPECT_EQ(w32_regfile_find_value(*device, "VgaCompatible"), nullptr);
  EXPECT_NE(w32_regfile_find_value(*system, "Second"), nullptr);
  EXPECT_EQ(listing(), "registry.reg");
}

TEST_F(Registry, ARunThatChangesNothingWritesNothing) {
  FileId before = file_id(reg_);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k),
            ERROR_SUCCESS);
  BYTE buf[64];
  DWORD size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Device Description", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "NoSuchValue"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_TRUE(same_id(file_id(reg_), before));
  EXPECT_EQ(read_file(reg_), original_);
}

// Another process saves between this one's change and its save: nothing
// of either is lost, and this process saw the other's change meanwhile.
TEST_F(Registry, ASaveMergesWhatOthersSavedMeanwhile) {
  HKEY k = device();
  DWORD mine = 1;
  ASSERT_EQ(RegSetValueExA(k, "Mine", 0, REG_DWORD, reinterpret_cast<BYTE *>(&mine), 4),
            ERROR_SUCCESS);
  // The other writer. A forked child shares this process's stores; through
  // a link to the same file it gets a store of its own, with nothing
  // pending, as a separate program would.
  std::string link = dir_ + "/link.reg";
  ASSERT_EQ(symlink(reg_.c_str(), link.c_str()), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("W32_REGISTRY", link.c_str(), 1);
    HKEY other = nullptr;
    DWORD theirs = 2;
    bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &other, nullptr) == ERROR_SUCCESS &&
              RegSetValueExA(other, "Theirs", 0, REG_DWORD, reinterpret_cast<BYTE *>(&theirs), 4) ==
                  ERROR_SUCCESS &&
              RegCloseKey(other) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(reg_).find("\"Mine\""), std::string::npos);
  HKEY other = open("SOFTWARE\\Other", KEY_QUERY_VALUE);
  DWORD got = 0, size = 4;
  EXPECT_EQ(
      RegQueryValueExA(other, "Theirs", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(got, 2u);
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Mine", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  W32RegFile file = model();
  W32RegKey *device_key = w32_regfile_find_key(file, std::string("HKEY_LOCAL_MACHINE\\") + kDevice);
  W32RegKey *other_key = w32_regfile_find_key(file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Other");
  ASSERT_NE(device_key, nullptr);
  ASSERT_NE(other_key, nullptr);
  EXPECT_NE(w32_regfile_find_value(*device_key, "Mine"), nullptr);
  EXPECT_NE(w32_regfile_find_value(*other_key, "Theirs"), nullptr);
  EXPECT_EQ(device_key->values.size(), 10u);
}

// Changes made without a handle (on a predefined root) are saved when the
// process exits normally; a killed process saves nothing.
TEST_F(Registry, NormalExitSavesAKilledProcessDoesNot) {
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "exit");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DWORD v = 5;
      if (RegSetValueExA(HKEY_LOCAL_MACHINE, "AtExit", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v),
                         4) != ERROR_SUCCESS)
        _exit(1);
      if (killed)
        raise(SIGKILL);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (killed) {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(read_file(reg_), original_);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_NE(read_file(reg_).find("[HKEY_LOCAL_MACHINE]\r\n\"AtExit\"=dword:00000005\r\n"),
                std::string::npos);
    }
  }
}

// The parsed file is kept while the file is the same file (device, inode,
// size, modification time) and read again as soon as any of them differs.
TEST_F(Registry, TheParsedFileIsReusedWhileItIsTheSameFile) {
  HKEY k = device();
  auto memsize_seen = [&]() -> std::string {
    char buf[16] = "";
    DWORD size = sizeof buf - 1;
    LONG rc = RegQueryValueExA(k, "Probe", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
    return rc == ERROR_SUCCESS ? std::string(buf) : "(" + std::to_string(rc) + ")";
  };
  auto with_probe = [&](const char *text) {
    std::string s = original_;
    s +=
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\r\n\"Probe\"=\"";
    s += text;
    s += "\"\r\n\r\n";
    return s;
  };
  write_file(reg_, with_probe("aaaa"));
  EXPECT_EQ(memsize_seen(), "aaaa");
  struct stat st {};
  ASSERT_EQ(stat(reg_.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};

  // Same inode, same size, modification time put back: the same file.
  write_file(reg_, with_probe("bbbb"));
  ASSERT_EQ(utimensat(AT_FDCWD, reg_.c_str(), times, 0), 0);
  EXPECT_EQ(memsize_seen(), "aaaa");
  // Another modification time.
  times[1].tv_sec -= 10;
  ASSERT_EQ(utimensat(AT_FDCWD, reg_.c_str(), times, 0), 0);
  EXPECT_EQ(memsize_seen(), "bbbb");
  // Another size, the time put back.
  write_file(reg_, with_probe("ccccc"));
  ASSERT_EQ(utimensat(AT_FDCWD, reg_.c_str(), times, 0), 0);
  EXPECT_EQ(memsize_seen(), "ccccc");
  // Another inode (a file renamed over it), same size and time.
  std::string next = dir_ + "/next.reg";
  write_file(next, with_probe("ddddd"));
  ASSERT_EQ(utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  ASSERT_EQ(rename(next.c_str(), reg_.c_str()), 0);
  EXPECT_EQ(memsize_seen(), "ddddd");
}

TEST_F(Registry, AFolderWithoutWriteBitsGivesAccessDeniedAtTheOpen) {
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(k, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
}

// UTF-16LE text with its byte order mark, as regedit exports by default.
std::string utf16(const std::u16string &text) {
  std::string out = "\xff\xfe";
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// regedit's default export is UTF-16LE: read as the A calls' Windows-1252
// text, written back in UTF-16LE with the same header. A character that
// has no Windows-1252 form could not be written back: refused.
TEST_F(Registry, Utf16ExportsAreReadAndWrittenBackInUtf16) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\r\n"
      u"\"Device Description\"=\"\u00c9cran \u20ac\"\r\n"
      u"\"Wide\"=hex(2):41,00,00,00\r\n\r\n";
  write_file(reg_, utf16(text));
  HKEY k = device();
  BYTE buf[32];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Device Description", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), std::string("\xc9"
                                                                          "cran \x80\0",
                                                                          8));
  DWORD v = 2;
  ASSERT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  flush();
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\r\n"
      u"\"Device Description\"=\"\u00c9cran \u20ac\"\r\n"
      u"\"Wide\"=hex(2):41,00,00,00\r\n"
      u"\"MemSize\"=dword:00000002\r\n\r\n";
  EXPECT_EQ(read_file(reg_), utf16(expected));

  // Past Windows-1252: refused with a message, never written.
  const std::string foreign =
      utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
            u"\"x\"=\"\u4e2d\"\r\n\r\n");
  write_file(reg_, foreign);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_BADDB);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "registry file " + reg_ + ": character U+4E2D has no Windows-1252 form\n");
  EXPECT_EQ(read_file(reg_), foreign);
}

TEST_F(Registry, ForeignExportKeepsEveryKeyAndValueThroughAChange) {
  const std::string foreign = "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand"
                              "\\Device0]\n"
                              "\"DefaultSettings.XResolution\" = dword:00000280\n"
                              "\"Blob\"=hex:01,02,\\\n"
                              "    03\n"
                              "\"Wide\"=hex(2):41,00,00,00\n"
                              "[HKEY_CURRENT_USER\\Other]\n"
                              "@=\"kept\"\n";
  write_file(reg_, foreign);
  W32RegFile before;
  ASSERT_TRUE(w32_regfile_parse(foreign.data(), foreign.size(), &before));
  HKEY k = device();
  DWORD v = 2;
  ASSERT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  W32RegFile after = model();
  EXPECT_EQ(after.header, W32_REGEDIT5_HEADER);
  ASSERT_EQ(after.keys.size(), before.keys.size());
  for (size_t i = 0; i < before.keys.size(); ++i) {
    EXPECT_EQ(after.keys[i].path, before.keys[i].path);
    for (const W32RegValue &old : before.keys[i].values) {
      W32RegValue *now = w32_regfile_find_value(after.keys[i], old.name);
      ASSERT_NE(now, nullptr) << old.name;
      EXPECT_EQ(now->name, old.name);
      EXPECT_EQ(now->type, old.type);
      EXPECT_EQ(now->data, old.data);
    }
  }
  EXPECT_EQ(after.keys[0].values.size(), before.keys[0].values.size() + 1);
}

// A file of some megabytes goes through the path that prepares the heap
// for a large model; only what the run sets may change.
TEST_F(Registry, AFileOfManyKeysChangesOnlyWhatItSets) {
  std::string text = "REGEDIT4\r\n\r\n";
  char line[96];
  for (int i = 0; i < 40000; ++i) {
    std::snprintf(line, sizeof line,
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bulk\\Group%03d\\Key%05d]\r\n@=\"v%05d\"\r\n\r\n",
                  i / 100, i, i);
    text += line;
  }
  const std::string device_head = std::string("[HKEY_LOCAL_MACHINE\\") + kDevice + "]\r\n";
  text += device_head + "\"A\"=dword:00000001\r\n\r\n";
  ASSERT_GT(text.size(), 2u << 20);
  write_file(reg_, text);
  HKEY k = device();
  DWORD v = 2;
  ASSERT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  flush();
  std::string expected = text;
  expected.insert(expected.size() - 2, "\"MemSize\"=dword:00000002\r\n");
  EXPECT_TRUE(read_file(reg_) == expected);
}

} // namespace
