// The unattended kit's install program and the key viewer, run as
// processes against scratch system directories and registry files.
#include "install_test_util.h"

#include "w32_regfile.h"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace insttest;

namespace {

// exit_code stays -1 when fork fails or the child does not exit normally. A test that compares
// exit codes then fails as well as the ADD_FAILURE.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with the layer pointed at the scratch files. A file size
// limit, when given, applies to the child alone.
RunResult RunProgram(const TempDir &dir, const char *program, const std::string &system_dir,
                     const std::string &registry, long long file_size_limit = -1) {
  RunResult r;
  std::string out_path = dir.File("stdout.txt");
  std::string err_path = dir.File("stderr.txt");
  // The child's output goes to two files in the scratch directory, and the parent reads them after
  // waitpid. Each run truncates the files, so a result holds only that run's output.
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return r;
  }
  if (pid == 0) {
    // These setenv calls change only the child's environment. The layer in the launched program
    // uses this system folder and registry file, and the test process keeps its own settings.
    setenv("W32_SYSTEM_DIR", system_dir.c_str(), 1);
    setenv("W32_REGISTRY", registry.c_str(), 1);
    // Both streams are reopened with "w" before exec, so the program inherits them. Exit status
    // 126 marks a failed setup in the child and 127 a failed exec, so neither can pass for the
    // program's own 0 or 1.
    if (!std::freopen(out_path.c_str(), "w", stdout) ||
        !std::freopen(err_path.c_str(), "w", stderr)) {
      _exit(126);
    }
    if (file_size_limit >= 0) {
      // With SIGXFSZ ignored, a write beyond the limit fails with an error the program can report
      // instead of killing it. Only the soft limit is lowered; the hard limit comes from getrlimit
      // unchanged, and setrlimit fails, giving 126, if the soft limit would pass it.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit lim;
      getrlimit(RLIMIT_FSIZE, &lim);
      lim.rlim_cur = static_cast<rlim_t>(file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        _exit(126);
      }
    }
    // The program gets no arguments besides its own path as argv[0].
    execl(program, program, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  // A child killed by a signal fails here and never yields an exit code, so a size-limit kill
  // could not pass as a result.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << program << " did not exit normally";
    return r;
  }
  r.exit_code = WEXITSTATUS(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

// The kit's data file with the given settings; the monitor has 640x480 at
// 60 and 72 Hz, and 800x600 at 60 Hz.
std::string DataFile(const std::string &settings, const std::string &monitor = "Generic") {
  // Settings come first, then monitor section M0 listing the three timing references, then the
  // three timing sections. The 72 Hz block has its own dot rate and swaps the polarities (hp
  // positive, vp negative), so its record differs from the 60 Hz block in fields 0, 6, 7 and 13.
  return settings + "\n[M0]\nname=" + monitor +
         "\ntiming0=T1:640x480x60\ntiming1=T2:640x480x72\ntiming2=T3:800x600x60\n\n" +
         TimingSection("T1:640x480x60", "9D5mHz", 640, 480, "60Hz") +
         TimingSection("T2:640x480x72", "0xBB8mHz", 640, 480, "72Hz", "positive", "negative") +
         TimingSection("T3:800x600x60", "FA0mHz", 800, 600, "60Hz");
}

// DefMode names 640x480 at 60 Hz, yet the tests that expect Record72 put a 72 Hz default mode in
// the driver key.
const char kSettings[] = "BusType=PCI\nMemAddr=A000\nMemSize=2\nMemConfig=1\nDefMode=640x480x60\n";

// The record of the 640x480 72 Hz block above.
std::vector<BYTE> Record72() {
  std::vector<BYTE> r;
  // Fourteen little-endian DWORDs, 56 bytes, in the order hdr to vp. The polarities come out as 1
  // for positive and 0 for negative, and 0xBB8 is the dot rate the block gives as "0xBB8mHz".
  for (DWORD v : {0xBB8u, 96u, 48u, 640u, 16u, 3u, 1u, 72u, 2u, 33u, 480u, 10u, 5u, 0u}) {
    std::vector<BYTE> d = Dword(v);
    r.insert(r.end(), d.begin(), d.end());
  }
  return r;
}

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test gets a new system32 folder and registry path inside its own TempDir. UseRegistry
    // points this process's layer at the same file the child will use, so PutKey and DriverValue
    // act on what the program reads and writes.
    system_dir_ = dir_.File("system32");
    ASSERT_EQ(0, mkdir(system_dir_.c_str(), 0755));
    registry_ = dir_.File("registry.reg");
    UseRegistry(registry_);
  }

  void WriteDataFile(const std::string &text) { WriteFile(DataFilePath(), text); }
  // The error messages the tests expect contain this exact path.
  std::string DataFilePath() const { return system_dir_ + "/RIDURIDE.DAT"; }

  // The default of -1 sets no file size limit.
  RunResult RunInstall(long long file_size_limit = -1) {
    return RunProgram(dir_, INSTALL_PROGRAM, system_dir_, registry_, file_size_limit);
  }

  TempDir dir_;
  std::string system_dir_;
  std::string registry_;
};

const char kReadError[] =
    "MessageBox [Zulvo NT Driver Install Error]: Error reading RIDURIDE.DAT\n";
const char kDriverFullPath[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

TEST_F(ProgramTest, ConfiguresTheDriverFromTheDataFile) {
  WriteDataFile(DataFile(kSettings));
  PutKey(kDriverKey, DefaultMode(640, 480, 72));
  RunResult r = RunInstall();
  // Exit code 1 is this program's success result; every failure test below expects 0. The seven
  // values saved are the six checked as DWORD or string here plus CrtTiming.
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ(std::string("install: saved 7 values of key ") + kDriverFullPath +
                " to registry file " + registry_ + "\n",
            r.err);
  // BusType=PCI comes out as 3, and MemAddr A000 is shifted left 16 bits, giving 0xA0000000.
  ExpectDword("BusType", 3);
  ExpectDword("MemBase", 0xA0000000u);
  ExpectDword("MemSize", 2);
  ExpectDword("MemConfig", 1);
  // FontSize is written as 0 although the data file has no FontSize line.
  ExpectDword("FontSize", 0);
  Read monitor = DriverValue("MonitorType");
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), monitor.type);
  EXPECT_EQ(Sz("Generic"), monitor.data); // 8 bytes with the NUL
  Read crt = DriverValue("CrtTiming");
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), crt.type);
  // The 72 Hz record is chosen because the key's default mode is 640x480 at 72 Hz.
  EXPECT_EQ(Record72(), crt.data);
}

