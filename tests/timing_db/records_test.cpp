// Records and lists: appending, lookups, teardown, and the allocation
// hooks that the other tests rely on.
#include "db_fixtures.h"
#include "res_dat_internal.h"

#include <cstring>

namespace {

using dbfix::LeakCheckedDbTest;

struct IdCase {
  const char *a;
  const char *b;
  bool equal;
};

TEST(IdEqual, FoldsOnlyTheLettersAToZ) {
  const IdCase cases[] = {
      {"Generic", "GENERIC", true},
      {"t3:640X480x60", "T3:640x480x60", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "a", false},
      {"[", "{", false},       // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},       // likewise 0x40 and 0x60
      {"^", "~", false},       // 0x5E and 0x7E
      {"\xC4", "\xE4", false}, // Latin-1 A and a with diaeresis: not folded
  };
  for (const IdCase &c : cases) {
    EXPECT_EQ(res_dat_id_equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(res_dat_id_equal(c.b, c.a), c.equal) << "symmetry: " << c.a;
  }
}

TEST(IdPrefix, ComparesExactlyThePrefixLength) {
  EXPECT_TRUE(res_dat_id_prefix("memsizeMB = 4", "MemSize"));
  EXPECT_TRUE(res_dat_id_prefix("MemSize", "MemSize"));
  EXPECT_FALSE(res_dat_id_prefix("MemSiz", "MemSize")); // text ends first
  EXPECT_FALSE(res_dat_id_prefix(" MemSize", "MemSize"));
  EXPECT_TRUE(res_dat_id_prefix("anything", ""));
}

// res_dat_fail_alloc(2) makes the second res_dat_malloc after it return null. The live counts are
// read first so that only this test's blocks are measured: the 10 and 30 byte calls succeed and
// the 20 byte call fails, so two blocks and 40 bytes are added.
TEST(AllocHooks, FailTheChosenAllocationAndCountLiveBlocks) {
  res_dat_fail_alloc(2);
  long allocs = res_dat_live_allocs();
  long bytes = res_dat_live_bytes();
  void *a = res_dat_malloc(10);
  void *b = res_dat_malloc(20);
  void *c = res_dat_malloc(30);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  // The count includes the failed attempt, so it is three even though only two blocks exist.
  EXPECT_EQ(res_dat_alloc_count(), 3);
  EXPECT_EQ(res_dat_live_allocs(), allocs + 2);
  EXPECT_EQ(res_dat_live_bytes(), bytes + 40);
  res_dat_free(a);
  res_dat_free(c);
  // Freeing null is accepted and changes neither live count.
  res_dat_free(nullptr);
  EXPECT_EQ(res_dat_live_allocs(), allocs);
  EXPECT_EQ(res_dat_live_bytes(), bytes);
  // Passing 0 turns the failure off, and the check below shows it also resets the attempt count to
  // zero.
  res_dat_fail_alloc(0);
  EXPECT_EQ(res_dat_alloc_count(), 0);
  void *d = res_dat_malloc(1);
  EXPECT_NE(d, nullptr);
  res_dat_free(d);
}

TEST(AllocHooks, StrndupStopsAtTheCountOrTheTerminator) {
  // A count of 7 on "640x480x60" keeps "640x480", while a count of 10 on "ab" stops at the
  // terminator.
  char *a = res_dat_strndup("640x480x60", 7);
  char *b = res_dat_strndup("ab", 10);
  char *c = res_dat_strdup("");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(a, "640x480");
  EXPECT_STREQ(b, "ab");
  EXPECT_STREQ(c, "");
  res_dat_free(a);
  res_dat_free(b);
  res_dat_free(c);
  // With the first allocation set to fail, strdup returns null instead of a partial string.
  res_dat_fail_alloc(1);
  EXPECT_EQ(res_dat_strdup("x"), nullptr);
  res_dat_fail_alloc(0);
}

// Tests on lists of their own, which they free themselves.
class ListTest : public LeakCheckedDbTest {
protected:
  // The lists are freed before the base TearDown runs, so the test's own blocks are gone by the
  // time the base class does its checks.
  void TearDown() override {
    FreeMonitorEntryList(monitors);
    FreeTimingInfoList(timings);
    LeakCheckedDbTest::TearDown();
  }
  // Both heads start null and each test builds its own lists here. The free functions accept null,
  // so a test that adds nothing still tears down.
  Tag_Monitor_Entry *monitors = nullptr;
  Tag_Timing_Info *timings = nullptr;
};

TEST_F(ListTest, MonitorsAppendInOrderAsOwnCopies) {
  // A writable array, so changing it after the add shows that the entry keeps its own copy of the
  // name.
  char name[] = "Generic";
  Tag_Monitor_Entry *first = AddMonitorEntry(name, &monitors);
  ASSERT_NE(first, nullptr);
  // New entries are appended at the tail, so the head pointer stays on the first entry.
  Tag_Monitor_Entry *second = AddMonitorEntry("NEC 3D", &monitors);
  Tag_Monitor_Entry *third = AddMonitorEntry("Sony", &monitors);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(monitors, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, third);
  EXPECT_EQ(third->next, nullptr);
  EXPECT_EQ(third->marked, 0);
  EXPECT_EQ(third->res_list, nullptr);
  name[0] = 'X';
  EXPECT_STREQ(first->monitor_id_string, "Generic");
  EXPECT_NE(first->monitor_id_string, name);
  EXPECT_EQ(res_dat_err_flag, 0);
}

TEST_F(ListTest, MonitorNameInOtherCaseIsRefused) {
  ASSERT_NE(AddMonitorEntry("Generic", &monitors), nullptr);
  Tag_Monitor_Entry *head = monitors;
  // Monitor names must be unique regardless of letter case. A clash returns null, sets
  // res_dat_err_flag to 2 and leaves the list unchanged.
  EXPECT_EQ(AddMonitorEntry("gENERIC", &monitors), nullptr);
  EXPECT_EQ(res_dat_err_flag, 2);
  EXPECT_EQ(monitors, head);
  EXPECT_EQ(head->next, nullptr);
}

TEST_F(ListTest, ResolutionsGoToTheNamedMonitorOnly) {
  ASSERT_NE(AddMonitorEntry("A", &monitors), nullptr);
  ASSERT_NE(AddMonitorEntry("B", &monitors), nullptr);
  Tag_Monitor_Entry *head = monitors;
  // The monitor is found regardless of case ("b" reaches "B"), and the entry goes only into that
  // monitor's res_list. The same resolution id under another monitor is no clash.
  Tag_Resolution_Entry *r1 = AddResolutionEntry("b", "T1:640x480x60", monitors);
  Tag_Resolution_Entry *r2 = AddResolutionEntry("B", "T2:800x600x72", monitors);
  Tag_Resolution_Entry *r3 = AddResolutionEntry("A", "T1:640x480x60", monitors); // other monitor
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(res_dat_err_flag, 0);
  EXPECT_EQ(monitors, head);
  // The head of monitors is "A", so its list holds only r3.
  EXPECT_EQ(monitors->res_list, r3);
  EXPECT_EQ(monitors->next->res_list, r1);
  EXPECT_EQ(r1->next, r2);
  EXPECT_EQ(r2->next, nullptr);
  EXPECT_EQ(r2->marked, 0);
  EXPECT_EQ(r2->timing_info, nullptr);
  EXPECT_STREQ(r2->res_id_string, "T2:800x600x72");
}

TEST_F(ListTest, ResolutionRefusals) {
  ASSERT_NE(AddMonitorEntry("A", &monitors), nullptr);
  ASSERT_NE(AddResolutionEntry("A", "T1:640x480x60", monitors), nullptr);

  // Three refusals, each with code 2: an unknown monitor, a resolution id repeated in other letter
  // case within one monitor, and a null monitor list.
  EXPECT_EQ(AddResolutionEntry("Missing", "T1:640x480x60", monitors), nullptr);
  EXPECT_EQ(res_dat_err_flag, 2);

  // The flag is cleared between cases because a later success does not clear it, as
  // ErrorCodeOutlivesLaterSuccess shows.
  res_dat_err_flag = 0;
  EXPECT_EQ(AddResolutionEntry("A", "t1:640X480X60", monitors), nullptr);
  EXPECT_EQ(res_dat_err_flag, 2);
  EXPECT_EQ(monitors->res_list->next, nullptr);

  res_dat_err_flag = 0;
  EXPECT_EQ(AddResolutionEntry("A", "T1:640x480x60", nullptr), nullptr); // empty monitor list
  EXPECT_EQ(res_dat_err_flag, 2);
}

TEST_F(ListTest, BlocksAreNumberedByPositionAndKeepTheirBytes) {
  // The labels are out of order (T0, T7, T2, T9, T4), but index follows insertion order 0 to 4, so
  // index is not taken from the label.
  const char *ids[] = {"T0:640x480x60", "T7:640x480x72", "T2:800x600x56", "T9:1024x768x70",
                       "T4:1280x1024x60"};
  // Each refresh_string is the part of the id after its last 'x', e.g. "T9:1024x768x70" gives
  // "70".
  const char *refresh[] = {"60", "72", "56", "70", "60"};
  for (int i = 0; i < 5; ++i) {
    std::string body = "hdr=" + std::to_string(i) + "\n";
    // The count includes the terminator, so body.size() + 1 bytes are copied.
    Tag_Timing_Info *t =
        AddTimingInfo(ids[i], body.c_str(), static_cast<short>(body.size() + 1), &timings);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index, i);
    EXPECT_STREQ(t->res_id_string, ids[i]);
    EXPECT_STREQ(t->refresh_string, refresh[i]);
    EXPECT_EQ(std::string(t->info_block), body);
    // Each new block is the tail when it is added, so its next is null at every step.
    EXPECT_EQ(t->next, nullptr);
  }
  // A case-blind repeat is refused and leaves every index alone.
  EXPECT_EQ(AddTimingInfo("t9:1024X768x70", "", 1, &timings), nullptr);
  EXPECT_EQ(res_dat_err_flag, 2);
  // After the refusal, walking the list must still give indices 0 to 4 with no gap.
  int expect = 0;
  for (Tag_Timing_Info *t = timings; t != nullptr; t = t->next) {
    EXPECT_EQ(t->index, expect++);
  }
  EXPECT_EQ(expect, 5);
}

TEST_F(ListTest, TimingBlockCopiesExactlyTheCountGiven) {
  // The count of 4 copies both embedded nulls but not the trailing 'Z'. memcmp is used because
  // these bytes are not one string.
  const char bytes[] = {'a', '\0', 'b', '\0', 'Z'};
  Tag_Timing_Info *t = AddTimingInfo("T1:1x2x3", bytes, 4, &timings);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::memcmp(t->info_block, bytes, 4), 0);

