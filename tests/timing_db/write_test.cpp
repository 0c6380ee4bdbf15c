// The two writers: exact output, refusals, and that no failure of the
// output leaves a damaged or half-written file behind.
#include "res_dat.h"
#include "res_dat_test.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::ReadFile;
using testutil::SourcePath;
using testutil::TempDir;

// LF line ends to CR LF, for writing expected output readably.
std::string Crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Labels T1, T2 and T5 in file order T1, T2, T5; a monitor without
// resolutions; a block that no monitor names; a block identifier in other
// letter case than the monitor's reference. MemConfig is there so that both
// variants read it.
const char *const kFixture = "; fixture\n"
                             "BusType = OPTI\n"
                             "MemAddr = A000\n"
                             "DefMode = 640x480x60\n"
                             "MemSize = 2\n"
                             "MemConfig = 3\n"
                             "\n"
                             "[M7]\n"
                             "name=Alpha\n"
                             "timing0 = T5:640x480x60\n"
                             "timing1 = T2:800x600x72\n"
                             "\n"
                             "[M3]\n"
                             "name=Empty\n"
                             "\n"
                             "[M1]\n"
                             "name=Beta\n"
                             "timing0 = T2:800x600x72\n"
                             "timing1 = T5:640x480x60\n"
                             "\n"
                             "[T1:1024x768x70]\n"
                             "hdr=75.00mHz\n"
                             "hsp=136\n"
                             "\n"
                             "[T2:800x600x72]\n"
                             "a=1\n"
                             "b=2\n"
                             "\n"
                             "[T5:640X480x60]\n"
                             "c=3\n";

const char *const kFixtureDat = ";File:  RADUDIVA.DAT\n"
                                "; This file contains all the known monitor timings for\n"
                                "; the Marlox Krand windows driver.\n"
                                "BusType = OPTI\n"
                                "MemAddr = A000\n"
                                "DefMode = 640x480x60\n"
                                "\n"
                                "[M0]\n"
                                "name=Alpha\n"
                                "timing0 = T2:640X480x60\n"
                                "timing1 = T1:800x600x72\n"
                                "\n"
                                "[M1]\n"
                                "name=Empty\n"
                                "\n"
                                "[M2]\n"
                                "name=Beta\n"
                                "timing0 = T1:800x600x72\n"
                                "timing1 = T2:640X480x60\n"
                                "\n"
                                "\n"
                                "[T0:1024x768x70]\n"
                                "hdr=75.00mHz\n"
                                "hsp=136\n"
                                "\n"
                                "[T1:800x600x72]\n"
                                "a=1\n"
                                "b=2\n"
                                "\n"
                                "[T2:640X480x60]\n"
                                "c=3\n"
                                "\n";

const char *const kIniHead =
    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\n";

// Lines 3 to 21 of the INI file: fixed text.
const char *const kIniKeyText =
    ";       This file contains monitor timings forMarlox Krand drivers.\n"
    ";\n"
    ";Timing block format description:\n"
    ";[Resolution]\n"
    ";hdr= Horz. Dot Rate (with a mHz suffix)\n"
    ";hsp= Horz. Sync Pulse in dots\n"
    ";hbp= Horz. Back Porch\n"
    ";had= Horz. Active Display in dots\n"
    ";hfp= Horz. Front Porch\n"
    ";hco= Horz. Cursor Offset\n"
    ";hp = Horz. sync Polarity\n"
    ";vlr= Vert. Line Rate (with a Hz suffix)\n"
    ";vsp= Vert. Sync Pulse size in lines\n"
    ";vbp= Vert. Back Porch\n"
    ";vad= Vert. Active Display in lines\n"
    ";vfp= Vert. Front Porch\n"
    ";vco= Vert. Cursor Offset\n"
    ";vp = Vert. sync Polarity\n"
    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\n";

