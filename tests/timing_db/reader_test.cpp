// The data file reader: the line reader on its own, then whole files.
#include "db_fixtures.h"
#include "res_dat_internal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using dbfix::Dump;
using dbfix::LeakCheckedDbTest;
using dbfix::ReadText;
using dbfix::RequiredSettings;

// ---- Line reader ----

struct Piece {
  // Bytes placed in the buffer by one DatReadLine call, taken by the reported length so embedded
  // NUL bytes survive.
  std::string bytes;
  // The call's result: a line piece, the end of data or a read error.
  DatReadResult result;
};

// One line-reader scenario; the number of expected pieces also fixes how many calls are made.
struct LineCase {
  const char *name;
  std::string input;
  std::size_t size; // buffer size, terminator included
  std::vector<Piece> pieces;
};

// Calls DatReadLine count times into one buffer of size bytes followed by eight '#' guard bytes.
// Each call must report at most size minus one bytes, put a terminator right after them, and leave
// the first guard byte untouched.
std::vector<Piece> ReadAll(DatLineSource *src, std::size_t size, std::size_t count) {
  std::vector<Piece> out;
  std::vector<char> buf(size + 8, '#');
  for (std::size_t i = 0; i < count; ++i) {
    // Seeded far above any buffer size, so a call that never sets the length fails the range
    // check.
    std::size_t len = 99999;
    DatReadResult r = DatReadLine(src, buf.data(), size, &len);
    EXPECT_LE(len, size - 1);
    EXPECT_EQ(buf[len], '\0') << "not terminated";
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
    out.push_back({std::string(buf.data(), len), r});
  }
  return out;
}

// Short names keep the expected pieces in the table readable.
const DatReadResult L = DAT_READ_LINE;
const DatReadResult E = DAT_READ_EOF;
const DatReadResult X = DAT_READ_ERROR;

// CR LF becomes LF while a lone CR stays text; a Ctrl-Z ends the data wherever it stands; after
// the end, every call gives an empty piece with E. A line longer than size minus one comes in full
// pieces, each reported as a line: with size 4, "abcdefg\n" gives "abc", "def", "g\n". A CR in the
// last slot is folded only when LF follows, so "abc\r\n" gives "abc" then "\n", but "ab\rc" gives
// "ab\r".
TEST(LineReader, TableOfInputs) {
  const LineCase cases[] = {
      {"lf lines", "a\nb\n", 256, {{"a\n", L}, {"b\n", L}, {"", E}, {"", E}}},
      {"crlf is lf", "a\r\nb", 256, {{"a\n", L}, {"b", E}, {"", E}}},
      {"lone cr is text", "a\rb\n\r", 256, {{"a\rb\n", L}, {"\r", E}}},
      {"cr cr lf", "a\r\r\n", 256, {{"a\r\n", L}, {"", E}}},
      {"empty data", "", 256, {{"", E}, {"", E}}},
      {"empty lines", "\n\r\n", 256, {{"\n", L}, {"\n", L}, {"", E}}},
      {"ctrl-z ends",
       std::string("ab\x1A"
                   "cd\n",
                   6),
       256,
       {{"ab", E}, {"", E}, {"", E}}},
      {"ctrl-z after cr",
       "a\r\x1A"
       "b",
       256,
       {{"a\r", E}, {"", E}}},
      {"ctrl-z after line", "a\n\x1A\n", 256, {{"a\n", L}, {"", E}}},
      {"nul kept in count",
       std::string("a\0b\n", 4),
       256,
       {{std::string("a\0b\n", 4), L}, {"", E}}},
      {"pieces", "abcdefg\n", 4, {{"abc", L}, {"def", L}, {"g\n", L}, {"", E}}},
      {"full piece then lf", "abc\nd", 4, {{"abc", L}, {"\n", L}, {"d", E}}},
      {"crlf as last char", "ab\r\nc", 4, {{"ab\n", L}, {"c", E}}},
      {"cr at the limit", "abc\r\n", 4, {{"abc", L}, {"\n", L}, {"", E}}},
      {"lone cr at the limit", "ab\rc", 4, {{"ab\r", L}, {"c", E}}},
      {"cr then end at the limit", "ab\r", 4, {{"ab\r", L}, {"", E}}},
      {"one character pieces", "ab\n", 2, {{"a", L}, {"b", L}, {"\n", L}, {"", E}}},
  };
  // Each case reads from a memory source over exactly its input bytes, embedded NULs included.
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    DatLineSource src;
    DatSourceMemory(&src, c.input.data(), c.input.size());
    std::vector<Piece> got = ReadAll(&src, c.size, c.pieces.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(got[i].bytes, c.pieces[i].bytes) << "piece " << i;
      EXPECT_EQ(got[i].result, c.pieces[i].result) << "piece " << i;
    }
  }
}