// Memory settings as text and the values written.
struct MemCase {
  // The three settings as data file text, then the DWORDs expected for MemBase, MemSize and
  // MemConfig.
  const char *label;
  const char *mem_addr;
  const char *mem_size;
  const char *mem_config;
  DWORD membase;
  DWORD memsize;
  DWORD memconfig;
};

void PrintTo(const MemCase &c, std::ostream *os) {
  *os << c.label;
}

class MemorySettings : public ProgramTest, public ::testing::WithParamInterface<MemCase> {};

TEST_P(MemorySettings, AreConvertedAsWritten) {
  const MemCase &c = GetParam();
  WriteDataFile(DataFile(std::string("MemAddr=") + c.mem_addr + "\nMemSize=" + c.mem_size +
                         "\nMemConfig=" + c.mem_config + "\nDefMode=640x480x60\n"));
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  EXPECT_EQ(1, RunInstall().exit_code);
  ExpectDword("MemBase", c.membase);
  ExpectDword("MemSize", c.memsize);
  ExpectDword("MemConfig", c.memconfig);
  EXPECT_FALSE(DriverValue("BusType").found); // no BusType setting
}

// Traces: 0x123456789 keeps 0x6789 after the 16-bit shift, giving 0x67890000. " +4" reads as 4,
// and "-1" is stored as 0xFFFFFFFF. "2MB" stops at the first non-digit and gives 2. "x", "" and
// "zz" have no digits and give 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemorySettings,
    ::testing::Values(MemCase{"plain", "A000", "2", "1", 0xA0000000u, 2, 1},
                      MemCase{"hexPrefix", "0xA000", "2MB", "3", 0xA0000000u, 2, 3},
                      // The fifth digit drops out of the 32-bit shift.
                      MemCase{"fiveDigits", "1A000", "x", "0", 0xA0000000u, 0, 0},
                      MemCase{"manyDigits", "0x123456789", " +4", "-1", 0x67890000u, 4,
                              0xFFFFFFFFu},
                      // Beyond 32 bits the decimals clamp.
                      MemCase{"clamped", "b800", "4294967296", "-4294967296", 0xB8000000u,
                              0x7FFFFFFFu, 0x80000000u},
                      MemCase{"noDigits", "zz", "", "MB", 0, 0, 0}));