// The INI file of the fixture for the monitor and block given.
std::string FixtureIni(const std::string &path, const std::string &bus, const std::string &addr,
                       const std::string &monitor, const std::string &rid,
                       const std::string &text) {
  std::string s = std::string(kIniHead) + "; " + path + "\n" + kIniKeyText + "\n" +
                  "[hardware]\n"
                  "BusType=" +
                  bus +
                  "\n"
                  "Speed=33.00mHz\n"
                  "MemAddr=" +
                  addr +
                  "\n"
                  "MemSize=2\n"
                  "Monitor=" +
                  monitor +
                  "\n"
                  "DefMode=640x480x60\n"
                  "OEMString=MARLOX\n"
                  "Version=1.0\n"
                  "\n";
  for (const char *depth : {"4", "8", "16", "24"}) {
    s += "[" + rid + "x" + depth + "]\nlink=" + rid + "\n\n";
  }
  s += "; Default timing block for " + rid + "\n\n[" + rid + "]\n" + text + "\n";
  return Crlf(s);
}

class WriterTest : public testutil::DbTest {
protected:
  void SetUp() override {
    DbTest::SetUp();
    res_dat_fail_write(0);
    res_dat_fail_alloc(0);
  }
  void TearDown() override {
    res_dat_fail_write(0);
    res_dat_fail_alloc(0);
    DbTest::TearDown();
  }
  void ReadText(const std::string &text) {
    std::string path = dir_.Write("in.dat", text);
    ASSERT_EQ(ReadDatFile(path.c_str()), 1) << res_dat_err_flag;
    std::filesystem::remove(path);
  }
  std::string Path(const std::string &name) const { return dir_.path() + "/" + name; }
  TempDir dir_;
};

TEST_F(WriterTest, DatFileRenumbersBlocksAndWritesCrlf) {
  ReadText(kFixture);
  res_dat_err_flag = 42;
  ASSERT_EQ(WriteResDatFile(Path("OUT.DAT").c_str()), 1);
  EXPECT_EQ(ReadFile(Path("OUT.DAT")), Crlf(kFixtureDat));
  EXPECT_EQ(res_dat_err_flag, 42); // success stores nothing
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"OUT.DAT"});
}

// Settings lines appear only for settings that are present; MemSize and
// MemConfig never do; an empty database is the header, the settings and
// two empty lines.
TEST_F(WriterTest, DatFileSettingsAndEmptyDatabase) {
  struct Case {
    const char *input;
    const char *expected;
  } cases[] = {
      {"DefMode=1x2x3\nMemSize=4\nMemConfig=5\n", "DefMode = 1x2x3\n"
                                                  "\n"
                                                  "\n"},
      {"MemAddr=B000\nDefMode=1x2x3\nMemSize=4\nMemConfig=5\nBusType=PCI\n", "BusType = PCI\n"
                                                                             "MemAddr = B000\n"
                                                                             "DefMode = 1x2x3\n"
                                                                             "\n"
                                                                             "\n"},
      // A name with a ";" (quoted in the file) goes out unquoted.
      {"DefMode=d\nMemSize=4\nMemConfig=5\n[M]\nname=\"A;B\"\n", "DefMode = d\n"
                                                                 "\n"
                                                                 "[M0]\n"
                                                                 "name=A;B\n"
                                                                 "\n"
                                                                 "\n"},
  };
  const std::string head = ";File:  RADUDIVA.DAT\n"
                           "; This file contains all the known monitor timings for\n"
                           "; the Marlox Krand windows driver.\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    FreeResDat();
    ReadText(c.input);
    ASSERT_EQ(WriteResDatFile(Path("x.dat").c_str()), 1);
    EXPECT_EQ(ReadFile(Path("x.dat")), Crlf(head + c.expected));
  }
}

TEST_F(WriterTest, IniFileForMarkedMonitorAndResolution) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  // The name in the second line is the path exactly as passed.
  const std::string path = dir_.path() + "//./KRAND.INI";
  res_dat_err_flag = 42;
  ASSERT_EQ(WriteResIniFile(path.c_str()), 1);
  EXPECT_EQ(ReadFile(Path("KRAND.INI")),
            FixtureIni(path, "OPTI", "A000", "Alpha", "640X480", "c=3\n"));
  EXPECT_EQ(res_dat_err_flag, 42);
}

