// The registry contract, one table run on every store beneath the calls:
// the REGEDIT4 file, a hive named by W32_REGISTRY and the SYSTEM hive of an
// offline Windows folder. Return codes and data in the manner of the Win32
// conformance tests; what reached the file is read back without the calls
// (the REGEDIT4 parser and the file's text, or python3-hivex).
#include "ascii.h"
#include "hive_test_util.h"
#include "open_keys.h"
#include "scratch.h"
#include "w32_layer.h"
#include "w32_regfile.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A store file's contents as an independent reader sees them: keys in the
// reader's order, paths below HKEY_LOCAL_MACHINE, names as spelled in the
// file, data as the file holds it.
struct StoredValue {
  std::string name;
  DWORD type;
  std::string data;
};
struct StoredKey {
  std::string path;
  std::vector<StoredValue> values;
};
using Contents = std::vector<StoredKey>;

// Exact spelling, as the file holds it.
const StoredKey *find_key(const Contents &c, const std::string &path) {
  for (const StoredKey &k : c) {
    if (k.path == path) {
      return &k;
    }
  }
  return nullptr;
}
// Without regard to case, as the calls find keys.
const StoredKey *find_key_blind(const Contents &c, const std::string &path) {
  for (const StoredKey &k : c) {
    if (ascii_same_blind(k.path, path)) {
      return &k;
    }
  }
  return nullptr;
}
const StoredValue *find_value(const StoredKey *k, const std::string &name) {
  if (k == nullptr) {
    return nullptr;
  }
  for (const StoredValue &v : k->values) {
    if (v.name == name) {
      return &v;
    }
  }
  return nullptr;
}
const StoredValue *find_value(const Contents &c, const std::string &key, const std::string &name) {
  return find_value(find_key(c, key), name);
}
// Pointers into contents that are gone at the end of the statement.
const StoredKey *find_key(Contents &&, const std::string &) = delete;
const StoredKey *find_key_blind(Contents &&, const std::string &) = delete;
const StoredValue *find_value(Contents &&, const std::string &, const std::string &) = delete;

// One store under test: makes its file from the sample's keys in a
// scratch folder, names it to the calls, and reads it back.
class Store {
public:
  virtual ~Store() = default;
  virtual void make(const std::string &dir) = 0;
  // The file the calls save to.
  const std::string &file() const { return file_; }
  // The store's word in messages: "registry file" or "hive".
  virtual std::string kind() const = 0;
  virtual Contents read(const std::string &path) const = 0;
  // The whole file as its independent reader prints it: the REGEDIT4
  // file's own text, a hive's python3-hivex dump.
  virtual std::string dump(const std::string &path) const = 0;
  // A Windows-1252 name as the reader gives it.
  virtual std::string stored_name(const std::string &name) const = 0;
  // data of type as the calls set it, in the form the file holds it.
  virtual std::string stored_form(DWORD type, const std::string &data) const = 0;
  // The file's readers take all of it (and a REGEDIT4 file is written in
  // its canonical form).
  virtual void expect_well_formed(const std::string &path) const = 0;
  // A file the store must refuse as damaged, and one without the driver's
  // key.
  virtual std::string damaged() const = 0;
  virtual std::string without_driver() const = 0;

protected:
  std::string file_;
};