// 255 characters exactly fill a 256-byte buffer, so the LF after them comes back as a piece of its
// own before the next line, and the source has not reached its end after these three calls.
TEST(LineReader, FullSizeLineOf255ThenItsLineEnd) {
  std::string line(255, 'q');
  std::string input = line + "\nz\n";
  DatLineSource src;
  DatSourceMemory(&src, input.data(), input.size());
  std::vector<Piece> got = ReadAll(&src, 256, 3);
  EXPECT_EQ(got[0].bytes, line);
  EXPECT_EQ(got[1].bytes, "\n");
  EXPECT_EQ(got[2].bytes, "z\n");
  EXPECT_FALSE(src.eof);
}

// With mem_error_at at 5, inside the second line, the first line still arrives whole. The second
// call and every call after it give X, with the error flag set and the end flag not.
TEST(LineReader, ReadErrorIsReportedApartFromTheEndAndSticks) {
  std::string input = "ab\ncdef\n";
  DatLineSource src;
  DatSourceMemory(&src, input.data(), input.size());
  src.mem_error_at = 5;
  std::vector<Piece> got = ReadAll(&src, 256, 3);
  EXPECT_EQ(got[0].bytes, "ab\n");
  EXPECT_EQ(got[0].result, L);
  EXPECT_EQ(got[1].result, X);
  EXPECT_EQ(got[2].result, X);
  EXPECT_TRUE(src.error);
  EXPECT_FALSE(src.eof);
}

// A file source must give the same pieces and results as a memory source; here the lone CR stays
// inside "two\rthree\n", and the Ctrl-Z right after that line makes the third call E.
TEST(LineReader, ReadsFromAFileLikeFromMemory) {
  testutil::TempDir dir;
  std::string input = std::string("one\r\ntwo\rthree\n\x1A"
                                  "four\n");
  std::string path = dir.Write("LINES.TXT", input);
  std::FILE *fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  DatLineSource fsrc;
  DatSourceFile(&fsrc, fp);
  std::vector<Piece> from_file = ReadAll(&fsrc, 256, 4);
  std::fclose(fp);
  DatLineSource msrc;
  DatSourceMemory(&msrc, input.data(), input.size());
  std::vector<Piece> from_mem = ReadAll(&msrc, 256, 4);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(from_file[i].bytes, from_mem[i].bytes);
    EXPECT_EQ(from_file[i].result, from_mem[i].result);
  }
  EXPECT_EQ(from_file[1].bytes, "two\rthree\n");
  EXPECT_EQ(from_file[2].result, E);
}