// The first marked monitor in file order counts, and within it the first
// marked resolution in its list order.
TEST_F(WriterTest, IniFileTakesFirstMarkedMonitorAndResolution) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Beta"), 1);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  ASSERT_EQ(MarkRes("Alpha", "800x600x72"), 1);
  ASSERT_EQ(MarkRes("Beta", "640x480x60"), 1);
  const std::string path = Path("a.ini");
  ASSERT_EQ(WriteResIniFile(path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), FixtureIni(path, "OPTI", "A000", "Alpha", "640X480", "c=3\n"));

  ClearFFMarks();
  ASSERT_EQ(MarkMon("Beta"), 1);
  ASSERT_EQ(MarkRes("Beta", "640x480x60"), 1);
  ASSERT_EQ(MarkRes("Beta", "800x600x72"), 1);
  ASSERT_EQ(WriteResIniFile(path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), FixtureIni(path, "OPTI", "A000", "Beta", "800x600", "a=1\nb=2\n"));
}

// Without BusType and MemAddr their lines are written with empty values.
TEST_F(WriterTest, IniFileWithoutOptionalSettings) {
  ReadText("DefMode=640x480x60\nMemSize=2\nMemConfig=1\n[M0]\nname=Alpha\ntiming0=T0:8x8x60\n\n"
           "[T0:8x8x60]\nc=3\n");
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "8x8x60"), 1);
  const std::string path = Path("b.ini");
  ASSERT_EQ(WriteResIniFile(path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), FixtureIni(path, "", "", "Alpha", "8x8", "c=3\n"));
}

// Refusals store their code and leave an existing file as it was.
TEST_F(WriterTest, IniFileRefusals) {
  struct Case {
    const char *what;
    const char *mark_mon;
    const char *mark_res_mon;
    const char *mark_res;
    int code;
  } cases[] = {
      {"nothing marked", nullptr, nullptr, nullptr, 6},
      {"marked monitor has no resolutions", "Empty", nullptr, nullptr, 2},
      {"marked monitor has no marked resolution", "Alpha", nullptr, nullptr, 2},
      {"only a later monitor has resolutions marked", "Alpha", "Beta", "640x480x60", 2},
  };
  ReadText(kFixture);
  const std::string path = dir_.Write("keep.ini", "old\r\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearFFMarks();
    if (c.mark_mon != nullptr) {
      ASSERT_EQ(MarkMon(c.mark_mon), 1);
    }
    if (c.mark_res != nullptr) {
      ASSERT_EQ(MarkMon(c.mark_res_mon), 1);
      ASSERT_EQ(MarkRes(c.mark_res_mon, c.mark_res), 1);
    }
    res_dat_err_flag = 0;
    EXPECT_EQ(WriteResIniFile(path.c_str()), 0);
    EXPECT_EQ(res_dat_err_flag, c.code);
    EXPECT_EQ(ReadFile(path), "old\r\n");
  }
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"keep.ini"});
}

