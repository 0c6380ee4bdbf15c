// Every allocation of each operation fails in turn: the operation reports
// code 1, leaves the lists as documented and keeps no memory.
#include "db_fixtures.h"

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

using dbfix::Dump;
using dbfix::LeakCheckedDbTest;

// Open file descriptors of the process, or -1 where /proc is missing.
int OpenFds() {
  // The count includes the "." and ".." entries and the descriptor opendir itself holds, so it
  // only means something when compared with another call made the same way, as the read test does
  // before and after each failed read.
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) {
    return -1;
  }
  int n = 0;
  while (readdir(d) != nullptr) {
    ++n;
  }
  closedir(d);
  return n;
}

// Runs op with the n-th allocation failing for n = 1, 2, ... until it
// succeeds without reaching the failing allocation; prepare runs before
// each round with every allocation working. on_failure(n) checks each
// failure. Returns the number of failures seen.
template <class Prepare, class Op, class OnFailure>
long Sweep(Prepare prepare, Op op, OnFailure on_failure) {
  // n is the allocation armed to fail in this round; the cap of 9999 rounds only bounds an
  // operation that never stops failing. Example: an operation making two allocations fails at n =
  // 1 and n = 2, succeeds at n = 3, and the sweep returns 2.
  for (long n = 1; n < 10000; ++n) {
    // Failure injection is switched off while prepare runs, so setup allocations always succeed
    // and the armed failure falls inside the operation.
    res_dat_fail_alloc(0);
    prepare();
    // Cleared before the operation, so the check on failure sees only the flag that this round's
    // operation set.
    res_dat_err_flag = 0;
    res_dat_fail_alloc(n);
    bool ok = op();
    // Taken right after the operation and before injection is switched off again, so it reflects
    // this round's operation only.
    long used = res_dat_alloc_count();
    res_dat_fail_alloc(0);
    if (ok) {
      // A success with used >= n would mean the armed allocation was reached and failed, yet the
      // operation still reported success.
      EXPECT_LT(used, n) << "succeeded although allocation " << n << " failed";
      // Every earlier round failed, so n - 1 is the number of failures seen.
      return n - 1;
    }
    EXPECT_EQ(res_dat_err_flag, 1) << "allocation " << n;
    on_failure(n);
    // Stops at the first round whose checks failed, so one fault is not repeated over thousands of
    // later rounds.
    if (::testing::Test::HasFailure()) {
      return n;
    }
  }
  ADD_FAILURE() << "never succeeded";
  return 0;
}

// Sweep with nothing to prepare, for operations that reset the state themselves, such as the reads
// below that free the database first.
template <class Op, class OnFailure> long Sweep(Op op, OnFailure on_failure) {
  return Sweep([] {}, op, on_failure);
}

class AllocFailTest : public LeakCheckedDbTest {
protected:
  // Frees the lists this fixture built before the base teardown runs, so they are already released
  // by the time it does its own work.
  void TearDown() override {
    FreeMonitorEntryList(monitors);
    FreeTimingInfoList(timings);
    LeakCheckedDbTest::TearDown();
  }
  Tag_Monitor_Entry *monitors = nullptr;
  Tag_Timing_Info *timings = nullptr;
  testutil::TempDir dir;
};

// Flattens both lists to text, one line per monitor with its resolution ids and one per timing
// record with its index, so a whole state compares with a single string equality.
std::string ListDump(Tag_Monitor_Entry *monitors, Tag_Timing_Info *timings) {
  std::string s;
  for (Tag_Monitor_Entry *m = monitors; m != nullptr; m = m->next) {
    s += "M " + std::string(m->monitor_id_string) + ":";
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      s += " " + std::string(r->res_id_string);
    }
    s += "\n";
  }
  for (Tag_Timing_Info *t = timings; t != nullptr; t = t->next) {
    s += "T" + std::to_string(t->index) + " " + t->res_id_string + "\n";
  }
  return s;
}

