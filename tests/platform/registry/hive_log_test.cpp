// Recovery of a hive from its transaction logs. The hives and logs are
// make_fixtures.py's (logs/NAME, written by make_hive.py from the format's
// description, with NAME.expected the hive their recovery gives, made by
// python3-hivex): each is read without a byte written, and saved with a
// change as the recovered tree plus the change, clean and in place, its own
// write in one log; a table of log faults is refused with every file
// unchanged.
#include "cp1252.h"
#include "hive_log.h"
#include "hive_store.h"
#include "hive_store_state.h"
#include "hive_test_util.h"
#include "marvin32.h"
#include "regf_layout.h"
#include "scratch.h"
#include "store_errors.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using regf::le32;
using regf::put_le32;

std::string store_errors() {
  std::string all;
  for (const W32StoreError &e : w32_store_take_errors()) {
    all += w32_store_error_line(e);
  }
  return all;
}

const std::string kDevice0 = "CurrentControlSet\\Services\\krand\\Device0";
const std::string kCs002 = "ControlSet002\\Services\\krand\\Device0";

uint32_t u32(const std::string &b, size_t at) {
  return le32(reinterpret_cast<const unsigned char *>(b.data()) + at);
}
void set32(std::string *b, size_t at, uint32_t v) {
  put_le32(reinterpret_cast<unsigned char *>(&(*b)[0]) + at, v);
}
unsigned char *bytes(std::string *b) {
  return reinterpret_cast<unsigned char *>(&(*b)[0]);
}
ino_t inode_of(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every regular file of DIR with its bytes.
std::map<std::string, std::string> snapshot(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : fs::directory_iterator(dir)) {
    if (fs::is_regular_file(fs::symlink_status(e.path()))) {
      files[e.path().filename().string()] = read_file(e.path().string());
    }
  }
  return files;
}

// The logs beside the hive at PATH, as the store reads them.
hive_log::Logs logs_beside(const std::string &path) {
  hive_log::Logs logs;
  std::string why;
  int dir = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(dir, 0);
  EXPECT_TRUE(hive_log::read_logs(dir, fs::path(path).filename().string(), &logs, &why)) << why;
  ::close(dir);
  return logs;
}

TEST(Marvin32, GivesTheVectorsOfItsDescription) {
  std::string counting;
  for (int i = 0; i < 32; ++i) {
    counting.push_back(static_cast<char>(i));
  }
  const struct {
    std::string input;
    uint64_t hash;
  } vectors[] = {
      {"", 0xB39EFCA403966E08ull},
      {std::string(4, '\0'), 0x2400585E2D116FBFull},
      {counting, 0xC64FEEE425C2E24Cull},
      {std::string(472, '\xff'), 0xC52C91E217270E0Full},
  };
  for (const auto &v : vectors) {
    EXPECT_EQ(marvin32(reinterpret_cast<const unsigned char *>(v.input.data()), v.input.size(),
                       kMarvin32LogSeed),
              v.hash)
        << v.input.size() << " bytes";
  }
}

