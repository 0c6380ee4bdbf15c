// Enumerators and marks on a database read from a small file.
#include "db_fixtures.h"

#include <string>
#include <vector>

namespace {

using dbfix::Dump;
using dbfix::LeakCheckedDbTest;

// Fixture over one small file of three monitors: Generic lists 800x600x72 before 640x480x60, Empty
// lists nothing, and Sony lists 640x480x60 and 1024x768x70. Blocks T0, T1 and T2 carry bodies
// hdr=0, hdr=1 and hdr=2.
class EnumMarkTest : public LeakCheckedDbTest {
protected:
  void ReadSample() {
    std::string text =
        dbfix::RequiredSettings() +
        "[M0]\nname=Generic\ntiming0 = T1:800x600x72\ntiming1 = T0:640x480x60\n\n"
        "[M1]\nname=Empty\n\n"
        "[M2]\nname=Sony\ntiming0 = T0:640x480x60\ntiming1 = T2:1024x768x70\n\n"
        "[T0:640x480x60]\nhdr=0\n\n[T1:800x600x72]\nhdr=1\n\n[T2:1024x768x70]\nhdr=2\n";
    // An ASSERT inside a void helper ends only the helper, so a test that calls ReadSample goes on
    // after a failed read.
    ASSERT_EQ(dbfix::ReadText(dir, text), 1) << res_dat_err_flag;
  }
  testutil::TempDir dir;
};

std::vector<std::string> AllMonitors() {
  std::vector<std::string> out;
  // A nonzero argument starts again from the first monitor; zero moves on from the previous one,
  // until null.
  for (const char *n = EnumMonitorNames(1); n != nullptr; n = EnumMonitorNames(0)) {
    out.push_back(n);
  }
  return out;
}

std::vector<std::string> AllRes(const char *monitor) {
  std::vector<std::string> out;
  // Passing a monitor name starts an enumeration of that monitor's resolutions; nullptr continues
  // it.
  for (const char *n = EnumResNames(monitor); n != nullptr; n = EnumResNames(nullptr)) {
    out.push_back(n);
  }
  return out;
}

// "id|text" for each block handed out.
std::vector<std::string> AllBlocks(const char *monitor) {
  std::vector<std::string> out;
  const char *id = nullptr;
  // Each call also stores the block's identifier through the second argument. That identifier is
  // the mode without its refresh, such as "800x600", not the resolution name "800x600x72".
  for (const char *b = EnumTimingBlocks(monitor, &id); b != nullptr;
       b = EnumTimingBlocks(nullptr, &id)) {
    out.push_back(std::string(id) + "|" + b);
  }
  return out;
}

using V = std::vector<std::string>;

// With nothing read, continuing before any restart gives null and leaves the identifier as it was.
// Restarting also gives null, and nothing is marked.
TEST_F(EnumMarkTest, ContinuingBeforeRestartAndOnEmptyDatabase) {
  const char *id = "untouched";
  EXPECT_EQ(EnumMonitorNames(0), nullptr);
  EXPECT_EQ(EnumResNames(nullptr), nullptr);
  EXPECT_EQ(EnumTimingBlocks(nullptr, &id), nullptr);
  EXPECT_STREQ(id, "untouched");
  EXPECT_EQ(EnumMonitorNames(1), nullptr);
  EXPECT_EQ(GetMarkedMonEntry(), nullptr);
}

TEST_F(EnumMarkTest, MonitorsInFileOrderThenNullUntilRestart) {
  ReadSample();
  EXPECT_EQ(AllMonitors(), (V{"Generic", "Empty", "Sony"}));
  EXPECT_EQ(EnumMonitorNames(0), nullptr);
  EXPECT_EQ(EnumMonitorNames(0), nullptr);
  // The pointer is compared, not the text: the enumerator hands out the list's own string rather
  // than a copy.
  const char *first = EnumMonitorNames(7);                    // any nonzero restarts
  EXPECT_EQ(first, GetMonitorEntryHead()->monitor_id_string); // the stored string itself
  EXPECT_STREQ(EnumMonitorNames(0), "Empty");
}

TEST_F(EnumMarkTest, ResolutionNames) {
  ReadSample();
  // The monitor name is matched without regard to case. A monitor with no resolutions and an
  // unknown name both yield an empty list.
  EXPECT_EQ(AllRes("gEnErIc"), (V{"800x600x72", "640x480x60"}));
  EXPECT_EQ(EnumResNames(nullptr), nullptr);
  EXPECT_EQ(AllRes("Empty"), V{});
  EXPECT_EQ(AllRes("Nobody"), V{});
  // A restart abandons the enumeration under way.
  EXPECT_STREQ(EnumResNames("Generic"), "800x600x72");
  EXPECT_STREQ(EnumResNames("Sony"), "640x480x60");
  EXPECT_STREQ(EnumResNames(nullptr), "1024x768x70");
  EXPECT_EQ(EnumResNames(nullptr), nullptr);
}

TEST_F(EnumMarkTest, TimingBlocksFollowTheMonitorsOrder) {
  ReadSample();
  // Blocks come in the order of the monitor's resolution lines, so Generic yields T1 before T0
  // although the file holds T0 first.
  EXPECT_EQ(AllBlocks("GENERIC"), (V{"800x600|hdr=1\n", "640x480|hdr=0\n"}));
  EXPECT_EQ(AllBlocks("Sony"), (V{"640x480|hdr=0\n", "1024x768|hdr=2\n"}));
  EXPECT_EQ(AllBlocks("Empty"), V{});
}

// Once the blocks run out, and after a restart with an unknown monitor, the identifier keeps the
// last value handed out.
TEST_F(EnumMarkTest, BlocksLeaveTheIdentifierAloneAtTheEnd) {
  ReadSample();
  const char *id = nullptr;
  ASSERT_NE(EnumTimingBlocks("Generic", &id), nullptr);
  ASSERT_NE(EnumTimingBlocks(nullptr, &id), nullptr);
  const char *last = id;
  EXPECT_EQ(last, GetTimingInfoHead()->res_id_string); // the stored 640x480
  EXPECT_EQ(EnumTimingBlocks(nullptr, &id), nullptr);
  EXPECT_EQ(id, last);
  EXPECT_EQ(EnumTimingBlocks("Nobody", &id), nullptr);
  EXPECT_EQ(id, last);
  EXPECT_EQ(EnumTimingBlocks(nullptr, &id), nullptr);
}

TEST_F(EnumMarkTest, ResolutionWithoutBlockIsPassedOver) {
  ReadSample();
  Tag_Monitor_Entry *sony = GetMonitorEntryHead()->next->next;
  // The list is edited in place: a resolution whose timing_info is null yields no block and does
  // not end the enumeration.
  sony->res_list->timing_info = nullptr;
  EXPECT_EQ(AllBlocks("Sony"), (V{"1024x768|hdr=2\n"}));
  sony->res_list->next->timing_info = nullptr;
  EXPECT_EQ(AllBlocks("Sony"), V{});
}

// The three enumerators keep separate positions, so advancing one never moves another.
TEST_F(EnumMarkTest, EnumeratorsInterleave) {
  ReadSample();
  const char *id = nullptr;
  EXPECT_STREQ(EnumMonitorNames(1), "Generic");
  EXPECT_STREQ(EnumResNames("Sony"), "640x480x60");
  EXPECT_STREQ(EnumTimingBlocks("Generic", &id), "hdr=1\n");
  EXPECT_STREQ(EnumMonitorNames(0), "Empty");
  EXPECT_STREQ(EnumResNames(nullptr), "1024x768x70");
  EXPECT_STREQ(EnumTimingBlocks(nullptr, &id), "hdr=0\n");
  EXPECT_STREQ(id, "640x480");
  EXPECT_STREQ(EnumMonitorNames(0), "Sony");
  EXPECT_EQ(EnumResNames(nullptr), nullptr);
  EXPECT_EQ(EnumTimingBlocks(nullptr, &id), nullptr);
  EXPECT_EQ(EnumMonitorNames(0), nullptr);
}

TEST_F(EnumMarkTest, MarksAddUpAndTheFirstMarkedMonitorCounts) {
  ReadSample();
  EXPECT_EQ(GetMarkedMonEntry(), nullptr);
  // Marking is case-insensitive and sets no error code. GetMarkedMonEntry returns the first marked
  // monitor in list order, not the one marked last, so marking Generic after Sony moves it to the
  // head.
  EXPECT_EQ(MarkMon("SONY"), 1);
  EXPECT_EQ(GetMarkedMonEntry(), GetMonitorEntryHead()->next->next);
  EXPECT_EQ(MarkMon("generic"), 1);
  EXPECT_EQ(GetMarkedMonEntry(), GetMonitorEntryHead());
  EXPECT_EQ(MarkRes("Sony", "1024X768X70"), 1);
  EXPECT_EQ(MarkRes("Generic", "640x480x60"), 1);
  EXPECT_EQ(MarkRes("Generic", "800x600x72"), 1);
  // The first 120 characters cover every monitor and resolution line, up to the start of the first
  // block line.
  EXPECT_EQ(Dump().substr(0, 120), "M Generic *\n"
                                   "  R 800x600x72 * -> 1\n"
                                   "  R 640x480x60 * -> 0\n"
                                   "M Empty\n"
                                   "M Sony *\n"
                                   "  R 640x480x60 -> 0\n"
                                   "  R 1024x768x70 * -> 2\n"
                                   "T 0 ");
  EXPECT_EQ(res_dat_err_flag, 0);
}

// Each refusal sets code 6 and leaves every mark as it was. MarkRes needs the resolution in the
// named monitor, so another monitor's resolution does not count.
TEST_F(EnumMarkTest, MarkRefusalsChangeNoMark) {
  ReadSample();
  const std::string before = Dump();
  EXPECT_EQ(MarkMon("Nobody"), 0);
  EXPECT_EQ(res_dat_err_flag, 6);
  res_dat_err_flag = 0;
  EXPECT_EQ(MarkRes("Nobody", "640x480x60"), 0);
  EXPECT_EQ(res_dat_err_flag, 6);
  res_dat_err_flag = 0;
  EXPECT_EQ(MarkRes("Generic", "1024x768x70"), 0); // Sony has it, Generic not
  EXPECT_EQ(res_dat_err_flag, 6);
  res_dat_err_flag = 0;
  EXPECT_EQ(MarkRes("Empty", "640x480x60"), 0);
  EXPECT_EQ(res_dat_err_flag, 6);
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(GetMarkedMonEntry(), nullptr);
}

TEST_F(EnumMarkTest, ClearFFMarksClearsEverythingAndNotTheCode) {
  ReadSample();
  const std::string unmarked = Dump();
  ASSERT_EQ(MarkMon("Generic"), 1);
  ASSERT_EQ(MarkMon("Sony"), 1);
  ASSERT_EQ(MarkRes("Sony", "640x480x60"), 1);
  ASSERT_EQ(MarkRes("Generic", "640x480x60"), 1);
  // A nonzero sentinel shows that ClearFFMarks clears the monitor and resolution marks without
  // touching the error code.
  res_dat_err_flag = 42;
  ClearFFMarks();
  EXPECT_EQ(GetMarkedMonEntry(), nullptr);
  EXPECT_EQ(Dump(), unmarked);
  EXPECT_EQ(res_dat_err_flag, 42);
}

} // namespace