TEST_F(AllocFailTest, AppendsLeaveTheListUnchanged) {
  ASSERT_NE(AddMonitorEntry("A", &monitors), nullptr);
  ASSERT_NE(AddMonitorEntry("B", &monitors), nullptr);
  ASSERT_NE(AddResolutionEntry("B", "T0:640x480x60", monitors), nullptr);
  ASSERT_NE(AddTimingInfo("T0:640x480x60", "hdr=1\n", 7, &timings), nullptr);
  const std::string before = ListDump(monitors, timings);
  // Live allocations with the lists intact; a failed append must return to exactly this number, so
  // any piece it allocated before the failure has to be freed again.
  const long live = res_dat_live_allocs();
  auto unchanged = [&](long) {
    EXPECT_EQ(ListDump(monitors, timings), before);
    EXPECT_EQ(res_dat_live_allocs(), live);
  };

  // Appending a monitor makes two allocations, so two failing rounds come before the one that
  // succeeds; with_c then differs from before by the new entry.
  EXPECT_EQ(Sweep([&] { return AddMonitorEntry("C", &monitors) != nullptr; }, unchanged), 2);
  const std::string with_c = ListDump(monitors, timings);
  ASSERT_NE(with_c, before);

  const std::string before_res = with_c;
  const long live_res = res_dat_live_allocs();
  EXPECT_EQ(Sweep([&] { return AddResolutionEntry("b", "T1:800x600x72", monitors) != nullptr; },
                  [&](long) {
                    EXPECT_EQ(ListDump(monitors, timings), before_res);
                    EXPECT_EQ(res_dat_live_allocs(), live_res);
                  }),
            2);

  const std::string before_t = ListDump(monitors, timings);
  const long live_t = res_dat_live_allocs();
  EXPECT_EQ(Sweep([&] { return AddTimingInfo("T1:800x600x72", "hdr=2\n", 7, &timings) != nullptr; },
                  [&](long) {
                    EXPECT_EQ(ListDump(monitors, timings), before_t);
                    EXPECT_EQ(res_dat_live_allocs(), live_t);
                  }),
            4); // record, identifier, refresh string, block
  // Block T0 has index 0 and the new block index 1, so none of the four failed attempts used up an
  // index.
  EXPECT_EQ(timings->next->index, 1);
}

const char kSample[] = "BusType = VESA\n"
                       "MemAddr = 0xD0000000\n"
                       "[M0]\nname=Generic\ntiming0 = T0:640x480x60\ntiming1 = T1:800x600x72\n\n"
                       "[T0:640x480x60]\nhdr=0\n\n"
                       "[M1]\nname=Sony\ntiming0 = T1:800x600x72\n\n"
                       "[T1:800x600x72]\nhdr=1\n\n"
                       "[T2:1024x768x70]\nhdr=2\n\n";

// Resolutions in monitor order, as "id -> index" (or "-> null").
std::vector<std::string> ResolutionStates() {
  std::vector<std::string> out;
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      out.push_back(std::string(r->res_id_string) + " -> " +
                    (r->timing_info ? std::to_string(r->timing_info->index) : "null"));
    }
  }
  return out;
}

std::vector<std::string> BlockIds() {
  std::vector<std::string> out;
  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    out.push_back(t->res_id_string);
  }
  return out;
}

using V = std::vector<std::string>;

