// The registry routine of the kit under test (both kits build this file),
// run in-process against scratch registry and timing data files.
#include "install_test_util.h"

#include "res_dat.h"
#include "update_registry.h"
#include "w32_hooks.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace insttest;

namespace {

#ifdef INSTALL_UNATTENDED
const char kBusType[] = "BusType";
const char kMemBase[] = "MemBase";
const char kMemSize[] = "MemSize";
const char kFontSize[] = "FontSize";
const char kMonitorType[] = "MonitorType";
const char kOpenFailure[] = "Error: Unable to open key\nRegOpenKey = 2\nLine = 405";
// Dot rates in the kit's notation: hexadecimal, in units of 10 kHz.
const char kHdr60[] = "9D5mHz";
const DWORD kHdr60Value = 0x9D5;
#else
const char kBusType[] = "Bustype";
const char kMemBase[] = "Membase";
const char kMemSize[] = "Memsize";
const char kFontSize[] = "Fontsize";
const char kMonitorType[] = "Monitortype";
const char kOpenFailure[] = "Error: Unable to open key\nRegOpenKey = 2\nLine = 371";
const char kHdr60[] = "25.175mHz";
const DWORD kHdr60Value = 2517;
#endif

const char kAccessDenied[] = "Error: Unable to open key. Access Denied.";

// Settings lines that both kits' readers accept.
std::string Settings(const std::string &extra = "BusType=PCI\n") {
  return extra + "MemAddr=A000\nDefMode=640x480x60\nMemSize=2\nMemConfig=1\n\n";
}

// A monitor with 640x480 at 60 and 72 Hz (in this order) and 800x600 at 60.
std::string Database(const std::string &monitor = "Generic",
                     const std::string &settings = Settings()) {
  return settings + "[M0]\nname=" + monitor +
         "\ntiming0=T1:640x480x60\ntiming1=T2:640x480x72\ntiming2=T3:800x600x60\n\n" +
         TimingSection("T1:640x480x60", kHdr60, 640, 480, "60Hz") +
         TimingSection("T2:640x480x72", kHdr60, 641, 481, "72Hz") +
         TimingSection("T3:800x600x60", kHdr60, 800, 600, "60Hz");
}

class UpdateRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    FreeResDat();
    w32_clear_message_boxes();
    registry_ = dir_.File("registry.reg");
    UseRegistry(registry_);
    std::strcpy(szMonitorSelect, "Generic");
    membase = 0xA0000000u;
    memsize = 2;
#ifdef INSTALL_UNATTENDED
    memconfig = 1;
#endif
    fontsize = 0;
    vref = 12345;
  }
  void TearDown() override {
    FreeResDat();
  }

  void LoadDatabase(const std::string &text) {
    std::string path = dir_.File("TIMING.DAT");
    WriteFile(path, text);
    ASSERT_EQ(1, ReadDatFile(path.c_str()));
  }

  // The line rate (record value 7) of the CRT timing value, or -1 when the
  // key holds none.
  long long WrittenLineRate() {
    Read r = DriverValue(kCrtTiming);
    if (!r.found) {
      return -1;
    }
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), r.type);
    EXPECT_EQ(56u, r.data.size());
    return r.data.size() == 56 ? DwordAt(r.data, 28) : -2;
  }
  DWORD WrittenHad() {
    return DwordAt(DriverValue(kCrtTiming).data, 12);
  }

  TempDir dir_;
  std::string registry_;
};

TEST_F(UpdateRegistryTest, WritesEveryValueWithTheKitsNames) {
  LoadDatabase(Database("Monitor 10")); // a 10-character name
  std::strcpy(szMonitorSelect, "Monitor 10");
  membase = 0xA0000000u;
  memsize = 3;
#ifdef INSTALL_UNATTENDED
  memconfig = 7;
#endif
  fontsize = 1;
  PutKey(kDriverKey, DefaultMode(640, 480, 60));

  EXPECT_EQ(1, UpdateRegistry(nullptr));

  ExpectDword(kBusType, 3);
  ExpectDword(kMemBase, 0xA0000000u);
  ExpectDword(kMemSize, 3);
  ExpectDword(kFontSize, 1);
  Read monitor = DriverValue(kMonitorType);
  ASSERT_TRUE(monitor.found);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), monitor.type);
  EXPECT_EQ(Sz("Monitor 10"), monitor.data); // 11 bytes with the NUL
  if (kUnattended) {
    ExpectDword("MemConfig", 7);
  } else {
    EXPECT_FALSE(DriverValue("MemConfig").found);
  }
  // The other kit's spellings never appear (names compare without case,
  // so look at the file itself).
  std::string file = ReadFile(registry_);
  EXPECT_EQ(std::string::npos, file.find(kUnattended ? "\"Membase\"" : "\"MemBase\""));
  EXPECT_EQ(std::string::npos, file.find(kUnattended ? "\"Crttiming\"" : "\"CrtTiming\""));
  EXPECT_TRUE(w32_message_boxes().empty());
}

