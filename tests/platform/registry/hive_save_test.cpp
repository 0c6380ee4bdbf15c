// Saves of a hive with log files beside it, as Windows makes them: the
// installation's own log and format, the hive written in place, and every
// state a cut can leave (the hive marked dirty, each page written) given
// back as the new hive by our recovery and by the independent one
// (hive_recover.py), stale entries of either log never applied; a hive
// recovered from its logs written as recovered first, each state of that
// recovered alike; and a hive without usable logs replaced by a new file
// that takes the old one's extended attributes.
#include "hive_log.h"
#include "hive_store.h"
#include "hive_test_util.h"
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
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using regf::le32;
using regf::put_le32;

const std::string kDevice0 = "CurrentControlSet\\Services\\krand\\Device0";

unsigned char *bytes(std::string *b) {
  return reinterpret_cast<unsigned char *>(&(*b)[0]);
}
uint32_t u32(const std::string &b, size_t at) {
  return le32(reinterpret_cast<const unsigned char *>(b.data()) + at);
}
void set32(std::string *b, size_t at, uint32_t v) {
  put_le32(bytes(b) + at, v);
}
ino_t inode_of(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
std::string store_errors() {
  std::string all;
  for (const W32StoreError &e : w32_store_take_errors()) {
    all += w32_store_error_line(e);
  }
  return all;
}

// What lies beside the hive in a layout.
enum Log {
  kEmpty,
  kOld,      // old format, file type 1: the hive's last write (Vista to 8, XP)
  kOldNt,    // the same of file type 2 (NT 4.0, 2000)
  kNewLast,  // new format: entries up to the hive's own sequence number
  kNewOld,   // new format: older entries
  kNewAhead, // new format: an entry past the hive's sequence number, of another
             // page content (left by a program that wrote the hive without logs)
  kNewTorn,  // new format: its one entry torn
  kNewTail,  // kNewLast, then less than a sector of bytes that are no entry
  kNewSame,  // new format: an entry of the hive's own sequence number, of
             // another page content (the hive changed since by a program
             // that keeps the sequence numbers and writes no log)
};

struct Layout {
  const char *name;
  uint32_t minor; // of the hive's format
  bool vista;     // the hive bears Vista's mark ("rmtm")
  std::map<std::string, Log> logs;
  std::string written; // the log the save writes
  uint32_t type;       // of its base block: 1 or 2 (old format), 6 (new)
};

void PrintTo(const Layout &l, std::ostream *os) {
  *os << l.name;
}

const Layout kLayouts[] = {
    {"Nt4EmptyLog", 3, false, {{".LOG", kEmpty}}, ".LOG", 2},
    {"Nt4Log", 3, false, {{".LOG", kOldNt}}, ".LOG", 2},
    {"XpEmptyLog", 5, false, {{".LOG", kEmpty}}, ".LOG", 1},
    {"XpLogEmptyDual", 3, false, {{".LOG", kOld}, {".LOG1", kEmpty}, {".LOG2", kEmpty}}, ".LOG", 1},
    {"VistaMarkEmptyDual",
     5,
     true,
     {{".LOG", kOld}, {".LOG1", kEmpty}, {".LOG2", kEmpty}},
     ".LOG1",
     1},
    {"VistaEmpty", 5, true, {{".LOG1", kEmpty}, {".LOG2", kEmpty}}, ".LOG1", 1},
    {"VistaLog1", 5, true, {{".LOG", kEmpty}, {".LOG1", kOld}, {".LOG2", kEmpty}}, ".LOG1", 1},
    {"VistaLog2Only", 5, true, {{".LOG2", kOld}}, ".LOG2", 1},
    {"Win10Empty", 6, true, {{".LOG1", kEmpty}, {".LOG2", kEmpty}}, ".LOG1", 6},
    {"Win81Last", 5, true, {{".LOG1", kNewLast}, {".LOG2", kEmpty}}, ".LOG2", 6},
    {"Win81Tail", 5, true, {{".LOG1", kNewTail}, {".LOG2", kEmpty}}, ".LOG2", 6},
    {"Win81Older1", 5, true, {{".LOG1", kNewOld}, {".LOG2", kNewLast}}, ".LOG1", 6},
    {"Win81Older2", 5, true, {{".LOG1", kNewLast}, {".LOG2", kNewOld}}, ".LOG2", 6},
    {"Win81Ahead", 5, true, {{".LOG1", kNewAhead}, {".LOG2", kNewLast}}, ".LOG2", 6},
    {"Win81Torn", 5, true, {{".LOG1", kNewTorn}, {".LOG2", kNewLast}}, ".LOG1", 6},
    {"Win81Changed", 5, true, {{".LOG1", kNewSame}, {".LOG2", kEmpty}}, ".LOG2", 6},
    {"MixedFormats", 5, true, {{".LOG1", kOld}, {".LOG2", kNewLast}}, ".LOG1", 6},
};

// The test hive of the layout's format, clean, as it lies on the disk.
std::string hive_of(const Layout &l) {
  std::string h = read_file(HIVE_FIXTURES + std::string(l.minor == 3 ? "/SYSTEM" : "/SYSTEM-1.5"));
  set32(&h, regf::kMinorAt, l.minor);
  set32(&h, hive_log::kSeq1At, 20); // written before, so that older entries may be
  set32(&h, hive_log::kSeq2At, 20);
  // A second bin, empty (one free cell), which no save here changes.
  uint32_t bins = u32(h, hive_log::kBinsAt);
  h.resize(regf::kBins + bins + hive_log::kPage, '\0');
  std::string bin = "hbin" + std::string(16, '\0');
  set32(&bin, 4, bins);
  set32(&bin, 8, hive_log::kPage);
  h.replace(regf::kBins + bins, bin.size(), bin);
  set32(&h, regf::kBins + bins + 0x20, hive_log::kPage - 0x20);
  set32(&h, hive_log::kBinsAt, bins + hive_log::kPage);
  if (l.vista) {
    h.replace(hive_log::kVistaMarkAt, 4, "rmtm");
  }
  hive_log::stamp_checksum(bytes(&h));
  return h;
}

// A log of KIND beside the hive H: what its last writes left.
std::string log_of(std::string h, Log kind) {
  uint32_t seq = u32(h, hive_log::kSeq1At);
  uint32_t bins = u32(h, hive_log::kBinsAt);
  const unsigned char *b = bytes(&h) + regf::kBins;
  std::vector<hive_log::EntryPage> first = {{0, h.substr(regf::kBins, hive_log::kPage)}};
  auto new_log = [&](uint32_t from, std::vector<std::string> entries) {
    std::string block = h.substr(0, regf::kBins);
    set32(&block, hive_log::kSeq1At, from);
    set32(&block, hive_log::kSeq2At, from);
    std::string out = hive_log::log_base_block(bytes(&block), hive_log::kTypeLogNew);
    for (const std::string &e : entries) {
      out += e;
    }
    return out;
  };
  switch (kind) {
  case kEmpty:
    return "";
  case kOld:
  case kOldNt:
    return hive_log::old_log(bytes(&h), kind == kOld ? 1 : 2, b, bins, std::vector<bool>(8, true));
  case kNewLast:
  case kNewTail:
    return new_log(seq - 1, {hive_log::log_entry(seq - 1, 0, bins, first),
                             hive_log::log_entry(seq, 0, bins, first)}) +
           std::string(kind == kNewTail ? 600 : 0, 'x');
  case kNewOld:
    return new_log(seq - 4, {hive_log::log_entry(seq - 4, 0, bins, first)});
  case kNewAhead:
  case kNewSame: {
    // The second bin, another byte in its free cell.
    std::string other = h.substr(regf::kBins + bins - hive_log::kPage, hive_log::kPage);
    other[0x100] = static_cast<char>(other[0x100] ^ 0x55);
    uint32_t at = kind == kNewAhead ? seq + 5 : seq;
    return new_log(at, {hive_log::log_entry(at, 0, bins, {{bins - hive_log::kPage, other}})});
  }
  case kNewTorn: {
    std::string e = hive_log::log_entry(seq, 0, bins, first);
    e[e.size() - 1] = static_cast<char>(e[e.size() - 1] ^ 1);
    return new_log(seq, {e});
  }
  }
  return "";
}

// The hive's bins as recovered, by our recovery (the store's reader) and by
// hive_recover.py, of each folder of DIRS, which hold SYSTEM and its logs.
struct Judged {
  std::string ours, theirs;
};
std::vector<Judged> judge(const std::vector<std::string> &dirs) {
  std::vector<Judged> out;
  std::string list;
  for (const std::string &d : dirs) {
    Judged j;
    std::string hive = read_file(d + "/SYSTEM");
    hive_log::Logs logs;
    std::string why;
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(hive_log::read_logs(fd, "SYSTEM", &logs, &why)) << why;
    ::close(fd);
    hive_log::Recovery r;
    if (!hive_log::needs_recovery(bytes(&hive), hive.size())) {
      j.ours = hive.substr(0, regf::kBins + u32(hive, hive_log::kBinsAt));
    } else if (hive_log::recover(bytes(&hive), hive.size(), logs, &r, &why) ==
               hive_log::Result::kRecovered) {
      j.ours = r.image;
    } else {
      j.ours = "refused: " + why;
    }
    out.push_back(j);
    list += (list.empty() ? "" : " ") + quote(d);
  }
  std::string py;
  EXPECT_EQ(run("/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1])\n"
                "import hive_recover as r\n"
                "for d in sys.argv[2:]:\n"
                "    h = open(d + \"/SYSTEM\", \"rb\").read()\n"
                "    try:\n"
                "        out = r.recover(h, r.logs_beside(d + \"/SYSTEM\")).data\n"
                "    except r.Refused as e:\n"
                "        out = (\"refused: %s\" % e).encode()\n"
                "    open(d + \"/judged\", \"wb\").write(out)' " HIVE_TOOLS " " +
                    list + " 2>&1",
                &py),
            0)
      << py;
  for (size_t i = 0; i < dirs.size(); ++i) {
    out[i].theirs = read_file(dirs[i] + "/judged");
  }
  return out;
}

// The bins of a whole hive image, for comparing hives by what they hold.
std::string bins_of(const std::string &image) {
  if (image.size() < regf::kBins + 0x30 || image.compare(0, 4, "regf") != 0) {
    return image.substr(0, 200); // a refusal, told as it is
  }
  return image.substr(regf::kBins, u32(image, hive_log::kBinsAt));
}

class LoggedSave : public ScratchTest, public testing::WithParamInterface<Layout> {
protected:
  // The installation of layout L in FOLDER: its hive (in *HIVE) and its
  // logs, by suffix.
  std::map<std::string, std::string> lay_out(const Layout &l, const std::string &folder,
                                             std::string *hive) {
    *hive = hive_of(l);
    std::map<std::string, std::string> logs;
    for (const auto &kind : l.logs) {
      logs[kind.first] = log_of(*hive, kind.second);
    }
    put(folder, *hive, logs);
    return logs;
  }

  // HIVE and LOGS (by suffix) in FOLDER.
  void put(const std::string &folder, const std::string &hive,
           const std::map<std::string, std::string> &logs) {
    fs::create_directories(folder);
    write_file(folder + "/SYSTEM", hive);
    for (const auto &log : logs) {
      write_file(folder + "/SYSTEM" + log.first, log.second);
    }
  }

  // Sets the driver's MemSize in the hive at PATH through the store.
  LONG change(const std::string &path, uint32_t value) {
    W32Hive *h = nullptr;
    LONG rc = w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &h);
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
    BYTE v[4] = {static_cast<BYTE>(value), 0, 0, 0};
    rc = w32_hive_set_value(h, kDevice0, "MemSize", REG_DWORD, v, 4);
    if (rc == ERROR_SUCCESS) {
      rc = w32_hive_commit(h);
    }
    w32_hive_close(h);
    return rc;
  }
};