// Data files the program cannot use: the error box, exit 0, and not a
// byte of the registry changed.
struct UnreadableCase {
  // Each case gives a label, the settings of a data file (or none), what kind of non-regular file
  // stands at the data file's path, and the end of the expected report.
  const char *label;
  const char *settings; // null: no data file
  mode_t odd;           // S_IFIFO or S_IFDIR: the data file is one of these
  const char *why;      // the line's words after the data file's path
};

void PrintTo(const UnreadableCase &c, std::ostream *os) {
  *os << c.label;
}

class UnreadableDataFile : public ProgramTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDataFile, IsReportedAndTheRegistryIsUntouched) {
  if (GetParam().settings != nullptr) {
    WriteDataFile(DataFile(GetParam().settings));
  }
  // Not a regular file: never waited on (a FIFO without a writer would
  // block an ordinary open for ever; ctest's timeout catches a hang).
  if (GetParam().odd == S_IFIFO) {
    ASSERT_EQ(0, mkfifo(DataFilePath().c_str(), 0644));
  } else if (GetParam().odd == S_IFDIR) {
    ASSERT_EQ(0, mkdir(DataFilePath().c_str(), 0755));
  }
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  // The raw bytes before the run; comparing them afterwards proves the program saved nothing, not
  // even an unchanged rewrite.
  std::string before = ReadFile(registry_);
  RunResult r = RunInstall();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(std::string(kReadError) + "install: data file " + DataFilePath() + GetParam().why +
                " (folder from W32_SYSTEM_DIR)\n",
            r.err);
  EXPECT_EQ(before, ReadFile(registry_));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableDataFile,
    ::testing::Values(UnreadableCase{"missing", nullptr, 0, ": does not exist"},
                      UnreadableCase{"noMemAddr", "MemSize=2\nMemConfig=1\nDefMode=640x480x60\n", 0,
                                     ": required setting MemAddr missing"},
                      UnreadableCase{"noMemConfig", "MemAddr=A000\nMemSize=2\nDefMode=640x480x60\n",
                                     0, ": required setting MemConfig missing"},
                      UnreadableCase{"fifo", nullptr, S_IFIFO, ": not a regular file"},
                      UnreadableCase{"directory", nullptr, S_IFDIR, ": not a regular file"}));

// A system directory of the given length below the scratch directory.
std::string MakeDirOfLength(const TempDir &dir, size_t length) {
  // Precondition: the scratch path plus "/" must be shorter than length, or the loop never runs
  // and the final check fails.
  std::string path = dir.path() + "/";
  while (path.size() < length) {
    size_t room = length - path.size();
    // Components of up to 60 characters, never leaving a lone "/" at the end.
    size_t part = room > 61 ? 60 : (room > 60 ? 59 : room);
    path += std::string(part, 'd');
    EXPECT_EQ(0, mkdir(path.c_str(), 0755)) << path;
    if (path.size() < length) {
      path += "/";
    }
  }
  EXPECT_EQ(length, path.size());
  return path;
}