class RegistryFile : public Store {
public:
  void make(const std::string &dir) override {
    file_ = dir + "/registry.reg";
    write_file(file_, read_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg"));
    setenv("W32_REGISTRY", file_.c_str(), 1);
  }
  std::string kind() const override { return "registry file"; }
  Contents read(const std::string &path) const override {
    std::string text = read_file(path);
    W32RegFile file;
    EXPECT_TRUE(w32_regfile_parse(text.data(), text.size(), &file)) << path;
    Contents out;
    const std::string hklm = "HKEY_LOCAL_MACHINE\\";
    for (const W32RegKey &k : file.keys) {
      StoredKey key;
      key.path = k.path.compare(0, hklm.size(), hklm) == 0 ? k.path.substr(hklm.size()) : k.path;
      for (const W32RegValue &v : k.values) {
        key.values.push_back(
            StoredValue{v.name, v.type, std::string(v.data.begin(), v.data.end())});
      }
      out.push_back(std::move(key));
    }
    return out;
  }
  std::string dump(const std::string &path) const override { return read_file(path); }
  std::string stored_name(const std::string &name) const override { return name; }
  std::string stored_form(DWORD, const std::string &data) const override { return data; }
  void expect_well_formed(const std::string &path) const override {
    std::string text = read_file(path);
    W32RegFile file;
    ASSERT_TRUE(w32_regfile_parse(text.data(), text.size(), &file));
    EXPECT_EQ(w32_regfile_serialize(file), text);
  }
  std::string damaged() const override {
    return read_file(file_) + "[-HKEY_LOCAL_MACHINE\\SYSTEM]\r\n";
  }
  std::string without_driver() const override {
    return "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n";
  }
};

// The test hive: the sample's keys in ControlSet002, Select\Current = 2.
class Hive : public Store {
public:
  std::string kind() const override { return "hive"; }
  Contents read(const std::string &path) const override {
    // "PATH" for a key, "PATH\tname\ttype\thex" for a value; the root's
    // path is empty. The control set Select\Current names is read as
    // CurrentControlSet, as the calls see it. Every hive read here is
    // checked whole first: this is where the table looks at each change.
    hive_is_sound(path);
    std::string text = py_dump(path);
    Contents out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) {
        end = text.size();
      }
      std::string line = text.substr(at, end - at);
      at = end + 1;
      std::vector<std::string> fields;
      size_t from = 0;
      for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
        fields.push_back(line.substr(from, tab - from));
      }
      fields.push_back(line.substr(from));
      std::string key = "SYSTEM" + fields[0];
      const std::string set = "SYSTEM\\ControlSet002";
      if (key.compare(0, set.size(), set) == 0 &&
          (key.size() == set.size() || key[set.size()] == '\\')) {
        key = "SYSTEM\\CurrentControlSet" + key.substr(set.size());
      }
      if (fields.size() == 1) {
        out.push_back(StoredKey{key, {}});
        continue;
      }
      EXPECT_EQ(fields.size(), 4u) << line;
      if (fields.size() != 4 || out.empty() || out.back().path != key) {
        continue;
      }
      std::string data;
      for (size_t i = 0; i + 1 < fields[3].size(); i += 2) {
        data += static_cast<char>(std::stoi(fields[3].substr(i, 2), nullptr, 16));
      }
      out.back().values.push_back(
          StoredValue{fields[1], static_cast<DWORD>(std::stoul(fields[2])), data});
    }
    return out;
  }
  std::string dump(const std::string &path) const override { return py_dump(path); }
  // Strings are UTF-16LE in a hive; the table's texts are Latin-1, where
  // Windows-1252 and Unicode agree.
  std::string stored_form(DWORD type, const std::string &data) const override {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
      return data;
    }
    std::string wide;
    for (char c : data) {
      unsigned char b = static_cast<unsigned char>(c);
      EXPECT_FALSE(b >= 0x80 && b < 0xA0) << "not Latin-1";
      wide += c;
      wide += '\0';
    }
    return wide;
  }
  // python3-hivex prints names in UTF-8; the table's are Latin-1.
  std::string stored_name(const std::string &name) const override {
    std::string out;
    for (char c : name) {
      unsigned char b = static_cast<unsigned char>(c);
      EXPECT_FALSE(b >= 0x80 && b < 0xA0) << "not Latin-1";
      if (b < 0x80) {
        out += c;
      } else {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return out;
  }
  // hivexregedit and reglookup take the whole hive (hivexregedit warns,
  // rightly, about data that does not fit its type).
  void expect_well_formed(const std::string &path) const override {
    std::string out;
    EXPECT_EQ(run("hivexregedit --export " + quote(path) + " '\\' 2>/dev/null", &out), 0);
    EXPECT_NE(out.find("\n[\\ControlSet002\\Services\\krand\\Device0]\n"), std::string::npos)
        << out;
    EXPECT_EQ(run("reglookup " + quote(path) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("\n/ControlSet002/Services/krand/Device0,"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  }
  // A hive Windows did not close cleanly (its logs would need replaying).
  std::string damaged() const override { return read_file(HIVE_FIXTURES "/SYSTEM-dirty"); }
  std::string without_driver() const override {
    return read_file(HIVE_FIXTURES "/SYSTEM-nodriver");
  }
};

class NamedHive : public Hive {
public:
  explicit NamedHive(const char *fixture = HIVE_FIXTURES "/SYSTEM") : fixture_(fixture) {}
  void make(const std::string &dir) override {
    file_ = dir + "/SYSTEM";
    std::filesystem::copy_file(fixture_, file_);
    setenv("W32_REGISTRY", file_.c_str(), 1);
  }

private:
  const char *fixture_;
};

class WindowsFolderHive : public Hive {
public:
  void make(const std::string &dir) override {
    std::string config = dir + "/WINDOWS/System32/config";
    std::filesystem::create_directories(config);
    file_ = config + "/SYSTEM";
    std::filesystem::copy_file(HIVE_FIXTURES "/SYSTEM", file_);
    unsetenv("W32_REGISTRY");
    setenv("W32_WINDOWS_DIR", (dir + "/WINDOWS").c_str(), 1);
  }
};

// The hives are of format 1.3 (lf lists, as NT 4.0 writes them) but for
// NamedHive15, of format 1.5 (lh lists, db records).
enum class Kind { kRegistryFile, kNamedHive, kNamedHive15, kWindowsFolderHive };

std::string kind_name(const testing::TestParamInfo<Kind> &info) {
  switch (info.param) {
  case Kind::kRegistryFile:
    return "RegistryFile";
  case Kind::kNamedHive:
    return "NamedHive";
  case Kind::kNamedHive15:
    return "NamedHive15";
  case Kind::kWindowsFolderHive:
    return "WindowsFolder";
  }
  return "?";
}

// ctest names an instance by what this prints.
void PrintTo(Kind kind, std::ostream *os) {
  *os << kind_name(testing::TestParamInfo<Kind>(kind, 0));
}

class Contract : public ScratchTest, public OpenKeys, public testing::WithParamInterface<Kind> {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    switch (GetParam()) {
    case Kind::kRegistryFile:
      store_.reset(new RegistryFile());
      break;
    case Kind::kNamedHive:
      store_.reset(new NamedHive());
      break;
    case Kind::kNamedHive15:
      store_.reset(new NamedHive(HIVE_FIXTURES "/SYSTEM-1.5"));
      break;
    case Kind::kWindowsFolderHive:
      store_.reset(new WindowsFolderHive());
      break;
    }
    store_->make(dir_);
    file_ = store_->file();
    folder_ = file_.substr(0, file_.rfind('/'));
    original_ = read_file(file_);
    ASSERT_FALSE(original_.empty());
    original_contents_ = store_->read(file_);
    ASSERT_NE(find_key(original_contents_, kDevice), nullptr);
  }
  void TearDown() override {
    close_all();
    unsetenv("W32_WINDOWS_DIR");
    ScratchTest::TearDown();
  }

  // The store file as it is now, read without the calls.
  Contents contents() { return store_->read(file_); }
  Contents saved() {
    flush();
    return contents();
  }

  // Names of the files in the store's folder, sorted, space-separated.
  std::string folder_listing() const { return sorted_listing(folder_); }
  std::string file_name() const { return file_.substr(folder_.size() + 1); }

  // What the calls told on stderr meanwhile: nothing, or lines that name
  // the store ("hive PATH: ...").
  void expect_told_as_the_store(const std::string &told) const {
    size_t at = 0;
    while (at < told.size()) {
      EXPECT_EQ(told.compare(at, store_->kind().size() + 1, store_->kind() + " "), 0) << told;
      size_t end = told.find('\n', at);
      ASSERT_NE(end, std::string::npos) << told;
      at = end + 1;
    }
  }

  std::unique_ptr<Store> store_;
  std::string file_, folder_;
  std::string original_;
  Contents original_contents_;
};

INSTANTIATE_TEST_SUITE_P(Stores, Contract,
                         testing::Values(Kind::kRegistryFile, Kind::kNamedHive, Kind::kNamedHive15,
                                         Kind::kWindowsFolderHive));

DWORD dword_of(const BYTE *b) {
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
         static_cast<DWORD>(b[3]) << 24;
}

const BYTE *bytes(const DWORD &v) {
  return reinterpret_cast<const BYTE *>(&v);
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

TEST_P(Contract, OpenKey) {
  struct Case {
    const char *sub;
    REGSAM access;
    LONG expect;
  } cases[] = {
      {kDevice, KEY_QUERY_VALUE | KEY_SET_VALUE, ERROR_SUCCESS},
      {"system\\currentcontrolset\\SERVICES\\Krand\\device0", KEY_QUERY_VALUE, ERROR_SUCCESS},
      {"SYSTEM", KEY_READ, ERROR_SUCCESS}, // only implied by its subkeys in a file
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
  EXPECT_TRUE(read_file(file_) == original_);
}

TEST_P(Contract, OpenWithoutWriteBits) {
  HKEY k = nullptr;
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k),
            ERROR_ACCESS_DENIED);
  expect_told_as_the_store(testing::internal::GetCapturedStderr());
  EXPECT_EQ(k, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  k = nullptr;
  // One write bit anywhere is enough.
  ASSERT_EQ(chmod(file_.c_str(), 0404 | 0020), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_P(Contract, AFileThatWentAwayIsNotFound) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  k = nullptr;
  ASSERT_EQ(unlink(file_.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k),
            ERROR_FILE_NOT_FOUND);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(k, nullptr);
  expect_told_as_the_store(told);
  if (!told.empty()) {
    EXPECT_NE(told.find(file_ + ": "), std::string::npos) << told;
  }
}

TEST_P(Contract, QueryValue) {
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
  for (BYTE b : buf) {
    ASSERT_EQ(b, 0xAA);
  }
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
  // No default value in this key; a key with subkeys only has no values.
  EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY system = open("SYSTEM", KEY_QUERY_VALUE);
  EXPECT_EQ(RegQueryValueExA(system, "x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_P(Contract, AccessRightsOfAHandle) {
  HKEY ro = open(kDevice, KEY_QUERY_VALUE);
  HKEY wo = open(kDevice, KEY_SET_VALUE);
  DWORD v = 1, size = 4;
  BYTE buf[4];
  EXPECT_EQ(RegSetValueExA(ro, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(ro, "VgaCompatible"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(wo, "VgaCompatible", nullptr, nullptr, buf, &size),
            ERROR_ACCESS_DENIED);
  DWORD disposition = 0;
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(ro, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
            ERROR_ACCESS_DENIED);
  for (HKEY k : open_) {
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  }
  open_.clear();
  EXPECT_TRUE(read_file(file_) == original_);
}

TEST_P(Contract, BadHandles) {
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

TEST_P(Contract, SetKeepsTypeAndBytesExactly) {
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
  Contents file = saved();
  const StoredKey *section = find_key(file, kDevice);
  ASSERT_NE(section, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buf[128];
    DWORD type = 12345, size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(again, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), c.data);
    const StoredValue *v = find_value(section, c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, store_->stored_form(c.type, c.data));
  }
  store_->expect_well_formed(file_);
}

TEST_P(Contract, NamesIgnoreCaseKeepFirstSpelling) {
  HKEY k = device();
  DWORD v = 2;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  v = 3;
  ASSERT_EQ(RegSetValueExA(k, "MemSize", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  Contents file = saved();
  const StoredValue *stored = find_value(file, kDevice, "Memsize");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->data, std::string("\3\0\0\0", 4));
  EXPECT_EQ(find_value(file, kDevice, "MemSize"), nullptr);
  EXPECT_EQ(find_key(file, kDevice)->values.size(),
            find_key(original_contents_, kDevice)->values.size() + 1);
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "MEMSIZE", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 3u);
  // A key opened in another case writes into the same key.
  HKEY lower = open("system\\currentcontrolset\\services\\krand\\device0", KEY_SET_VALUE);
  ASSERT_EQ(RegSetValueExA(lower, "FONTSIZE", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  file = saved();
  EXPECT_EQ(file.size(), original_contents_.size());
  EXPECT_NE(find_value(file, kDevice, "FONTSIZE"), nullptr);
  EXPECT_EQ(store_->dump(file_).find("device0"), std::string::npos);
  store_->expect_well_formed(file_);
}

TEST_P(Contract, ARunChangesOnlyWhatItSets) {
  HKEY k = device();
  DWORD v = 7;
  ASSERT_EQ(RegSetValueExA(k, "Temp", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  Contents with = saved();
  Contents expected = original_contents_;
  for (StoredKey &key : expected) {
    if (key.path == kDevice) {
      key.values.push_back(StoredValue{"Temp", REG_DWORD, std::string("\7\0\0\0", 4)});
    }
  }
  ASSERT_EQ(with.size(), expected.size());
  for (size_t i = 0; i < with.size(); ++i) {
    SCOPED_TRACE(with[i].path);
    EXPECT_EQ(with[i].path, expected[i].path);
    ASSERT_EQ(with[i].values.size(), expected[i].values.size());
    for (size_t j = 0; j < with[i].values.size(); ++j) {
      EXPECT_EQ(with[i].values[j].name, expected[i].values[j].name);
      EXPECT_EQ(with[i].values[j].type, expected[i].values[j].type);
      EXPECT_EQ(with[i].values[j].data, expected[i].values[j].data);
    }
  }
  store_->expect_well_formed(file_);
  ASSERT_EQ(RegDeleteValueA(k, "temp"), ERROR_SUCCESS);
  flush();
  std::string before = read_file(file_);
  ScratchDir elsewhere("w32orig");
  write_file(elsewhere.File("original"), original_);
  EXPECT_EQ(store_->dump(file_), store_->dump(elsewhere.File("original")));
  // Rewriting a value with its own data leaves every byte in place.
  BYTE buf[4];
  DWORD size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "DefaultSettings.VRefresh", nullptr, nullptr, buf, &size),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "DefaultSettings.VRefresh", 0, REG_DWORD, buf, 4), ERROR_SUCCESS);
  flush();
  EXPECT_TRUE(read_file(file_) == before);
  // No temporary file is left behind.
  EXPECT_EQ(folder_listing(), file_name());
}

TEST_P(Contract, DeleteValue) {
  HKEY k = device();
  EXPECT_EQ(RegDeleteValueA(k, "VGACOMPATIBLE"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "VgaCompatible"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "CrtTiming"), ERROR_FILE_NOT_FOUND);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "VgaCompatible", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // Only that value went.
  Contents file = saved();
  const StoredKey *section = find_key(file, kDevice);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->values.size(), 8u);
  EXPECT_EQ(find_value(section, "VgaCompatible"), nullptr);
}

TEST_P(Contract, AnUnreadableFileIsNeverTouched) {
  HKEY k = device(); // opened while the file was good
  std::string broken = store_->damaged();
  write_file(file_, broken);
  testing::internal::CaptureStderr();
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &other), ERROR_BADDB);
  EXPECT_EQ(other, nullptr);
  DWORD v = 1, size = 4;
  BYTE buf[4];
  EXPECT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_BADDB);
  EXPECT_EQ(RegDeleteValueA(k, "VgaCompatible"), ERROR_BADDB);
  EXPECT_EQ(RegQueryValueExA(k, "VgaCompatible", nullptr, nullptr, buf, &size), ERROR_BADDB);
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &other, &disposition),
            ERROR_BADDB);
  expect_told_as_the_store(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(read_file(file_) == broken);
  EXPECT_EQ(folder_listing(), file_name());
}

// A file made read-only after the open: no change is taken, and a change
// taken before is not saved over it.
TEST_P(Contract, ReadOnlyAfterOpenFileIsUntouched) {
  HKEY k = device();
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(k, "VgaCompatible"), ERROR_ACCESS_DENIED);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\New", 0, nullptr, 0, KEY_QUERY_VALUE,
                            nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(created, nullptr);
  if (created != nullptr) {
    open_.push_back(created);
  }
  for (HKEY h : open_) {
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
  }
  open_.clear();
  EXPECT_TRUE(read_file(file_) == original_);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_P(Contract, ReadOnlyBeforeSaveFileIsUntouched) {
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(read_file(file_) == original_);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_P(Contract, SavingKeepsThePermissionBits) {
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  flush();
  Contents file = contents();
  ASSERT_NE(find_value(file, kDevice, "Memsize"), nullptr);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_P(Contract, SavingKeepsTheOwner) {
  if (chown(file_.c_str(), 4321, 4322) != 0) {
    GTEST_SKIP() << "needs the right to give files away";
  }
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  flush();
  Contents file = contents();
  ASSERT_NE(find_value(file, kDevice, "Memsize"), nullptr);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_P(Contract, FailedSaveKeepsOldFileAndIsTold) {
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
          setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(2);
      }
      DWORD v = 1;
      std::string big(4096, 'x');
      if (RegSetValueExA(k, "MemSize", 0, REG_DWORD, bytes(v), 4) != ERROR_SUCCESS ||
          RegSetValueExA(k, "Big", 0, REG_BINARY, reinterpret_cast<const BYTE *>(big.data()),
                         static_cast<DWORD>(big.size())) != ERROR_SUCCESS) {
        _exit(3);
      }
      // The store's word for itself leads the message.
      std::string want = store_->kind() + " ";
      testing::internal::CaptureStderr();
      LONG rc = by_close ? RegCloseKey(k) : RegFlushKey(k);
      std::string told = testing::internal::GetCapturedStderr();
      if (told.find(want) == std::string::npos ||
          told.find(by_close
                        ? "changes not saved at RegCloseKey (error 1013)\n"
                        : "changes not saved at RegFlushKey (error 1013)\n") == std::string::npos) {
        _exit(4);
      }
      _exit(rc == ERROR_CANTWRITE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_file(file_) == original_);
    EXPECT_EQ(folder_listing(), file_name());
  }
}

TEST_P(Contract, SavingThroughALinkWritesItsTarget) {
  // The store's name is now a link to the file elsewhere (below the
  // Windows folder, inside it: a link out of it is refused, see
  // tests/hive/hostile_image_test.cpp).
  std::string target =
      GetParam() == Kind::kWindowsFolderHive ? folder_ + "/SYSTEM.target" : dir_ + "/target";
  ASSERT_EQ(rename(file_.c_str(), target.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), file_.c_str()), 0);
  HKEY k = device();
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  flush();
  struct stat st;
  ASSERT_EQ(lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  Contents file = store_->read(target);
  const StoredValue *saved_value = find_value(file, kDevice, "Memsize");
  ASSERT_NE(saved_value, nullptr);
  EXPECT_EQ(saved_value->data, std::string("\1\0\0\0", 4));
}

TEST_P(Contract, KeyRemovedUnderAnOpenHandle) {
  HKEY k = device();
  std::string without = store_->without_driver();
  write_file(file_, without);
  DWORD v = 1, size = 4;
  EXPECT_EQ(RegSetValueExA(k, "Memsize", 0, REG_DWORD, bytes(v), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(k, "Memsize", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  char name[32];
  DWORD name_len = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &name_len, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_TRUE(read_file(file_) == without);
}

// Values no store can hold, whatever it is: refused before anything.
TEST_P(Contract, ValuesTheCallsRefuse) {
  HKEY k = device();
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(k, "two\nlines", 0, REG_DWORD, bytes(v), 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  open_.clear();
  EXPECT_TRUE(read_file(file_) == original_);
}

// Data past what fits in a hive's cell of its own, and just below.
TEST_P(Contract, LargeDataReadsBackWhole) {
  HKEY k = device();
  const size_t sizes[] = {16344, 16345, 100000};
  std::vector<std::string> data;
  for (size_t size : sizes) {
    std::string d(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      d[i] = static_cast<char>(i * 7 + size);
    }
    data.push_back(d);
    std::string name = "Big" + std::to_string(size);
    ASSERT_EQ(RegSetValueExA(k, name.c_str(), 0, REG_BINARY,
                             reinterpret_cast<const BYTE *>(d.data()), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }
  Contents file = saved();
  for (size_t i = 0; i < data.size(); ++i) {
    std::string name = "Big" + std::to_string(sizes[i]);
    SCOPED_TRACE(name);
    std::vector<BYTE> buf(sizes[i] + 1, 0xAA);
    DWORD type = 0, size = static_cast<DWORD>(buf.size());
    ASSERT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizes[i]);
    EXPECT_TRUE(std::string(buf.begin(), buf.begin() + size) == data[i]);
    const StoredValue *stored = find_value(file, kDevice, name);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_TRUE(stored->data == data[i]);
  }
  store_->expect_well_formed(file_);
}

// A value deleted and set again as it was (as the installers do with
// CrtTiming) is no change: nothing is written.
TEST_P(Contract, ValueDeletedAndSetBackIsNoChange) {
  FileId before = file_id(file_);
  HKEY k = device();
  BYTE buf[64];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "InstalledDisplayDrivers", nullptr, &type, buf, &size),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(k, "InstalledDisplayDrivers"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "InstalledDisplayDrivers", 0, type, buf, size), ERROR_SUCCESS);
  flush();
  EXPECT_TRUE(same_id(file_id(file_), before));
  EXPECT_TRUE(read_file(file_) == original_);
}

TEST_P(Contract, CreateKey) {
  DWORD disposition = 0;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\krand", 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  open_.push_back(k);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  flush();
  EXPECT_TRUE(read_file(file_) == original_);

  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(k, "Device1\\Mode", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  open_.push_back(sub);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  DWORD v = 9;
  ASSERT_EQ(RegSetValueExA(sub, "X", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  // Opened again, it exists; both new keys reached the file, spelled as
  // created.
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\krand\\"
                            "DEVICE1",
                            0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  open_.push_back(again);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  Contents file = saved();
  const std::string krand = "SYSTEM\\CurrentControlSet\\Services\\krand";
  // The file may spell the parents as the call did.
  EXPECT_NE(find_key_blind(file, krand + "\\Device1"), nullptr);
  const StoredValue *x = find_value(find_key_blind(file, krand + "\\Device1\\Mode"), "X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->data, std::string("\x09\0\0\0", 4));
  EXPECT_EQ(file.size(), original_contents_.size() + 2);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  store_->expect_well_formed(file_);
}

TEST_P(Contract, EnumValues) {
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

// Changes show in the enumeration at once: a value deleted leaves no gap,
// one added comes last, one set again keeps its place.
TEST_P(Contract, EnumValuesAfterChanges) {
  HKEY k =
      open("SYSTEM\\CurrentControlSet\\Services\\krand\\Enum", KEY_QUERY_VALUE | KEY_SET_VALUE);
  DWORD v = 1;
  ASSERT_EQ(RegDeleteValueA(k, "count"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "Zed", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "0", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  const char *names[] = {"0", "NextInstance", "Zed"};
  for (DWORD i = 0; i < 3; ++i) {
    char name[32];
    DWORD name_len = sizeof name, type = 0;
    ASSERT_EQ(RegEnumValueA(k, i, name, &name_len, nullptr, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, names[i]);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  }
  char name[32];
  DWORD name_len = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 3, name, &name_len, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  Contents file = saved();
  const StoredKey *stored = find_key(file, "SYSTEM\\CurrentControlSet\\Services\\krand\\Enum");
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->values.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored->values[i].name, names[i]);
  }
}

// Subkeys one by one, each once, in the store's order (a hive keeps them
// sorted; the sample's file holds them so too); a key known only through
// the keys below it counts, as does one made and not yet saved.
TEST_P(Contract, EnumKeys) {
  auto names = [](HKEY k) {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD len = sizeof name;
      LONG rc = RegEnumKeyExA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        return out;
      }
      EXPECT_EQ(len, std::strlen(name));
      out.push_back(name);
    }
  };
  using Names = std::vector<std::string>;
  HKEY services = open("SYSTEM\\CurrentControlSet\\Services", KEY_READ | KEY_CREATE_SUB_KEY);
  EXPECT_EQ(names(services), (Names{"krand", "vga"}));
  EXPECT_EQ(names(open("SYSTEM\\CurrentControlSet\\Services\\krand", KEY_READ)),
            (Names{"Device0", "Enum"}));
  EXPECT_EQ(names(open(kDevice, KEY_READ)), Names{});
  Names top = names(HKEY_LOCAL_MACHINE);
  EXPECT_NE(std::find(top.begin(), top.end(), "SYSTEM"), top.end());

  // Class and time: none kept, given back empty.
  char name[16], cls[8] = "x";
  DWORD len = sizeof name, cls_len = sizeof cls;
  FILETIME time{1, 1};
  ASSERT_EQ(RegEnumKeyExA(services, 1, name, &len, nullptr, cls, &cls_len, &time), ERROR_SUCCESS);
  EXPECT_STREQ(name, "vga");
  EXPECT_EQ(len, 3u);
  EXPECT_STREQ(cls, "");
  EXPECT_EQ(cls_len, 0u);
  EXPECT_EQ(time.dwLowDateTime | time.dwHighDateTime, 0u);
  // Too small a buffer: nothing copied.
  std::memset(name, 'z', sizeof name);
  len = 5; // "krand" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyExA(services, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(name[0], 'z');
  EXPECT_EQ(RegEnumKeyExA(services, 0, nullptr, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyExA(services, 0, name, &len, nullptr, cls, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  // The right to enumerate is the handle's.
  HKEY values_only = open("SYSTEM\\CurrentControlSet\\Services", KEY_QUERY_VALUE);
  len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(values_only, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);

  // Made below it and not saved: each new name once, after the others;
  // saved, the names are the same.
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExA(services, "Aardvark\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &made, nullptr),
            ERROR_SUCCESS);
  open_.push_back(made);
  ASSERT_EQ(
      RegCreateKeyExA(services, "aardvark", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
      ERROR_SUCCESS);
  open_.push_back(made);
  EXPECT_EQ(names(services), (Names{"krand", "vga", "Aardvark"}));
  EXPECT_EQ(names(made), Names{"Sub"});
  flush();
  Names after = names(services);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (Names{"Aardvark", "krand", "vga"}));
}

// The default value (no name, or an empty one) and names past ASCII: case
// is folded as Windows folds it (each character upcased through the
// Unicode table, so Ö is ö, but ß stays ß), the spelling kept.
TEST_P(Contract, DefaultValueAndNamesPastAscii) {
  HKEY k = device();
  const char high[] = "Gr\xf6\xdf"
                      "e";
  DWORD v = 6;
  ASSERT_EQ(RegSetValueExA(k, high, 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>("dflt"), 5),
            ERROR_SUCCESS);
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k,
                             "gR\xf6\xdf"
                             "E",
                             nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 6u);
  got = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k,
                             "GR\xd6\xdf"
                             "E",
                             nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(RegQueryValueExA(k, "GRSSE", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // A key in another case past ASCII is the same key.
  HKEY sub = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kDevice) + "\\\xc4rger").c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kDevice) + "\\\xe4RGER").c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  char text[8] = "";
  DWORD type = 0;
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(k, "", nullptr, &type, reinterpret_cast<BYTE *>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(text, "dflt");
  // Enumerated under an empty name.
  char name[32];
  DWORD name_len = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 10, name, &name_len, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(name_len, 0u);
  Contents file = saved();
  const StoredValue *stored = find_value(file, kDevice, store_->stored_name(high));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->data, std::string("\6\0\0\0", 4));
  stored = find_value(file, kDevice, "");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->data, store_->stored_form(REG_SZ, std::string("dflt\0", 5)));
  EXPECT_EQ(RegDeleteValueA(k, nullptr), ERROR_SUCCESS);
  file = saved();
  EXPECT_EQ(find_value(file, kDevice, ""), nullptr);
}

TEST_P(Contract, ProcessesSettingAtOnceLoseNothing) {
  const int kProcs = 6, kValues = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = nullptr;
      int failures = 0;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) {
        _exit(100);
      }
      for (int i = 0; i < kValues; ++i) {
        std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
        DWORD v = static_cast<DWORD>(p * 1000 + i);
        if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, bytes(v), 4) != ERROR_SUCCESS) {
          ++failures;
        }
      }
      if (RegCloseKey(k) != ERROR_SUCCESS) {
        ++failures;
      }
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
  Contents file = contents();
  for (int p = 0; p < kProcs; ++p) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
      DWORD got = 0, size = 4, want = static_cast<DWORD>(p * 1000 + i);
      ASSERT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&got),
                                 &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(got, want);
      const StoredValue *stored = find_value(file, kDevice, name);
      ASSERT_NE(stored, nullptr) << name;
      EXPECT_EQ(stored->data, std::string(reinterpret_cast<const char *>(&want), 4));
    }
  }
  // Everything that was there before is still there.
  const StoredKey *section = find_key(file, kDevice);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->values.size(), 9u + kProcs * kValues);
  EXPECT_EQ(folder_listing(), file_name());
  store_->expect_well_formed(file_);
}

TEST_P(Contract, SavedTogetherAtTheLastClose) {
  HKEY a = nullptr, b = nullptr, reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_SET_VALUE, &b), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
  FileId before = file_id(file_);
  DWORD v = 7;
  ASSERT_EQ(RegSetValueExA(a, "First", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(a, "VgaCompatible"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(b, "Second", 0, REG_DWORD, bytes(v), 4), ERROR_SUCCESS);
  // This process sees its changes at once; the file has none of them.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(reader, "first", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(reader, "VgaCompatible", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  EXPECT_TRUE(read_file(file_) == original_);
  EXPECT_TRUE(same_id(file_id(file_), before));
  Contents unsaved = contents();
  EXPECT_EQ(find_value(unsaved, kDevice, "First"), nullptr);
  // The last one saves what went through all of them.
  EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
  Contents file = contents();
  const StoredValue *first = find_value(file, kDevice, "First");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->data, std::string("\7\0\0\0", 4));
  EXPECT_EQ(find_value(file, kDevice, "VgaCompatible"), nullptr);
  EXPECT_NE(find_value(file, "SYSTEM", "Second"), nullptr);
  EXPECT_EQ(folder_listing(), file_name());
}

TEST_P(Contract, ARunChangingNothingWritesNothing) {
  FileId before = file_id(file_);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k),
            ERROR_SUCCESS);
  BYTE buf[64];
  DWORD size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Device Description", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "DefaultSettings.XResolution", nullptr, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegDeleteValueA(k, "NoSuchValue"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_TRUE(same_id(file_id(file_), before));
  EXPECT_TRUE(read_file(file_) == original_);
}

// Another process saves between this one's change and its save: nothing
// of either is lost, and this process saw the other's change meanwhile.
TEST_P(Contract, ASaveMergesWhatOthersSaved) {
  HKEY k = device();
  DWORD mine = 1;
  ASSERT_EQ(RegSetValueExA(k, "Mine", 0, REG_DWORD, bytes(mine), 4), ERROR_SUCCESS);
  // The other writer. A forked child shares this process's stores; through
  // a link to the same file it gets a store of its own, with nothing
  // pending, as a separate program would.
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("W32_REGISTRY", link.c_str(), 1);
    HKEY other = nullptr;
    DWORD theirs = 2;
    bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Other", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &other, nullptr) == ERROR_SUCCESS &&
              RegSetValueExA(other, "Theirs", 0, REG_DWORD, bytes(theirs), 4) == ERROR_SUCCESS &&
              RegCloseKey(other) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  Contents between = contents();
  EXPECT_EQ(find_value(between, kDevice, "Mine"), nullptr);
  EXPECT_NE(find_value(between, "SYSTEM\\Other", "Theirs"), nullptr);
  HKEY other = open("SYSTEM\\Other", KEY_QUERY_VALUE);
  DWORD got = 0, size = 4;
  EXPECT_EQ(
      RegQueryValueExA(other, "Theirs", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(got, 2u);
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Mine", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  Contents file = saved();
  const StoredKey *device_key = find_key(file, kDevice);
  ASSERT_NE(device_key, nullptr);
  EXPECT_NE(find_value(device_key, "Mine"), nullptr);
  EXPECT_NE(find_value(file, "SYSTEM\\Other", "Theirs"), nullptr);
  EXPECT_EQ(device_key->values.size(), 10u);
}

// Changes through a handle left open are saved when the process exits
// normally; a killed process saves nothing.
TEST_P(Contract, ExitSavesAKilledProcessDoesNot) {
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "exit");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = nullptr;
      DWORD v = 5;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS ||
          RegSetValueExA(k, "AtExit", 0, REG_DWORD, bytes(v), 4) != ERROR_SUCCESS) {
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
      EXPECT_TRUE(read_file(file_) == original_);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      Contents file = contents();
      const StoredValue *v = find_value(file, kDevice, "AtExit");
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->data, std::string("\5\0\0\0", 4));
    }
  }
}

TEST_P(Contract, FolderWithoutWriteBitsDeniesOpen) {
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  HKEY k = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k),
            ERROR_ACCESS_DENIED);
  expect_told_as_the_store(testing::internal::GetCapturedStderr());
  EXPECT_EQ(k, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDevice, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
}

} // namespace