// The save writes the installation's own log, in its format, and the hive
// in place: same inode, clean, the change in it, every other file as it
// was; the log's base block is the hive's.
TEST_P(LoggedSave, WritesItsOwnLogThenInPlace) {
  const Layout &l = GetParam();
  std::string hive, folder = dir_ + "/config";
  std::map<std::string, std::string> logs = lay_out(l, folder, &hive);
  ino_t inode = inode_of(folder + "/SYSTEM");
  ASSERT_EQ(change(folder + "/SYSTEM", 3), ERROR_SUCCESS) << store_errors();
  EXPECT_EQ(store_errors(), "");
  EXPECT_EQ(inode_of(folder + "/SYSTEM"), inode);
  std::string saved = read_file(folder + "/SYSTEM");
  EXPECT_FALSE(hive_log::needs_recovery(bytes(&saved), saved.size()));
  EXPECT_TRUE(hive_is_sound(folder + "/SYSTEM"));
  std::string dump = py_dump(folder + "/SYSTEM", "ControlSet002\\Services\\krand\\Device0");
  EXPECT_NE(dump.find("\tMemSize\t4\t03000000\n"), std::string::npos) << dump;
  for (const auto &was : logs) {
    std::string now = read_file(folder + "/SYSTEM" + was.first);
    if (was.first != l.written) {
      EXPECT_TRUE(now == was.second) << was.first << " was written";
      continue;
    }
    hive_log::BaseBlock b = hive_log::base_block(bytes(&now), now.size());
    hive_log::BaseBlock h = hive_log::base_block(bytes(&saved), saved.size());
    EXPECT_TRUE(b.whole) << was.first;
    EXPECT_EQ(b.type, l.type) << was.first;
    EXPECT_EQ(b.seq1, h.seq1) << was.first;
    EXPECT_EQ(b.time, h.time) << was.first;
  }
  EXPECT_EQ(logs.count(l.written), 1u);
}