TEST_F(ProgramTest, SystemDirectoryUpTo126CharactersIsUsed) {
  // 126 is the longest folder the data file's path allows, as the next test's message states.
  std::string sysdir = MakeDirOfLength(dir_, 126);
  WriteFile(sysdir + "/RIDURIDE.DAT", DataFile(kSettings));
  PutKey(kDriverKey, DefaultMode(640, 480, 72));
  RunResult r = RunProgram(dir_, INSTALL_PROGRAM, sysdir, registry_);
  EXPECT_EQ(1, r.exit_code) << r.err;
  EXPECT_EQ(Record72(), DriverValue("CrtTiming").data);
}

TEST_F(ProgramTest, LongerSystemDirectoryIsAReadErrorNotATruncatedPath) {
  // 127 characters: the full path would not fit. The file is reachable,
  // so a silently cut path could not pass for success either.
  std::string sysdir = MakeDirOfLength(dir_, 127);
  WriteFile(sysdir + "/RIDURIDE.DAT", DataFile(kSettings));
  PutKey(kDriverKey, DefaultMode(640, 480, 72));
  std::string before = ReadFile(registry_);
  RunResult r = RunProgram(dir_, INSTALL_PROGRAM, sysdir, registry_);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(std::string(kReadError) +
                "install: the system folder is too long: the data file's path allows at most "
                "126 characters for it (folder from W32_SYSTEM_DIR)\n",
            r.err);
  EXPECT_EQ(before, ReadFile(registry_));
}

TEST_F(ProgramTest, MissingKeyIsReportedAndEndsWithZero) {
  WriteDataFile(DataFile(kSettings));
  // Only the parent service key exists, so the open of Device0 fails. The registry file must stay
  // byte for byte as it was.
  PutKey("SYSTEM\\CurrentControlSet\\Services\\krand", {DwordValue("Start", 1)});
  std::string before = ReadFile(registry_);
  RunResult r = RunInstall();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(
      std::string("MessageBox [Message]: Error: Unable to open key\n  RegOpenKey = 2\n  Line = "
                  "405\n") +
          "install: key " + kDriverFullPath + " does not exist in registry file " + registry_ +
          "; the driver's service key is made by the driver's own installation and must "
          "exist before this kit can configure it\n",
      r.err);
  EXPECT_EQ(before, ReadFile(registry_));
}

TEST_F(ProgramTest, DeniedKeyIsReportedAndEndsWithZero) {
  WriteDataFile(DataFile(kSettings));
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  // The key is written before the file becomes read-only, so the data is there but the program's
  // open for writing is refused.
  ASSERT_EQ(0, chmod(registry_.c_str(), 0444));
  std::string before = ReadFile(registry_);
  RunResult r = RunInstall();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(std::string("MessageBox [Message]: Error: Unable to open key. Access Denied.\n") +
                "install: key " + kDriverFullPath + " in registry file " + registry_ +
                " cannot be changed: the registry file or its folder is read-only\n",
            r.err);
  EXPECT_EQ(before, ReadFile(registry_));
}

TEST_F(ProgramTest, WithoutGenericEveryOtherValueIsWritten) {
  // With a monitor named other than Generic no timing block is used, so CrtTiming is absent, yet
  // MonitorType is still written as "Generic".
  WriteDataFile(DataFile(kSettings, "Zulvo 15"));
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  RunResult r = RunInstall();
  EXPECT_EQ(1, r.exit_code);
  EXPECT_FALSE(DriverValue("CrtTiming").found);
  ExpectDword("MemSize", 2);
  ExpectDword("FontSize", 0);
  EXPECT_EQ(Sz("Generic"), DriverValue("MonitorType").data);
}

TEST_F(ProgramTest, LowerCaseGenericSuppliesTheBlocks) {
  // The lower-case name matches as well: the comparison with Generic ignores case.
  WriteDataFile(DataFile(kSettings, "generic"));
  PutKey(kDriverKey, DefaultMode(640, 480, 72));
  EXPECT_EQ(1, RunInstall().exit_code);
  EXPECT_EQ(Record72(), DriverValue("CrtTiming").data);
}

