// Reading through the reader's tables: many records (the tables grow), and
// a second read that appends to what the first one left.
#include "db_fixtures.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using dbfix::Dump;
using dbfix::LeakCheckedDbTest;
using dbfix::ReadText;
using dbfix::RequiredSettings;

class IndexTest : public LeakCheckedDbTest {
protected:
  testutil::TempDir dir;
};

// A reference per block; blocks 2k and 2k+1 share the mode and differ in
// their label only, and the case of the letters varies.
std::string Ref(int i, bool upper) {
  return "T" + std::to_string(i) + (upper ? "AB" : "ab") + ":" + std::to_string(640 + i / 2) +
         "x480x60";
}

TEST_F(IndexTest, ManyRecordsLinkAsTheFileSays) {
  const int kBlocks = 300;
  const int kMonitors = 200;
  std::string text = RequiredSettings();
  std::vector<std::vector<int>> uses(kMonitors);
  for (int m = 0; m < kMonitors; ++m) {
    text += "[M" + std::to_string(m) + "]\nname=Monitor " + std::to_string(m) + "\n";
    for (int k = 0; k < 5; ++k) {
      int b = (m * 7 + k * 61) % kBlocks; // distinct for the five k
      uses[m].push_back(b);
      text += "t=" + Ref(b, (m + k) % 2 == 0) + "\n";
    }
    text += "\n";
  }
  for (int b = kBlocks - 1; b >= 0; --b) { // blocks after the monitors, backwards
    text += "[" + Ref(b, b % 3 == 0) + "]\nhdr=" + std::to_string(b) + "\n\n";
  }
  ASSERT_EQ(ReadText(dir, text), 1) << res_dat_err_what;

  int m = 0;
  for (Tag_Monitor_Entry *mon = GetMonitorEntryHead(); mon != nullptr; mon = mon->next, ++m) {
    ASSERT_LT(m, kMonitors);
    EXPECT_EQ(std::string(mon->monitor_id_string), "Monitor " + std::to_string(m));
    int k = 0;
    for (Tag_Resolution_Entry *r = mon->res_list; r != nullptr; r = r->next, ++k) {
      ASSERT_LT(k, 5);
      ASSERT_NE(r->timing_info, nullptr);
      // The blocks stand backwards: block b is at position kBlocks - 1 - b.
      EXPECT_EQ(r->timing_info->index, kBlocks - 1 - uses[m][k]) << "monitor " << m;
      EXPECT_EQ(std::string(r->timing_info->info_block),
                "hdr=" + std::to_string(uses[m][k]) + "\n");
    }
    EXPECT_EQ(k, 5);
  }
  EXPECT_EQ(m, kMonitors);
}

TEST_F(IndexTest, RepeatsAreFoundFarApart) {
  struct Case {
    const char *name;
    std::string tail;
    long line; // after the 200 monitors (3 lines each) and 200 blocks (3 lines each)
    const char *what;
  };
  std::string many;
  for (int i = 0; i < 200; ++i) {
    many += "[M]\nname=Monitor " + std::to_string(i) + "\n\n";
  }
  for (int i = 0; i < 200; ++i) {
    many += "[" + Ref(i, true) + "]\nhdr=1\n\n";
  }
  const Case cases[] = {
      {"monitor", "[M]\nname=MONITOR 0\n", 2, "monitor name given twice"},
      {"block", "[T1aB:640X480x60]\n\n", 1, "timing block reference given twice"},
      {"resolution",
       "[M]\nname=New\nt=" + Ref(5, true) + "\nt=" + Ref(7, true) + "\nt=" + Ref(5, false) + "\n",
       5, "resolution given twice in one monitor section"},
  };
  const std::string head = RequiredSettings();
  const long before = static_cast<long>(std::count(head.begin(), head.end(), '\n')) + 1200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeResDat();
    EXPECT_EQ(ReadText(dir, head + many + c.tail), 0);
    EXPECT_EQ(res_dat_err_flag, 2);
    EXPECT_EQ(res_dat_err_line, before + c.line);
    EXPECT_STREQ(res_dat_err_what, c.what);
  }
}

// ReadDatFile appends to the lists that are there and checks and links
// against everything they hold, as the identifiers stand at that time.
TEST_F(IndexTest, ASecondReadAppendsToWhatTheFirstLeft) {
  // The first file leaves a block whose identifier is now T:1x2.
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[M]\nname=Old\n\n[T1:T:1x2x3]\nb1\n"), 1);
  ASSERT_EQ(Dump(), "M Old\nT 0 T:1x2 3 |b1\n|\n");

  // A monitor of the same name, in other case, is refused.
  EXPECT_EQ(ReadText(dir, RequiredSettings() + "[M]\nname=OLD\n"), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
  EXPECT_STREQ(res_dat_err_what, "monitor name given twice");
  EXPECT_EQ(Dump(), "M Old\nT 0 T:1x2 3 |b1\n|\n");

  // So is a block whose reference equals that identifier.
  EXPECT_EQ(ReadText(dir, RequiredSettings() + "[T:1x2]\nb2\n"), 0);
  EXPECT_STREQ(res_dat_err_what, "timing block reference given twice");

  // A reference equal to it links to the old block; then every block is
  // rewritten once more, the old one too, and the new block comes last.
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[M]\nname=New\nt=t:1x2\n\n[T2:800x600x72]\nb3\n"),
            1)
      << res_dat_err_what;
  EXPECT_EQ(Dump(), "M Old\nM New\n  R 1x2 -> 0\nT 0 1 3 |b1\n|\nT 1 800x600 72 |b3\n|\n");
}

} // namespace