TEST_F(UpdateRegistryTest, EncodesEachFieldOfTheChosenBlock) {
  LoadDatabase(Database());
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  ASSERT_EQ(1, UpdateRegistry(nullptr));
  Read r = DriverValue(kCrtTiming);
  ASSERT_TRUE(r.found);
  ASSERT_EQ(56u, r.data.size());
  const DWORD expected[14] = {kHdr60Value, 96, 48, 640, 16, 3, 0, 60, 2, 33, 480, 10, 5, 1};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(expected[i], DwordAt(r.data, 4 * i)) << "record value " << i;
  }
}

// Which block ends up in the record for a default mode of 640x480 and a
// given refresh value; the monitor has 60 Hz, then 72 Hz.
struct RefreshCase {
  const char *label;
  bool has_refresh;
  DWORD refresh;
  long long interactive_rate; // -1: no record
  long long unattended_rate;
};

void PrintTo(const RefreshCase &c, std::ostream *os) {
  *os << c.label;
}

class RefreshChoice : public UpdateRegistryTest,
                      public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshChoice, PicksTheBlock) {
  const RefreshCase &c = GetParam();
  LoadDatabase(Database());
  std::vector<Value> key = {DwordValue("DefaultSettings.XResolution", 640),
                            DwordValue("DefaultSettings.YResolution", 480)};
  if (c.has_refresh) {
    key.push_back(DwordValue("DefaultSettings.VRefresh", c.refresh));
  }
  PutKey(kDriverKey, key);
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_EQ(kUnattended ? c.unattended_rate : c.interactive_rate, WrittenLineRate());
  EXPECT_EQ(c.has_refresh ? c.refresh : 0u, vref);
}

INSTANTIATE_TEST_SUITE_P(Rates, RefreshChoice,
                         ::testing::Values(RefreshCase{"exact72", true, 72, 72, 72},
                                           RefreshCase{"exact60", true, 60, 60, 60},
                                           // No 75 Hz block: the unattended kit keeps the last one.
                                           RefreshCase{"none75", true, 75, -1, 72},
                                           RefreshCase{"zeroMeansAny", true, 0, 60, 60},
                                           RefreshCase{"missingMeansAny", false, 0, 60, 60}));

TEST_F(UpdateRegistryTest, NoDefaultModeBlockLeavesNoRecord) {
  LoadDatabase(Database());
  // A record of an earlier run must not survive.
  std::vector<Value> key = DefaultMode(640, 400, 60);
  key.push_back({kCrtTiming, REG_BINARY, std::vector<BYTE>(56, 0xEE)});
  PutKey(kDriverKey, key);
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_FALSE(DriverValue(kCrtTiming).found);
  ExpectDword(kMemSize, 2);
  ExpectDword(kFontSize, 0);
  EXPECT_TRUE(DriverValue(kMonitorType).found);
}

// Default-mode values that cannot be read as 4 bytes.
struct BadModeCase {
  const char *label;
  Value x;
  Value y;
};

void PrintTo(const BadModeCase &c, std::ostream *os) {
  *os << c.label;
}

class UnreadableResolution : public UpdateRegistryTest,
                             public ::testing::WithParamInterface<BadModeCase> {};

TEST_P(UnreadableResolution, MatchesNoBlock) {
  LoadDatabase(Database());
  std::vector<Value> key = {GetParam().x, GetParam().y, DwordValue("DefaultSettings.VRefresh", 60)};
  PutKey(kDriverKey, key);
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_EQ(-1, WrittenLineRate());
  // The unattended kit drops the refresh rate when any mode read fails.
  EXPECT_EQ(kUnattended ? 0u : 60u, vref);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, UnreadableResolution,
    ::testing::Values(
        BadModeCase{"xMissing", DwordValue("Other", 640),
                    DwordValue("DefaultSettings.YResolution", 480)},
        BadModeCase{"yTwoBytes",
                    DwordValue("DefaultSettings.XResolution", 640),
                    {"DefaultSettings.YResolution", REG_BINARY, {0xE0, 0x01}}},
        BadModeCase{"xEightBytes",
                    {"DefaultSettings.XResolution", REG_BINARY, {0x80, 0x02, 0, 0, 0, 0, 0, 0}},
                    DwordValue("DefaultSettings.YResolution", 480)},
        BadModeCase{"yAsText", DwordValue("DefaultSettings.XResolution", 640),
                    SzValue("DefaultSettings.YResolution", "4800")}));

