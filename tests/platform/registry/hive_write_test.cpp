// What the hive store writes, as Windows of the hive's format version reads
// it: the base block's checksum, names compared and hashed as Windows
// does, new keys, big data, and the last-write time of the keys changed.
// Each hive written is checked whole by hive_check.py and read back by
// python3-hivex.
#include "cp1252.h"
#include "hive_read.h"
#include "hive_store.h"
#include "hive_test_util.h"
#include "hive_write.h"
#include "reg_names.h"
#include "regf_layout.h"
#include "scratch.h"
#include "store_errors.h"
#include "w32_regfile.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

uint32_t xor_of(const unsigned char *block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x1fc; i += 4) {
    sum ^= regf::le32(block + i);
  }
  return sum;
}

// Windows never stores 0 or 0xffffffff as the checksum: a base block whose
// words XOR to one of them is stamped 1 or 0xfffffffe, and is read so.
TEST(HiveChecksum, XorOfZeroOrAllOnesIsStampedAndReadAsWindowsDoes) {
  ScratchDir dir("w32test");
  std::string hive = read_file(HIVE_FIXTURES "/empty");
  ASSERT_GE(hive.size(), 0x2000u);
  const struct { uint32_t xor_to, stored; } cases[] = {{0, 1}, {0xffffffffu, 0xfffffffeu}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.xor_to);
    std::string bytes = hive;
    unsigned char *block = reinterpret_cast<unsigned char *>(&bytes[0]);
    // The stamp's time chosen so that the block's words XOR to the case.
    unsigned char probe[0x200];
    std::memcpy(probe, block, sizeof probe);
    hive_stamp_base_block(probe, 0);
    uint32_t high = 0x01dc6d00;
    uint32_t low = xor_of(probe) ^ high ^ c.xor_to;
    hive_stamp_base_block(block, static_cast<uint64_t>(high) << 32 | low);
    ASSERT_EQ(xor_of(block), c.xor_to);
    EXPECT_EQ(regf::le32(block + 0x1fc), c.stored);

    std::string path = dir.path() + "/hive";
    write_file(path, bytes);
    std::string why;
    int err = 0;
    HiveFile *h = hive_file_open(path, &why, &err);
    EXPECT_NE(h, nullptr) << why;
    hive_file_close(h);
    // The plain XOR stored is what Windows takes as a broken base block.
    regf::put_le32(block + 0x1fc, c.xor_to);
    write_file(path, bytes);
    h = hive_file_open(path, &why, &err);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(why, "the checksum of its base block is wrong");
    hive_file_close(h);
  }
}

// Each UTF-16 unit upcased on its own, through the Unicode table.
TEST(RegistryNames, CompareAndHashAsWindowsDoes) {
  const struct {
    const char *a, *b; // UTF-8
    bool same;
  } cases[] = {
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "GR\xc3\x96\xc3\x9f"
       "E",
       true},                                 // Größe, GRÖßE
      {"\xc3\x84rger", "\xc3\xa4rger", true}, // Ärger, ärger
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},                             // ß has no one-unit capital
      {"\xc3\xbf", "\xc5\xb8", true},                 // ÿ, Ÿ
      {"\xce\xb1\xce\xb2", "\xce\x91\xce\x92", true}, // αβ, ΑΒ
      {"\xd0\xb6", "\xd0\x96", true},                 // ж, Ж
      {"Device0", "DEVICE0", true},
      {"Device0", "Device1", false},
      {"Device", "DEVICE0", false},
      {"\xc4\xb1", "I", true}, // dotless ı upcases to I
  };
  for (const auto &c : cases) {
    EXPECT_EQ(w32_same_name_utf8(c.a, c.b), c.same) << c.a << " " << c.b;
  }
  // The hash Windows keeps in lh lists (hivex gave f6466d47 for Ärger).
  EXPECT_EQ(w32_lh_hash(w32_name_units("\xc3\x84rger")), 0x1625ff48u);
  EXPECT_EQ(w32_lh_hash(w32_name_units("\xc3\x84rger")),
            w32_lh_hash(w32_name_units("\xc3\xa4RGER")));
  // The REGEDIT4 file store's Windows-1252 names, through the same table.
  EXPECT_TRUE(w32_regfile_same_name("Gr\xf6\xdf"
                                    "e",
                                    "GR\xd6\xdf"
                                    "E"));
  EXPECT_TRUE(w32_regfile_same_name("\xc4rger", "\xe4rger"));
  EXPECT_TRUE(w32_regfile_same_name("\xff\x9a\x9c\x9e", "\x9f\x8a\x8c\x8e")); // ÿšœž, ŸŠŒŽ
  EXPECT_FALSE(w32_regfile_same_name("stra\xdf"
                                     "e",
                                     "STRASSE"));
  EXPECT_FALSE(w32_regfile_same_name("\xb5", "\xcc")); // µ is not Ì
  EXPECT_TRUE(w32_regfile_same_name("A long name with \xe9 past eight bytes",
                                    "a LONG NAME WITH \xc9 PAST EIGHT BYTES"));
}