// A file is read ahead in chunks: every kind of byte must come out the
// same wherever a chunk ends, so long inputs are read both ways, piece by
// piece, with the line each piece belongs to and whether it holds a NUL.
TEST(LineReader, LongFilesReadLikeMemoryAcrossChunks) {
  testutil::TempDir dir;
  // The 254 'v' plus CR LF read as 255 characters, just filling a 256-byte buffer, while the 300
  // 'w' line must split into pieces.
  const std::string unit[] = {"ab\r\n", "\r", "\r\r\n", "x\ry", std::string(300, 'w') + "\n",
                              std::string("n\0l\n", 4), "\n", "\t=\r\n",
                              std::string(254, 'v') + "\r\n",
                              // next to the bytes that stop a run of text
                              "\x0e\x8e\x8d\x9a\x1b\x19\xff\x0c\x0b\x0d\x0dz\r\n"};
  struct Case {
    const char *name;
    std::string input;
  };
  std::string mixed;
  for (int i = 0; mixed.size() < 70000; ++i) {
    // As 7 and 10 share no factor, (i * 7) % 10 visits all ten units every ten rounds; the 0 to 12
    // 'k' bytes after each shift where the units fall.
    mixed += unit[(i * 7) % 10];
    mixed += std::string(static_cast<std::size_t>(i % 13), 'k');
  }
  std::string crs;                  // CR LF and lone CRs, three bytes a round: CR LF pairs
  for (int i = 0; i < 40000; ++i) { // fall across every power-of-two boundary
    crs += (i % 2 == 0) ? "\r\n" : "\r";
  }
  // The Ctrl-Z case stops both sources at byte 50001, so nothing after it may come out of either.
  const Case cases[] = {
      {"mixed", mixed},
      {"mixed with a Ctrl-Z", mixed.substr(0, 50001) + "\x1A" + mixed.substr(50001)},
      {"carriage returns", crs},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("LONG.TXT", c.input);
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    DatLineSource fsrc;
    DatSourceFile(&fsrc, fp);
    DatLineSource msrc;
    DatSourceMemory(&msrc, c.input.data(), c.input.size());
    char fbuf[256];
    char mbuf[256];
    // Both sources are read in step, one 256-byte piece at a time. Result, bytes, the line a piece
    // belongs to and the NUL flag must agree on every piece; the loop stops at the first E or X.
    for (int piece = 0;; ++piece) {
      std::size_t flen = 0;
      std::size_t mlen = 0;
      DatReadResult fr = DatReadLine(&fsrc, fbuf, sizeof fbuf, &flen);
      DatReadResult mr = DatReadLine(&msrc, mbuf, sizeof mbuf, &mlen);
      ASSERT_EQ(fr, mr) << "piece " << piece;
      ASSERT_EQ(std::string(fbuf, flen), std::string(mbuf, mlen)) << "piece " << piece;
      ASSERT_EQ(fsrc.piece_line, msrc.piece_line) << "piece " << piece;
      ASSERT_EQ(fsrc.nul, msrc.nul) << "piece " << piece;
      if (fr != L) {
        break;
      }
    }
    std::fclose(fp);
    // The memory source counts lines itself: one per LF, a CR LF as one.
    std::string upto = c.input.substr(0, c.input.find('\x1A'));
    std::size_t lfs = static_cast<std::size_t>(std::count(upto.begin(), upto.end(), '\n'));
    EXPECT_EQ(static_cast<std::size_t>(msrc.lines_ended), lfs);
  }
}

// ---- Whole files ----

class ReaderTest : public LeakCheckedDbTest {
protected:
  testutil::TempDir dir;
};

// Turns a missing setting into "(null)" so EXPECT_STREQ reports it as text instead of receiving a
// null pointer.
const char *Str(const char *s) {
  return s != nullptr ? s : "(null)";
}

