// The in-place hive reader against libhivex, which reads the same file its
// own way: every key, name, value and datum of whole hives must agree,
// the real Windows 7 SYSTEM hive included. Damaged hives must be refused
// where they are damaged, never read past their end.
#include "hive_read.h"
#include "hive_test_util.h"
#include "scratch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <hivex.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

uint32_t le32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
void put_le32(std::string *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    (*b)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  }
}
void put_le16(std::string *b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<char>(v);
  (*b)[at + 1] = static_cast<char>(v >> 8);
}
// The base block's checksum made right after an edit of it.
void fix_checksum(std::string *b) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x1fc; i += 4) {
    sum ^= le32(*b, i);
  }
  put_le32(b, 0x1fc, sum);
}

// A list hivex gave, ending in 0; one entry of 0 when hivex failed, which
// no list of ours holds.
std::vector<size_t> hivex_list(size_t *list) {
  Owned<size_t> got(list);
  std::vector<size_t> out;
  for (size_t *p = got.get(); p != nullptr && *p != 0; ++p) {
    out.push_back(*p);
  }
  if (!got) {
    out.push_back(0);
  }
  return out;
}

struct Counts {
  size_t keys = 0, values = 0, big = 0, non_ascii = 0;
};

// Walks the whole tree with both readers, comparing as it goes.
void compare_trees(const std::string &path, Counts *counts) {
  std::string why;
  int err = 0;
  std::unique_ptr<HiveFile, void (*)(HiveFile *)> ours(hive_file_open(path, &why, &err),
                                                       hive_file_close);
  ASSERT_TRUE(ours) << path << ": " << why;
  std::unique_ptr<hive_h, int (*)(hive_h *)> theirs(hivex_open(path.c_str(), 0), hivex_close);
  ASSERT_TRUE(theirs) << path;
  hive_h *h = theirs.get();
  ASSERT_EQ(hive_file_root(ours.get()), hivex_root(h));
  std::set<size_t> seen;
  std::function<void(size_t, const std::string &)> walk = [&](size_t node,
                                                              const std::string &where) {
    ASSERT_TRUE(seen.insert(node).second) << "a loop at " << where;
    ++counts->keys;
    std::string name;
    ASSERT_TRUE(hive_file_node_name(ours.get(), node, &name)) << where;
    Owned<char> their_name(hivex_node_name(h, node));
    ASSERT_TRUE(their_name) << where;
    EXPECT_EQ(name, their_name.get()) << where;
    counts->non_ascii +=
        std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });

    std::vector<size_t> values;
    ASSERT_TRUE(hive_file_values(ours.get(), node, &values)) << where;
    ASSERT_EQ(values, hivex_list(hivex_node_values(h, node))) << where;
    for (size_t v : values) {
      ++counts->values;
      std::string vname;
      ASSERT_TRUE(hive_file_value_name(ours.get(), v, &vname)) << where;
      Owned<char> their_vname(hivex_value_key(h, v));
      ASSERT_TRUE(their_vname) << where;
      EXPECT_EQ(vname, their_vname.get()) << where;
      uint32_t type = 0;
      std::string data;
      bool read = hive_file_value_data(ours.get(), v, &type, &data);
      hive_type their_type;
      size_t len = 0;
      Owned<char> their_data(hivex_value_value(h, v, &their_type, &len));
      // hivex gives null for empty data too.
      bool their_read = their_data != nullptr || len == 0;
      EXPECT_EQ(read, their_read) << where << "\\" << vname;
      if (read && their_read) {
        uint32_t t;
        std::memcpy(&t, &their_type, sizeof t);
        EXPECT_EQ(type, t) << where << "\\" << vname;
        EXPECT_EQ(data, std::string(their_data ? their_data.get() : "", len))
            << where << "\\" << vname;
        counts->big += data.size() > 16344 ? 1 : 0;
      }
    }

    std::vector<size_t> children;
    ASSERT_TRUE(hive_file_children(ours.get(), node, &children)) << where;
    ASSERT_EQ(children, hivex_list(hivex_node_children(h, node))) << where;
    for (size_t c : children) {
      walk(c, where + "\\" + std::to_string(c));
    }
  };
  walk(hive_file_root(ours.get()), "");
}

class HiveRead : public ScratchTest {
protected:
  // BYTES written to a scratch file and opened with our reader.
  HiveFile *open_bytes(const std::string &bytes, std::string *why, int *err) {
    std::string path = dir_ + "/hive";
    write_file(path, bytes);
    return hive_file_open(path, why, err);
  }
};