// The log writers the store shares with a later log writer make the bytes
// the independent Python writer makes from the same hive.
TEST(HiveLogFormat, WritersMakeWhatMakeHiveMakes) {
  const std::string dir = HIVE_FIXTURES "/logs/";
  std::string after = read_file(dir + "old-log1.expected");
  std::string before = read_file(dir + "new/SYSTEM");
  std::string log1 = read_file(dir + "old-log1/SYSTEM.LOG1");
  ASSERT_GT(log1.size(), hive_log::kSector);
  // The log's own base block (sequence numbers, time) over the hive's.
  std::string block = after.substr(0, 0x1000);
  block.replace(0, hive_log::kSector, log1.substr(0, hive_log::kSector));
  std::vector<bool> dirty((after.size() - 0x1000) / 512);
  for (size_t page = 0; page < dirty.size(); ++page) {
    size_t at = 0x1000 + page / 8 * 4096;
    dirty[page] = at >= before.size() || before.compare(at, 4096, after, at, 4096) != 0;
  }
  EXPECT_EQ(hive_log::old_log(bytes(&block), hive_log::kTypeLog,
                              reinterpret_cast<const unsigned char *>(after.data()) + 0x1000,
                              static_cast<uint32_t>(after.size() - 0x1000), dirty),
            log1);

  // LOG1 of the new scene: its base block and one entry of whole pages.
  std::string new1 = read_file(dir + "new/SYSTEM.LOG1");
  ASSERT_GT(new1.size(), 2 * hive_log::kSector);
  hive_log::EntryHead head = hive_log::entry_head(bytes(&new1) + hive_log::kSector);
  std::vector<hive_log::EntryPage> pages;
  size_t data = hive_log::kSector + hive_log::kEntryHead + 8 * head.count;
  for (uint32_t i = 0; i < head.count; ++i) {
    size_t ref = hive_log::kSector + hive_log::kEntryHead + 8 * i;
    pages.emplace_back(u32(new1, ref), new1.substr(data, u32(new1, ref + 4)));
    data += u32(new1, ref + 4);
  }
  EXPECT_EQ(hive_log::log_entry(head.seq, head.flags, head.bins, pages),
            new1.substr(hive_log::kSector, head.size));
  EXPECT_EQ(hive_log::log_base_block(bytes(&new1), hive_log::kTypeLogNew),
            new1.substr(0, hive_log::kSector));
}

// A hive left dirty beside its logs, and how its recovery is told.
struct Scene {
  const char *dir;  // below logs/
  const char *hive; // its file name there
  const char *name; // of the test instance
  const char *told; // what the line on standard error says was applied
};

void PrintTo(const Scene &s, std::ostream *os) {
  *os << s.name;
}

const Scene kScenes[] = {
    {"old-log1", "SYSTEM", "OldLog1", "SYSTEM.LOG1 (old format, 56 dirty pages of 512 bytes)"},
    {"old-log2", "SYSTEM", "OldLog2", "SYSTEM.LOG2 (old format, 56 dirty pages of 512 bytes)"},
    {"old-torn", "SYSTEM", "OldTorn", "SYSTEM.LOG1 (old format, 56 dirty pages of 512 bytes)"},
    {"old-xp", "system", "OldXp", "system.LOG (old format, 56 dirty pages of 512 bytes)"},
    {"old-nt", "SYSTEM", "OldNt", "SYSTEM.LOG (old format, 56 dirty pages of 512 bytes)"},
    {"old-sum", "SYSTEM", "OldChecksum", "SYSTEM.LOG1 (old format, 56 dirty pages of 512 bytes)"},
    {"new", "SYSTEM", "New", "SYSTEM.LOG2 (1 entry, 2 pages) and SYSTEM.LOG1 (1 entry, 2 pages)"},
    {"new-torn", "SYSTEM", "NewTorn", "SYSTEM.LOG2 (1 entry, 2 pages)"},
    {"new-sum", "SYSTEM", "NewChecksum", "SYSTEM.LOG1 (its base block, 1 entry, 2 pages)"},
};

