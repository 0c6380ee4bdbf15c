// Registry calls over a scratch registry file: what only a REGEDIT4 file
// expresses (sections per root, their order, its text and encodings).
// The contract both stores keep is registry_contract_test.cpp.
#include "open_keys.h"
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

// Reads the sample registry file from the source tree. `read_file` gives an empty string when the
// file cannot be opened, so the `ASSERT_FALSE` in `SetUp` then stops every test here.
std::string sample() {
  return read_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg");
}

// Each test starts with the sample copied into `reg_`. `original_` keeps those bytes so a test can
// check that a refused or unsaved change left the file byte-for-byte as it was.
class Registry : public ScratchTest, public OpenKeys {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    original_ = sample();
    ASSERT_FALSE(original_.empty());
    write_file(reg_, original_);
  }
  void TearDown() override {
    // Keys are closed first, while `W32_REGISTRY` still names the scratch file and the directory
    // still exists; `ScratchTest::TearDown` then unsets the variables and removes the directory.
    close_all();
    ScratchTest::TearDown();
  }

  // Flushes, then parses the file as it is on disk. It uses `EXPECT` rather than `ASSERT` because
  // gtest's `ASSERT` macros only work in functions returning void. A parse failure is recorded,
  // and whatever was parsed is returned.
  W32RegFile model() {
    flush();
    std::string text = read_file(reg_);
    W32RegFile file;
    EXPECT_TRUE(w32_regfile_parse(text.data(), text.size(), &file));
    return file;
  }

  std::string original_;
};

// A value name holding a newline could not be written as one line of the file. The call is refused
// with `ERROR_INVALID_PARAMETER`, and nothing is saved.
TEST_F(Registry, ValueNamesTheFileCannotHold) {
  HKEY k = device();
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(k, "two\nlines", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(read_file(reg_), original_);
}

// New keys sit with their family in the file, parents first.
TEST_F(Registry, NewKeysSitWithTheirFamily) {
  // The key is created through lower-case names, but the expected paths keep the sample's spelling
  // (`SYSTEM`, `CurrentControlSet`, `Services`). So lookup ignores case and keeps the stored
  // names. `Device1` and `Device1\Mode` land after `krand`'s existing children and before `vga`,
  // not at the end of the file.
  HKEY k = nullptr, sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\krand", 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  open_.push_back(k);
  ASSERT_EQ(
      RegCreateKeyExA(k, "Device1\\Mode", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
      ERROR_SUCCESS);
  open_.push_back(sub);
  DWORD v = 9;
  ASSERT_EQ(RegSetValueExA(sub, "X", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4), ERROR_SUCCESS);
  W32RegFile file = model();
  std::vector<std::string> paths;
  for (const W32RegKey &key : file.keys) {
    // Drops the prefix shared by every key, which leaves the short paths below. Every sample key
    // lies under it, as the expected list shows.
    paths.push_back(key.path.substr(std::strlen("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
                                                "Services\\")));
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{"krand", "krand\\Device0", "krand\\Enum", "krand\\Device1",
                                      "krand\\Device1\\Mode", "vga", "vga\\Device0"}));
}

// Gives each of the five predefined roots two sections: `Probe` under the root's full name, and a
// section with the bare root name for the value set on the root handle itself.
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
    // Matching from `\r\n[` to `]\r\n` pins a whole header line, not a prefix of a longer path.
    EXPECT_NE(read_file(reg_).find(std::string("\r\n[") + c.name + "\\Probe]\r\n"),
              std::string::npos);
    // Values on the root itself get a section of the root's own.
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExA(c.root, "AtRoot", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    DWORD size = 0;
    // Set as `AtRoot` and read as `atroot`, so value names also match regardless of case. With no
    // data buffer, only the size, 4, comes back.
    EXPECT_EQ(RegQueryValueExA(c.root, "atroot", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    flush();
    EXPECT_NE(read_file(reg_).find(std::string("\r\n[") + c.name + "]\r\n"), std::string::npos);
  }
  // The sample's 5 keys plus 2 sections for each of the 5 roots: 5 + 10 = 15.
  EXPECT_EQ(model().keys.size(), 5u + 10u);
}

TEST_F(Registry, CreateKeyMakesTheFileAndItsDirectory) {
  std::string nested = dir_ + "/a/b/registry.reg";
  // Overrides the path that `ScratchTest::SetUp` set. The `/a/b` directories do not exist yet, and
  // `TearDown` unsets the variable.
  setenv("W32_REGISTRY", nested.c_str(), 1);
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  open_.push_back(k);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  flush();
  // Shows the file is created with the `REGEDIT4` header and an empty section for every ancestor,
  // parents first, each followed by a blank line.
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

// Changes made without a handle (on a predefined root) are saved when the
// process exits normally; a killed process saves nothing.
TEST_F(Registry, NormalExitSavesAKilledProcessDoesNot) {
  // The killed case runs first because the exit case changes `reg_`. In the other order, the
  // killed case's comparison with `original_` would fail. `std::exit` runs the process's exit
  // handlers; `SIGKILL` runs nothing.
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "exit");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DWORD v = 5;
      if (RegSetValueExA(HKEY_LOCAL_MACHINE, "AtExit", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v),
                         4) != ERROR_SUCCESS) {
        // Status 1 makes the parent's `WEXITSTATUS` check fail if the set itself failed.
        _exit(1);
      }
      if (killed) {
        raise(SIGKILL);
      }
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
      // A value on the root handle is saved in a section named by the bare root, as a `dword` of
      // eight hex digits.
      EXPECT_NE(read_file(reg_).find("[HKEY_LOCAL_MACHINE]\r\n\"AtExit\"=dword:00000005\r\n"),
                std::string::npos);
    }
  }
}