// Linking alone: a read that misses a required setting leaves the
// database as read, unlinked.
TEST_F(AllocFailTest, LinkStopsAtTheResolutionWhoseCopyFailed) {
  // kSample lists two resolutions under M0 and one under M1, and both M0's second and M1's refer
  // to T1, hence three entries and the indexes 0, 1, 1 once linked.
  const V as_read = {"T0:640x480x60 -> null", "T1:800x600x72 -> null", "T1:800x600x72 -> null"};
  const V linked = {"640x480x60 -> 0", "800x600x72 -> 1", "800x600x72 -> 1"};
  long failures = Sweep(
      [&] {
        FreeResDat();
        EXPECT_EQ(dbfix::ReadText(dir, kSample), 0); // no DefMode, no MemSize
      },
      [&] { return LinkResEntryToTimingInfo() == 1; },
      [&](long n) {
        // After failure n the first n - 1 resolutions are linked and renamed, while resolution n
        // is linked to its block but keeps the id as read. Example n = 1: substr(0, 13) of the
        // first as_read entry is "T0:640x480x60", substr(10) of the first linked entry is " -> 0",
        // giving "T0:640x480x60 -> 0".
        V expect = as_read;
        for (long i = 0; i < n; ++i) {
          expect[i] = linked[i];
        }
        expect[n - 1] =
            as_read[n - 1].substr(0, 13) + linked[n - 1].substr(10); // linked, id as read
        EXPECT_EQ(ResolutionStates(), expect) << "allocation " << n;
        EXPECT_EQ(BlockIds(), (V{"T0:640x480x60", "T1:800x600x72", "T2:1024x768x70"}));
      });
  // One copy per resolution, hence three failing rounds.
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(ResolutionStates(), linked);
}

TEST_F(AllocFailTest, ReformatStopsAtTheBlockWhoseCopyFailed) {
  const V as_read = {"T0:640x480x60", "T1:800x600x72", "T2:1024x768x70"};
  const V rewritten = {"640x480", "800x600", "1024x768"};
  long failures = Sweep(
      [&] {
        FreeResDat();
        EXPECT_EQ(dbfix::ReadText(dir, kSample), 0);
        // Linking runs in the preparation with every allocation working, so only the reformat step
        // meets the armed failure.
        EXPECT_EQ(LinkResEntryToTimingInfo(), 1);
      },
      [&] { return ReformatTimingInfoResIDStrings() == 1; },
      [&](long n) {
        // Failure n leaves blocks 1 to n - 1 in their short form and block n onward as read; for n
        // = 2 that is 640x480, then T1:800x600x72 and T2:1024x768x70.
        V expect = as_read;
        for (long i = 0; i < n - 1; ++i) {
          expect[i] = rewritten[i];
        }
        EXPECT_EQ(BlockIds(), expect) << "allocation " << n;
      });
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(BlockIds(), rewritten);
}

TEST_F(AllocFailTest, ReadKeepsWhatWasAppendedAndLeaksNothing) {
  const std::string text = dbfix::RequiredSettings() + kSample;
  ASSERT_EQ(dbfix::ReadText(dir, text), 1);
  const std::string full = Dump();
  const V names = dbfix::MonitorNames();
  FreeResDat();
  // The full read was freed back to the fixture's baseline, so every round below starts from the
  // same allocation count.
  ASSERT_EQ(res_dat_live_allocs(), base_allocs_);

  // Taken with no file open; every failed read must leave the same count, or it kept its file
  // open.
  const int fds = OpenFds();
  int reading = 0, linking = 0, reformatting = 0;
  long failures = Sweep(
      [&] {
        FreeResDat();
        EXPECT_EQ(res_dat_live_allocs(), base_allocs_) << "leak from the previous round";
        return dbfix::ReadText(dir, text) == 1;
      },
      [&](long n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        EXPECT_EQ(OpenFds(), fds) << "file left open";
        V got_names = dbfix::MonitorNames();
        ASSERT_LE(got_names.size(), names.size());
        EXPECT_TRUE(std::equal(got_names.begin(), got_names.end(), names.begin()));
        V res = ResolutionStates();
        V blocks = BlockIds();
        // Each failed round is sorted by how far the read got: all resolutions linked with short
        // ids means the failure came in reformatting, any linked resolution means linking,
        // otherwise reading.
        bool any_linked = false;
        for (const std::string &r : res) {
          any_linked = any_linked || r.find("null") == std::string::npos;
        }
        if (res == V{"640x480x60 -> 0", "800x600x72 -> 1", "800x600x72 -> 1"}) {
          ++reformatting; // which blocks were rewritten: see the reformatting test
          EXPECT_EQ(blocks.size(), 3u);
        } else if (any_linked) {
          ++linking;
          EXPECT_EQ(blocks, (V{"T0:640x480x60", "T1:800x600x72", "T2:1024x768x70"}));
        } else {
          ++reading;
          // Blocks appended so far are a leading part of the file's.
          const V all = {"T0:640x480x60", "T1:800x600x72", "T2:1024x768x70"};
          ASSERT_LE(blocks.size(), all.size());
          EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), all.begin()));
        }
      });
  // The final, successful round must rebuild exactly the database the first read produced, so the
  // failed rounds left nothing that changes it.
  EXPECT_EQ(Dump(), full);
  // Lower bounds showing the sweep reached failures in all three stages, with exactly three in
  // reformatting, one per block.
  EXPECT_GT(reading, 10);
  EXPECT_GE(linking, 3);
  EXPECT_EQ(reformatting, 3);
  EXPECT_GT(failures, 16);
}

