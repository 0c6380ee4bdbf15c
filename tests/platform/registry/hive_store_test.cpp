// The hive store against the test hives (built by make_fixtures.py), and
// every hive it writes read back by hivexregedit and python3-hivex.
#include "cp1252.h"
#include "hive_store.h"
#include "hive_test_util.h"
#include "regf_layout.h"
#include "scratch.h"
#include "store_errors.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// The store errors kept since the last call, as the registry calls print them.
std::string store_errors() {
  std::string all;
  for (const W32StoreError &e : w32_store_take_errors()) {
    all += w32_store_error_line(e);
  }
  return all;
}

const std::string kDevice0 = "CurrentControlSet\\Services\\krand\\Device0";
const std::string kCs002 = "ControlSet002\\Services\\krand\\Device0";

// The hive as hivexregedit exports it.
std::string regedit_export(const std::string &hive, const std::string &key) {
  std::string out;
  int rc = run("hivexregedit --export " + quote(hive) + " " + quote(key) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

std::string hex(const std::string &bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string utf16(const std::string &s) {
  return w32_cp1252_to_utf16le(s.data(), s.size());
}

std::string str(const std::vector<BYTE> &v) {
  return std::string(v.begin(), v.end());
}

// The hive FROM with its bytes changed, written to TO; TO.
std::string hive_variant(const std::string &from, const std::string &to,
                         const std::function<void(std::string &)> &change) {
  std::string h = read_file(from);
  change(h);
  write_file(to, h);
  return to;
}
void put32(std::string &h, size_t at, uint32_t v) {
  regf::put_le32(reinterpret_cast<unsigned char *>(&h[at]), v);
}
// The size of the bins the base block declares, its checksum made right.
void declare_bins(std::string &h, uint32_t size) {
  put32(h, 0x28, size);
  put32(h, 0x1fc, regf::base_block_checksum(reinterpret_cast<unsigned char *>(&h[0])));
}

class HiveStore : public ScratchTest {
protected:
  void TearDown() override {
    for (W32Hive *h : open_) {
      w32_hive_close(h);
    }
    chmod(dir_.c_str(), 0700);
    ScratchTest::TearDown();
  }

  // A scratch copy of a test hive.
  std::string copy(const char *fixture, const char *as = "SYSTEM") {
    std::string to = dir_ + "/" + as;
    std::filesystem::copy_file(std::string(HIVE_FIXTURES "/") + fixture, to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
  }

  W32Hive *open(const std::string &path, int flags) {
    W32Hive *h = nullptr;
    LONG rc = w32_hive_open(path, flags, &h);
    EXPECT_EQ(rc, ERROR_SUCCESS) << path;
    if (h != nullptr) {
      open_.push_back(h);
    }
    return h;
  }

  void close(W32Hive *h) {
    open_.erase(std::find(open_.begin(), open_.end(), h));
    w32_hive_close(h);
  }

  // The commit, and the hive it saved checked whole.
  LONG commit(W32Hive *h) {
    LONG rc = w32_hive_commit(h);
    if (rc == ERROR_SUCCESS) {
      hive_is_sound(w32_hive_path(h));
    }
    return rc;
  }

  std::vector<W32Hive *> open_;
};

LONG query(W32Hive *h, const std::string &key, const std::string &name, DWORD *type,
           std::string *data) {
  std::vector<BYTE> v;
  LONG rc = w32_hive_query_value(h, key, name, type, &v);
  *data = str(v);
  return rc;
}

DWORD dword_of(const std::string &d) {
  DWORD v = 0;
  if (d.size() == 4) {
    std::memcpy(&v, d.data(), 4);
  }
  return v;
}

TEST_F(HiveStore, ReadsTheDriverKeyOfTheSelectedControlSet) {
  W32Hive *h = open(copy("SYSTEM"), W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  struct Exists {
    std::string key;
    LONG want;
  } keys[] = {
      {"", ERROR_SUCCESS},
      {kDevice0, ERROR_SUCCESS},
      {"currentcontrolset\\SERVICES\\Krand\\DEVICE0", ERROR_SUCCESS},
      {"CurrentControlSet", ERROR_SUCCESS},
      {"ControlSet001\\Services\\krand\\Device0", ERROR_SUCCESS},
      {"CurrentControlSet\\Control\\Video", ERROR_SUCCESS},
      {"CurrentControlSet\\Services\\krand\\Device9", ERROR_FILE_NOT_FOUND},
      {"Services\\krand", ERROR_FILE_NOT_FOUND},
      {"CurrentControlSet\\\\Services", ERROR_FILE_NOT_FOUND},
      {"CurrentControlSet\\Services\\", ERROR_FILE_NOT_FOUND},
      {std::string(300, 'k'), ERROR_FILE_NOT_FOUND},
  };
  for (const Exists &k : keys) {
    EXPECT_EQ(w32_hive_key_exists(h, k.key), k.want) << k.key;
  }

  // ControlSet002 holds 800x600, ControlSet001 640x480.
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(query(h, kDevice0, "DefaultSettings.XResolution", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(dword_of(data), 800u);
  ASSERT_EQ(query(h, kDevice0, "defaultsettings.yresolution", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(dword_of(data), 600u);
  ASSERT_EQ(query(h, "ControlSet001\\Services\\krand\\Device0", "DefaultSettings.XResolution",
                  &type, &data),
            ERROR_SUCCESS);
  EXPECT_EQ(dword_of(data), 640u);
  // Strings come back in the 8-bit form with their NULs; binary as is.
  ASSERT_EQ(query(h, kDevice0, "Device Description", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(data, std::string("Krand graphics accelerator (Zulvo)", 35));
  ASSERT_EQ(query(h, kDevice0, "InstalledDisplayDrivers", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(data, std::string("krand\0\0", 7));
  ASSERT_EQ(query(h, kDevice0, "HardwareInformation.ChipType", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, std::string("K\0r\0a\0n\0d\0\0\0", 12));
  EXPECT_EQ(query(h, kDevice0, "MemSize", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(h, kDevice0 + "X", "MemSize", &type, &data), ERROR_FILE_NOT_FOUND);

  // Enumeration in the key's order, as python3-hivex lists it.
  std::string listed, want;
  for (DWORD i = 0;; ++i) {
    std::string name;
    std::vector<BYTE> v;
    LONG rc = w32_hive_enum_value(h, kDevice0, i, &name, &type, &v);
    if (rc == ERROR_NO_MORE_ITEMS) {
      break;
    }
    ASSERT_EQ(rc, ERROR_SUCCESS);
    listed += name + "\n";
  }
  std::string dump = py_dump(dir_ + "/SYSTEM", kCs002);
  for (size_t pos = 0; (pos = dump.find('\t', pos)) != std::string::npos;) {
    size_t end = dump.find('\t', pos + 1);
    want += dump.substr(pos + 1, end - pos - 1) + "\n";
    pos = dump.find('\n', end);
  }
  EXPECT_EQ(listed, want);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 9);
  EXPECT_FALSE(w32_hive_changed(h));
}

// A value whose data cannot be read is left as it is, but setting it
// replaces it: it reads back and is saved.
TEST_F(HiveStore, AValueWhoseDataCannotBeReadCanBeSetAgain) {
  std::string path = copy("SYSTEM");
  std::string bytes = read_file(path);
  const std::string name = "DefaultSettings.XResolution";
  size_t damaged = 0;
  for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    size_t vk = at - 0x14; // the name follows the vk record's fields
    if (bytes.compare(vk, 2, "vk") == 0) {
      const char inline8[] = {8, 0, 0, '\x80'}; // inline, but 8 bytes long
      bytes.replace(vk + 4, 4, inline8, 4);
      ++damaged;
    }
  }
  ASSERT_GE(damaged, 2u); // one in each control set, and copies hivex left behind
  write_file(path, bytes);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(query(h, kDevice0, name, &type, &data), ERROR_BADDB);
  DWORD x = 1024;
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, name, REG_DWORD, reinterpret_cast<BYTE *>(&x), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(query(h, kDevice0, name, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(dword_of(data), 1024u);
  // Not checked whole: the damaged copy in the other control set stays.
  ASSERT_EQ(w32_hive_commit(h), ERROR_SUCCESS);
  close(h);
  h = open(path, W32_HIVE_READ | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(query(h, kDevice0, name, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(dword_of(data), 1024u);
  EXPECT_NE(py_dump(path, kCs002).find(name), std::string::npos);
}

TEST_F(HiveStore, CurrentControlSetFollowsSelectCurrentOrDoesNotExist) {
  // Without the flag (a SOFTWARE hive) the name is an ordinary key.
  W32Hive *plain = open(copy("SYSTEM"), W32_HIVE_READ);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(w32_hive_key_exists(plain, kDevice0), ERROR_FILE_NOT_FOUND);

  struct Case {
    const char *what;
    const char *fixture;
    const char *type; // Select\Current set through hivex first, when given
    const char *data;
    LONG want;
    const char *message;
  } cases[] = {
      {"no Select", "SYSTEM-noselect", nullptr, nullptr, ERROR_FILE_NOT_FOUND,
       "CurrentControlSet does not exist: it has no key Select"},
      {"Current 1", "SYSTEM", "4", "01000000", ERROR_SUCCESS, ""},
      {"Current 7", "SYSTEM", "4", "07000000", ERROR_FILE_NOT_FOUND,
       "Select\\Current names ControlSet007, which the hive does not have"},
      {"Current a string", "SYSTEM", "1", "320000", ERROR_FILE_NOT_FOUND,
       "its Select\\Current is not a REG_DWORD"},
      {"Current 1000", "SYSTEM", "4", "e8030000", ERROR_FILE_NOT_FOUND,
       "has more than three digits"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = copy(c.fixture, "case");
    if (c.type != nullptr) {
      std::string out;
      ASSERT_EQ(run(std::string("/usr/bin/python3 " HIVE_TOOLS "/hive_dump.py ") + quote(path) +
                        " --set Select Current " + c.type + " " + c.data + " 2>&1",
                    &out),
                0)
          << out;
    }
    std::string before = read_file(path);
    W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
    ASSERT_NE(h, nullptr);
    store_errors(); // forget older ones
    LONG exists = w32_hive_key_exists(h, kDevice0);
    bool created = true;
    LONG create = w32_hive_create_key(h, "CurrentControlSet\\Services\\new", &created);
    std::string err = store_errors();
    EXPECT_EQ(exists, c.want);
    EXPECT_EQ(create, c.want);
    if (c.want == ERROR_SUCCESS) {
      // ControlSet001's driver key, and the new key made there.
      DWORD type;
      std::string data;
      ASSERT_EQ(query(h, kDevice0, "MonitorType", &type, &data), ERROR_SUCCESS);
      EXPECT_EQ(data, std::string("Old", 4));
      EXPECT_TRUE(created);
      EXPECT_EQ(w32_hive_key_exists(h, "ControlSet001\\Services\\new"), ERROR_SUCCESS);
      EXPECT_EQ(err, "");
    } else {
      // Nothing made, one line saying why (once per hive).
      EXPECT_FALSE(created);
      EXPECT_FALSE(w32_hive_changed(h));
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(commit(h), ERROR_SUCCESS);
      EXPECT_EQ(read_file(path), before);
    }
    close(h);
  }
}

TEST_F(HiveStore, ChangesCommittedAreWhatIndependentReadersSee) {
  std::string path = copy("SYSTEM");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  const BYTE two[4] = {2, 0, 0, 0};
  std::string crt;
  for (int i = 0; i < 56; ++i) {
    crt += static_cast<char>(i * 3);
  }
  const std::string monitor("G\xe9n\xe9ric \x80\x81", 11);
  const std::string multi("a\0\xc9\0\0", 5);
  struct Set {
    std::string name;
    DWORD type;
    std::string data;
  } sets[] = {
      {"MemSize", REG_DWORD, std::string(reinterpret_cast<const char *>(two), 4)},
      {"MonitorType", REG_SZ, monitor},
      {"CrtTiming", REG_BINARY, crt},
      {"Paths", REG_MULTI_SZ, multi},
      {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%", 13)},
      {"Big", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"Odd type", 0x100, std::string("xyz", 3)},
      {"", REG_SZ, std::string("default", 8)},
      // An existing value keeps its spelling.
      {"defaultsettings.vrefresh", REG_DWORD, std::string("\x4b\0\0\0", 4)},
  };
  for (const Set &s : sets) {
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, s.name, s.type,
                                 reinterpret_cast<const BYTE *>(s.data.data()), s.data.size()),
              ERROR_SUCCESS)
        << s.name;
    DWORD type;
    std::string back;
    ASSERT_EQ(query(h, kDevice0, s.name, &type, &back), ERROR_SUCCESS);
    EXPECT_EQ(type, s.type);
    EXPECT_EQ(back, s.data) << s.name;
  }
  EXPECT_EQ(w32_hive_delete_value(h, kDevice0, "DEFAULTSETTINGS.FLAGS"), ERROR_SUCCESS);
  EXPECT_EQ(w32_hive_delete_value(h, kDevice0, "DefaultSettings.Flags"), ERROR_FILE_NOT_FOUND);
  bool created = false;
  EXPECT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\krand\\Device1\\Sub", &created),
            ERROR_SUCCESS);
  EXPECT_TRUE(created);
  EXPECT_EQ(w32_hive_create_key(h, "currentcontrolset\\services\\KRAND\\device1", &created),
            ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(w32_hive_create_key(h, "CurrentControlSet\\a\\\\b", &created), ERROR_INVALID_PARAMETER);
  // Nothing reaches the file before the commit.
  EXPECT_EQ(py_dump(path).find("Device1"), std::string::npos);
  ASSERT_TRUE(w32_hive_changed(h));
  ASSERT_EQ(commit(h), ERROR_SUCCESS);
  EXPECT_FALSE(w32_hive_changed(h));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(), "SYSTEM");

  std::string dump = py_dump(path);
  auto line = [&](const std::string &name, int type, const std::string &bytes) {
    return kCs002 + "\t" + name + "\t" + std::to_string(type) + "\t" + hex(bytes) + "\n";
  };
  EXPECT_NE(dump.find(line("MemSize", 4, std::string("\2\0\0\0", 4))), std::string::npos);
  EXPECT_NE(dump.find(line("MonitorType", 1, utf16(monitor))), std::string::npos);
  // "É" is U+00C9, the euro sign U+20AC, 0x81 U+0081.
  EXPECT_NE(hex(utf16(monitor)).find("4700e9006e00"), std::string::npos);
  EXPECT_NE(hex(utf16(monitor)).find("ac208100"), std::string::npos);
  EXPECT_NE(dump.find(line("CrtTiming", 3, crt)), std::string::npos);
  EXPECT_NE(dump.find(line("Paths", 7, utf16(multi))), std::string::npos);
  EXPECT_NE(dump.find(line("Expand", 2, utf16(std::string("%SystemRoot%", 13)))),
            std::string::npos);
  EXPECT_NE(dump.find(line("Big", 11, "\x01\x02\x03\x04\x05\x06\x07\x08")), std::string::npos);
  EXPECT_NE(dump.find(line("Odd type", 256, "xyz")), std::string::npos);
  EXPECT_NE(dump.find(line("", 1, utf16(std::string("default", 8)))), std::string::npos);
  EXPECT_NE(dump.find(line("DefaultSettings.VRefresh", 4, std::string("\x4b\0\0\0", 4))),
            std::string::npos);
  EXPECT_EQ(dump.find("defaultsettings.vrefresh"), std::string::npos);
  EXPECT_EQ(dump.find("Flags"), std::string::npos);
  EXPECT_NE(dump.find(kCs002 + "\tDefaultSettings.BitsPerPel\t4\t08000000\n"), std::string::npos);
  EXPECT_NE(dump.find("\n\\ControlSet002\\Services\\krand\\Device1\\Sub\n"), std::string::npos);
  // ControlSet001 untouched.
  EXPECT_EQ(py_dump(path, "ControlSet001"), py_dump(HIVE_FIXTURES "/SYSTEM", "ControlSet001"));

  // hivexregedit reads the same.
  std::string reg = regedit_export(path, "\\" + kCs002);
  EXPECT_NE(reg.find("\"MemSize\"=dword:00000002"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"MonitorType\"=hex(1):47,00,e9,00,6e,00,e9,00,72,00,69,00,63,00,20,00,"
                     "ac,20,81,00,00,00"),
            std::string::npos)
      << reg;
  EXPECT_NE(reg.find("\"DefaultSettings.VRefresh\"=dword:0000004b"), std::string::npos) << reg;
  EXPECT_NE(regedit_export(path, "\\ControlSet002\\Services\\krand")
                .find("[\\ControlSet002\\Services\\krand\\Device1\\Sub]"),
            std::string::npos);
  EXPECT_EQ(reg.find("Flags"), std::string::npos);
}

TEST_F(HiveStore, NamesInOtherCasesKeepTheirSpelling) {
  std::string path = copy("SYSTEM-cases");
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  DWORD type;
  std::string data;
  ASSERT_EQ(query(h, kDevice0, "DefaultSettings.XResolution", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(dword_of(data), 800u);
  const BYTE v[4] = {9, 0, 0, 0};
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "DefaultSettings.BitsPerPel", REG_DWORD, v, 4),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\krand\\Device0\\Child", nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(commit(h), ERROR_SUCCESS);
  std::string dump = py_dump(path);
  EXPECT_NE(dump.find("cONTROLsET002\\sERVICES\\KRAND\\dEVICE0\tdEFAULTsETTINGS.bITSpERpEL\t4\t"
                      "09000000\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\n\\cONTROLsET002\\sERVICES\\KRAND\\dEVICE0\\Child\n"), std::string::npos);
  EXPECT_EQ(dump.find("BitsPerPel"), std::string::npos);
  EXPECT_EQ(dump.find("ControlSet002"), std::string::npos);
}

TEST_F(HiveStore, CharactersWithoutAWindows1252FormReadBackAsQuestionMarks) {
  std::string path = copy("SYSTEM");
  std::string out;
  // "x☃É" and a character beyond the BMP, written by hivex itself.
  ASSERT_EQ(run("/usr/bin/python3 " HIVE_TOOLS "/hive_dump.py " + quote(path) + " --set " +
                    quote(kCs002) + " Snow 1 " + "78000326c9003dd800de0000 2>&1",
                &out),
            0)
      << out;
  W32Hive *h = open(path, W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  DWORD type;
  std::string data;
  ASSERT_EQ(query(h, kDevice0, "snow", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("x?\xc9?\0", 5));
}

TEST_F(HiveStore, RefusesWhatItCannotSafelyOpenAndLeavesItAlone) {
  std::string hive = copy("SYSTEM");
  std::string dirty = copy("SYSTEM-dirty", "dirty");
  std::string text = dir_ + "/text.reg";
  write_file(text, "REGEDIT4\r\n\r\n");
  std::string broken = dir_ + "/broken";
  std::string b = read_file(hive);
  b[0x1FC] ^= 0x55; // the base block's checksum
  write_file(broken, b);
  std::string tiny = dir_ + "/tiny";
  write_file(tiny, "regf\1\0\0\0\1\0\0\0");
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::string ro = dir_ + "/ro";
  std::filesystem::copy_file(hive, ro);
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  std::string device = dir_ + "/device"; // followed: W32_REGISTRY names the file
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  // Layouts that cannot be trusted, made from the test hive (one bin).
  auto variant = [&](const char *name, const std::function<void(std::string &)> &change) {
    return hive_variant(hive, dir_ + "/" + name, change);
  };

  struct Case {
    std::string path;
    int flags;
    LONG want;
    const char *message;
  } cases[] = {
      {dir_ + "/missing", W32_HIVE_READ, ERROR_FILE_NOT_FOUND, "cannot open the hive"},
      {text, W32_HIVE_READ, ERROR_BADDB, "not a registry hive"},
      {broken, W32_HIVE_WRITE, ERROR_BADDB, "cannot open it as a hive"},
      {tiny, W32_HIVE_READ, ERROR_BADDB, "cannot open it as a hive"},
      {dirty, W32_HIVE_READ, ERROR_BADDB,
       "Windows did not close this hive cleanly (its two sequence numbers differ); its log files "
       "would have to be replayed first"},
      {dirty, W32_HIVE_WRITE, ERROR_BADDB, "did not close this hive cleanly"},
      {fifo, W32_HIVE_READ, ERROR_CANTREAD, "not a regular file: it is a FIFO"},
      {dir_, W32_HIVE_READ, ERROR_CANTREAD, "not a regular file: it is a folder"},
      {device, W32_HIVE_WRITE, ERROR_CANTREAD, "not a regular file: it is a character device"},
      {variant("cut", [](std::string &h) { h.resize(6000); }), W32_HIVE_WRITE, ERROR_BADDB,
       ": the file is cut short: it ends at byte 6000, inside the bin at byte 4096 (its base "
       "block declares bins up to byte 8192)"},
      {variant("2GiB", [&](std::string &h) { declare_bins(h, 0x80000000u); }), W32_HIVE_WRITE,
       ERROR_BADDB,
       ": its base block declares bins up to byte 2147487744, but the file ends at byte 8192, "
       "after its last whole bin: it was cut short, or its base block is damaged"},
      {variant("odd", [&](std::string &h) { declare_bins(h, 0x1800); }), W32_HIVE_READ, ERROR_BADDB,
       ": its base block gives the size of its bins as 6144 bytes, not a multiple of 4096"},
      // Said once, by the program that asked (as for a registry file).
      {ro, W32_HIVE_WRITE, ERROR_ACCESS_DENIED, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string before = std::filesystem::is_regular_file(c.path) ? read_file(c.path) : "";
    W32Hive *h = reinterpret_cast<W32Hive *>(1);
    store_errors(); // forget older ones
    LONG rc = w32_hive_open(c.path, c.flags, &h);
    std::string err = store_errors();
    EXPECT_EQ(rc, c.want);
    EXPECT_EQ(h, nullptr);
    if (c.message == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.path + ": "), std::string::npos) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    if (!before.empty()) {
      EXPECT_EQ(read_file(c.path), before);
    }
  }

  // A read-only hive still reads; a read-only folder refuses writing.
  W32Hive *h = open(ro, W32_HIVE_READ);
  ASSERT_NE(h, nullptr);
  const BYTE v[4] = {1, 0, 0, 0};
  EXPECT_EQ(w32_hive_set_value(h, "", "x", REG_DWORD, v, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(w32_hive_delete_value(h, "ControlSet001", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(w32_hive_create_key(h, "New", nullptr), ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  W32Hive *denied = reinterpret_cast<W32Hive *>(1);
  store_errors(); // forget older ones
  EXPECT_EQ(w32_hive_open(hive, W32_HIVE_WRITE, &denied), ERROR_ACCESS_DENIED);
  store_errors();
  EXPECT_EQ(denied, nullptr);
  EXPECT_NE(open(hive, W32_HIVE_READ), nullptr);
}

// Bins that do not chain are found before any writer runs: the hive opens
// and reads as far as its cells lead, and a commit is refused with the file
// as it was, whether our writer or hivex (the file touched after the open,
// so no longer the one read) would have saved it.
TEST_F(HiveStore, BinsThatDoNotChainAreRefusedBeforeAnyWriter) {
  const std::string page(4096, '\0');
  const struct {
    const char *label;
    std::function<void(std::string &)> change;
    const char *why;
  } cases[] = {
      {"offset", [](std::string &h) { put32(h, 0x1004, 0x1000); },
       "its bins do not chain: the bin at byte 4096 gives its offset as 4096, not 0"},
      {"no bin", [&](std::string &h) { h += page, declare_bins(h, 0x2000); },
       "its bins do not chain: no bin starts at byte 8192, where the bins before it end"},
      {"bin size", [](std::string &h) { put32(h, 0x1008, 0x800); },
       "the bin at byte 4096 gives its size as 2048 bytes, not a multiple of 4096"},
      {"bin past", [&](std::string &h) { h += page, put32(h, 0x1008, 0x2000); },
       "the bin at byte 4096 runs to byte 12288, past the end of the bins its base block "
       "declares at byte 8192"},
  };
  for (bool hivex : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.label) + (hivex ? " (hivex)" : ""));
      std::string path = hive_variant(HIVE_FIXTURES "/SYSTEM", dir_ + "/SYSTEM", c.change);
      std::string bytes = read_file(path);
      W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
      ASSERT_NE(h, nullptr);
      DWORD type;
      std::string data;
      EXPECT_EQ(query(h, kDevice0, "VgaCompatible", &type, &data), ERROR_SUCCESS);
      const BYTE v[4] = {7, 0, 0, 0};
      ASSERT_EQ(w32_hive_set_value(h, kDevice0, "VgaCompatible", REG_DWORD, v, 4), ERROR_SUCCESS);
      if (hivex) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      }
      store_errors(); // forget older ones
      EXPECT_EQ(w32_hive_commit(h), ERROR_BADDB);
      EXPECT_EQ(store_errors(), "hive " + path + ": cannot save the changes: " + c.why + "\n");
      close(h);
      EXPECT_TRUE(read_file(path) == bytes);
      EXPECT_EQ(listing(), "SYSTEM");
    }
  }
}

// A reader that asks for it reads a dirty hive as the file stands, says
// so, and can never write it.
TEST_F(HiveStore, ADirtyHiveReadAsFoundIsNeverWritten) {
  std::string dirty = copy("SYSTEM-dirty");
  std::string bytes = read_file(dirty);
  store_errors(); // forget older ones
  W32Hive *h = open(dirty, W32_HIVE_AS_FOUND | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  std::string told = store_errors();
  EXPECT_NE(told.find(dirty + ": Windows did not close this hive cleanly"), std::string::npos)
      << told;
  EXPECT_NE(told.find("read as the file stands: what its log files hold is not seen"),
            std::string::npos)
      << told;
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(w32_hive_query_value(h, kDevice0, "DefaultSettings.XResolution", &type, &data),
            ERROR_SUCCESS);
  const BYTE v[4] = {1, 0, 0, 0};
  EXPECT_EQ(w32_hive_allow_write(h), ERROR_ACCESS_DENIED);
  EXPECT_EQ(w32_hive_set_value(h, kDevice0, "x", REG_DWORD, v, 4), ERROR_ACCESS_DENIED);
  W32Hive *w = reinterpret_cast<W32Hive *>(1);
  EXPECT_EQ(w32_hive_open(dirty, W32_HIVE_AS_FOUND | W32_HIVE_WRITE, &w), ERROR_BADDB);
  EXPECT_EQ(w, nullptr);
  store_errors();
  EXPECT_EQ(read_file(dirty), bytes);
}

// Subkeys as the hive lists them, then those made since, each once.
TEST_F(HiveStore, SubkeysOfTheHiveAndOfTheChanges) {
  W32Hive *h = open(copy("SYSTEM"), W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  using Names = std::vector<std::string>;
  Names names;
  ASSERT_EQ(w32_hive_subkeys(h, "", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, (Names{"ControlSet001", "ControlSet002", "Select"}));
  ASSERT_EQ(w32_hive_subkeys(h, "CurrentControlSet\\Services\\krand", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, (Names{"Device0", "Enum"}));
  EXPECT_EQ(w32_hive_subkeys(h, "CurrentControlSet\\Services\\nokey", &names),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\krand\\Device1\\Mode", nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\krand\\DEVICE1", nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\krand\\Enum\\New", nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_subkeys(h, "CurrentControlSet\\Services\\krand", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, (Names{"Device0", "Enum", "Device1"}));
  ASSERT_EQ(w32_hive_subkeys(h, "ControlSet002\\Services\\krand\\device1", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, Names{"Mode"});
}

TEST_F(HiveStore, ARunThatChangesNothingWritesNothing) {
  std::string path = copy("SYSTEM");
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::string bytes = read_file(path);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w32_hive_key_exists(h, kDevice0), ERROR_SUCCESS);
  bool created = true;
  EXPECT_EQ(w32_hive_create_key(h, kDevice0, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(w32_hive_delete_value(h, kDevice0, "NoSuchValue"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(w32_hive_changed(h));
  EXPECT_EQ(commit(h), ERROR_SUCCESS);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(listing(), "SYSTEM");
}

// Bytes after the last bin (here a hole of 64 MiB, which takes no disk
// space) are not carried into the written hive, whichever writer saves:
// ours writing a value over its old data or adding a bin, or hivex (which
// saves when the file is no longer the one read: here the hole is made
// after the open).
TEST_F(HiveStore, BytesAfterTheLastBinAreNotWritten) {
  const off_t kTail = off_t(64) << 20;
  const struct {
    const char *label;
    const char *fixture;
    bool new_key;
    bool hivex;
  } cases[] = {{"in place", "SYSTEM", false, false},
               {"new bin", "SYSTEM", true, false},
               {"hivex", "SYSTEM-1.5", true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = copy(c.fixture);
    if (!c.hivex) {
      ASSERT_EQ(truncate(path.c_str(), kTail), 0);
    }
    W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
    ASSERT_NE(h, nullptr);
    const BYTE v[4] = {7, 0, 0, 0};
    std::string key = c.new_key ? "CurrentControlSet\\Services\\krand\\New" : kDevice0;
    if (c.new_key) {
      ASSERT_EQ(w32_hive_create_key(h, key, nullptr), ERROR_SUCCESS);
    }
    std::string name = c.new_key ? "MemSize" : "VgaCompatible";
    ASSERT_EQ(w32_hive_set_value(h, key, name, REG_DWORD, v, 4), ERROR_SUCCESS);
    if (c.hivex) {
      ASSERT_EQ(truncate(path.c_str(), kTail), 0);
    }
    ASSERT_EQ(commit(h), ERROR_SUCCESS) << store_errors();
    close(h);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    std::string now = read_file(path);
    ASSERT_GE(now.size(), 0x30u);
    EXPECT_EQ(static_cast<size_t>(st.st_size),
              0x1000 + regf::le32(reinterpret_cast<const unsigned char *>(&now[0x28])));
    EXPECT_LE(st.st_size, 0x4000);
    EXPECT_LE(st.st_blocks * 512, 0x8000); // the hole was not made real
    EXPECT_NE(py_dump(path, std::string(c.new_key ? "ControlSet002\\Services\\krand\\New" : kCs002))
                  .find("\t" + name + "\t4\t07000000\n"),
              std::string::npos);
    EXPECT_EQ(listing(), "SYSTEM"); // and no scratch file left
  }
}

TEST_F(HiveStore, AFailedCommitLeavesTheOldFileAndKeepsTheChanges) {
  std::string sub = dir_ + "/config";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  std::string path = sub + "/SYSTEM";
  std::filesystem::copy_file(HIVE_FIXTURES "/SYSTEM", path);
  // Reached through a symbolic link: the commit replaces the target.
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  W32Hive *h = open(link, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w32_hive_path(h), path);
  const BYTE v[4] = {3, 0, 0, 0};
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MemSize", REG_DWORD, v, 4), ERROR_SUCCESS);

  // The folder gone while the hive is open: the save cannot be made.
  ASSERT_EQ(rename(sub.c_str(), (dir_ + "/moved").c_str()), 0);
  store_errors(); // forget older ones
  EXPECT_EQ(commit(h), ERROR_FILE_NOT_FOUND);
  std::string err = store_errors();
  EXPECT_NE(err.find("cannot save the hive"), std::string::npos) << err;
  EXPECT_TRUE(w32_hive_changed(h));
  EXPECT_EQ(py_dump(dir_ + "/moved/SYSTEM").find("MemSize"), std::string::npos);
  EXPECT_EQ(listing(), "link moved");

  ASSERT_EQ(rename((dir_ + "/moved").c_str(), sub.c_str()), 0);
  EXPECT_EQ(commit(h), ERROR_SUCCESS);
  EXPECT_NE(py_dump(link).find(kCs002 + "\tMemSize\t4\t03000000\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(sub)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"SYSTEM"});
  // What hivex committed is a clean hive again.
  close(h);
  EXPECT_NE(open(link, W32_HIVE_WRITE), nullptr);
}

// Files may not grow past LIMIT bytes while it lives (a full disk, for
// the writes of this process and of the copies it forks).
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim{limit, old_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

private:
  rlimit old_;
  void (*old_handler_)(int);
};

// A commit cut short while the new file is written, by our own writer (a
// value's data changed) and by hivex (a key added): the old file stays
// whole, no scratch file is left, the failure is told, and the changes
// stay for the next commit.
TEST_F(HiveStore, ACommitCutShortLeavesTheOldFileAndNoScratchFile) {
  for (bool new_key : {false, true}) {
    SCOPED_TRACE(new_key ? "through hivex" : "our own writer");
    std::string path = copy("SYSTEM");
    std::string before = read_file(path);
    W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
    ASSERT_NE(h, nullptr);
    const BYTE v[4] = {85, 0, 0, 0};
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, "DefaultSettings.VRefresh", REG_DWORD, v, 4),
              ERROR_SUCCESS);
    if (new_key) {
      ASSERT_EQ(w32_hive_create_key(h, kDevice0 + "\\Added", nullptr), ERROR_SUCCESS);
    }
    store_errors(); // forget older ones
    LONG rc;
    {
      FileSizeLimit full(before.size() / 2);
      rc = commit(h);
    }
    EXPECT_EQ(rc, ERROR_CANTWRITE);
    EXPECT_EQ(store_errors(),
              "hive " + path + ": cannot save the hive: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(listing(), "SYSTEM");
    EXPECT_TRUE(w32_hive_changed(h));

    ASSERT_EQ(commit(h), ERROR_SUCCESS);
    std::string dump = py_dump(path, kCs002);
    EXPECT_NE(dump.find(kCs002 + "\tDefaultSettings.VRefresh\t4\t55000000\n"), std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("Added") != std::string::npos, new_key) << dump;
    // Our own writer changes the data in place; hivex grows the file.
    EXPECT_EQ(read_file(path).size() == before.size(), !new_key);
    EXPECT_EQ(listing(), "SYSTEM");
    close(h);
  }
}

} // namespace

namespace {

// A hive (found by fuzzing) on which hivex's own writing code asserts when
// a value of the driver key is removed: the commit that would remove it is
// refused, the program goes on, and the hive is left as it was.
TEST_F(HiveStore, AChangeHivexWouldAbortOnIsRefusedAndTheProgramGoesOn) {
  std::string path = dir_ + "/SYSTEM";
  std::filesystem::copy_file(KRAND_SOURCE_DIR "/fuzz/regressions/hive/hivex-asserts-on-delete",
                             path);
  std::string before = read_file(path);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w32_hive_delete_value(h, kDevice0, "DefaultSettings.Flags"), ERROR_SUCCESS);
  store_errors(); // forget older ones
  testing::internal::CaptureStderr();
  LONG first = commit(h);
  LONG second = commit(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the registry calls print it
  std::string err = store_errors();
  EXPECT_EQ(first, ERROR_BADDB);
  EXPECT_EQ(second, ERROR_BADDB);
  EXPECT_EQ(err, "hive " + path + ": hivex cannot change this hive (it is damaged)\n");
  // Reading still works, nothing was written, and no scratch file is left.
  DWORD type;
  std::string data;
  EXPECT_EQ(query(h, kDevice0, "DefaultSettings.XResolution", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(dword_of(data), 800u);
  EXPECT_EQ(query(h, kDevice0, "DefaultSettings.Flags", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(w32_hive_changed(h));
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(listing(), "SYSTEM");
}

} // namespace

namespace {

// The trial copy of each change is a child process: a program that
// ignores SIGCHLD must still see it finish.
TEST_F(HiveStore, ChangesWorkInAProgramThatIgnoresSigchld) {
  std::string path = copy("SYSTEM");
  struct sigaction ign = {}, old = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ign, &old), 0);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  const BYTE v[4] = {4, 0, 0, 0};
  EXPECT_EQ(w32_hive_set_value(h, kDevice0, "MemSize", REG_DWORD, v, 4), ERROR_SUCCESS);
  EXPECT_EQ(w32_hive_commit(h), ERROR_SUCCESS);
  struct sigaction now = {};
  sigaction(SIGCHLD, &old, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN); // left as the program set it
  hive_is_sound(path);
  EXPECT_NE(py_dump(path).find(kCs002 + "\tMemSize\t4\t04000000\n"), std::string::npos);
}

} // namespace

namespace {

// The key's dump by python3-hivex without the line of one value.
std::string dump_without(const std::string &hive, const std::string &key, const std::string &name) {
  std::string all = py_dump(hive, key), out;
  std::string tab = "\t" + name + "\t";
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    if (line.find(tab) == std::string::npos) {
      out += line;
    }
    at = nl == std::string::npos ? all.size() : nl + 1;
  }
  return out;
}

// reglookup's line for one value: "PATH,TYPE,VALUE,".
std::string reglookup_line(const std::string &hive, const std::string &key,
                           const std::string &name) {
  std::string out;
  std::string path = "/" + key;
  for (char &c : path) {
    c = c == '\\' ? '/' : c;
  }
  EXPECT_EQ(run("reglookup -p " + quote(path + "/" + name) + " " + quote(hive) + " 2>&1", &out), 0)
      << out;
  size_t at = out.find(path + "/" + name + ",");
  return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

off_t size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A value whose data changes is written where its old data was: the file
// keeps its size, and three independent readers see the new data and
// every other value as it was.
TEST_F(HiveStore, DataThatFitsIsWrittenOverTheOldDataInPlace) {
  std::string path = copy("SYSTEM");
  const std::string crt_a(56, '\x11'), crt_b(56, '\x22');
  {
    W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
    ASSERT_NE(h, nullptr);
    const BYTE two[4] = {2, 0, 0, 0};
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MemSize", REG_DWORD, two, 4), ERROR_SUCCESS);
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, "CrtTiming", REG_BINARY,
                                 reinterpret_cast<const BYTE *>(crt_a.data()), crt_a.size()),
              ERROR_SUCCESS);
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MonitorType", REG_SZ,
                                 reinterpret_cast<const BYTE *>("Generic"), 8),
              ERROR_SUCCESS);
    ASSERT_EQ(commit(h), ERROR_SUCCESS);
    close(h);
  }
  const off_t size = size_of(path);
  struct Case {
    const char *what;
    const char *name;
    DWORD type;
    std::string data;   // as the A calls give it
    const char *dumped; // type and hex as python3-hivex reads them
    const char *lookup; // reglookup's type and value
    bool delete_first;  // deleted and set again, as the installers do
  } cases[] = {
      {"a DWORD in its vk record", "MemSize", REG_DWORD, std::string("\4\0\0\0", 4), "4\t04000000",
       "DWORD,0x00000004", false},
      {"binary data in its own cell", "CrtTiming", REG_BINARY, crt_b,
       "3\t2222222222222222222222222222222222222222222222222222222222222222222222222222222222222222"
       "222222222222222222222222",
       "BINARY,%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%"
       "22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22%22",
       true},
      {"a shorter string in the same cell", "MonitorType", REG_SZ, std::string("VGA", 4),
       "1\t5600470041000000", "SZ,VGA", false},
      {"a string cell given up for a DWORD", "Device Description", REG_DWORD,
       std::string("\7\0\0\0", 4), "4\t07000000", "DWORD,0x00000007", false},
      {"another type of the same size", "HardwareInformation.ChipType", REG_SZ,
       std::string("Zulvo", 6), "1\t5a0075006c0076006f000000", "SZ,Zulvo", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string others = dump_without(path, kCs002, c.name);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
    ASSERT_NE(h, nullptr);
    if (c.delete_first) {
      ASSERT_EQ(w32_hive_delete_value(h, kDevice0, c.name), ERROR_SUCCESS);
    }
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, c.name, c.type,
                                 reinterpret_cast<const BYTE *>(c.data.data()), c.data.size()),
              ERROR_SUCCESS);
    EXPECT_TRUE(w32_hive_changed(h));
    ASSERT_EQ(commit(h), ERROR_SUCCESS);
    close(h);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file renamed into place
    EXPECT_EQ(after.st_size, size);
    EXPECT_NE(py_dump(path, kCs002).find(kCs002 + "\t" + c.name + "\t" + c.dumped + "\n"),
              std::string::npos)
        << py_dump(path, kCs002);
    EXPECT_EQ(dump_without(path, kCs002, c.name), others);
    EXPECT_EQ(reglookup_line(path, kCs002, c.name),
              "/" + std::string("ControlSet002/Services/krand/Device0/") + c.name + "," + c.lookup +
                  ",");
    regedit_export(path, "\\"); // the whole hive, or the export fails
    EXPECT_EQ(listing(), "SYSTEM");
    // Still clean, and hivex opens it for writing.
    EXPECT_NE(open(path, W32_HIVE_WRITE), nullptr);
  }

  // Data that does not fit gets a new cell in a bin added at the end.
  const std::string longer(200, 'M');
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MonitorType", REG_SZ,
                               reinterpret_cast<const BYTE *>(longer.c_str()), longer.size() + 1),
            ERROR_SUCCESS);
  ASSERT_EQ(commit(h), ERROR_SUCCESS);
  EXPECT_GT(size_of(path), size);
  DWORD type;
  std::string data;
  EXPECT_EQ(query(h, kDevice0, "MonitorType", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, longer + std::string(1, '\0'));
  EXPECT_EQ(reglookup_line(path, kCs002, "MonitorType"),
            "/ControlSet002/Services/krand/Device0/MonitorType,SZ," + longer + ",");
}

// Deleting a value and setting it again as it was, or setting a value to
// what it holds, is no change: nothing is written.
TEST_F(HiveStore, AValueSetBackAsItWasIsNoChange) {
  std::string path = copy("SYSTEM");
  std::string bytes = read_file(path);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  const BYTE x[4] = {0x20, 3, 0, 0};
  ASSERT_EQ(w32_hive_delete_value(h, kDevice0, "DefaultSettings.XResolution"), ERROR_SUCCESS);
  EXPECT_TRUE(w32_hive_changed(h));
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "DefaultSettings.XResolution", REG_DWORD, x, 4),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MonitorType", REG_SZ,
                               reinterpret_cast<const BYTE *>("New"), 4),
            ERROR_SUCCESS);
  EXPECT_TRUE(w32_hive_changed(h));
  ASSERT_EQ(w32_hive_delete_value(h, kDevice0, "MonitorType"), ERROR_SUCCESS);
  const std::string desc = "Krand graphics accelerator (Zulvo)";
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "Device Description", REG_SZ,
                               reinterpret_cast<const BYTE *>(desc.c_str()), desc.size() + 1),
            ERROR_SUCCESS);
  EXPECT_FALSE(w32_hive_changed(h));
  EXPECT_EQ(commit(h), ERROR_SUCCESS);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(read_file(path) == bytes);
}

} // namespace

namespace {

// Values added to and removed from a key that exists are written by the
// store itself: the freed cells given back, the new ones in one bin at the
// end. The result is a hive every independent reader reads whole, and that
// hivex can go on changing.
TEST_F(HiveStore, ValuesAddedAndRemovedMakeAHiveEveryReaderReads) {
  std::string path = copy("SYSTEM");
  const off_t size = size_of(path);
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  const BYTE two[4] = {2, 0, 0, 0};
  const std::string crt(56, '\x33');
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MemSize", REG_DWORD, two, 4), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "CrtTiming", REG_BINARY,
                               reinterpret_cast<const BYTE *>(crt.data()), crt.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "", REG_SZ, reinterpret_cast<const BYTE *>("dflt"), 5),
            ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_delete_value(h, kDevice0, "VgaCompatible"), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_delete_value(h, kDevice0, "Device Description"), ERROR_SUCCESS);
  ASSERT_EQ(commit(h), ERROR_SUCCESS);
  EXPECT_EQ(size_of(path), size + 4096); // one bin
  std::string after = py_dump(path, kCs002);
  EXPECT_EQ(after.find("VgaCompatible"), std::string::npos) << after;
  EXPECT_EQ(after.find("Device Description"), std::string::npos) << after;
  for (const char *line : {"\tMemSize\t4\t02000000\n", "\t\t1\t640066006c0074000000\n",
                           "\tInstalledDisplayDrivers\t7\t6b00720061006e00640000000000\n",
                           "\tDefaultSettings.XResolution\t4\t20030000\n"}) {
    EXPECT_NE(after.find(kCs002 + line), std::string::npos) << line << after;
  }
  EXPECT_NE(after.find(kCs002 + "\tCrtTiming\t3\t" + hex(crt) + "\n"), std::string::npos) << after;
  // reglookup reads the whole hive without a warning, hivexregedit exports it.
  std::string out;
  EXPECT_EQ(run("reglookup " + quote(path) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  EXPECT_NE(out.find("/ControlSet002/Services/krand/Device0/MemSize,DWORD,0x00000002,"),
            std::string::npos)
      << out;
  regedit_export(path, "\\");
  // hivex changes what we wrote, and all of it stays.
  EXPECT_EQ(run("/usr/bin/python3 " HIVE_TOOLS "/hive_dump.py " + quote(path) + " --set " +
                    quote(kCs002) + " Later 4 07000000 2>&1",
                &out),
            0)
      << out;
  std::string later = py_dump(path, kCs002);
  EXPECT_NE(later.find(kCs002 + "\tLater\t4\t07000000\n"), std::string::npos) << later;
  EXPECT_NE(later.find(kCs002 + "\tCrtTiming\t3\t" + hex(crt) + "\n"), std::string::npos) << later;
  EXPECT_EQ(listing(), "SYSTEM");
}

} // namespace

namespace {

// What the store's own writer leaves to hivex reads back whole: a new key,
// a value name outside ASCII (stored in UTF-16), data too big for one cell.
TEST_F(HiveStore, NewKeysOddNamesAndBigDataReadBackWhole) {
  std::string path = copy("SYSTEM");
  const std::string big(20000, '\x44');
  const std::string odd = "Gr\xf6\xdf"
                          "e"; // Windows-1252
  W32Hive *h = open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS);
  ASSERT_NE(h, nullptr);
  bool created = false;
  ASSERT_EQ(w32_hive_create_key(h, kDevice0 + "\\Sub", &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(w32_hive_set_value(h, kDevice0 + "\\Sub", "Inner", REG_DWORD, one, 4), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, odd, REG_DWORD, one, 4), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_set_value(h, kDevice0, "Big", REG_BINARY,
                               reinterpret_cast<const BYTE *>(big.data()), big.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(commit(h), ERROR_SUCCESS);
  close(h);
  std::string after = py_dump(path, kCs002);
  EXPECT_NE(after.find(kCs002 + "\\Sub\tInner\t4\t01000000\n"), std::string::npos) << after;
  EXPECT_NE(after.find(kCs002 + "\t" + w32_cp1252_to_utf8(odd) + "\t4\t01000000\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find(kCs002 + "\tBig\t3\t" + hex(big) + "\n"), std::string::npos);
  regedit_export(path, "\\");
  EXPECT_EQ(listing(), "SYSTEM");
}

} // namespace