TEST_F(UpdateRegistryTest, WrongSizeRefreshCountsAsMissing) {
  LoadDatabase(Database());
  PutKey(kDriverKey, {DwordValue("DefaultSettings.XResolution", 640),
                      DwordValue("DefaultSettings.YResolution", 480),
                      {"DefaultSettings.VRefresh", REG_BINARY, {72, 0}}});
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_EQ(0u, vref);
  EXPECT_EQ(60, WrittenLineRate());
}

struct BusCase {
  const char *label;
  const char *setting; // null: no BusType line
  DWORD expected;      // 9: the earlier value stays
};

void PrintTo(const BusCase &c, std::ostream *os) {
  *os << c.label;
}

class BusType : public UpdateRegistryTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusType, MapsWordOrKeepsOldValue) {
  const BusCase &c = GetParam();
  std::string line = c.setting != nullptr ? std::string("BusType=") + c.setting + "\n" : "";
  LoadDatabase(Database("Generic", Settings(line)));
  std::vector<Value> key = DefaultMode(640, 480, 60);
  key.push_back(DwordValue(kBusType, 9));
  PutKey(kDriverKey, key);
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  ExpectDword(kBusType, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Words, BusType,
                         ::testing::Values(BusCase{"opti", "Opti", 1}, BusCase{"vesa", "vesa", 2},
                                           BusCase{"PCI", "PCI", 3}, BusCase{"ISA", "ISA", 9},
                                           BusCase{"trailingBlank", "PCI ;", 9},
                                           BusCase{"absent", nullptr, 9}));

TEST_F(UpdateRegistryTest, MissingKeyIsReportedWritingNothing) {
  LoadDatabase(Database());
  PutKey("SYSTEM\\CurrentControlSet\\Services\\krand", {DwordValue("Start", 1)});
  std::string before = ReadFile(registry_);
  EXPECT_EQ(0, UpdateRegistry(nullptr));
  ASSERT_EQ(1u, w32_message_boxes().size());
  EXPECT_EQ("Message", w32_message_boxes()[0].caption);
  EXPECT_EQ(kOpenFailure, w32_message_boxes()[0].text);
  EXPECT_EQ(static_cast<UINT>(MB_OK), w32_message_boxes()[0].type);
  EXPECT_EQ(before, ReadFile(registry_));
}

TEST_F(UpdateRegistryTest, DeniedKeyIsReportedAndLeftAlone) {
  LoadDatabase(Database());
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  ASSERT_EQ(0, chmod(registry_.c_str(), 0444));
  std::string before = ReadFile(registry_);
  EXPECT_EQ(0, UpdateRegistry(nullptr));
  ASSERT_EQ(1u, w32_message_boxes().size());
  EXPECT_EQ("Message", w32_message_boxes()[0].caption);
  EXPECT_EQ(kAccessDenied, w32_message_boxes()[0].text);
  EXPECT_EQ(before, ReadFile(registry_));
}

TEST_F(UpdateRegistryTest, UnknownMonitorGetsNoRecord) {
  LoadDatabase(Database("Other Monitor"));
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_FALSE(DriverValue(kCrtTiming).found);
  ExpectDword(kMemBase, 0xA0000000u);
  EXPECT_EQ(Sz("Generic"), DriverValue(kMonitorType).data);
}

TEST_F(UpdateRegistryTest, MonitorNameMatchesWithoutCase) {
  LoadDatabase(Database("generic"));
  PutKey(kDriverKey, DefaultMode(640, 480, 72));
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_EQ(72, WrittenLineRate());
}

TEST_F(UpdateRegistryTest, IncompleteBlockIsSkipped) {
  // The first 640x480 block lacks its last line; the second is whole.
  std::string whole = TimingSection("T2:640x480x60b", kHdr60, 642, 480, "60Hz");
  std::string cut = TimingSection("T1:640x480x60", kHdr60, 640, 480, "60Hz");
  cut = cut.substr(0, cut.find("vp=")) + "\n";
  LoadDatabase(Settings() +
               "[M0]\nname=Generic\ntiming0=T1:640x480x60\ntiming1=T2:640x480x60b\n\n" + cut +
               whole);
  PutKey(kDriverKey, DefaultMode(640, 480, 0));
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  ASSERT_EQ(60, WrittenLineRate());
  EXPECT_EQ(642u, WrittenHad());
}

TEST_F(UpdateRegistryTest, UnterminatedMonitorNameIsCut) {
  LoadDatabase(Database());
  PutKey(kDriverKey, DefaultMode(640, 480, 60));
  std::memset(szMonitorSelect, 'M', sizeof szMonitorSelect);
  EXPECT_EQ(1, UpdateRegistry(nullptr));
  EXPECT_EQ(Sz(std::string(255, 'M')), DriverValue(kMonitorType).data);
}

// A registry file that may grow to no more than its present size, so that
// a run that adds to the file cannot save it, while one that only changes
// data of the same length can.
class FileSizeLimit {
public:
  explicit FileSizeLimit(const std::string &file) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct stat st;
    EXPECT_EQ(0, stat(file.c_str(), &st));
    rlimit lim = old_;
    lim.rlim_cur = static_cast<rlim_t>(st.st_size);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// The name of a driver value; ctest names an instance by it ("MemBase").
struct ValueName {
  const char *name;
};

void PrintTo(const ValueName &v, std::ostream *os) {
  *os << v.name;
}

// Every value of the run already present with data of the same length,
// except the one left out, which therefore cannot be added. The run's
// writes are saved together when the key is closed: that save fails, the
// key keeps all its old values, and the box names the run's first value,
// as for a write that failed.
class FailedWrite : public UpdateRegistryTest, public ::testing::WithParamInterface<ValueName> {};

TEST_P(FailedWrite, KeepsOldKeyAndNamesIt) {
  LoadDatabase(Database());
  std::vector<Value> present = {DwordValue(kBusType, 0), DwordValue(kMemBase, 0),
                                DwordValue(kMemSize, 0)};
  if (kUnattended) {
    present.push_back(DwordValue("MemConfig", 0));
  }
  present.push_back(DwordValue(kFontSize, 1));
  present.push_back(SzValue(kMonitorType, "Xxxxxxx"));
  present.push_back({kCrtTiming, REG_BINARY, std::vector<BYTE>(56, 0)});
  const std::string missing = GetParam().name;
  auto it = std::find_if(present.begin(), present.end(),
                         [&](const Value &v) { return v.name == missing; });
  ASSERT_NE(present.end(), it);
  present.erase(it);
  std::vector<Value> key = DefaultMode(640, 480, 60);
  key.insert(key.end(), present.begin(), present.end());
  PutKey(kDriverKey, key);
  const std::string before = ReadFile(registry_);

  int result;
  {
    FileSizeLimit limit(registry_);
    result = UpdateRegistry(nullptr);
  }
  EXPECT_EQ(0, result);
  ASSERT_EQ(1u, w32_message_boxes().size());
  EXPECT_EQ("Message", w32_message_boxes()[0].caption);
  EXPECT_EQ(std::string("Error: Unable to write value ") + kBusType, w32_message_boxes()[0].text);
  EXPECT_EQ(before, ReadFile(registry_));
  // Read back through the layer too: it shows the file, not the lost run.
  EXPECT_FALSE(DriverValue(missing).found);
  if (missing != kFontSize) {
    ExpectDword(kFontSize, 1);
  }
}

// A run that changes only data of the same length fits under the same
// limit and is saved whole.
TEST_F(UpdateRegistryTest, RunThatKeepsTheFileSizeIsSaved) {
  LoadDatabase(Database());
  std::vector<Value> key = DefaultMode(640, 480, 60);
  for (const char *name : {kBusType, kMemBase, kMemSize, kFontSize}) {
    key.push_back(DwordValue(name, 0x55));
  }
  if (kUnattended) {
    key.push_back(DwordValue("MemConfig", 0x55));
  }
  key.push_back({kCrtTiming, REG_BINARY, std::vector<BYTE>(56, 0)});
  key.push_back(SzValue(kMonitorType, "Xxxxxxx")); // as long as "Generic"
  PutKey(kDriverKey, key);
  int result;
  {
    FileSizeLimit limit(registry_);
    result = UpdateRegistry(nullptr);
  }
  EXPECT_EQ(1, result);
  EXPECT_TRUE(w32_message_boxes().empty());
  ExpectDword(kFontSize, 0);
  ExpectDword(kMemSize, 2);
  EXPECT_EQ(Sz("Generic"), DriverValue(kMonitorType).data);
  EXPECT_EQ(60, WrittenLineRate());
}

INSTANTIATE_TEST_SUITE_P(Values, FailedWrite,
                         ::testing::Values(ValueName{kMemBase}, ValueName{kMemSize},
                                           ValueName{kFontSize}, ValueName{kMonitorType},
                                           ValueName{kCrtTiming}));

} // namespace