// A target that cannot be created: 4 for the INI file, 3 for the data file.
TEST_F(WriterTest, OutputThatCannotBeOpened) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  const std::string missing = Path("no/such/dir/out");
  EXPECT_EQ(WriteResIniFile(missing.c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 4);
  EXPECT_EQ(WriteResDatFile(missing.c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 3);
  EXPECT_EQ(WriteResIniFile(nullptr), 0);
  EXPECT_EQ(res_dat_err_flag, 4);
  EXPECT_EQ(WriteResDatFile(nullptr), 0);
  EXPECT_EQ(res_dat_err_flag, 3);
}

// Runs one writer against a target that holds older content.
struct WriterCase {
  const char *name;
  unsigned char (*write)(const char *);
  int code;
};
const WriterCase kWriters[] = {
    {"WriteResDatFile", WriteResDatFile, 3},
    {"WriteResIniFile", WriteResIniFile, 4},
};

// Every output step that can fail (each line, the flush, the sync, the
// close, the rename) is caught: the writer returns 0 with its code, the old
// file is untouched and no scratch file is left.
TEST_F(WriterTest, EveryFailedOutputStepKeepsTheOldFile) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "800x600x72"), 1);
  for (const WriterCase &w : kWriters) {
    SCOPED_TRACE(w.name);
    const std::string target = dir_.Write("target", "old contents\r\n");
    res_dat_fail_write(0);
    ASSERT_EQ(w.write(Path("probe").c_str()), 1);
    const std::string good = ReadFile(Path("probe"));
    std::filesystem::remove(Path("probe"));
    const long steps = res_dat_write_count();
    ASSERT_GT(steps, 4); // lines, then flush, sync, close and rename

    for (long n = 1; n <= steps; ++n) {
      SCOPED_TRACE("failing step " + std::to_string(n));
      res_dat_err_flag = 0;
      res_dat_fail_write(n);
      EXPECT_EQ(w.write(target.c_str()), 0);
      EXPECT_EQ(res_dat_err_flag, w.code);
      EXPECT_EQ(ReadFile(target), "old contents\r\n");
      EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"target"});
    }
    res_dat_fail_write(0);
    ASSERT_EQ(w.write(target.c_str()), 1);
    // The probe wrote its own path into the INI file.
    std::string expected = good;
    std::size_t at = expected.find(Path("probe"));
    if (at != std::string::npos) {
      expected.replace(at, Path("probe").size(), target);
    }
    EXPECT_EQ(ReadFile(target), expected);
    std::filesystem::remove(target);
  }
}

// A real file system error: the file size limit makes the data reach the
// disk only in part.
TEST_F(WriterTest, RealWriteErrorKeepsTheOldFile) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  for (const WriterCase &w : kWriters) {
    SCOPED_TRACE(w.name);
    const std::string target = dir_.Write("target", "old contents\r\n");
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 100;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    res_dat_err_flag = 0;
    const unsigned char rc = w.write(target.c_str());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(res_dat_err_flag, w.code);
    EXPECT_EQ(ReadFile(target), "old contents\r\n");
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"target"});
  }
}

// A target that cannot be replaced (a directory) fails at the rename.
TEST_F(WriterTest, TargetThatCannotBeReplaced) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  std::filesystem::create_directory(Path("target"));
  dir_.Write("target/inside", "x");
  for (const WriterCase &w : kWriters) {
    SCOPED_TRACE(w.name);
    res_dat_err_flag = 0;
    EXPECT_EQ(w.write(Path("target").c_str()), 0);
    EXPECT_EQ(res_dat_err_flag, w.code);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(ReadFile(Path("target/inside")), "x");
  }
}

// No memory for the scratch file's name: code 1, nothing written.
TEST_F(WriterTest, NoMemoryForScratchName) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  for (const WriterCase &w : kWriters) {
    SCOPED_TRACE(w.name);
    const std::string target = dir_.Write("target", "old\r\n");
    const long live = res_dat_live_allocs();
    res_dat_fail_alloc(1);
    res_dat_err_flag = 0;
    EXPECT_EQ(w.write(target.c_str()), 0);
    EXPECT_EQ(res_dat_err_flag, 1);
    res_dat_fail_alloc(0);
    EXPECT_EQ(res_dat_live_allocs(), live);
    EXPECT_EQ(ReadFile(target), "old\r\n");
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"target"});
  }
}