TEST_F(ReaderTest, RealisticFile) {
  std::string text = ";File:  RADUDIVA.DAT\n"
                     "; This file contains all the known monitor timings\n"
                     "BusType = VESA\n"
                     "MemAddr = 0xD0000000\n"
                     "DefMode = 640x480x60\n"
                     "MemSize = 2\n"
                     "MemConfig = 3\n"
                     "\n"
                     "[M0]\n"
                     "name=Generic\n"
                     "timing0 = T0:640x480x60\n"
                     "timing1 = T1:800x600x72\n"
                     "\n"
                     "[M1]\n"
                     "name=NEC MultiSync 3D\n"
                     "timing0 = T1:800x600x72\n"
                     "\n"
                     "\n"
                     "[T0:640x480x60]\n"
                     "hdr=25.175mHz\n"
                     "hsp=96\n"
                     "\n"
                     "[T1:800x600x72]\n"
                     "hdr=50.000mHz\n"
                     "\n";
  // Before any read every setting is absent.
  EXPECT_EQ(GetBusType(), nullptr);
  EXPECT_EQ(GetMemSize(), nullptr);
  // A value no read would set, so an unchanged code shows success did not touch it.
  res_dat_err_flag = 42;
  ASSERT_EQ(ReadText(dir, text), 1);
  EXPECT_EQ(res_dat_err_flag, 42); // a success leaves the code alone
  EXPECT_STREQ(Str(GetBusType()), "VESA");
  EXPECT_STREQ(Str(GetMemAddr()), "0xD0000000");
  EXPECT_STREQ(Str(GetDefaultRes()), "640x480x60");
  EXPECT_STREQ(Str(GetMemSize()), "2");
#ifdef RES_DAT_MEMCONFIG
  EXPECT_STREQ(Str(GetMemConfig()), "3");
#endif
  // Dump lists each monitor with its resolutions and the index of each one's block, then each
  // block's index, id, refresh and body between bars; the empty line ending a section is not part
  // of the body.
  EXPECT_EQ(Dump(), "M Generic\n"
                    "  R 640x480x60 -> 0\n"
                    "  R 800x600x72 -> 1\n"
                    "M NEC MultiSync 3D\n"
                    "  R 800x600x72 -> 1\n"
                    "T 0 640x480 60 |hdr=25.175mHz\nhsp=96\n|\n"
                    "T 1 800x600 72 |hdr=50.000mHz\n|\n");
}

// The same file with every LF turned into CR LF must give an identical store and settings.
TEST_F(ReaderTest, CrLfAndCtrlZ) {
  std::string lf = "BusType = VESA\n" + RequiredSettings() +
                   "[M0]\nname=A\ntiming0 = T0:640x480x60\n\n[T0:640x480x60]\nhdr=1\nhsp=2\n";
  ASSERT_EQ(ReadText(dir, lf), 1);
  const std::string expect = Dump();
  // Copied, because FreeResDat releases the text the getter points to.
  const std::string bus = GetBusType();
  FreeResDat();

  std::string crlf;
  for (char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  }
  ASSERT_EQ(ReadText(dir, crlf), 1);
  EXPECT_EQ(Dump(), expect);
  EXPECT_EQ(GetBusType(), bus);
  FreeResDat();

  // Whatever follows a Ctrl-Z is not read, not even a bad header.
  ASSERT_EQ(ReadText(dir, lf + "\x1A[X]\nBusType = PCI\n"), 1);
  // Had reading gone past the Ctrl-Z, "[X]" would refuse the file and the PCI line would replace
  // VESA.
  EXPECT_EQ(Dump(), expect);
  EXPECT_STREQ(Str(GetBusType()), "VESA");
}

struct SettingCase {
  const char *name;
  std::string lines;
  const char *bus_type; // expected, null: absent
};

// The name matches case-blind as a prefix at the very start of the line. The value starts after
// the first '=' and any blanks or tabs, and stops at ';' or the line end, keeping blanks before
// the ';'. Quotes take the text up to the closing quote and drop the rest; an unclosed quote runs
// to the end, line end included.
TEST_F(ReaderTest, SettingLinesAndTheValueRule) {
  const SettingCase cases[] = {
      {"plain", "BusType = VESA\n", "VESA"},
      {"no blanks", "BusType=VESA\n", "VESA"},
      {"other case", "bUSTYPE = PCI\n", "PCI"},
      {"longer name", "BusTypeXYZ = ISA\n", "ISA"},
      {"text before = ignored", "BusType anything: = ISA\n", "ISA"},
      {"tab after =", "BusType =\t \tPCI\n", "PCI"},
      {"comment cuts, blanks stay", "BusType = VESA  ; local bus\n", "VESA  "},
      {"second = is value", "BusType = a=b\n", "a=b"},
      {"quoted", "BusType = \"a ; b \" tail\n", "a ; b "},
      {"quoted empty", "BusType = \"\"\n", ""},
      {"unclosed quote keeps the line end", "BusType = \"open ; x\n", "open ; x\n"},
      {"unclosed quote at the end", "BusType = \"open", "open"},
      {"blanks then line end: empty", "BusType =   \n", ""},
      {"last line without line end", "BusType = EISA", "EISA"},
      {"crlf", "BusType = VESA\r\n", "VESA"},
      {"later line wins", "BusType = VESA\nBusType = PCI\n", "PCI"},
      {"leading blank: ignored", " BusType = PCI\n", nullptr},
      {"other name: ignored", "BusTyp = PCI\n", nullptr},
      {"comment: ignored", ";BusType = PCI\n", nullptr},
  };
  for (const SettingCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store; RequiredSettings only makes the file acceptable, so
    // BusType alone is under test.
    FreeResDat();
    ASSERT_EQ(ReadText(dir, RequiredSettings() + c.lines), 1) << res_dat_err_flag;
    if (c.bus_type == nullptr) {
      EXPECT_EQ(GetBusType(), nullptr);
    } else {
      EXPECT_STREQ(Str(GetBusType()), c.bus_type);
    }
  }
}

