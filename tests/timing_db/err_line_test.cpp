// Where and why a read failed (res_dat_err_line, res_dat_err_what), and the
// line each record of a read file began on.
#include "db_fixtures.h"

#include <cstdio>
#include <string>

namespace {

using dbfix::LeakCheckedDbTest;
using dbfix::ReadText;
using dbfix::RequiredSettings;

class ErrLineTest : public LeakCheckedDbTest {
protected:
  testutil::TempDir dir;
};

// Turns a null into "(null)", so the comparisons below never build a std::string from a null
// pointer.
std::string Text(const char *s) {
  return s != nullptr ? s : "(null)";
}

// Lines 1 to 3 (2 in the interactive kit) hold the required settings; the
// cases below count on that.
#ifdef RES_DAT_MEMCONFIG
const long kFirst = 4; // first line after the settings
#else
const long kFirst = 3;
#endif

// One refused file. The expected error line is kFirst + line, or 0 when line is negative.
struct BadFile {
  const char *name;
  std::string tail; // after the required settings
  int code;
  long line; // from kFirst: 0 is line kFirst; -1: no line
  const char *what;
};

// A complete block of three lines, its blank line included, so the cases that follow it count
// their offsets from 3.
const char kBlock[] = "[T0:640x480x60]\nhdr=25.175mHz\n\n";

TEST_F(ErrLineTest, TableOfBadFiles) {
  const std::string long_line(600, 'c'); // three pieces, one line
  // Each body line takes 301 bytes. Seventeen take 5117 bytes, within the 5119 limit, and the
  // eighteenth would bring 5418, so the error falls on the eighteenth body line, at offset 19.
  std::string big_body;
  for (int i = 0; i < 18; ++i) {
    big_body += std::string(300, 'b') + "\n"; // 17 fit, the 18th does not
  }
  // Offsets start at the first line of tail. In "unknown block" the three lines of kBlock take 0
  // to 2, and the T9 reference stands at 13: the error is reported at the resolution line that
  // names the missing block. The NUL cases give an explicit length so the string keeps the byte.
  const BadFile cases[] = {
      {"unknown header", "; c\n[X]\n", 2, 1, "section header other than [M... or [T..."},
      {"lower-case monitor header", "[m0]\nname=A\n", 2, 0,
       "section header other than [M... or [T..."},
      {"header after a long comment", ";" + long_line + "\n[t1:640x480x60]\n", 2, 1,
       "section header other than [M... or [T..."},
      {"crlf line ends", "\r\n; c\r\n[Q]\r\n", 2, 2, "section header other than [M... or [T..."},
      {"setting without =", "\nBusType\n", 2, 1, "setting without a value"},
      {"setting with only blanks after =", "MemAddr =  \t", 2, 0, "setting without a value"},
      {"monitor header as last line", "\n[M0]", 2, 1, "monitor section without a name line"},
      {"name line without =", "[M0]\nname A\n", 2, 1, "monitor name line without a value"},
      {"resolution line without =", "[M0]\nname=A\ntiming0 T0:640x480x60\n", 2, 2,
       "resolution line without a value"},
      {"resolution without colon", "[M0]\nname=A\ntiming0 = T0-640x480x60\n", 2, 2,
       "block reference without \":\" and a lowercase \"x\" after it"},
      {"timing header without x", std::string(kBlock) + "[T1:640X480]\nhdr=1\n", 2, 3,
       "block reference without \":\" and a lowercase \"x\" after it"},
      {"monitor name twice", "[M0]\nname=Sony\n\n[M1]\nname=SONY\n", 2, 4,
       "monitor name given twice"},
      {"resolution twice",
       std::string(kBlock) + "[M0]\nname=A\nt0=T0:640x480x60\nt1=t0:640X480x60\n", 2, 6,
       "resolution given twice in one monitor section"},
      {"timing block twice", std::string(kBlock) + "[T0:640X480x60]\nhdr=1\n", 2, 3,
       "timing block reference given twice"},
      {"body too large", "\n[T0:640x480x60]\n" + big_body, 2, 19,
       "timing block larger than 5119 bytes"},
      {"NUL byte", std::string("; a\n; b\0c\n", 10), 2, 1, "NUL byte in line"},
      {"NUL byte in a body", std::string("[T0:640x480x60]\nhdr=1\0\n", 23), 2, 1,
       "NUL byte in line"},
      {"unknown block",
       std::string(kBlock) + "[M0]\nname=A\nt0=T0:640x480x60\n\n[M1]\nname=B\n\n[M2]\nname=C\n" +
           "t0=T0:640x480x60\nt1=T9:640x480x60\n",
       2, 13, "resolution names a timing block that the file does not have"},
  };
  for (const BadFile &c : cases) {
    SCOPED_TRACE(c.name);
    FreeResDat();
    res_dat_err_flag = 0;
    // Each case starts from an empty database and a zero code, so nothing is left over from the
    // case before.
    EXPECT_EQ(ReadText(dir, RequiredSettings() + c.tail), 0);
    EXPECT_EQ(res_dat_err_flag, c.code);
    EXPECT_EQ(res_dat_err_line, c.line < 0 ? 0 : kFirst + c.line);
    EXPECT_EQ(Text(res_dat_err_what), c.what);
  }
}

TEST_F(ErrLineTest, FailuresWithoutALine) {
  struct Case {
    const char *name;
    std::string text;
    const char *what;
  };
  // A missing required setting is found only at the end of the file, so no line goes with it.
  const Case cases[] = {
      {"empty file", "", "required setting DefMode missing"},
      {"no MemSize", "DefMode = 1\n[T0:640x480x60]\n\n", "required setting MemSize missing"},
#ifdef RES_DAT_MEMCONFIG
      {"no MemConfig", "DefMode = 1\nMemSize = 2\n", "required setting MemConfig missing"},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeResDat();
    EXPECT_EQ(ReadText(dir, c.text), 0);
    EXPECT_EQ(res_dat_err_flag, 2);
    EXPECT_EQ(res_dat_err_line, 0);
    EXPECT_EQ(Text(res_dat_err_what), c.what);
  }

  FreeResDat();
  // A file that cannot be opened gives code 3 and no line.
  EXPECT_EQ(ReadDatFile((dir.path() + "/NONE.DAT").c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 3);
  EXPECT_EQ(res_dat_err_line, 0);
  EXPECT_EQ(Text(res_dat_err_what), "the file cannot be opened");

  // A directory opens here but cannot be read: the first read fails.
  if (std::FILE *probe = std::fopen(dir.path().c_str(), "rb")) {
    std::fclose(probe);
    EXPECT_EQ(ReadDatFile(dir.path().c_str()), 0);
    EXPECT_EQ(res_dat_err_flag, 3);
    EXPECT_EQ(res_dat_err_line, 1);
    EXPECT_EQ(Text(res_dat_err_what), "the file cannot be read");
  }

  FreeResDat();
  res_dat_fail_alloc(1); // the block buffer
  EXPECT_EQ(ReadText(dir, RequiredSettings()), 0);
  // The failure is switched off at once, so only this read meets it.
  res_dat_fail_alloc(0);
  // Running out of memory gives code 1 and no line.
  EXPECT_EQ(res_dat_err_flag, 1);
  EXPECT_EQ(res_dat_err_line, 0);
  EXPECT_EQ(Text(res_dat_err_what), "out of memory");
}

TEST_F(ErrLineTest, ASuccessfulReadClearsLineAndText) {
  // Starting from an empty database, this read fails, with code 2 and a nonzero line.
  ASSERT_EQ(ReadText(dir, "[X]\n"), 0);
  ASSERT_NE(res_dat_err_line, 0);
  FreeResDat();
  ASSERT_EQ(ReadText(dir, RequiredSettings()), 1);
  EXPECT_EQ(res_dat_err_line, 0);
  EXPECT_EQ(res_dat_err_what, nullptr);
  // After the successful read the line is 0 and the text is null, but code 2 from the failed read
  // remains.
  EXPECT_EQ(res_dat_err_flag, 2); // the code itself is never reset
}

TEST_F(ErrLineTest, SettingsKeepTheLineTheirValueCameFrom) {
  EXPECT_EQ(GetSettingLine("BusType"), 0);
  ASSERT_EQ(ReadText(dir, "; settings\nbustype = PCI\nMemAddr = 1\n\nBusType = VESA\n" +
                              RequiredSettings()),
            1);
  EXPECT_EQ(GetSettingLine("BUSTYPE"), 5); // the later line replaced the value
  EXPECT_EQ(GetSettingLine("MemAddr"), 3);
  EXPECT_EQ(GetSettingLine("DefMode"), 6);
  EXPECT_EQ(GetSettingLine("MemSize"), 7);
#ifdef RES_DAT_MEMCONFIG
  EXPECT_EQ(GetSettingLine("MemConfig"), 8);
#else
  EXPECT_EQ(GetSettingLine("MemConfig"), 0); // not a setting of this kit
#endif
  EXPECT_EQ(GetSettingLine("Speed"), 0);
  ASSERT_EQ(SetMemAddr("2"), 1);
  // A value set by the host drops the file's line. The other settings keep theirs until FreeResDat
  // clears them all.
  EXPECT_EQ(GetSettingLine("MemAddr"), 0); // no longer the file's value
  EXPECT_EQ(GetSettingLine("BusType"), 5);
  FreeResDat();
  EXPECT_EQ(GetSettingLine("BusType"), 0);
}

TEST_F(ErrLineTest, RecordsKeepTheLineTheyBeganOn) {
  // Physical lines: a long comment is one line, CR LF one line end.
  const std::string text = RequiredSettings() + ";" + std::string(600, 'c') +
                           "\r\n"
                           "[M0]\r\nname=A\r\nt0=T1:800x600x72\r\nt1=T0:640x480x60\r\n\r\n"
                           "[M1]\r\nname=B\r\n\r\n"
                           "[T0:640x480x60]\r\nhdr=" +
                           std::string(300, '1') + "\r\nhsp=2\r\n\r\n[T1:800x600x72]\r\n";
  // From kFirst: the long comment, [M0] at +1, its resolution lines at +3 and +4, [M1] at +6, [T0]
  // at +9 and [T1] at +13. A monitor or block records its header line, and a resolution its own
  // line.
  ASSERT_EQ(ReadText(dir, text), 1) << Text(res_dat_err_what);
  Tag_Monitor_Entry *a = GetMonitorEntryHead();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(a->line, kFirst + 1);
  ASSERT_NE(a->res_list, nullptr);
  ASSERT_NE(a->res_list->next, nullptr);
  EXPECT_EQ(a->res_list->line, kFirst + 3);
  EXPECT_EQ(a->res_list->next->line, kFirst + 4);
  EXPECT_EQ(a->next->line, kFirst + 6);
  Tag_Timing_Info *t0 = GetTimingInfoHead();
  ASSERT_NE(t0, nullptr);
  ASSERT_NE(t0->next, nullptr);
  EXPECT_EQ(t0->line, kFirst + 9);
  EXPECT_EQ(t0->next->line, kFirst + 13);

  // Records appended by a host carry no line.
  Tag_Monitor_Entry *head = a;
  Tag_Monitor_Entry *c = AddMonitorEntry("C", &head);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->line, 0);
  Tag_Resolution_Entry *r = AddResolutionEntry("C", "T0:640x480x60", head);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->line, 0);
  Tag_Timing_Info *tail = t0;
  Tag_Timing_Info *t = AddTimingInfo("T7:1x2x3", "", 1, &tail);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->line, 0);
}

} // namespace