// Writers change no mark, identifier or enumeration cursor.
TEST_F(WriterTest, WritersLeaveDatabaseAndCursorsAlone) {
  ReadText(kFixture);
  ASSERT_EQ(MarkMon("Alpha"), 1);
  ASSERT_EQ(MarkRes("Alpha", "640x480x60"), 1);
  ASSERT_STREQ(EnumMonitorNames(1), "Alpha");
  ASSERT_STREQ(EnumResNames("Beta"), "800x600x72");
  ASSERT_EQ(WriteResDatFile(Path("a.dat").c_str()), 1);
  ASSERT_EQ(WriteResIniFile(Path("a.ini").c_str()), 1);
  EXPECT_STREQ(EnumMonitorNames(0), "Empty");
  EXPECT_STREQ(EnumResNames(nullptr), "640x480x60");
  EXPECT_EQ(GetMarkedMonEntry(), GetMonitorEntryHead());
  EXPECT_EQ(GetMonitorEntryHead()->res_list->marked, 1);
  EXPECT_EQ(GetMonitorEntryHead()->res_list->next->marked, 0);
  EXPECT_STREQ(GetTimingInfoHead()->res_id_string, "1024x768");
  // A second write gives the same bytes.
  const std::string first = ReadFile(Path("a.dat"));
  ASSERT_EQ(WriteResDatFile(Path("a.dat").c_str()), 1);
  EXPECT_EQ(ReadFile(Path("a.dat")), first);
}

// The writers' output for each kit, compared byte for byte with the files
// under tests/timing_db/golden. The INI file is written under a relative name
// so that its second line does not depend on the scratch folder.
struct GoldenCase {
  const char *kit;
  const char *monitor;
  const char *resolution;
  const char *golden_ini;
  const char *golden_dat;
};

class Golden : public testutil::DbTest, public ::testing::WithParamInterface<GoldenCase> {};

// The kit, as its golden files begin: "radudiva".
void PrintTo(const GoldenCase &c, std::ostream *os) {
  std::string name = c.golden_dat;
  *os << name.substr(0, name.find('_'));
}

// Runs the current directory in a scratch folder for the length of a test.
class InDirectory {
public:
  explicit InDirectory(const std::string &dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) {
      old_ = buf;
    }
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) {
      ADD_FAILURE() << "cannot return to " << old_;
    }
  }
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;

private:
  std::string old_;
};

// With KRAND_UPDATE_GOLDEN set the golden file is rewritten from the output
// and the test fails, so that the new file is looked at before it is kept.
void ExpectGolden(const std::string &output, const char *golden) {
  const std::string path = SourcePath(std::string("tests/timing_db/golden/") + golden);
  if (std::getenv("KRAND_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << output;
    ADD_FAILURE() << "rewrote " << path << "; check it and run again without KRAND_UPDATE_GOLDEN";
    return;
  }
  EXPECT_EQ(output, ReadFile(path)) << golden;
}

TEST_P(Golden, WrittenFilesMatch) {
  const GoldenCase &c = GetParam();
  TempDir dir;
  ASSERT_EQ(ReadDatFile(SourcePath(c.kit).c_str()), 1) << res_dat_err_flag;
  ASSERT_EQ(MarkMon(c.monitor), 1);
  ASSERT_EQ(MarkRes(c.monitor, c.resolution), 1);
  InDirectory in(dir.path());
  ASSERT_EQ(WriteResIniFile("KRAND.INI"), 1);
  ASSERT_EQ(WriteResDatFile("WRITTEN.DAT"), 1);
  ExpectGolden(ReadFile("KRAND.INI"), c.golden_ini);
  ExpectGolden(ReadFile("WRITTEN.DAT"), c.golden_dat);
}

const GoldenCase kUnattendedGolden = {"sample/unattended/system32/RIDURIDE.DAT", "Generic",
                                      "800x600x60", "riduride_generic_800x600x60.ini",
                                      "riduride_written.dat"};
#ifdef RES_DAT_MEMCONFIG
INSTANTIATE_TEST_SUITE_P(Kits, Golden, ::testing::Values(kUnattendedGolden));
#else
INSTANTIATE_TEST_SUITE_P(Kits, Golden,
                         ::testing::Values(GoldenCase{"sample/interactive/system32/RADUDIVA.DAT",
                                                      "Multisync 17in 1280x1024", "1024x768x70",
                                                      "radudiva_multisync17_1024x768x70.ini",
                                                      "radudiva_written.dat"},
                                           kUnattendedGolden));
#endif

} // namespace