TEST_F(HiveRead, AgreesWithHivexOnTheTestHives) {
  for (const char *name :
       {"empty", "SYSTEM", "SYSTEM-cases", "SYSTEM-noselect", "WINNT/System32/CONFIG/software"}) {
    SCOPED_TRACE(name);
    Counts counts;
    compare_trees(std::string(HIVE_FIXTURES) + "/" + name, &counts);
    EXPECT_GT(counts.keys, 0u);
  }
}

// Names outside Latin-1 (kept in UTF-16), data in big-data segments and a
// key with many subkeys, all written by hivex itself.
TEST_F(HiveRead, AgreesWithHivexOnNamesInUtf16BigDataAndLongLists) {
  std::string hive = dir_ + "/SYSTEM";
  std::filesystem::copy_file(std::string(HIVE_FIXTURES) + "/SYSTEM", hive);
  std::string script =
      "import hivex, sys\n"
      "h = hivex.Hivex(sys.argv[1], write=True)\n"
      "n = h.node_add_child(h.root(), 'Wide\\u20ac\\U0001F600')\n"
      "h.node_set_values(n, [\n"
      "  {'key': 'big', 't': 3, 'value': bytes(range(256)) * 200},\n"
      "  {'key': 'n\\u20ac', 't': 1, 'value': 'x\\u20ac\\0'.encode('utf-16-le')},\n"
      "  {'key': 'caf\\u00e9', 't': 4, 'value': b'\\1\\0\\0\\0'},\n"
      "  {'key': '', 't': 1, 'value': b''}])\n"
      "m = h.node_add_child(h.root(), 'Many')\n"
      "for i in range(1500):\n"
      "    h.node_add_child(m, 'k%04d' % i)\n"
      "h.commit(None)\n";
  std::string out;
  ASSERT_EQ(run("/usr/bin/python3 -c " + quote(script) + " " + quote(hive) + " 2>&1", &out), 0)
      << out;
  Counts counts;
  compare_trees(hive, &counts);
  EXPECT_EQ(counts.big, 1u);
  EXPECT_EQ(counts.non_ascii, 1u);
  EXPECT_GT(counts.keys, 1500u);
}

// The real Windows 7 SYSTEM hive (shared reference data, see its README):
// 30,756 keys written by Windows, not by hivex, some with data in big-data
// segments and lists split by ri records.
TEST_F(HiveRead, AgreesWithHivexOnARealWindows7Hive) {
  const std::string xz = "/work/shared/reference/hive/win7-SYSTEM.xz";
  if (!std::filesystem::exists(xz)) {
    GTEST_SKIP() << xz << " is not on this machine";
  }
  std::string hive = dir_ + "/SYSTEM";
  std::string out;
  ASSERT_EQ(run("xz -dc " + quote(xz) + " > " + quote(hive), &out), 0) << out;
  Counts counts;
  compare_trees(hive, &counts);
  EXPECT_EQ(counts.keys, 30756u);
  EXPECT_GT(counts.values, 0u);
  EXPECT_EQ(counts.big, 8u);
}

// Offsets of records in the test hive, found by walking it.
struct Spots {
  size_t root = 0, list = 0, child = 0, value_list = 0, vk_inline = 0, vk_cell = 0;
};

Spots spots_of(const std::string &hive) {
  Spots s;
  std::string bytes = read_file(hive);
  std::string why;
  int err;
  HiveFile *h = hive_file_open(hive, &why, &err);
  EXPECT_NE(h, nullptr) << why;
  if (h == nullptr) {
    return s;
  }
  s.root = hive_file_root(h);
  s.list = 0x1000 + le32(bytes, s.root + 4 + 0x1c);
  std::vector<size_t> children;
  EXPECT_TRUE(hive_file_children(h, s.root, &children));
  // Select: its values are DWORDs, held in their vk records.
  std::function<void(size_t)> find = [&](size_t node) {
    std::vector<size_t> values, kids;
    hive_file_values(h, node, &values);
    for (size_t v : values) {
      uint32_t len = le32(bytes, v + 4 + 4);
      if ((len & 0x80000000u) != 0 && s.vk_inline == 0) {
        s.vk_inline = v;
        s.value_list = 0x1000 + le32(bytes, node + 4 + 0x28);
        s.child = node;
      } else if ((len & 0x80000000u) == 0 && len > 4 && s.vk_cell == 0) {
        s.vk_cell = v;
      }
    }
    hive_file_children(h, node, &kids);
    for (size_t k : kids) {
      find(k);
    }
  };
  find(s.root);
  hive_file_close(h);
  EXPECT_NE(s.vk_inline, 0u);
  EXPECT_NE(s.vk_cell, 0u);
  return s;
}