  // A count of 1 copies only the terminator.
  Tag_Timing_Info *empty = AddTimingInfo("T2:1x2x4", "", 1, &timings);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty->info_block, "");
}

TEST_F(ListTest, BlockWithoutRoomForTheTerminatorIsAString) {
  // A count one short of the text: the stored copy ends in a terminator.
  Tag_Timing_Info *t = AddTimingInfo("T1:1x2x3", "abcdef", 3, &timings);
  ASSERT_NE(t, nullptr);
  // With a count of 3, two bytes of text are kept and the third byte holds the terminator.
  EXPECT_STREQ(t->info_block, "ab");
  // A count below one leaves no room at all and is refused.
  res_dat_err_flag = 0;
  EXPECT_EQ(AddTimingInfo("T2:1x2x3", "", 0, &timings), nullptr);
  EXPECT_EQ(res_dat_err_flag, 2);
  EXPECT_EQ(AddTimingInfo("T3:1x2x3", "", -5, &timings), nullptr);
  // Neither refused block was linked after t.
  EXPECT_EQ(t->next, nullptr);
}

TEST_F(ListTest, LookupsFindCaseBlindAndNeverTouchTheErrorCode) {
  // The flag is set to 42 before the calls, so any code stored by a lookup or a successful add
  // would show in the check at the end.
  res_dat_err_flag = 42;
  // Lookups on a null head return null.
  EXPECT_EQ(FindMonitorEntry("A", nullptr), nullptr);
  EXPECT_EQ(FindResolutionEntry("A", nullptr), nullptr);
  EXPECT_EQ(FindTimingInfo("A", nullptr), nullptr);
  Tag_Monitor_Entry *a = AddMonitorEntry("Alpha", &monitors);
  Tag_Monitor_Entry *b = AddMonitorEntry("Beta", &monitors);
  Tag_Resolution_Entry *r = AddResolutionEntry("Beta", "T1:640x480x60", monitors);
  Tag_Timing_Info *t0 = AddTimingInfo("T0:800x600x60", "", 1, &timings);
  Tag_Timing_Info *t1 = AddTimingInfo("T1:640x480x60", "", 1, &timings);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(FindMonitorEntry("BETA", monitors), b);
  EXPECT_EQ(FindMonitorEntry("alpha", monitors), a);
  // Lookups walk forward from the record they are given, so a walk starting at b never reaches a.
  EXPECT_EQ(FindMonitorEntry("Alpha", b), nullptr); // the walk starts where it is told
  EXPECT_EQ(FindMonitorEntry("Gamma", monitors), nullptr);
  EXPECT_EQ(FindResolutionEntry("t1:640X480X60", b->res_list), r);
  // Resolutions belong to one monitor, and a's list is empty.
  EXPECT_EQ(FindResolutionEntry("T1:640x480x60", a->res_list), nullptr);
  EXPECT_EQ(FindTimingInfo("t1:640x480X60", timings), t1);
  EXPECT_EQ(FindTimingInfo("T0:800X600X60", timings), t0);
  EXPECT_EQ(res_dat_err_flag, 42);
}