// Every state the save passes through, as a cut leaves it: the hive
// marked dirty, then each page written in place (and one written in part),
// the hive clean. Each is the new hive to both recoveries; stale entries,
// even one past the hive's sequence number, are never applied.
TEST_P(LoggedSave, EveryCutRecoversToTheNewHive) {
  const Layout &l = GetParam();
  std::string hive, folder = dir_ + "/config";
  std::map<std::string, std::string> logs = lay_out(l, folder, &hive);
  ASSERT_EQ(change(folder + "/SYSTEM", 3), ERROR_SUCCESS) << store_errors();
  std::string after = read_file(folder + "/SYSTEM");
  std::map<std::string, std::string> written;
  for (const auto &was : logs) {
    written[was.first] = read_file(folder + "/SYSTEM" + was.first);
  }
  // The base block as the save marked it: its second number the one before.
  std::string state = hive;
  state.replace(0, hive_log::kSector, after.substr(0, hive_log::kSector));
  set32(&state, hive_log::kSeq2At, u32(after, hive_log::kSeq1At) - 1);
  hive_log::stamp_checksum(bytes(&state));
  std::vector<std::string> states = {state};
  for (size_t at = regf::kBins; at < after.size(); at += hive_log::kPage) {
    if (at + hive_log::kPage <= hive.size() &&
        hive.compare(at, hive_log::kPage, after, at, hive_log::kPage) == 0) {
      continue;
    }
    if (state.size() < at + hive_log::kPage) {
      state.resize(at + hive_log::kPage, '\0');
    }
    std::string half = state;
    half.replace(at, hive_log::kPage / 2, after, at, hive_log::kPage / 2);
    states.push_back(half);
    state.replace(at, hive_log::kPage, after, at, hive_log::kPage);
    states.push_back(state);
  }
  states.push_back(after);
  ASSERT_GE(states.size(), 4u);
  std::vector<std::string> dirs;
  for (size_t i = 0; i < states.size(); ++i) {
    dirs.push_back(dir_ + "/state" + std::to_string(i));
    put(dirs.back(), states[i], written);
  }
  std::vector<Judged> got = judge(dirs);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(bins_of(got[i].ours) == bins_of(after))
        << "our recovery, state " << i << ": " << got[i].ours.substr(0, 120);
    EXPECT_TRUE(bins_of(got[i].theirs) == bins_of(after))
        << "hive_recover.py, state " << i << ": " << got[i].theirs.substr(0, 120);
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, LoggedSave, testing::ValuesIn(kLayouts));