// Names match as prefixes in any case, so "MemSizeMB" sets MemSize and "memaddr" sets MemAddr.
TEST_F(ReaderTest, EachSettingReachesItsGetter) {
  std::string text = "memaddr = 0xA0000\nDEFMODE = 800x600x72\nMemSizeMB = 4\nBusType = PCI\n"
                     "MemConfig = 2\n";
#ifdef RES_DAT_MEMCONFIG
  ASSERT_EQ(ReadText(dir, text), 1);
  EXPECT_STREQ(Str(GetMemConfig()), "2");
#else
  ASSERT_EQ(ReadText(dir, text), 1); // MemConfig is an ignored line here
#endif
  EXPECT_STREQ(Str(GetMemAddr()), "0xA0000");
  EXPECT_STREQ(Str(GetDefaultRes()), "800x600x72");
  EXPECT_STREQ(Str(GetMemSize()), "4");
  EXPECT_STREQ(Str(GetBusType()), "PCI");
}

// Without MemConfig, the MemConfig variant refuses the file with code 2; the other variant reads
// it and leaves the code at 0.
TEST_F(ReaderTest, RequiredSettingsDependOnTheVariant) {
#ifdef RES_DAT_MEMCONFIG
  const int expect_result = 0;
  const int expect_code = 2;
#else
  const int expect_result = 1;
  const int expect_code = 0;
#endif
  EXPECT_EQ(ReadText(dir, "DefMode = 640x480x60\nMemSize = 4\n"), expect_result);
  EXPECT_EQ(res_dat_err_flag, expect_code);
  // An empty value is present.
  FreeResDat();
  res_dat_err_flag = 0;
  // A name with '=' and nothing after it counts as present, with an empty value.
  std::string empty_values = "DefMode =\nMemSize = \t\nMemConfig=\n";
  EXPECT_EQ(ReadText(dir, empty_values), 1);
  EXPECT_STREQ(Str(GetMemSize()), "");
}

struct FailCase {
  const char *name;
  std::string text;
  int code;
};

// Code 2 marks a file the format does not allow. DefMode and MemSize must both be present, so an
// empty file is refused. A header must start with an uppercase [M or [T. A monitor header may not
// be the last line. A setting needs '=' and, on a last line without line end, more than blanks; a
// name line needs a value. Monitor names and section ids may not repeat even in another case; a
// reference must be unique in its monitor and name an existing section.
TEST_F(ReaderTest, RefusedFiles) {
  const std::string ok = RequiredSettings();
  const std::string t0 = "[T0:640x480x60]\nhdr=1\n\n";
  const FailCase cases[] = {
      {"empty file", "", 2},
      {"only comments", ";a\n;b\n", 2},
      {"no DefMode", "MemSize = 4\nMemConfig = 1\n", 2},
      {"no MemSize", "DefMode = 640x480x60\nMemConfig = 1\n", 2},
      {"header [X", ok + "[X]\n", 2},
      {"header [m", ok + "[m0]\nname=A\n", 2},
      {"header [t", ok + "[t0:640x480x60]\n", 2},
      {"header [ alone", ok + "[\n", 2},
      {"header [ at the end", ok + "[", 2},
      {"monitor header last line", ok + "[M0]\n", 2},
      {"monitor header last, no line end", ok + "[M0]", 2},
      {"setting without =", ok + "BusType VESA\n", 2},
      {"setting with only blanks to the end", ok + "BusType =  \t", 2},
      {"name line without value", ok + "[M0]\nname\n", 2},
      {"name line with only blanks", ok + "[M0]\nname= ", 2},
      {"monitors equal but for case", ok + "[M0]\nname=Sony\n\n[M1]\nname=SONY\n", 2},
      {"timing sections equal but for case", ok + t0 + "[T0:640X480x60]\nhdr=2\n", 2},
      {"reference twice in a monitor",
       ok + t0 + "[M0]\nname=A\ntiming0 = T0:640x480x60\ntiming1 = t0:640x480x60\n", 2},
      {"reference without section", ok + t0 + "[M0]\nname=A\ntiming0 = T1:800x600x60\n", 2},
  };
  for (const FailCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts empty with a cleared code, so the code seen is the one this text set.
    FreeResDat();
    res_dat_err_flag = 0;
    EXPECT_EQ(ReadText(dir, c.text), 0);
    EXPECT_EQ(res_dat_err_flag, c.code);
  }
}