TEST_F(ListTest, ErrorCodeOutlivesLaterSuccess) {
  ASSERT_NE(AddMonitorEntry("A", &monitors), nullptr);
  // This refusal sets the flag to 2. The successful adds that follow leave it at 2, so callers
  // must clear it themselves.
  EXPECT_EQ(AddMonitorEntry("a", &monitors), nullptr);
  EXPECT_NE(AddMonitorEntry("B", &monitors), nullptr);
  EXPECT_NE(AddTimingInfo("T0:1x2x3", "", 1, &timings), nullptr);
  EXPECT_EQ(res_dat_err_flag, 2);
}

TEST_F(ListTest, FreeingMonitorsLeavesTheTimingBlocks) {
  Tag_Timing_Info *t = AddTimingInfo("T0:640x480x60", "hdr=1\n", 7, &timings);
  ASSERT_NE(t, nullptr);
  // The live count is taken with the block in place. Freeing the monitors must return to exactly
  // this count, so their resolutions do not free the timing_info they point to, even when two of
  // them share it.
  long with_blocks = res_dat_live_allocs();
  ASSERT_NE(AddMonitorEntry("A", &monitors), nullptr);
  ASSERT_NE(AddMonitorEntry("B", &monitors), nullptr);
  for (const char *m : {"A", "B"}) {
    Tag_Resolution_Entry *r = AddResolutionEntry(m, "T0:640x480x60", monitors);
    ASSERT_NE(r, nullptr);
    r->timing_info = t;
  }
  FreeMonitorEntryList(monitors);
  // Reset so that TearDown does not free the list a second time.
  monitors = nullptr;
  EXPECT_EQ(res_dat_live_allocs(), with_blocks);
  EXPECT_STREQ(t->info_block, "hdr=1\n"); // still readable (the asan build checks)
  // All three free functions accept a null list.
  FreeMonitorEntryList(nullptr);
  FreeResolutionEntryList(nullptr);
  FreeTimingInfoList(nullptr);
}