class RecoveredSave : public ScratchTest, public testing::WithParamInterface<const char *> {};

// A hive recovered from its logs is written as recovered first, page by
// page, its logs untouched: cut anywhere in that, both recoveries give the
// same hive again.
TEST_P(RecoveredSave, WrittenAsRecoveredFirst) {
  std::string scene = std::string(HIVE_FIXTURES "/logs/") + GetParam();
  fs::copy(scene, dir_ + "/a");
  std::string dirty = read_file(dir_ + "/a/SYSTEM");
  std::vector<Judged> first = judge({dir_ + "/a"});
  std::string recovered = first[0].ours;
  ASSERT_EQ(recovered.compare(0, 4, "regf"), 0) << recovered.substr(0, 200);
  // As the store keeps it: with a broken base block, the first bin's copy
  // of the time as the file has it (an old-format log applies by it).
  if (!hive_log::base_block(bytes(&dirty), dirty.size()).whole) {
    recovered.replace(regf::kBins + hive_log::kBinTimeAt, 8, dirty,
                      regf::kBins + hive_log::kBinTimeAt, 8);
  }
  std::vector<std::string> dirs;
  std::string state = dirty;
  for (size_t at = regf::kBins; at < recovered.size(); at += hive_log::kPage) {
    if (at + hive_log::kPage <= state.size() &&
        state.compare(at, hive_log::kPage, recovered, at, hive_log::kPage) == 0) {
      continue;
    }
    state.resize(std::max(state.size(), at + hive_log::kPage), '\0');
    state.replace(at, hive_log::kPage, recovered, at, hive_log::kPage);
    dirs.push_back(dir_ + "/state" + std::to_string(dirs.size()));
    fs::copy(scene, dirs.back());
    write_file(dirs.back() + "/SYSTEM", state);
  }
  ASSERT_FALSE(dirs.empty());
  std::vector<Judged> got = judge(dirs);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(bins_of(got[i].ours) == bins_of(recovered))
        << "our recovery, state " << i << ": " << got[i].ours.substr(0, 120);
    EXPECT_TRUE(bins_of(got[i].theirs) == bins_of(first[0].theirs))
        << "hive_recover.py, state " << i << ": " << got[i].theirs.substr(0, 120);
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, RecoveredSave,
                         testing::Values("old-log1", "old-log2", "old-nt", "old-sum", "new",
                                         "new-sum"));