TEST_F(ProgramTest, FailedSaveIsReportedAndEndsWithZero) {
  WriteDataFile(DataFile(kSettings));
  // Every value but MemSize is there with data of the final length, so only
  // adding MemSize would make the file grow past its limit: the run's one
  // save fails when the key is closed, and the file keeps every old value.
  std::vector<Value> key = DefaultMode(640, 480, 72);
  // Dummy values of 0x55, with a string and a record of the lengths the program writes, so
  // rewriting them keeps the file size.
  for (const char *name : {"BusType", "MemBase", "MemConfig", "FontSize"}) {
    key.push_back(DwordValue(name, 0x55));
  }
  key.push_back(SzValue("MonitorType", "Xxxxxxx"));
  key.push_back({"CrtTiming", REG_BINARY, std::vector<BYTE>(56, 0)});
  PutKey(kDriverKey, key);
  const std::string before = ReadFile(registry_);
  struct stat st;
  ASSERT_EQ(0, stat(registry_.c_str(), &st));
  // The file's current size becomes the child's limit, so any growth fails the save at
  // RegCloseKey. The message box then names BusType, the first value the program writes.
  RunResult r = RunInstall(st.st_size);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("registry file " + registry_ + ": changes not saved at RegCloseKey (error 1013)\n" +
                "MessageBox [Message]: Error: Unable to write value BusType\n",
            r.err);
  EXPECT_EQ(before, ReadFile(registry_));
  EXPECT_FALSE(DriverValue("MemSize").found);
  // FontSize keeps its old 0x55, which shows the failed save left every old value as it was.
  ExpectDword("FontSize", 0x55);
}