// Enough records that the reader's tables grow several times: every
// allocation of the growth fails once as well.
TEST_F(AllocFailTest, ReadDatFileWithGrowingTablesLeaksNothing) {
  std::string text = dbfix::RequiredSettings();
  // Seventy monitors, each with its own block and a second reference to block 69 - i; for example
  // M0 refers to T0 and T69, so every block is referenced twice.
  for (int i = 0; i < 70; ++i) {
    const std::string ref = "T" + std::to_string(i) + ":640x480x" + std::to_string(i);
    text += "[M" + std::to_string(i) + "]\nname=Monitor " + std::to_string(i) + "\nt=" + ref +
            "\nt=T" + std::to_string(69 - i) + ":640x480x" + std::to_string(69 - i) + "\n\n[" +
            ref + "]\nhdr=" + std::to_string(i) + "\n\n";
  }
  ASSERT_EQ(dbfix::ReadText(dir, text), 1) << res_dat_err_what;
  const std::string full = Dump();
  const V names = dbfix::MonitorNames();
  long failures = Sweep(
      [&] {
        FreeResDat();
        EXPECT_EQ(res_dat_live_allocs(), base_allocs_) << "leak from the previous round";
        return dbfix::ReadText(dir, text) == 1;
      },
      [&](long n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        V got = dbfix::MonitorNames();
        ASSERT_LE(got.size(), names.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), names.begin()));
        int index = 0;
        // Indexes must run 0, 1, 2 and on with no gap, so a block whose append failed left no
        // index taken.
        for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
          EXPECT_EQ(t->index, index++);
        }
      });
  EXPECT_EQ(Dump(), full);
  // More than 560 failing rounds, a lower bound of eight failing allocations for each of the 70
  // records.
  EXPECT_GT(failures, 70 * 8);
}

TEST_F(AllocFailTest, ReadKeepsSettingsReadBeforeTheFailure) {
  // Allocation 1 is the block buffer, 2 the BusType value, 3 MemAddr.
  res_dat_fail_alloc(3);
  // kSample comes first, so MemAddr is read before any monitor section; the failure at it must
  // keep BusType, leave MemAddr unset and have read no monitor.
  EXPECT_EQ(dbfix::ReadText(dir, kSample + dbfix::RequiredSettings()), 0);
  res_dat_fail_alloc(0);
  EXPECT_EQ(res_dat_err_flag, 1);
  const char *bus = GetBusType();
  EXPECT_STREQ(bus != nullptr ? bus : "(null)", "VESA");
  EXPECT_EQ(GetMemAddr(), nullptr);
  EXPECT_EQ(GetMonitorEntryHead(), nullptr);
}

} // namespace