// The read stops at the second monitor, whose name equals the first but for case. Everything
// before it stays stored, BusType and the unlinked reference included; the MemAddr line after it
// is never read.
TEST_F(ReaderTest, FailedReadKeepsWhatCameBefore) {
  std::string text = "BusType = VESA\n" + RequiredSettings() +
                     "[M0]\nname=A\ntiming0 = T0:640x480x60\n\n[T0:640x480x60]\nhdr=1\n\n"
                     "[M1]\nname=a\n\nMemAddr = 1\n";
  EXPECT_EQ(ReadText(dir, text), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
  EXPECT_EQ(Dump(), "M A\n  R T0:640x480x60 -> null\nT 0 T0:640x480x60 60 |hdr=1\n|\n");
  EXPECT_STREQ(Str(GetBusType()), "VESA");
  EXPECT_EQ(GetMemAddr(), nullptr);
}

// A file that cannot be opened gives code 3 and leaves the earlier store and settings exactly as
// they were.
TEST_F(ReaderTest, UnopenableFileChangesNothing) {
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[M0]\nname=A\n"), 1);
  const std::string before = Dump();
  EXPECT_EQ(ReadDatFile((dir.path() + "/MISSING.DAT").c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 3);
  EXPECT_EQ(Dump(), before);
  EXPECT_STREQ(Str(GetMemSize()), "4");
}

TEST_F(ReaderTest, ReadErrorStopsWithCode3) {
  // A directory opens on this system but every read of it fails.
  std::FILE *probe = std::fopen(dir.path().c_str(), "rb");
  // Where opening a directory fails, the read-error path cannot be reached this way.
  if (probe == nullptr) {
    GTEST_SKIP() << "directories cannot be opened here";
  }
  std::fclose(probe);
  // The read fails with code 3 and nothing is stored.
  EXPECT_EQ(ReadDatFile(dir.path().c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 3);
  EXPECT_EQ(GetMonitorEntryHead(), nullptr);
}

// Text after a header's ']' and any characters after M are ignored. The name follows the value
// rule, and so does each resolution line, whose ';' cuts off the note. In a monitor section, a
// line with '=' is a reference whatever its name, so the one starting with ';' links too.
TEST_F(ReaderTest, MonitorSections) {
  std::string text = RequiredSettings() +
                     "[M0] anything here\nname=NoModes\n\n"
                     "[Mxyz]\nname = \"Quoted ; Name\" junk\n"
                     ";comment = T0:640x480x60\n" // a resolution line inside a section
                     "timing1 = T1:800x600x72; note\n"
                     "\n"
                     "[T0:640x480x60]\nhdr=0\n\n[T1:800x600x72]\nhdr=1\n\n"
                     "[M2]\nname=Last\ntiming0 = T0:640x480x60\ntiming1 = T1:800x600x72";
  ASSERT_EQ(ReadText(dir, text), 1) << res_dat_err_flag;
  EXPECT_EQ(Dump(), "M NoModes\n"
                    "M Quoted ; Name\n"
                    "  R 640x480x60 -> 0\n"
                    "  R 800x600x72 -> 1\n"
                    "M Last\n" // its last line has no line end, so it is not taken
                    "  R 640x480x60 -> 0\n"
                    "T 0 640x480 60 |hdr=0\n|\n"
                    "T 1 800x600 72 |hdr=1\n|\n");
}

// A name line is taken even when the file ends without a line end, unlike a last resolution line.
TEST_F(ReaderTest, NameLineIsTakenEvenAtTheEnd) {
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[M0]\nname=Final"), 1);
  EXPECT_EQ(Dump(), "M Final\n");
}

// A section id stops at ']', a blank or a tab, and the refresh comes from the header, "60" here.
// The body is every following line up to the first empty one, kept as text: comments, settings and
// headers inside it set nothing, and a line of blanks does not end it.
TEST_F(ReaderTest, TimingSections) {
  struct Case {
    const char *name;
    std::string section;
    const char *id;
    std::string body;
  };
  const Case cases[] = {
      {"plain", "[T0:640x480x60]\nhdr=1\nhsp=2\n\n", "640x480", "hdr=1\nhsp=2\n"},
      {"empty body", "[T0:640x480x60]\n\n", "640x480", ""},
      {"empty body at the end", "[T0:640x480x60]\n", "640x480", ""},
      {"header text after ]", "[T0:640x480x60] 60 Hz\nhdr=1\n", "640x480", "hdr=1\n"},
      {"header ends at a blank", "[T0:640x480x60 x]\n", "640x480", ""},
      {"header ends at a tab", "[T0:640x480x60\tx]\n", "640x480", ""},
      {"header without ]", "[T0:640x480x60\n", "640x480", ""},
      {"comments, settings and headers are body", "[T0:640x480x60]\n; c\nMemSize = 9\n[X]\n\n",
       "640x480", "; c\nMemSize = 9\n[X]\n"},
      {"last line without line end is dropped", "[T0:640x480x60]\nhdr=1\nhsp=2", "640x480",
       "hdr=1\n"},
      {"blank line is not empty", "[T0:640x480x60]\nhdr=1\n \nhsp=2\n", "640x480",
       "hdr=1\n \nhsp=2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeResDat();
    ASSERT_EQ(ReadText(dir, RequiredSettings() + c.section), 1) << res_dat_err_flag;
    Tag_Timing_Info *t = GetTimingInfoHead();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_STREQ(t->res_id_string, c.id);
    EXPECT_STREQ(t->refresh_string, "60");
    EXPECT_EQ(std::string(t->info_block), c.body);
    EXPECT_STREQ(Str(GetMemSize()), "4"); // body text never sets anything
  }
}

TEST_F(ReaderTest, LongLinesArriveInPieces) {
  // A body line longer than one read is joined back unchanged.
  std::string long_body = "hdr=" + std::string(600, '7') + "\n";
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\n" + long_body + "hsp=1\n"), 1);
  EXPECT_EQ(std::string(GetTimingInfoHead()->info_block), long_body + "hsp=1\n");
  FreeResDat();

  // In a monitor section each piece is a resolution line of its own.
  std::string first = "timing0 = T0:640x480x60;";
  // Padded to exactly 255 characters, so the text from "=T1" on arrives as the next piece; having
  // '=', that piece is a reference of its own.
  first += std::string(255 - first.size(), 'a');
  ASSERT_EQ(ReadText(dir, RequiredSettings() +
                              "[T0:640x480x60]\n\n[T1:800x600x72]\n\n[M0]\nname=A\n" + first +
                              "=T1:800x600x72\n"),
            1)
      << res_dat_err_flag;
  // The first 47 characters cover the monitor and the start of the timing list.
  EXPECT_EQ(dbfix::Dump().substr(0, 47), "M A\n  R 640x480x60 -> 0\n  R 800x600x72 -> 1\nT 0");
  FreeResDat();

  // At top level each piece is classified by itself.
  std::string filler(255, 'z');
  // The 255 'z' fill one piece, so the setting starts a fresh piece and is read as a setting; the
  // same makes "[X]" below a header that is refused.
  ASSERT_EQ(ReadText(dir, RequiredSettings() + filler + "MemSize = 9\n"), 1);
  EXPECT_STREQ(Str(GetMemSize()), "9");
  FreeResDat();
  res_dat_err_flag = 0;
  EXPECT_EQ(ReadText(dir, RequiredSettings() + filler + "[X]\n"), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
}

TEST_F(ReaderTest, FullLineIsFollowedByAPieceEndingTheSection) {
  // Timing section: the 255 characters are the body; the rest is top level.
  std::string full(255, 'h');
  // A 255-character line fills a piece, so its LF comes alone as an empty line; that ends the
  // section, and MemSize = 7 is read at top level.
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\n" + full + "\nMemSize = 7\n"), 1);
  EXPECT_EQ(std::string(GetTimingInfoHead()->info_block), full);
  EXPECT_STREQ(Str(GetMemSize()), "7");
  FreeResDat();

  // Monitor section: the same, so the next reference is an ignored line.
  std::string line = "timing0 = T0:640x480x60;";
  // After the lone LF piece ends the monitor section, the T9 line lies at top level, so its
  // unknown section is never looked up.
  line += std::string(255 - line.size(), 'c');
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\n\n[M0]\nname=A\n" + line +
                              "\ntiming1 = T9:1x1x1\n"),
            1)
      << res_dat_err_flag;
  // The T0 body is empty because the empty line right after its header ends it.
  EXPECT_EQ(Dump(), "M A\n  R 640x480x60 -> 0\nT 0 640x480 60 ||\n");
}

// The setter copies its argument: changing the caller's array afterwards leaves the stored "PCI"
// as it was.
TEST_F(ReaderTest, SettersCopyAndReplace) {
  char value[] = "PCI";
  EXPECT_EQ(SetBusType(value), 1);
  value[0] = 'X';
  EXPECT_STREQ(Str(GetBusType()), "PCI");
  EXPECT_EQ(SetMemAddr("0xA0000"), 1);
  EXPECT_EQ(SetDefaultRes("800x600x72"), 1);
  EXPECT_EQ(SetMemSize("8"), 1);
  EXPECT_STREQ(Str(GetMemAddr()), "0xA0000");
  EXPECT_STREQ(Str(GetDefaultRes()), "800x600x72");
  EXPECT_STREQ(Str(GetMemSize()), "8");
  // The current text as the new value (the copy is made before the old goes).
  EXPECT_EQ(SetMemSize(GetMemSize()), 1);
  EXPECT_STREQ(Str(GetMemSize()), "8");
  EXPECT_EQ(res_dat_err_flag, 0);
}

// A setter replaces a value read from the file.
TEST_F(ReaderTest, SettersReplaceWhatWasRead) {
  ASSERT_EQ(ReadText(dir, "BusType = VESA\n" + RequiredSettings()), 1);
  EXPECT_EQ(SetBusType("PCI"), 1);
  EXPECT_EQ(SetMemSize("1"), 1);
  EXPECT_STREQ(Str(GetBusType()), "PCI");
  EXPECT_STREQ(Str(GetMemSize()), "1");
}

// A failed setter returns 0 with code 1, and the value set just before is gone as well, so the
// getter gives null.
TEST_F(ReaderTest, FailedSetterLeavesTheSettingAbsent) {
  using Setter = unsigned char (*)(const char *);
  using Getter = const char *(*)();
  const std::pair<Setter, Getter> pairs[] = {{SetBusType, GetBusType},
                                             {SetMemAddr, GetMemAddr},
                                             {SetDefaultRes, GetDefaultRes},
                                             {SetMemSize, GetMemSize}};
  for (const auto &p : pairs) {
    // A value is set first so that a null from the getter afterwards can only come from the failed
    // call.
    ASSERT_EQ(p.first("old"), 1);
    res_dat_err_flag = 0;
    res_dat_fail_alloc(1);
    EXPECT_EQ(p.first("new"), 0);
    res_dat_fail_alloc(0);
    EXPECT_EQ(res_dat_err_flag, 1);
    EXPECT_EQ(p.second(), nullptr);
  }
}

} // namespace