// The parsed file is kept while the file is the same file (device, inode,
// size, modification time) and read again as soon as any of them differs.
TEST_F(Registry, TheParsedFileIsReusedWhileItIsTheSameFile) {
  HKEY k = device();
  // Leaves room for a terminating zero in the 16-byte buffer. On failure it returns the error code
  // in parentheses, so the comparison shows it.
  auto memsize_seen = [&]() -> std::string {
    char buf[16] = "";
    DWORD size = sizeof buf - 1;
    LONG rc = RegQueryValueExA(k, "Probe", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
    return rc == ERROR_SUCCESS ? std::string(buf) : "(" + std::to_string(rc) + ")";
  };
  // The sample already has a `Device0` section, so this adds a second section for the same key.
  // The reads show that `Probe` is found in it.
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
  // Keeps the access and modification times from after the `aaaa` write, so later steps can put
  // them back.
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
  // Written in the same directory so `rename` stays on one filesystem and replaces `reg_` in one
  // step. Length and times match, so only the inode differs.
  write_file(next, with_probe("ddddd"));
  ASSERT_EQ(utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  ASSERT_EQ(rename(next.c_str(), reg_.c_str()), 0);
  EXPECT_EQ(memsize_seen(), "ddddd");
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
  // `É` (U+00C9) and `€` (U+20AC) become Windows-1252 bytes `C9` and `80`. The seven characters
  // plus the terminating zero give the 8 bytes checked below.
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
  // The change makes the file be written back. It keeps the version 5.00 header and the existing
  // lines, and it appends `MemSize` at the end of the `Device0` section.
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
  // The file cannot be read as Windows-1252 text, so the set fails with `ERROR_BADDB`, prints the
  // message, and leaves the bytes unchanged.
  write_file(reg_, foreign);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_BADDB);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "registry file " + reg_ + ": character U+4E2D has no Windows-1252 form\n");
  EXPECT_EQ(read_file(reg_), foreign);
}

TEST_F(Registry, ForeignExportKeepsEveryKeyAndValueThroughAChange) {
  // An export with LF line ends, spaces around `=`, a hex value continued over a backslash line
  // break, and no blank line between sections.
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
    // Old values are looked up by name, so the test does not depend on their position within a
    // key.
    for (const W32RegValue &old : before.keys[i].values) {
      W32RegValue *now = w32_regfile_find_value(after.keys[i], old.name);
      ASSERT_NE(now, nullptr) << old.name;
      EXPECT_EQ(now->name, old.name);
      EXPECT_EQ(now->type, old.type);
      EXPECT_EQ(now->data, old.data);
    }
  }
  // `Device0` is the first section in the export, so it is the key that gains `MemSize`.
  EXPECT_EQ(after.keys[0].values.size(), before.keys[0].values.size() + 1);
}

// A file of some megabytes goes through the path that prepares the heap
// for a large model; only what the run sets may change.
TEST_F(Registry, AFileOfManyKeysChangesOnlyWhatItSets) {
  std::string text = "REGEDIT4\r\n\r\n";
  char line[96];
  // Each section is 54 bytes of header line, 12 of value and 2 of blank line, 68 in all. That fits
  // in `line[96]`. Groups run from 000 to 399, 100 keys each.
  for (int i = 0; i < 40000; ++i) {
    std::snprintf(line, sizeof line,
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bulk\\Group%03d\\Key%05d]\r\n@=\"v%05d\"\r\n\r\n",
                  i / 100, i, i);
    text += line;
  }
  const std::string device_head = std::string("[HKEY_LOCAL_MACHINE\\") + kDevice + "]\r\n";
  text += device_head + "\"A\"=dword:00000001\r\n\r\n";
  // 68 × 40000 = 2,720,000 bytes, above 2u << 20 = 2,097,152 (2 MiB).
  ASSERT_GT(text.size(), 2u << 20);
  write_file(reg_, text);
  HKEY k = device();
  DWORD v = 2;
  ASSERT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
            ERROR_SUCCESS);
  flush();
  std::string expected = text;
  // The device section is the last one, so its closing blank line is the final 2 bytes. `MemSize`
  // goes after `A` and before that blank line.
  expected.insert(expected.size() - 2, "\"MemSize\"=dword:00000002\r\n");
  // Uses `EXPECT_TRUE` on `==` so a failure does not print both multi-megabyte strings, as
  // `EXPECT_EQ` would.
  EXPECT_TRUE(read_file(reg_) == expected);
}

} // namespace