// Values of several types, names that need escaping, a default value, and
// keys before, inside and after the driver key.
void PutNeighbours(bool after) {
  // Each call builds the same keys in the current registry file. With after true the driver values
  // are those the install should produce from kSettings, so only those values differ between the
  // two files. The Settings subkey holds another CrtTiming value, which must stay untouched.
  PutKey("SOFTWARE\\Marlox\\Krand", {SzValue("", "default value"),
                                     SzValue("Quote \"and\" back\\slash", "C:\\krand\\\"x\""),
                                     {"Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
                                     {"Expand", REG_EXPAND_SZ, Sz("%SystemRoot%\\krand")},
                                     {"Blob", REG_BINARY, std::vector<BYTE>(100, 0xA5)},
                                     {"Quad", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
                                     {"Nothing", REG_NONE, {}}});
  std::vector<Value> key = DefaultMode(640, 480, 72);
  key.insert(key.begin(), SzValue("Device Description", "Krand"));
  key.push_back(DwordValue("VgaCompatible", 0));
  key.push_back(DwordValue("BusType", after ? 3 : 1));
  key.push_back(DwordValue("MemBase", after ? 0xA0000000u : 0xB0000000u));
  key.push_back(DwordValue("MemSize", after ? 2 : 4));
  key.push_back(DwordValue("MemConfig", after ? 1 : 0));
  key.push_back(DwordValue("FontSize", after ? 0 : 1));
  key.push_back(SzValue("MonitorType", after ? "Generic" : "Old Monitor Name"));
  key.push_back({"CrtTiming", REG_BINARY, after ? Record72() : std::vector<BYTE>(56, 7)});
  PutKey(kDriverKey, key);
  PutKey(std::string(kDriverKey) + "\\Settings", {DwordValue("CrtTiming", 1)});
  PutKey("SYSTEM\\CurrentControlSet\\Services\\vga", {DwordValue("Start", 4)});
}

TEST_F(ProgramTest, CanonicalRegistryChangesOnlyInTheValuesWritten) {
  WriteDataFile(DataFile(kSettings));
  std::string expected_path = dir_.File("expected.reg");
  // The expected file is built first; switching back to registry_ afterwards is needed because the
  // child and the reads use the current registry.
  UseRegistry(expected_path);
  PutNeighbours(true);
  UseRegistry(registry_);
  PutNeighbours(false);
  EXPECT_EQ(1, RunInstall().exit_code);
  EXPECT_EQ(ReadFile(expected_path), ReadFile(registry_));
}

W32RegFile Parse(const std::string &bytes) {
  // A parse failure is recorded, and the test goes on with whatever the file then holds.
  W32RegFile file;
  EXPECT_TRUE(w32_regfile_parse(bytes.data(), bytes.size(), &file));
  return file;
}

TEST_F(ProgramTest, BundledSampleSetupKeepsEveryForeignKeyAndValue) {
  // Both the data file and the registry come from the source tree's sample setup.
  WriteFile(DataFilePath(), ReadFile(SourcePath("sample/unattended/system32/RIDURIDE.DAT")));
  std::string before = ReadFile(SourcePath("sample/unattended/registry.reg"));
  WriteFile(registry_, before);
  RunResult r = RunInstall();
  ASSERT_EQ(1, r.exit_code) << r.err;

  W32RegFile old_file = Parse(before);
  W32RegFile new_file = Parse(ReadFile(registry_));
  const std::string driver = std::string("HKEY_LOCAL_MACHINE\\") + kDriverKey;
  // Every old key must still exist and keep each old value with its type and data. Only the driver
  // key may gain values, and the equal key count below rules out added keys.
  for (W32RegKey &old_key : old_file.keys) {
    W32RegKey *now = w32_regfile_find_key(new_file, old_key.path);
    ASSERT_NE(nullptr, now) << old_key.path;
    for (const W32RegValue &v : old_key.values) {
      W32RegValue *kept = w32_regfile_find_value(*now, v.name);
      ASSERT_NE(nullptr, kept) << old_key.path << " " << v.name;
      EXPECT_EQ(v.type, kept->type) << v.name;
      EXPECT_EQ(v.data, kept->data) << v.name;
    }
    if (!w32_regfile_same_name(old_key.path, driver)) {
      EXPECT_EQ(old_key.values.size(), now->values.size()) << old_key.path;
    }
  }
  EXPECT_EQ(old_file.keys.size(), new_file.keys.size());
  // The sample's default mode is 800x600 at 60 Hz.
  Read crt = DriverValue("CrtTiming");
  ASSERT_EQ(56u, crt.data.size());
  // Offsets 12, 28 and 40 are fields 3, 7 and 10 at four bytes each: had, vlr and vad.
  EXPECT_EQ(800u, DwordAt(crt.data, 12));
  EXPECT_EQ(60u, DwordAt(crt.data, 28));
  EXPECT_EQ(600u, DwordAt(crt.data, 40));
}

TEST_F(ProgramTest, ShowkeyDecodesTheRecord) {
  WriteDataFile(DataFile(kSettings));
  PutKey(kDriverKey, DefaultMode(640, 480, 72));
  ASSERT_EQ(1, RunInstall().exit_code);
  RunResult r = RunProgram(dir_, SHOWKEY_PROGRAM, system_dir_, registry_);
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"MonitorType\" REG_SZ \"Generic\" (8 bytes)")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\"MemBase\" REG_DWORD 0xa0000000")) << r.out;
  // The fourteen fields in record order, each with its value.
  const char *const fields[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                  "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};
  const unsigned long values[14] = {0xBB8, 96, 48, 640, 16, 3, 1, 72, 2, 33, 480, 10, 5, 0};
  // Each search starts at the previous match, so the fields must appear in this order. %10lu fixes
  // the width and the trailing space ends the number, so 48 cannot match a line for 480.
  size_t pos = 0;
  for (int i = 0; i < 14; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "    %-3s = %10lu ", fields[i], values[i]);
    size_t at = r.out.find(line, pos);
    ASSERT_NE(std::string::npos, at) << "no line \"" << line << "\" in order in\n" << r.out;
    pos = at;
  }
}

TEST_F(ProgramTest, ShowkeyFailsOnAMissingKey) {
  // Only an unrelated key exists. showkey ends with 1 here, while the installer's failures end
  // with 0.
  PutKey("SOFTWARE\\Other", {DwordValue("x", 1)});
  RunResult r = RunProgram(dir_, SHOWKEY_PROGRAM, system_dir_, registry_);
  EXPECT_EQ(1, r.exit_code);
  // In the installer's words.
  EXPECT_EQ("showkey: key " + std::string(kDriverFullPath) + " does not exist in registry file " +
                registry_ + "\n",
            r.err);
}

} // namespace