TEST_F(HiveRead, RefusesAtOpenWhatIsNoHive) {
  std::string good = read_file(std::string(HIVE_FIXTURES) + "/SYSTEM");
  Spots at = spots_of(std::string(HIVE_FIXTURES) + "/SYSTEM");
  struct Case {
    const char *what;
    std::function<void(std::string *)> damage;
    const char *why;
  } cases[] = {
      {"too short", [](std::string *b) { b->resize(0x1010); }, "it is too short"},
      {"no signature", [](std::string *b) { (*b)[0] = 'R'; }, "it does not start with \"regf\""},
      {"checksum", [](std::string *b) { (*b)[0x1fc] ^= 1; }, "the checksum of its base block"},
      {"version 2",
       [](std::string *b) {
         put_le32(b, 0x14, 2);
         fix_checksum(b);
       },
       "its format is not version 1"},
      {"no first bin", [](std::string *b) { (*b)[0x1000] = 'x'; }, "its first bin does not"},
      {"root past the end",
       [](std::string *b) {
         put_le32(b, 0x24, 0x7ffffff0);
         fix_checksum(b);
       },
       "its root key is not a key record"},
      {"root not a key",
       [&](std::string *b) {
         put_le32(b, 0x24, static_cast<uint32_t>(at.vk_inline - 0x1000));
         fix_checksum(b);
       },
       "its root key is not a key record"},
      {"root cell free",
       [&](std::string *b) {
         put_le32(b, at.root, static_cast<uint32_t>(-static_cast<int32_t>(le32(*b, at.root))));
       },
       "its root key is not a key record"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(&bytes);
    std::string why;
    int err = -1;
    HiveFile *h = open_bytes(bytes, &why, &err);
    EXPECT_EQ(h, nullptr);
    hive_file_close(h);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(err, 0);
  }
  std::string why;
  int err = 0;
  EXPECT_EQ(hive_file_open(dir_ + "/none", &why, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

// Each record damaged in turn: the call that reads it fails, the others
// still read, and nothing is read outside the file (the sanitizer build
// runs this too).
TEST_F(HiveRead, FailsWhereTheHiveIsDamaged) {
  std::string good = read_file(std::string(HIVE_FIXTURES) + "/SYSTEM");
  Spots at = spots_of(std::string(HIVE_FIXTURES) + "/SYSTEM");
  enum Call { kChildren, kNodeName, kValues, kValueName, kValueData };
  struct Case {
    const char *what;
    std::function<void(std::string *)> damage;
    Call call;
  } cases[] = {
      {"subkey list past the end",
       [&](std::string *b) { put_le32(b, at.root + 4 + 0x1c, 0x7ffffff0); }, kChildren},
      {"subkey list of another kind", [&](std::string *b) { (*b)[at.list + 4] = 'x'; }, kChildren},
      {"subkey list longer than its cell",
       [&](std::string *b) { put_le16(b, at.list + 6, 0xffff); }, kChildren},
      {"subkey list cell longer than the file",
       [&](std::string *b) { put_le32(b, at.list, 0x80000008u); }, kChildren},
      {"key name longer than its cell",
       [&](std::string *b) { put_le16(b, at.root + 4 + 0x48, 0xffff); }, kNodeName},
      {"key name half a UTF-16 unit",
       [&](std::string *b) {
         put_le16(b, at.root + 4 + 2, 0); // not compressed
         put_le16(b, at.root + 4 + 0x48, 3);
       },
       kNodeName},
      {"key name a lone surrogate",
       [&](std::string *b) {
         put_le16(b, at.root + 4 + 2, 0);
         put_le16(b, at.root + 4 + 0x48, 2);
         put_le16(b, at.root + 4 + 0x4c, 0xdc00);
       },
       kNodeName},
      {"value count past any list",
       [&](std::string *b) { put_le32(b, at.child + 4 + 0x24, 0x40000000); }, kValues},
      {"value list past the end",
       [&](std::string *b) { put_le32(b, at.child + 4 + 0x28, 0x7ffffff0); }, kValues},
      {"value list freed",
       [&](std::string *b) {
         put_le32(b, at.value_list,
                  static_cast<uint32_t>(-static_cast<int32_t>(le32(*b, at.value_list))));
       },
       kValues},
      {"value not a value", [&](std::string *b) { (*b)[at.vk_inline + 4] = 'x'; }, kValueName},
      {"value name longer than its cell",
       [&](std::string *b) { put_le16(b, at.vk_inline + 6, 0xffff); }, kValueName},
      {"inline data longer than 4 bytes",
       [&](std::string *b) { put_le32(b, at.vk_inline + 8, 0x80000008u); }, kValueData},
      {"data past the end", [&](std::string *b) { put_le32(b, at.vk_cell + 12, 0x7ffffff0); },
       kValueData},
      {"data longer than its cell", [&](std::string *b) { put_le32(b, at.vk_cell + 8, 16000); },
       kValueData},
      {"big data with no segments list",
       [&](std::string *b) {
         put_le32(b, at.vk_cell + 8, 20000);
         size_t cell = 0x1000 + le32(*b, at.vk_cell + 12);
         (*b)[cell + 4] = 'd';
         (*b)[cell + 5] = 'b';
         put_le16(b, cell + 6, 2);
         put_le32(b, cell + 8, 0x7ffffff0);
       },
       kValueData},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(&bytes);
    std::string why;
    int err;
    HiveFile *h = open_bytes(bytes, &why, &err);
    ASSERT_NE(h, nullptr) << why;
    std::vector<size_t> list;
    std::string text;
    uint32_t type;
    bool ok[] = {
        hive_file_children(h, c.call == kChildren ? at.root : at.child, &list),
        hive_file_node_name(h, at.root, &text),
        hive_file_values(h, at.child, &list),
        hive_file_value_name(h, at.vk_inline, &text),
        hive_file_value_data(
            h, c.call == kValueData && c.what[0] == 'i' ? at.vk_inline : at.vk_cell, &type, &text),
    };
    for (int call = kChildren; call <= kValueData; ++call) {
      EXPECT_EQ(ok[call], call != c.call) << "call " << call;
    }
    hive_file_close(h);
  }
}

// Big data made of one segment listed again and again: it reads while its
// length fits in the hive's bins, and is refused beyond, since each byte of
// data lies in the bins once (else 65,535 entries of one segment would ask
// for 1 GB).
TEST_F(HiveRead, RefusesDataLongerThanTheHiveHolds) {
  // The empty hive: one 4 KB bin, its root key, then free space at 0x10f8;
  // a second bin of 24 KB, all free, makes the bins 28 KB.
  std::string base = read_file(std::string(HIVE_FIXTURES) + "/empty");
  ASSERT_EQ(base.size(), 0x2000u);
  ASSERT_EQ(le32(base, 0x10f8), 3848u);
  std::string bin(0x6000, '\0');
  bin.replace(0, 4, "hbin");
  put_le32(&bin, 4, 0x1000);
  put_le32(&bin, 8, 0x6000);
  put_le32(&bin, 0x20, 0x6000 - 0x20);
  base += bin;
  put_le32(&base, 0x28, 0x7000);
  put_le32(&base, 0x18, 5); // format 1.5: big data lies in db records
  fix_checksum(&base);
  for (uint32_t length : {20000u, 30000u}) {
    SCOPED_TRACE(length);
    std::string b = base;
    put_le32(&b, 0x10f8, static_cast<uint32_t>(-8)); // the root's value list
    put_le32(&b, 0x10fc, 0x100);
    put_le32(&b, 0x1100, static_cast<uint32_t>(-32)); // vk "x", REG_BINARY
    b.replace(0x1104, 2, "vk");
    put_le16(&b, 0x1106, 1);
    put_le32(&b, 0x1108, length);
    put_le32(&b, 0x110c, 0x120);
    put_le32(&b, 0x1110, 3);
    put_le16(&b, 0x1114, 1);
    b[0x1118] = 'x';
    put_le32(&b, 0x1120, static_cast<uint32_t>(-16)); // db: 16 segments
    b.replace(0x1124, 2, "db");
    put_le16(&b, 0x1126, 16);
    put_le32(&b, 0x1128, 0x130);
    put_le32(&b, 0x1130, static_cast<uint32_t>(-72)); // the same segment 16 times
    for (size_t i = 0; i < 16; ++i) {
      put_le32(&b, 0x1134 + 4 * i, 0x178);
    }
    put_le32(&b, 0x1178, static_cast<uint32_t>(-2008)); // 2,004 bytes of 'z'
    b.replace(0x117c, 2004, std::string(2004, 'z'));
    put_le32(&b, 0x1950, 0x2000 - 0x1950); // the rest of the bin stays free
    put_le32(&b, 0x1020 + 4 + 0x24, 1);    // the root holds one value
    put_le32(&b, 0x1020 + 4 + 0x28, 0xf8);
    std::string why;
    int err;
    HiveFile *h = open_bytes(b, &why, &err);
    ASSERT_NE(h, nullptr) << why;
    std::vector<size_t> values;
    ASSERT_TRUE(hive_file_values(h, hive_file_root(h), &values));
    ASSERT_EQ(values, std::vector<size_t>{0x1100});
    uint32_t type = 0;
    std::string data;
    bool read = hive_file_value_data(h, 0x1100, &type, &data);
    hive_file_close(h);
    if (length < 0x7000) {
      EXPECT_TRUE(read);
      EXPECT_TRUE(data == std::string(length, 'z'));
    } else {
      EXPECT_FALSE(read);
    }
  }
}

} // namespace