class ReplacedSave : public ScratchTest {};

// Without logs it can write, the hive is replaced by a new file that takes
// the old one's extended attributes, and the line says why.
TEST_F(ReplacedSave, TakesTheOldFilesAttributesAndSaysWhy) {
  struct Case {
    const char *label;
    std::function<void(const std::string &hive)> lay;
    std::string note;
  };
  const std::string carried = ", so a new file replaced it, with the old one's extended attributes";
  std::vector<Case> cases = {
      {"noLogs", [](const std::string &) {}, "the hive has no log files beside it" + carried},
      {"logLink", [](const std::string &hive) { fs::create_symlink("elsewhere", hive + ".LOG1"); },
       "its log files cannot be used (SYSTEM.LOG1: it is a symbolic link, not a log)" + carried},
      {"readOnlyLog",
       [](const std::string &hive) {
         write_file(hive + ".LOG", "");
         ::chmod((hive + ".LOG").c_str(), 0444);
       },
       "its log file SYSTEM.LOG is read-only" + carried},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string folder = dir_ + "/" + c.label, hive = folder + "/SYSTEM";
    fs::create_directories(folder);
    fs::copy_file(HIVE_FIXTURES "/SYSTEM", hive);
    c.lay(hive);
    ASSERT_EQ(::setxattr(hive.c_str(), "user.krand.mark", "kept", 4, 0), 0) << strerror(errno);
    ino_t inode = inode_of(hive);
    W32Hive *h = nullptr;
    ASSERT_EQ(w32_hive_open(hive, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &h), ERROR_SUCCESS);
    BYTE v[4] = {5, 0, 0, 0};
    ASSERT_EQ(w32_hive_set_value(h, kDevice0, "MemSize", REG_DWORD, v, 4), ERROR_SUCCESS);
    ASSERT_EQ(w32_hive_commit(h), ERROR_SUCCESS) << store_errors();
    EXPECT_EQ(w32_hive_saved_how(h), c.note);
    w32_hive_close(h);
    EXPECT_NE(inode_of(hive), inode);
    char got[16] = {0};
    EXPECT_EQ(::getxattr(hive.c_str(), "user.krand.mark", got, sizeof got), 4);
    EXPECT_STREQ(got, "kept");
    EXPECT_EQ(store_errors(), "");
  }
}

} // namespace