const std::string kKrand = "CurrentControlSet\\Services\\krand";
const std::string kDevice0 = kKrand + "\\Device0";

// The key's last-write time, as python3-hivex reads it.
long long timestamp(const std::string &hive, const std::string &key) {
  std::string out;
  int rc = run("/usr/bin/python3 -c 'import hivex, sys\n"
               "h = hivex.Hivex(sys.argv[1])\n"
               "n = h.root()\n"
               "for p in sys.argv[2].split(\"\\\\\"): n = h.node_get_child(n, p)\n"
               "print(h.node_timestamp(n))' " +
                   quote(hive) + " " + quote(key) + " 2>&1",
               &out);
  EXPECT_EQ(rc, 0) << out;
  return rc == 0 ? std::stoll(out) : -1;
}

// A fixture hive by file name; ctest names an instance by its format.
struct HiveFixture {
  const char *file;
};

void PrintTo(const HiveFixture &h, std::ostream *os) {
  *os << (std::string(h.file) == "SYSTEM" ? "Format13" : "Format15");
}

class HiveWrite : public ScratchTest, public testing::WithParamInterface<HiveFixture> {
protected:
  void TearDown() override {
    for (W32Hive *h : open_) {
      w32_hive_close(h);
    }
    ScratchTest::TearDown();
  }
  std::string copy() {
    std::string to = dir_ + "/SYSTEM";
    std::filesystem::copy_file(std::string(HIVE_FIXTURES "/") + GetParam().file, to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  W32Hive *open(const std::string &path, int flags = W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS) {
    W32Hive *h = nullptr;
    EXPECT_EQ(w32_hive_open(path, flags, &h), ERROR_SUCCESS);
    if (h != nullptr) {
      open_.push_back(h);
    }
    return h;
  }
  void commit_and_close(W32Hive *h) {
    std::string path = w32_hive_path(h);
    EXPECT_EQ(w32_hive_commit(h), ERROR_SUCCESS);
    open_.erase(std::find(open_.begin(), open_.end(), h));
    w32_hive_close(h);
    EXPECT_TRUE(hive_is_sound(path));
  }
  LONG set(W32Hive *h, const std::string &key, const std::string &name, const std::string &data,
           DWORD type = REG_BINARY) {
    return w32_hive_set_value(h, key, name, type, reinterpret_cast<const BYTE *>(data.data()),
                              data.size());
  }
  std::vector<W32Hive *> open_;
};

class HiveStoreOnWindows7 : public ScratchTest {};
class HiveFallback : public ScratchTest {};

std::string pattern(size_t n, int seed) {
  std::string d(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    d[i] = static_cast<char>(i * 13 + seed + (i >> 8));
  }
  return d;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// New keys, names in other cases outside ASCII, and big data, in the
// hive's own format: lf lists and one cell of data in 1.3, lh lists with
// Windows' hash and db records in 1.5 (hive_check.py sees to both).
TEST_P(HiveWrite, NewKeysOtherCasesBigDataInTheHivesFormat) {
  std::string path = copy();
  W32Hive *h = open(path);
  ASSERT_NE(h, nullptr);
  bool created = false;
  ASSERT_EQ(w32_hive_create_key(h, kKrand + "\\\xc4rger\\Sub", &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  ASSERT_EQ(w32_hive_create_key(h, kKrand + "\\\xe4RGER", &created), ERROR_SUCCESS);
  EXPECT_FALSE(created); // the same key to Windows
  ASSERT_EQ(w32_hive_create_key(h, kKrand + "\\Aaa", &created), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_create_key(h, kKrand + "\\Zzz", &created), ERROR_SUCCESS);
  ASSERT_EQ(set(h, kKrand + "\\\xe4rger",
                "Gr\xf6\xdf"
                "e",
                "one"),
            ERROR_SUCCESS);
  ASSERT_EQ(set(h, kKrand + "\\\xc4rger",
                "GR\xd6\xdf"
                "E",
                "two"),
            ERROR_SUCCESS);
  const std::string big = pattern(20000, 1);
  ASSERT_EQ(set(h, kDevice0, "Big", big), ERROR_SUCCESS);
  // Deleted and set again under another spelling: saved under the new one.
  ASSERT_EQ(w32_hive_delete_value(h, kDevice0, "DefaultSettings.VRefresh"), ERROR_SUCCESS);
  ASSERT_EQ(set(h, kDevice0, "DEFAULTSETTINGS.VREFRESH", std::string("\x4b\0\0\0", 4), REG_DWORD),
            ERROR_SUCCESS);
  ASSERT_EQ(set(h, kKrand + "\\Zzz", "Big", pattern(40000, 2)), ERROR_SUCCESS);
  commit_and_close(h);

  std::string dump = py_dump(path, "ControlSet002\\Services\\krand");
  EXPECT_NE(dump.find("\nControlSet002\\Services\\krand\\\xc3\x84rger\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\nControlSet002\\Services\\krand\\\xc3\x84rger\\Sub\n"), std::string::npos);
  // One value, its first spelling, the data set last.
  EXPECT_NE(dump.find("\xc3\x84rger\tGr\xc3\xb6\xc3\x9f"
                      "e\t3\t" +
                      hex("two") + "\n"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("GR\xc3\x96"), std::string::npos);
  EXPECT_NE(dump.find("Device0\tBig\t3\t" + hex(big) + "\n"), std::string::npos);
  EXPECT_NE(dump.find("Device0\tDEFAULTSETTINGS.VREFRESH\t4\t4b000000\n"), std::string::npos);
  EXPECT_EQ(dump.find("DefaultSettings.VRefresh"), std::string::npos);
  EXPECT_NE(dump.find("Zzz\tBig\t3\t" + hex(pattern(40000, 2)) + "\n"), std::string::npos);
  std::string out;
  EXPECT_EQ(run("reglookup " + quote(path) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

  // Read again, by our reader: the other case finds the key.
  h = open(path);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w32_hive_key_exists(h, kKrand + "\\\xe4RGER\\sub"), ERROR_SUCCESS);
}

// A change next to a big value nobody touched leaves that value's records
// and data as they were, byte for byte.
TEST_P(HiveWrite, AnUntouchedBigValueStaysAsItWas) {
  std::string path = copy();
  W32Hive *h = open(path);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(set(h, kDevice0, "Policy", pattern(21428, 3)), ERROR_SUCCESS);
  commit_and_close(h);

  // The cells of the big value: its vk, and its data's.
  auto cells_of = [&](const std::string &file) {
    std::string why;
    int err;
    HiveFile *f = hive_file_open(file, &why, &err);
    EXPECT_NE(f, nullptr) << why;
    std::string bytes = read_file(file), out;
    std::vector<size_t> kids, values;
    size_t node = hive_file_root(f);
    for (const char *part : {"ControlSet002", "Services", "krand", "Device0"}) {
      EXPECT_TRUE(hive_file_children(f, node, &kids));
      for (size_t k : kids) {
        std::string name;
        if (hive_file_node_name(f, k, &name) && name == part) {
          node = k;
        }
      }
    }
    EXPECT_TRUE(hive_file_values(f, node, &values));
    for (size_t v : values) {
      std::string name;
      if (hive_file_value_name(f, v, &name) && name == "Policy") {
        size_t data = 0x1000 + regf::le32(reinterpret_cast<const unsigned char *>(&bytes[v + 12]));
        out = bytes.substr(v, 0x20) + "@" + std::to_string(v) + bytes.substr(data, 0x10) + "@" +
              std::to_string(data);
        if (bytes.compare(data + 4, 2, "db") == 0) {
          size_t list =
              0x1000 + regf::le32(reinterpret_cast<const unsigned char *>(&bytes[data + 8]));
          out += bytes.substr(list, 0x10);
          for (size_t i = 0; i < 2; ++i) {
            size_t seg =
                0x1000 +
                regf::le32(reinterpret_cast<const unsigned char *>(&bytes[list + 4 + 4 * i]));
            out += bytes.substr(seg, 16352);
          }
        } else {
          out += bytes.substr(data, 21432);
        }
      }
    }
    hive_file_close(f);
    return out;
  };
  std::string before = cells_of(path);
  ASSERT_FALSE(before.empty());

  h = open(path);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(set(h, kDevice0, "MemSize", std::string("\4\0\0\0", 4), REG_DWORD), ERROR_SUCCESS);
  ASSERT_EQ(set(h, kDevice0, "Added", pattern(100, 4)), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_delete_value(h, kDevice0, "DefaultSettings.VRefresh"), ERROR_SUCCESS);
  ASSERT_EQ(w32_hive_create_key(h, kDevice0 + "\\New", nullptr), ERROR_SUCCESS);
  commit_and_close(h);
  EXPECT_TRUE(cells_of(path) == before);
  EXPECT_NE(py_dump(path, "ControlSet002\\Services\\krand\\Device0")
                .find("\tPolicy\t3\t" + hex(pattern(21428, 3)) + "\n"),
            std::string::npos);
}

// A key whose values a run changes gets the time of the save as its last
// write; keys it does not change keep theirs, and a run that changes
// nothing writes nothing.
TEST_P(HiveWrite, AKeyChangedGetsTheTimeOfTheSave) {
  std::string path = copy();
  const std::string device = "ControlSet002\\Services\\krand\\Device0";
  const std::string krand = "ControlSet002\\Services\\krand";
  const std::string old_device = "ControlSet001\\Services\\krand\\Device0";
  long long device_before = timestamp(path, device);
  long long old_before = timestamp(path, old_device);
  long long start = static_cast<long long>(hive_time_now());
  W32Hive *h = open(path);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(set(h, kDevice0, "MemSize", std::string("\4\0\0\0", 4), REG_DWORD), ERROR_SUCCESS);
  commit_and_close(h);
  long long end = static_cast<long long>(hive_time_now());
  long long device_after = timestamp(path, device);
  EXPECT_GE(device_after, start);
  EXPECT_LE(device_after, end);
  EXPECT_NE(device_after, device_before);
  EXPECT_EQ(timestamp(path, old_device), old_before);
  // reglookup shows it too (its MTIME column, to the second).
  std::string out;
  ASSERT_EQ(run("reglookup -p /ControlSet002/Services/krand/Device0 -t KEY " + quote(path), &out),
            0);
  time_t unix_time = static_cast<time_t>(device_after / 10000000 - 11644473600ll);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::gmtime(&unix_time));
  EXPECT_NE(out.find(when), std::string::npos) << out << when;

  // The same value set again: nothing to write, the time stays.
  long long krand_before = timestamp(path, krand);
  h = open(path);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(set(h, kDevice0, "MemSize", std::string("\4\0\0\0", 4), REG_DWORD), ERROR_SUCCESS);
  EXPECT_FALSE(w32_hive_changed(h));
  commit_and_close(h);
  EXPECT_EQ(timestamp(path, device), device_after);
  // A key added below krand changes krand's subkeys: its time too.
  h = open(path);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(w32_hive_create_key(h, kKrand + "\\Device1", nullptr), ERROR_SUCCESS);
  commit_and_close(h);
  EXPECT_GT(timestamp(path, krand), krand_before);
  EXPECT_EQ(timestamp(path, device), device_after);
}

// The real Windows 7 hive (shared reference data): a value set beside a big
// one, new keys (one outside ASCII, then in its other case) and a big
// value, the hive checked whole before and after, and the big value next
// to the change (ProductPolicy, a db record) left as Windows wrote it.
TEST_F(HiveStoreOnWindows7, ChangesAreWrittenAsWindowsWritesThem) {
  const std::string xz = "/work/shared/reference/hive/win7-SYSTEM.xz";
  if (!std::filesystem::exists(xz)) {
    GTEST_SKIP() << xz << " is not on this machine";
  }
  std::string path = dir_ + "/SYSTEM", out;
  ASSERT_EQ(run("xz -dc " + quote(xz) + " > " + quote(path), &out), 0) << out;
  ASSERT_TRUE(hive_is_sound(path)); // as Windows left it
  const std::string options = "ControlSet001\\Control\\ProductOptions";
  std::string policy = py_dump(path, options);
  ASSERT_NE(policy.find("\tProductPolicy\t3\t"), std::string::npos);

  W32Hive *h = nullptr;
  ASSERT_EQ(w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &h), ERROR_SUCCESS);
  const std::string small("\1\0\0\0", 4), big = pattern(20000, 5);
  EXPECT_EQ(w32_hive_set_value(h, "CurrentControlSet\\Control\\ProductOptions", "Krand", REG_DWORD,
                               reinterpret_cast<const BYTE *>(small.data()), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\krand\\Device0", nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\\xc4rger", nullptr),
            ERROR_SUCCESS);
  bool created = true;
  EXPECT_EQ(w32_hive_create_key(h, "CurrentControlSet\\Services\\\xe4RGER", &created),
            ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(w32_hive_set_value(h, "CurrentControlSet\\Services\\krand\\Device0", "Big", REG_BINARY,
                               reinterpret_cast<const BYTE *>(big.data()), big.size()),
            ERROR_SUCCESS);
  EXPECT_EQ(w32_hive_commit(h), ERROR_SUCCESS);
  w32_hive_close(h);
  EXPECT_TRUE(hive_is_sound(path));
  std::string after = py_dump(path, options);
  EXPECT_NE(after.find("\tKrand\t4\t01000000\n"), std::string::npos);
  // Every line of the key as it was is still there (ProductPolicy's too).
  for (size_t at = 0, end; (end = policy.find('\n', at)) != std::string::npos; at = end + 1) {
    if (policy.compare(at, 1, "C") == 0 && policy.find('\t', at) < end) {
      EXPECT_NE(after.find(policy.substr(at, end - at + 1)), std::string::npos);
    }
  }
  EXPECT_NE(py_dump(path, "ControlSet001\\Services\\krand\\Device0").find("\tBig\t3\t" + hex(big)),
            std::string::npos);
  EXPECT_EQ(
      run("reglookup -p /ControlSet001/Services " + quote(path) + " 2>&1 | grep -c ERROR", &out),
      1);
}

// A layout our writer cannot vouch for (here: the keys' security record is
// not one) goes to hivex only for what hivex writes as Windows does; the
// rest is refused before anything is written, the change named.
TEST_F(HiveFallback, WhatHivexWouldWriteWronglyIsRefusedAndTheFileKept) {
  const struct {
    const char *fixture;
    std::string key;
    int flags;
    const char *why; // empty: saved
  } cases[] = {
      {"SYSTEM", "CurrentControlSet\\Services\\krand\\New", 0,
       "hivex would write an lh list, which a hive of format 1.3 does not have"},
      {"SYSTEM-1.5", "CurrentControlSet\\Services\\krand\\\xc4rger", 0,
       "hivex would not hash its name as Windows does"},
      {"SYSTEM-1.5", "CurrentControlSet\\Services\\krand\\New", W32_HIVE_OWN_WRITER,
       "the hive's layout is not one this store writes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture + (" " + c.key));
    std::string path = dir_ + "/SYSTEM";
    std::string bytes = read_file(std::string(HIVE_FIXTURES "/") + c.fixture);
    size_t sk = bytes.find("sk\0\0", 0x1000);
    ASSERT_NE(sk, std::string::npos);
    bytes.replace(sk, 2, "xx");
    write_file(path, bytes);
    W32Hive *h = nullptr;
    ASSERT_EQ(w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS | c.flags, &h),
              ERROR_SUCCESS);
    ASSERT_EQ(w32_hive_create_key(h, c.key, nullptr), ERROR_SUCCESS);
    w32_store_take_errors();
    EXPECT_EQ(w32_hive_commit(h), ERROR_BADDB);
    std::vector<W32StoreError> told = w32_store_take_errors();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(w32_store_error_line(told[0]).find(c.why), std::string::npos)
        << w32_store_error_line(told[0]);
    w32_hive_close(h);
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

// A damaged hive in which a cell is grown over its neighbours: our writer
// refuses to save into it, whether the bin's cells are out of step after
// it, a record it writes is no longer a cell of its own, or the file
// written would not read back (the root's subkey list overwritten); the
// file is kept.
TEST_F(HiveFallback, ACellGrownOverItsNeighbourIsNotWrittenInto) {
  const std::string chip = "HardwareInformation.ChipType";
  const struct {
    const char *damage;
    bool select; // Select's value list grown (else ChipType's data cell)
    int grow;    // bytes added to the cell's size
  } cases[] = {
      {"a size no cell has", false, 4},
      {"the cells after it out of step", false, 48},
      {"the value's record inside it", false, 56},
      {"the root's subkey list inside it", true, 32},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.damage);
    std::string path = dir_ + "/SYSTEM";
    std::string bytes = read_file(HIVE_FIXTURES "/SYSTEM-1.5");
    auto at = [&](size_t pos) { return reinterpret_cast<unsigned char *>(&bytes[pos]); };
    size_t cell;
    if (c.select) {
      // The key's record starts 0x50 bytes before its name; its value list
      // lies just before the root's subkey list.
      size_t nk = bytes.find("Select", 0x1000) - 0x50;
      cell = 0x1000 + regf::le32(at(nk + 4 + 0x28));
      ASSERT_EQ(cell + 24, 0x1000 + regf::le32(at(0x1020 + 4 + 0x1c)));
    } else {
      // The value's record starts 0x18 bytes before its name, its data
      // just before it.
      size_t vk = bytes.find(chip, 0x1000) - 0x18;
      cell = 0x1000 + regf::le32(at(vk + 12));
      ASSERT_EQ(cell + 16, vk);
    }
    regf::put_le32(at(cell), regf::le32(at(cell)) - static_cast<uint32_t>(c.grow));
    write_file(path, bytes);
    W32Hive *h = nullptr;
    ASSERT_EQ(w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS | W32_HIVE_OWN_WRITER, &h),
              ERROR_SUCCESS);
    std::string longer(40, 'x');
    for (const char *name : {"One", "Two"}) {
      EXPECT_EQ(
          w32_hive_set_value(h, c.select ? "Select" : "CurrentControlSet\\Services\\krand\\Device0",
                             c.select ? name : chip, REG_BINARY,
                             reinterpret_cast<const BYTE *>(longer.data()), longer.size()),
          ERROR_SUCCESS);
    }
    w32_store_take_errors();
    EXPECT_EQ(w32_hive_commit(h), ERROR_BADDB);
    std::vector<W32StoreError> told = w32_store_take_errors();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(w32_store_error_line(told[0]).find("the hive's layout is not one this store writes"),
              std::string::npos);
    w32_hive_close(h);
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HiveWrite,
                         testing::Values(HiveFixture{"SYSTEM"}, HiveFixture{"SYSTEM-1.5"}));

} // namespace
