// Identifier rules, and linking and rewriting as the reader runs them.
#include "db_fixtures.h"
#include "res_dat_internal.h"

#include <string>

namespace {

using dbfix::Dump;
using dbfix::LeakCheckedDbTest;
using dbfix::ReadText;
using dbfix::RequiredSettings;

struct RuleCase {
  const char *id;
  const char *refresh; // GetRefreshFromResIDString
  const char *res;     // StripRes
  const char *timing;  // StripTiming
};

// Well-formed references, and the shapes that are not: the rules must
// stay inside the string whatever it holds.
const RuleCase kRuleCases[] = {
    {"T3:640x480x60", "60", "640x480x60", "640x480"},
    {"T12:800x600x72", "72", "800x600x72", "800x600"},
    {"T3:1024x768x70", "70", "1024x768x70", "1024x768"},
    {"T3:640x480X60", "480X60", "640x480X60", "640"}, // only a lowercase x separates
    {"T3:640x480x", "", "640x480x", "640x480"},
    {"Tx:640x480x60", "60", "640x480x60", "640x480"}, // an x in the label
    {"T3:a:bx1", "1", "a:bx1", "a:b"},                // only the first colon counts
    {"T3:", "", "", ""},
    {"640x480x60", "60", "640x480x60", "640x480"}, // no colon: from the start
    {"T3:640", "", "640", "640"},                  // no x: to the end
    {"Tx3:640", "", "640", "640"},                 // the only x is before the colon
    {"x", "", "x", ""},
    {":", "", "", ""},
    {"", "", "", ""},
};

// Each rule returns a new string, which is freed here with res_dat_free. Traced on
// "T3:640X480X60": the refresh rule takes what follows the last lowercase x after the first colon
// ("480X60"). StripRes takes what follows the first colon ("640X480X60"). StripTiming takes that
// same part up to its last lowercase x ("640").
TEST(IdentifierRules, TableOfShapes) {
  for (const RuleCase &c : kRuleCases) {
    std::string arg = c.id;
    char *refresh = GetRefreshFromResIDString(arg.c_str());
    char *res = StripRes(arg.c_str());
    char *timing = StripTiming(arg.c_str());
    ASSERT_NE(refresh, nullptr);
    ASSERT_NE(res, nullptr);
    ASSERT_NE(timing, nullptr);
    EXPECT_STREQ(refresh, c.refresh) << c.id;
    EXPECT_STREQ(res, c.res) << c.id;
    EXPECT_STREQ(timing, c.timing) << c.id;
    // The rules may only read their argument; this compares the std::string with the table's text
    // after all three have run.
    EXPECT_EQ(arg, c.id) << "argument changed";
    res_dat_free(refresh);
    res_dat_free(res);
    res_dat_free(timing);
  }
}

// Well-formed needs a colon and a lowercase x somewhere after the first colon; an uppercase X, or
// an x only in the label as in "Tx3:640", does not count.
TEST(IdentifierRules, WellFormedNeedsAColonAndALowercaseX) {
  EXPECT_TRUE(res_dat_id_well_formed("T3:640x480x60"));
  EXPECT_TRUE(res_dat_id_well_formed("T3:640x480X60"));
  EXPECT_TRUE(res_dat_id_well_formed(":x"));
  EXPECT_FALSE(res_dat_id_well_formed("640x480x60"));
  EXPECT_FALSE(res_dat_id_well_formed("T3:640X480X60"));
  EXPECT_FALSE(res_dat_id_well_formed("Tx3:640"));
  EXPECT_FALSE(res_dat_id_well_formed(""));
}

// With allocation failing after res_dat_fail_alloc(1), each rule returns null and sets code 1; the
// flag is cleared first so the code can only come from that rule.
TEST(IdentifierRules, NoMemoryGivesNullAndCode1) {
  using Rule = char *(*)(const char *);
  for (Rule rule : {Rule{GetRefreshFromResIDString}, Rule{StripRes}, Rule{StripTiming}}) {
    res_dat_err_flag = 0;
    res_dat_fail_alloc(1);
    EXPECT_EQ(rule("T3:640x480x60"), nullptr);
    EXPECT_EQ(res_dat_err_flag, 1);
  }
  // Switches failing allocation off again so the tests that follow allocate normally.
  res_dat_fail_alloc(0);
}

// Each test reads its text through a file in its own temporary directory.
class LinkTest : public LeakCheckedDbTest {
protected:
  testutil::TempDir dir;
};

// Section lookup ignores case, so "t3:640X480x60" reaches [T3:640x480x60]. After linking, each
// resolution keeps its reference's own spelling minus the label. Each section id becomes the part
// before its last lowercase x, with the refresh kept apart: T4 gives "640" and "480X60", T5 an
// empty refresh. The unreferenced T6 is rewritten too, and Empty gets no resolutions.
TEST_F(LinkTest, LinksCaseBlindAndRewritesBothSides) {
  std::string text = RequiredSettings() + "[M0]\nname=Generic\n"
                                          "timing0 = t3:640X480x60\n"
                                          "timing1 = T4:640x480X60\n"
                                          "timing2 = T5:800x600x\n"
                                          "\n[M1]\nname=Empty\n"
                                          "\n[M2]\nname=Other\ntiming0 = T3:640x480x60\n"
                                          "\n[T3:640x480x60]\nhdr=3\n"
                                          "\n[T4:640x480X60]\nhdr=4\n"
                                          "\n[T5:800x600x]\nhdr=5\n"
                                          "\n[T6:1024x768x70]\nhdr=6\n";
  ASSERT_EQ(ReadText(dir, text), 1) << res_dat_err_flag;
  EXPECT_EQ(Dump(), "M Generic\n"
                    "  R 640X480x60 -> 0\n"
                    "  R 640x480X60 -> 1\n"
                    "  R 800x600x -> 2\n"
                    "M Empty\n"
                    "M Other\n"
                    "  R 640x480x60 -> 0\n"
                    "T 0 640x480 60 |hdr=3\n|\n"
                    "T 1 640 480X60 |hdr=4\n|\n"
                    "T 2 800x600  |hdr=5\n|\n"
                    "T 3 1024x768 70 |hdr=6\n|\n");
  // Generic and Other both reference T3, so their first entries must point at one shared block,
  // the head of the timing list.
  Tag_Monitor_Entry *generic = GetMonitorEntryHead();
  Tag_Monitor_Entry *other = generic->next->next;
  EXPECT_EQ(generic->res_list->timing_info, other->res_list->timing_info);
  EXPECT_EQ(generic->res_list->timing_info, GetTimingInfoHead());
  EXPECT_EQ(res_dat_err_flag, 0);
}

// Two labels naming the same mode give two entries with the same resolution text but separate
// blocks, so a lookup by that text can only ever reach the first.
TEST_F(LinkTest, LabelOnlyDifferencesGiveTheSameResolution) {
  std::string text = RequiredSettings() +
                     "[M0]\nname=A\ntiming0 = T3:640x480x60\ntiming1 = T9:640x480x60\n\n" +
                     "[T3:640x480x60]\nhdr=3\n\n[T9:640x480x60]\nhdr=9\n";
  ASSERT_EQ(ReadText(dir, text), 1);
  Tag_Resolution_Entry *r = GetMonitorEntryHead()->res_list;
  EXPECT_STREQ(r->res_id_string, "640x480x60");
  EXPECT_STREQ(r->next->res_id_string, "640x480x60");
  EXPECT_NE(r->timing_info, r->next->timing_info);
  // Lookup by identifier now finds the first.
  EXPECT_EQ(FindResolutionEntry("640x480x60", r), r);
}

// T7 in Second has no section, so the read fails with code 2 at that reference. First is already
// linked and rewritten; Second and Third keep raw references with no link. The refresh texts "60"
// and "72" show that refresh is set when a section is read, before linking.
TEST_F(LinkTest, MissingBlockStopsLinkingWhereItIsMet) {
  std::string text = RequiredSettings() +
                     "[M0]\nname=First\ntiming0 = T1:640x480x60\ntiming1 = T2:800x600x72\n\n"
                     "[M1]\nname=Second\ntiming0 = T7:1024x768x70\ntiming1 = T1:640x480x60\n\n"
                     "[M2]\nname=Third\ntiming0 = T1:640x480x60\n\n"
                     "[T1:640x480x60]\nhdr=1\n\n[T2:800x600x72]\nhdr=2\n";
  EXPECT_EQ(ReadText(dir, text), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
  // Nothing after the failure ran: the blocks keep their references.
  EXPECT_EQ(Dump(), "M First\n"
                    "  R 640x480x60 -> 0\n"
                    "  R 800x600x72 -> 1\n"
                    "M Second\n"
                    "  R T7:1024x768x70 -> null\n"
                    "  R T1:640x480x60 -> null\n"
                    "M Third\n"
                    "  R T1:640x480x60 -> null\n"
                    "T 0 T1:640x480x60 60 |hdr=1\n|\n"
                    "T 1 T2:800x600x72 72 |hdr=2\n|\n");
}

// With no monitors and no sections, linking and rewriting each still return 1 and leave the code
// at 0.
TEST_F(LinkTest, EmptyDatabasePassesBothSteps) {
  ASSERT_EQ(ReadText(dir, RequiredSettings()), 1);
  EXPECT_EQ(GetMonitorEntryHead(), nullptr);
  EXPECT_EQ(GetTimingInfoHead(), nullptr);
  EXPECT_EQ(LinkResEntryToTimingInfo(), 1);
  EXPECT_EQ(ReformatTimingInfoResIDStrings(), 1);
  EXPECT_EQ(res_dat_err_flag, 0);
}

// References the rules are not defined for are refused where the reader
// meets them, with code 2, before anything is stored for them.
TEST_F(LinkTest, MalformedReferencesAreRefused) {
  struct Case {
    const char *name;
    std::string body;
  };
  const Case cases[] = {
      {"header without colon", "[T3-640x480x60]\nhdr=1\n"},
      {"header without lowercase x", "[T3:640X480X60]\nhdr=1\n"},
      {"bare header", "[T]\n"},
      {"resolution without colon", "[M0]\nname=A\ntiming0 = 640x480x60\n"},
      {"resolution without x after colon", "[M0]\nname=A\ntiming0 = Tx3:640\n"},
      {"resolution line without value", "[M0]\nname=A\ntiming0\n"},
  };
  // Each case starts from an empty store and a cleared code; a monitor may still be stored, but
  // never a resolution or a timing block.
  for (const Case &c : cases) {
    FreeResDat();
    res_dat_err_flag = 0;
    EXPECT_EQ(ReadText(dir, RequiredSettings() + c.body), 0) << c.name;
    EXPECT_EQ(res_dat_err_flag, 2) << c.name;
    EXPECT_EQ(GetTimingInfoHead(), nullptr) << c.name;
    if (GetMonitorEntryHead() != nullptr) {
      EXPECT_EQ(GetMonitorEntryHead()->res_list, nullptr) << c.name;
    }
  }
}

} // namespace