TEST_F(ListTest, FreeingFromAMiddleRecordFreesTheRest) {
  ASSERT_NE(AddTimingInfo("T0:1x1x1", "", 1, &timings), nullptr);
  // The live count with one block. Freeing from the second record must return to it, which frees
  // both T1, with its 4-byte body, and T2.
  long one = res_dat_live_allocs();
  ASSERT_NE(AddTimingInfo("T1:1x1x2", "abc", 4, &timings), nullptr);
  ASSERT_NE(AddTimingInfo("T2:1x1x3", "", 1, &timings), nullptr);
  FreeTimingInfoList(timings->next);
  // The link is cut so that TearDown frees only the first record.
  timings->next = nullptr;
  EXPECT_EQ(res_dat_live_allocs(), one);
}

class TeardownTest : public LeakCheckedDbTest {};

TEST_F(TeardownTest, FreeResDatEmptiesHeadsSettingsAndCursors) {
  testutil::TempDir dir;
  // Optional settings, the fixture's required settings, two monitors that both name T0, and two
  // blocks.
  std::string text = "BusType = VESA\nMemAddr = 0xD0000000\n" + dbfix::RequiredSettings() +
                     "\n[M0]\nname=Generic\ntiming0 = T0:640x480x60\ntiming1 = T1:800x600x60\n\n"
                     "[M1]\nname=Other\ntiming0 = T0:640x480x60\n\n"
                     "[T0:640x480x60]\nhdr=1\n\n[T1:800x600x60]\nhdr=2\n";
  ASSERT_EQ(dbfix::ReadText(dir, text), 1);
  // Kept so that a fresh read after FreeResDat can be shown to give the same database.
  const std::string first = dbfix::Dump();
  const char *id = nullptr;
  // The three enumerations are started so that the test can check that FreeResDat resets their
  // cursors as well.
  ASSERT_NE(EnumMonitorNames(1), nullptr);
  ASSERT_NE(EnumResNames("Generic"), nullptr);
  ASSERT_NE(EnumTimingBlocks("Generic", &id), nullptr);

  FreeResDat();
  EXPECT_EQ(GetMonitorEntryHead(), nullptr);
  EXPECT_EQ(GetTimingInfoHead(), nullptr);
  EXPECT_EQ(GetBusType(), nullptr);
  EXPECT_EQ(GetMemAddr(), nullptr);
  EXPECT_EQ(GetDefaultRes(), nullptr);
  EXPECT_EQ(GetMemSize(), nullptr);
#ifdef RES_DAT_MEMCONFIG
  EXPECT_EQ(GetMemConfig(), nullptr);
#endif
  // After the free, continuing each enumeration returns null instead of reaching freed records.
  EXPECT_EQ(EnumMonitorNames(0), nullptr);
  EXPECT_EQ(EnumResNames(nullptr), nullptr);
  EXPECT_EQ(EnumTimingBlocks(nullptr, &id), nullptr);
  // Every block made by the read has been freed.
  EXPECT_EQ(res_dat_live_allocs(), base_allocs_);

  // The required settings are forgotten too: a file without them fails again.
  EXPECT_EQ(dbfix::ReadText(dir, "[M0]\nname=X\n"), 0);
  // The missing required settings give code 2.
  EXPECT_EQ(res_dat_err_flag, 2);
  // Freed again so that the second read starts from an empty database.
  FreeResDat();
  // And the same file reads to the same database.
  ASSERT_EQ(dbfix::ReadText(dir, text), 1);
  EXPECT_EQ(dbfix::Dump(), first);
}

} // namespace