class Recovered : public ScratchTest, public testing::WithParamInterface<Scene> {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    hive_ = dir_ + "/" + GetParam().hive;
    fs::copy(std::string(HIVE_FIXTURES "/logs/") + GetParam().dir, dir_);
    expected_ = std::string(HIVE_FIXTURES "/logs/") + GetParam().dir + ".expected";
    store_errors(); // forget older ones
  }

  // The expected hive with VALUE (a DWORD) set in the driver's key through
  // python3-hivex, dumped whole.
  std::string expected_with(const std::string &name, uint32_t value) {
    std::string copy = dir_ + "-expected";
    fs::copy_file(expected_, copy, fs::copy_options::overwrite_existing);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", value & 0xff, value >> 8 & 0xff,
                  value >> 16 & 0xff, value >> 24);
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " HIVE_TOOLS "/hive_dump.py " + quote(copy) + " --set " +
                      quote(kCs002) + " " + quote(name) + " 4 " + hex + " 2>&1",
                  &out),
              0)
        << out;
    std::string dump = py_dump(copy);
    fs::remove(copy);
    return dump;
  }

  // Sets NAME to VALUE in the driver's key and commits, through our writer
  // or (HIVEX) hivex's.
  LONG change(const std::string &name, uint32_t value, bool hivex = false) {
    W32Hive *h = nullptr;
    LONG rc = w32_hive_open(hive_, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &h);
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
    BYTE v[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                 static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    rc = w32_hive_set_value(h, kDevice0, name, REG_DWORD, v, 4);
    if (rc == ERROR_SUCCESS) {
      rc = hivex ? hive_store::commit_through_hivex(h) : w32_hive_commit(h);
    }
    w32_hive_close(h);
    return rc;
  }

  // What a save leaves: the hive whole and clean, in place (the same
  // file); one log written, of the format the logs beside it had, its base
  // block the hive's (sequence numbers, time); the other files as they
  // were; and the logs as they are now, were the hive marked dirty again,
  // giving it back as it is (by our recovery and by the independent one).
  void expect_clean_after_save(const std::map<std::string, std::string> &before, ino_t inode) {
    struct stat st;
    ASSERT_EQ(::stat(hive_.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << "the hive was replaced, not written in place";
    std::map<std::string, std::string> now = snapshot(dir_);
    EXPECT_EQ(now.size(), before.size()) << "files added or removed";
    std::vector<std::string> written;
    for (const auto &f : before) {
      if (f.first != GetParam().hive && now[f.first] != f.second) {
        written.push_back(f.first);
      }
    }
    ASSERT_EQ(written.size(), 1u) << "logs written: " << written.size();
    std::string saved = read_file(hive_);
    EXPECT_TRUE(hive_is_sound(hive_));
    EXPECT_FALSE(hive_log::needs_recovery(bytes(&saved), saved.size()));
    hive_log::BaseBlock hb = hive_log::base_block(bytes(&saved), saved.size());
    std::string &log = now[written[0]];
    hive_log::BaseBlock lb = hive_log::base_block(bytes(&log), log.size());
    EXPECT_TRUE(lb.whole);
    EXPECT_EQ(lb.seq1, hb.seq1);
    EXPECT_EQ(lb.time, hb.time);
    bool was_new = false;
    for (const auto &f : before) {
      std::string b = f.second;
      hive_log::BaseBlock was = hive_log::base_block(bytes(&b), b.size());
      was_new = was_new || (f.first != GetParam().hive && was.whole && was.type == 6);
    }
    EXPECT_EQ(lb.type == hive_log::kTypeLogNew, was_new) << written[0];

    std::string marked = saved;
    set32(&marked, 4, u32(saved, 4) + 1);
    hive_log::stamp_checksum(bytes(&marked));
    hive_log::Recovery again;
    std::string why;
    ASSERT_EQ(hive_log::recover(bytes(&marked), marked.size(), logs_beside(hive_), &again, &why),
              hive_log::Result::kRecovered)
        << why;
    size_t end = 0x1000 + hb.bins;
    EXPECT_TRUE(again.image.size() == end &&
                again.image.compare(0x1000, hb.bins, saved, 0x1000, hb.bins) == 0)
        << "our recovery of the saved hive changes it: " << again.summary;
    std::string copy = dir_ + "-marked";
    fs::create_directory(copy);
    for (const auto &f : now) {
      write_file(copy + "/" + f.first, f.first == GetParam().hive ? marked : f.second);
    }
    std::string out;
    ASSERT_EQ(run("/usr/bin/python3 " HIVE_TOOLS "/hive_recover.py " +
                      quote(copy + "/" + GetParam().hive) + " -o " + quote(copy + "/out") + " 2>&1",
                  &out),
              0)
        << out;
    std::string judged = read_file(copy + "/out");
    EXPECT_TRUE(judged.size() == end &&
                judged.compare(0x1000, hb.bins, saved, 0x1000, hb.bins) == 0)
        << "hive_recover.py's recovery of the saved hive changes it: " << out;
    fs::remove_all(copy);
  }

  std::string hive_, expected_;
};

// The independent recovery (hive_recover.py, written from the format's
// description alone) gives the same bins and the same root: only the
// base block's sequence numbers, time and checksum, which a recovery
// leaves to the next write, may differ.
TEST_P(Recovered, SameBinsAsTheIndependentRecovery) {
  std::string primary = read_file(hive_);
  hive_log::Recovery ours;
  std::string why;
  ASSERT_EQ(hive_log::recover(bytes(&primary), primary.size(), logs_beside(hive_), &ours, &why),
            hive_log::Result::kRecovered)
      << why;
  std::string theirs = dir_ + "-independent", out;
  ASSERT_EQ(run("/usr/bin/python3 " HIVE_TOOLS "/hive_recover.py " + quote(hive_) + " -o " +
                    quote(theirs) + " 2>&1",
                &out),
            0)
      << out;
  std::string judged = read_file(theirs);
  fs::remove(theirs);
  ASSERT_EQ(judged.size(), ours.image.size());
  EXPECT_TRUE(judged.compare(0x1000, std::string::npos, ours.image, 0x1000, std::string::npos) == 0)
      << "the bins differ";
  for (size_t at : {size_t{0x24}, size_t{0x28}, size_t{0x14}, size_t{0x18}}) {
    EXPECT_EQ(u32(judged, at), u32(ours.image, at)) << "base block field at " << at;
  }
}

// Read through the calls as recovered, the recovery told once, and not a
// byte of any file written.
TEST_P(Recovered, ReadsWithoutWriting) {
  std::map<std::string, std::string> before = snapshot(dir_);
  W32Hive *h = nullptr;
  ASSERT_EQ(w32_hive_open(hive_, W32_HIVE_READ | W32_HIVE_CONTROL_SETS, &h), ERROR_SUCCESS);
  std::string ours;
  for (DWORD i = 0;; ++i) {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (w32_hive_enum_value(h, kDevice0, i, &name, &type, &data) != ERROR_SUCCESS) {
      break;
    }
    std::string raw(data.begin(), data.end());
    if (type == REG_SZ || type == REG_MULTI_SZ) {
      raw = w32_cp1252_to_utf16le(raw.data(), raw.size());
    }
    std::string hex;
    for (unsigned char c : raw) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    ours += kCs002 + "\t" + name + "\t" + std::to_string(type) + "\t" + hex + "\n";
  }
  w32_hive_close(h);
  std::string want = py_dump(expected_, kCs002);
  want = want.substr(want.find('\n') + 1); // the key's own line
  EXPECT_EQ(ours, want);
  EXPECT_EQ(store_errors(), "hive " + hive_ + ": recovered in memory from its logs, as Windows " +
                                "would: " + GetParam().told +
                                "; the hive and its logs stay as they are until a change is "
                                "saved\n");
  ASSERT_EQ(w32_hive_open(hive_, W32_HIVE_READ | W32_HIVE_CONTROL_SETS, &h), ERROR_SUCCESS);
  w32_hive_close(h);
  EXPECT_EQ(store_errors(), ""); // told once
  EXPECT_EQ(snapshot(dir_), before);
}

// A change saved by our writer: the recovered tree plus the change, clean;
// a second change keeps the first; the independent readers read it.
TEST_P(Recovered, SavedCleanWithTheChange) {
  std::map<std::string, std::string> before = snapshot(dir_);
  ino_t inode = inode_of(hive_);
  ASSERT_EQ(change("Krand", 7), ERROR_SUCCESS);
  EXPECT_EQ(py_dump(hive_), expected_with("Krand", 7));
  expect_clean_after_save(before, inode);
  store_errors();
  ASSERT_EQ(change("Second", 8), ERROR_SUCCESS);
  EXPECT_EQ(store_errors(), ""); // clean now: no log read
  std::string dump = py_dump(hive_, kCs002);
  EXPECT_NE(dump.find(kCs002 + "\tKrand\t4\t07000000\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(kCs002 + "\tSecond\t4\t08000000\n"), std::string::npos) << dump;
  std::string out;
  EXPECT_EQ(run("hivexregedit --export " + quote(hive_) + " '\\' >/dev/null 2>&1", &out), 0);
  EXPECT_EQ(run("reglookup " + quote(hive_) + " >/dev/null 2>&1", &out), 0);
}

// The fallback through hivex changes a private copy of the recovered
// image, never the dirty file, and saves it clean as well.
TEST_P(Recovered, SavedCleanThroughHivex) {
  std::map<std::string, std::string> before = snapshot(dir_);
  ino_t inode = inode_of(hive_);
  ASSERT_EQ(change("Krand", 9, true), ERROR_SUCCESS);
  EXPECT_EQ(py_dump(hive_), expected_with("Krand", 9));
  expect_clean_after_save(before, inode);
}

INSTANTIATE_TEST_SUITE_P(Logs, Recovered, testing::ValuesIn(kScenes));

class LogFaults : public ScratchTest {};

// Each fault a log can have, in a copy of a scene: refused (1009) with a
// line that names the log and the reason, every file byte for byte as it
// was, whether the hive is opened to read or to write.
TEST_F(LogFaults, AreRefusedWithEveryFileUnchanged) {
  // The first entry of a new-format log, its hashes made right again
  // after CHANGE.
  auto entry = [](std::function<void(unsigned char *)> change) {
    return [change](std::string *log) {
      unsigned char *e = bytes(log) + hive_log::kSector;
      change(e);
      hive_log::stamp_entry(e, le32(e + 4));
    };
  };
  auto base = [](size_t at, uint32_t v) {
    return [at, v](std::string *b) {
      set32(b, at, v);
      hive_log::stamp_checksum(bytes(b));
    };
  };
  auto byte_xor = [](size_t at) { return [at](std::string *b) { (*b)[at] ^= 0x5a; }; };
  const std::string logs = HIVE_FIXTURES "/logs/";
  std::string other_log = read_file(logs + "old-sum/SYSTEM.LOG1");
  uint32_t time1 = u32(read_file(logs + "old-log1/SYSTEM.LOG1"), 12);
  const std::string dirty = "Windows did not close this hive cleanly (its two sequence numbers "
                            "differ)";
  const std::string cannot = dirty + ", and its logs cannot be applied: ";
  struct Change {
    const char *file;
    std::function<void(std::string *)> edit; // null: the file removed
  };
  struct Case {
    const char *what;
    const char *scene;
    std::vector<Change> changes;
    std::string message;
  } cases[] = {
      {"signature",
       "old-log1",
       {{"SYSTEM.LOG1", [](std::string *b) { (*b)[3] = 'X'; }}},
       "SYSTEM.LOG1: its base block does not start with \"regf\""},
      {"checksum",
       "old-log1",
       {{"SYSTEM.LOG1", byte_xor(0x100)}},
       "SYSTEM.LOG1: the checksum of its base block is wrong"},
      {"sequence",
       "old-log1",
       {{"SYSTEM.LOG1", base(8, 7)}},
       "SYSTEM.LOG1: its two sequence numbers differ (6 and 7): it was cut short while written"},
      {"timestamp",
       "old-log1",
       {{"SYSTEM.LOG1", base(12, time1 + 1)}},
       "SYSTEM.LOG1: its time is not the hive's: it is the log of another hive or of another "
       "write"},
      {"another hive",
       "old-log1",
       {{"SYSTEM.LOG1", [&](std::string *b) { *b = other_log; }}},
       "SYSTEM.LOG1: its time is not the hive's"},
      {"dirty vector",
       "old-log1",
       {{"SYSTEM.LOG1", [](std::string *b) { (*b)[515] = 'X'; }}},
       "SYSTEM.LOG1: its dirty vector does not start with \"DIRT\""},
      {"cut short",
       "old-log1",
       {{"SYSTEM.LOG1", [](std::string *b) { b->resize(b->size() - 1); }}},
       "SYSTEM.LOG1: it ends before its 56 dirty pages"},
      {"bins",
       "old-log1",
       {{"SYSTEM.LOG1", [](std::string *b) { (*b)[1024] = 'X'; }}},
       "SYSTEM.LOG1: the bin at offset 4096 does not start with \"hbin\" once its pages are "
       "applied"},
      {"log missing",
       "old-log1",
       {{"SYSTEM.LOG1", nullptr}},
       "SYSTEM.LOG2: its time is older than the hive's: it is the log of another hive or of an "
       "earlier write; SYSTEM.LOG1: it is missing"},
      {"LOG2 of another file",
       "old-log2",
       {{"SYSTEM", base(12, u32(read_file(logs + "old-log2/SYSTEM"), 12) - 1)},
        {"SYSTEM.LOG2", base(0x30, 0x0041)}},
       "SYSTEM.LOG2: it is the log of another hive (its base block names another file)"},
      {"hash",
       "new",
       {{"SYSTEM.LOG2", byte_xor(1024)}},
       "SYSTEM.LOG2: its entries from sequence number 10 come before SYSTEM.LOG1's (from 11) and "
       "cannot be applied: the entry at offset 512 does not match its hash: it was cut short or "
       "is left from before"},
      {"another hive (new)",
       "new",
       {{"SYSTEM", [&](std::string *b) { *b = read_file(HIVE_FIXTURES "/SYSTEM-dirty"); }}},
       "SYSTEM.LOG1: the entry at offset 512: its hive bins data size 208896 is more than the "
       "hive and its logs hold"},
      {"entry signature",
       "new",
       {{"SYSTEM.LOG1", byte_xor(512)}, {"SYSTEM.LOG2", byte_xor(512)}},
       "SYSTEM.LOG1: it holds no entry; SYSTEM.LOG2: it holds no entry"},
      {"entry sequence",
       "new",
       {{"SYSTEM", base(4, 21)}, {"SYSTEM", base(8, 20)}},
       "SYSTEM.LOG2: its entries (from sequence number 10) are older than the hive's last write "
       "(20); SYSTEM.LOG1: its entries (from sequence number 11)"},
      {"entry bins",
       "new",
       {{"SYSTEM.LOG1", entry([](unsigned char *e) { put_le32(e + 16, 0x1234); })},
        {"SYSTEM.LOG2", entry([](unsigned char *e) { put_le32(e + 16, 0x1234); })}},
       "SYSTEM.LOG1: the entry at offset 512 has a hive bins data size (4660) that is not a "
       "multiple of 4,096"},
      {"page outside",
       "new",
       {{"SYSTEM.LOG2",
         entry([](unsigned char *e) { put_le32(e + hive_log::kEntryHead, le32(e + 16)); })}},
       "SYSTEM.LOG2: its entries from sequence number 10 come before SYSTEM.LOG1's (from 11) and "
       "cannot be applied: the entry at offset 512: its page at offset"},
      {"log base block",
       "new",
       {{"SYSTEM.LOG1", byte_xor(0x100)}, {"SYSTEM.LOG2", byte_xor(0x100)}},
       "SYSTEM.LOG1: the checksum of its base block is wrong; SYSTEM.LOG2: the checksum"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = dir_ + "/" + c.scene;
    fs::remove_all(dir);
    fs::copy(logs + c.scene, dir);
    for (const Change &change : c.changes) {
      std::string path = dir + "/" + change.file;
      if (!change.edit) {
        fs::remove(path);
        continue;
      }
      std::string b = read_file(path);
      change.edit(&b);
      write_file(path, b);
    }
    std::map<std::string, std::string> before = snapshot(dir);
    for (int flags : {W32_HIVE_READ, W32_HIVE_WRITE}) {
      store_errors();
      W32Hive *h = nullptr;
      EXPECT_EQ(w32_hive_open(dir + "/SYSTEM", flags | W32_HIVE_CONTROL_SETS, &h), ERROR_BADDB);
      EXPECT_EQ(h, nullptr);
      std::string err = store_errors();
      EXPECT_EQ(err.rfind("hive " + dir + "/SYSTEM: " + cannot, 0), 0u) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(snapshot(dir), before);
    }
  }
}

// Logs that cannot be read as plain files beside the hive, and hives
// without any log: refused, nothing waited on, nothing changed.
TEST_F(LogFaults, LogsThatAreNotPlainFilesAreRefused) {
  const std::string logs = HIVE_FIXTURES "/logs/";
  struct Case {
    const char *what;
    const char *scene;
    std::function<void(const std::string &dir)> make;
    std::string message;
  } cases[] = {
      {"link", "old-log1",
       [&](const std::string &dir) {
         fs::rename(dir + "/SYSTEM.LOG1", dir_ + "/elsewhere");
         fs::create_symlink(dir_ + "/elsewhere", dir + "/SYSTEM.LOG1");
       },
       "its logs cannot be read: SYSTEM.LOG1: it is a symbolic link, not a log"},
      {"fifo", "new",
       [](const std::string &dir) {
         fs::remove(dir + "/SYSTEM.LOG2");
         ASSERT_EQ(mkfifo((dir + "/SYSTEM.LOG2").c_str(), 0644), 0);
       },
       "its logs cannot be read: SYSTEM.LOG2: not a regular file"},
      {"folder", "new", [](const std::string &dir) { fs::create_directory(dir + "/SYSTEM.LOG"); },
       "its logs cannot be read: SYSTEM.LOG: not a regular file"},
      {"two cases", "old-log1",
       [](const std::string &dir) { fs::copy_file(dir + "/SYSTEM.LOG1", dir + "/system.log1"); },
       "its logs cannot be read: SYSTEM.LOG1 and system.log1: two logs whose names differ only in "
       "case"},
      {"no logs", "old-log1",
       [](const std::string &dir) {
         for (const char *log : {"/SYSTEM.LOG", "/SYSTEM.LOG1", "/SYSTEM.LOG2"}) {
           fs::remove(dir + log);
         }
       },
       "its log files would have to be replayed first"},
      {"empty logs", "old-log1",
       [](const std::string &dir) {
         for (const char *log : {"/SYSTEM.LOG", "/SYSTEM.LOG1", "/SYSTEM.LOG2"}) {
           write_file(dir + log, "");
         }
       },
       "its log files would have to be replayed first"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = dir_ + "/" + c.scene;
    fs::remove_all(dir);
    fs::remove(dir_ + "/elsewhere");
    fs::copy(logs + c.scene, dir);
    c.make(dir);
    std::map<std::string, std::string> before = snapshot(dir);
    store_errors();
    W32Hive *h = nullptr;
    EXPECT_EQ(w32_hive_open(dir + "/SYSTEM", W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &h),
              ERROR_BADDB);
    std::string err = store_errors();
    EXPECT_NE(err.find("hive " + dir + "/SYSTEM: Windows did not close this hive cleanly"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(snapshot(dir), before);
  }
}

// A clean hive opens no log: logs that would be refused (a FIFO, a link,
// two spellings) are not even looked at.
TEST_F(LogFaults, ACleanHiveOpensNoLog) {
  std::string hive = dir_ + "/SYSTEM";
  fs::copy_file(HIVE_FIXTURES "/SYSTEM", hive);
  ASSERT_EQ(mkfifo((dir_ + "/SYSTEM.LOG1").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir_ + "/SYSTEM.LOG2");
  write_file(dir_ + "/SYSTEM.LOG", "x");
  write_file(dir_ + "/system.log", "y");
  store_errors();
  W32Hive *h = nullptr;
  ASSERT_EQ(w32_hive_open(hive, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &h), ERROR_SUCCESS);
  w32_hive_close(h);
  EXPECT_EQ(store_errors(), "");
}

} // namespace
