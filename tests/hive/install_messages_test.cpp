// The unattended installer's lines on standard error that say where: for
// each problem the exit status, the message box, the extra line, and that
// nothing changed; after a run, what it saved or that nothing changed. On
// REGEDIT4 files and on hives; the hives written are read back with
// python3-hivex.
#include "hive_test_util.h"
#include "scratch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char kDriverPath[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";
const char kDriverSet2[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\krand\\Device0";
const char kReadBox[] = "MessageBox [Zulvo NT Driver Install Error]: Error reading RIDURIDE.DAT";
const char kMissingBox[] =
    "MessageBox [Message]: Error: Unable to open key\n  RegOpenKey = 2\n  Line = 405";
const char kDeniedBox[] = "MessageBox [Message]: Error: Unable to open key. Access Denied.";
const char kBadDbBox[] =
    "MessageBox [Message]: Error: Unable to open key\n  RegOpenKey = 1009\n  Line = 405";
const char kMustExist[] = "; the driver's service key is made by the driver's own installation "
                          "and must exist before this kit can configure it";

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs PROGRAM with ARGS and only the layer's variables of ENV set.
RunResult run_with(const std::string &scratch, const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env) {
  RunResult r;
  std::string out_path = scratch + "/.stdout", err_path = scratch + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    for (const char *v : {"W32_REGISTRY", "W32_SYSTEM_DIR", "W32_WINDOWS_DIR"}) {
      unsetenv(v);
    }
    for (const auto &e : env) {
      setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    if (!std::freopen(out_path.c_str(), "w", stdout) ||
        !std::freopen(err_path.c_str(), "w", stderr)) {
      _exit(126);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) {
    ADD_FAILURE() << args[0] << " did not exit normally";
    return r;
  }
  r.status = WEXITSTATUS(st);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A file's bytes and identity: a rewrite with the same bytes still shows.
struct FileState {
  std::string bytes;
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const FileState &o) const {
    return bytes == o.bytes && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileState file_state(const std::string &path) {
  FileState f;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    f.ino = st.st_ino;
    f.mtime = st.st_mtim;
  }
  if (S_ISREG(st.st_mode)) { // a FIFO would wait for a writer
    f.bytes = read_file(path);
  }
  return f;
}

// The unattended kit's data file with one line replaced (LINE, from 1).
std::string sample_data(int line = 0, const std::string &text = "") {
  std::string data = read_file(KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT");
  if (line == 0) {
    return data;
  }
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    start = data.find('\n', start) + 1;
  }
  size_t end = data.find('\n', start);
  return data.substr(0, start) + text + data.substr(end);
}

// The line of the sample's data file that starts with PREFIX (from 1).
int sample_line(const std::string &prefix) {
  std::string data = sample_data();
  int n = 1;
  for (size_t start = 0; start < data.size(); start = data.find('\n', start) + 1, ++n) {
    if (data.compare(start, prefix.size(), prefix) == 0) {
      return n;
    }
    if (data.find('\n', start) == std::string::npos) {
      break;
    }
  }
  ADD_FAILURE() << "no line " << prefix;
  return 0;
}

enum Registry {
  kRegFile,         // the sample's REGEDIT4 file
  kRegFileNoKey,    // a REGEDIT4 file with the driver's Services key but no Device0
  kRegFileNone,     // W32_REGISTRY names a file that is not there
  kRegFileRO,       // the sample's file without write permission
  kHive,            // the test SYSTEM hive (Select\Current = 2)
  kHiveNoKey,       // the same without the driver key in ControlSet002
  kHiveNoSelect,    // without Select
  kHiveDirty,       // its two sequence numbers differ
  kHiveRO,          // read-only
  kHiveCut,         // cut short inside its bin
  kWindowsDir,      // W32_WINDOWS_DIR naming the Windows folder with the hive
  kWindowsRoot,     // W32_WINDOWS_DIR naming the folder above it (the disk's root)
  kWindowsFifo,     // the Windows folder with a FIFO in place of the hive
  kWindowsRootData, // the disk's root, W32_SYSTEM_DIR naming the data file's folder
};

enum Data {
  kData,        // the sample's data file
  kNoFolder,    // W32_SYSTEM_DIR names a folder that is not there
  kNoFile,      // the folder without the data file
  kBadLine,     // a block reference without its colon
  kNoMemConfig, // a required setting missing
  kNoMemAddr,   // a setting the program needs missing
};

struct MessageCase {
  const char *label;
  Registry registry;
  Data data;
  int status;
  // Every line on standard error, in order. {DIR} is the scratch folder,
  // {REG} the registry file, {HIVE} the hive, {DAT} the data file,
  // {LINE} the line changed by kBadLine.
  std::vector<std::string> err;
};

void PrintTo(const MessageCase &c, std::ostream *os) {
  *os << c.label;
}

class InstallMessages : public ScratchTest, public ::testing::WithParamInterface<MessageCase> {
protected:
  // Lays out the registry and the data file of the case; returns the
  // environment of the run.
  std::map<std::string, std::string> prepare(const MessageCase &c) {
    std::map<std::string, std::string> env;
    std::string sysdir = dir_ + "/system32";
    bool windows = c.registry >= kWindowsDir;
    if (!windows) {
      std::filesystem::create_directory(sysdir);
    }
    dat_ = sysdir + "/RIDURIDE.DAT";
    bad_line_ = sample_line("timing0");
    switch (windows ? kNoFile : c.data) { // the Windows folder gets its own below
    case kData:
      write_file(dat_, sample_data());
      break;
    case kNoFolder:
      sysdir = dir_ + "/nothere";
      dat_ = sysdir + "/RIDURIDE.DAT";
      break;
    case kNoFile:
      break;
    case kBadLine:
      write_file(dat_, sample_data(bad_line_, "timing0=T0640x480x60"));
      break;
    case kNoMemConfig:
      write_file(dat_, sample_data(sample_line("MemConfig"), "; no MemConfig"));
      break;
    case kNoMemAddr:
      write_file(dat_, sample_data(sample_line("MemAddr"), "; no MemAddr"));
      break;
    }
    env["W32_SYSTEM_DIR"] = sysdir;
    std::string fixtures = HIVE_FIXTURES;
    hive_ = dir_ + "/SYSTEM";
    switch (c.registry) {
    case kRegFile:
    case kRegFileRO:
      std::filesystem::copy_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg", reg_);
      if (c.registry == kRegFileRO) {
        chmod(reg_.c_str(), 0444);
      }
      break;
    case kRegFileNoKey:
      write_file(reg_, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
                       "krand]\r\n\"Start\"=dword:00000001\r\n\r\n");
      break;
    case kRegFileNone:
      break;
    case kHive:
    case kHiveRO:
      std::filesystem::copy_file(fixtures + "/SYSTEM", hive_);
      if (c.registry == kHiveRO) {
        chmod(hive_.c_str(), 0444);
      }
      break;
    case kHiveNoKey:
      std::filesystem::copy_file(fixtures + "/SYSTEM-nodriver", hive_);
      break;
    case kHiveNoSelect:
      std::filesystem::copy_file(fixtures + "/SYSTEM-noselect", hive_);
      break;
    case kHiveDirty:
      std::filesystem::copy_file(fixtures + "/SYSTEM-dirty", hive_);
      break;
    case kHiveCut:
      std::filesystem::copy_file(fixtures + "/SYSTEM", hive_);
      std::filesystem::resize_file(hive_, 6000);
      break;
    case kWindowsDir:
    case kWindowsRoot:
    case kWindowsFifo:
    case kWindowsRootData: {
      bool root = c.registry == kWindowsRoot || c.registry == kWindowsRootData;
      std::string config = dir_ + "/Windows/System32/CONFIG";
      std::filesystem::create_directories(config);
      hive_ = config + "/SYSTEM";
      if (c.registry == kWindowsFifo) {
        EXPECT_EQ(mkfifo(hive_.c_str(), 0644), 0);
      } else {
        // With the logs of an installation from Vista on, empty.
        std::filesystem::copy_file(fixtures + "/SYSTEM", hive_);
        write_file(hive_ + ".LOG1", "");
        write_file(hive_ + ".LOG2", "");
      }
      env.erase("W32_SYSTEM_DIR");
      env["W32_WINDOWS_DIR"] = root ? dir_ : dir_ + "/Windows";
      if (!root || c.registry == kWindowsRootData) {
        dat_ = dir_ + "/Windows/System32/riduride.dat";
        if (c.data == kData) {
          write_file(dat_, sample_data());
        }
      } else {
        dat_ = dir_ + "/system32/RIDURIDE.DAT";
      }
      if (c.registry == kWindowsRootData) {
        env["W32_SYSTEM_DIR"] = dir_ + "/Windows/System32";
      }
      break;
    }
    }
    bool hive = c.registry >= kHive;
    if (!hive) {
      env["W32_REGISTRY"] = reg_;
    } else if (c.registry < kWindowsDir) {
      env["W32_REGISTRY"] = hive_;
    }
    watched_ = hive ? hive_ : reg_;
    return env;
  }

  std::string expand(const std::string &s) const {
    std::string e = replace_all(s, "{DIR}", dir_);
    e = replace_all(e, "{REG}", reg_);
    e = replace_all(e, "{HIVE}", hive_);
    e = replace_all(e, "{DAT}", dat_);
    return replace_all(e, "{LINE}", std::to_string(bad_line_));
  }

  std::string dat_, hive_, watched_;
  int bad_line_ = 0;
};

TEST_P(InstallMessages, SayWhereNoChange) {
  const MessageCase &c = GetParam();
  std::map<std::string, std::string> env = prepare(c);
  FileState registry_before = file_state(watched_);
  FileState data_before = file_state(dat_);
  RunResult r = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(r.status, c.status);
  std::string expected;
  for (const std::string &line : c.err) {
    expected += expand(line) + "\n";
  }
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(file_state(watched_) == registry_before) << watched_ << " changed";
  EXPECT_TRUE(file_state(dat_) == data_before) << dat_ << " changed";
}

const char kKeyInHive2[] =
    "key HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\krand\\Device0";
const char kSet2[] = "(CurrentControlSet = ControlSet002, Select\\Current = 2)";

INSTANTIATE_TEST_SUITE_P(
    Problems, InstallMessages,
    ::testing::Values(
        MessageCase{"missingFolder",
                    kRegFile,
                    kNoFolder,
                    0,
                    {kReadBox, "install: data file {DIR}/nothere/RIDURIDE.DAT: the folder "
                               "{DIR}/nothere does not exist (folder from W32_SYSTEM_DIR)"}},
        MessageCase{"missingFile",
                    kRegFile,
                    kNoFile,
                    0,
                    {kReadBox, "install: data file {DAT}: does not exist (folder from "
                               "W32_SYSTEM_DIR)"}},
        // W32_WINDOWS_DIR on the disk's root, not on its Windows folder.
        MessageCase{"windowsDirOnTheRoot",
                    kWindowsRoot,
                    kData,
                    0,
                    {kReadBox, "install: data file {DAT}: the folder {DIR}/system32 does not "
                               "exist (folder from W32_WINDOWS_DIR, which must name the "
                               "installation's Windows folder, WINNT or Windows)"}},
        MessageCase{"readerErrorWithLine",
                    kRegFile,
                    kBadLine,
                    0,
                    {kReadBox, "install: data file {DAT}:{LINE}: block reference without \":\" "
                               "and a lowercase \"x\" after it: \"timing0=T0640x480x60\" "
                               "(folder from W32_SYSTEM_DIR)"}},
        MessageCase{"requiredSettingMissing",
                    kHive,
                    kNoMemConfig,
                    0,
                    {kReadBox, "install: data file {DAT}: required setting MemConfig missing "
                               "(folder from W32_SYSTEM_DIR)"}},
        MessageCase{"memAddrMissing",
                    kRegFile,
                    kNoMemAddr,
                    0,
                    {kReadBox, "install: data file {DAT}: required setting MemAddr missing "
                               "(folder from W32_SYSTEM_DIR)"}},
        MessageCase{"missingKeyInRegistryFile",
                    kRegFileNoKey,
                    kData,
                    0,
                    {kMissingBox, std::string("install: key ") + kDriverPath +
                                      " does not exist in registry file {REG}" + kMustExist}},
        MessageCase{"missingRegistryFile",
                    kRegFileNone,
                    kData,
                    0,
                    {kMissingBox, std::string("install: key ") + kDriverPath +
                                      ": the registry file {REG} does not exist "
                                      "(W32_REGISTRY={REG})"}},
        // ControlSet001 has a Device0: only the selected set counts.
        MessageCase{"missingKeyInHive",
                    kHiveNoKey,
                    kData,
                    0,
                    {kMissingBox, std::string("install: ") + kKeyInHive2 +
                                      " does not exist in hive {HIVE} " + kSet2 + kMustExist}},
        MessageCase{"hiveWithoutSelect",
                    kHiveNoSelect,
                    kData,
                    0,
                    {"hive {HIVE}: CurrentControlSet does not exist: it has no key Select",
                     kMissingBox,
                     std::string("install: key ") + kDriverPath +
                         " does not exist: the hive {HIVE} names no current control set "
                         "(Select\\Current; the registry's line above says why)"}},
        MessageCase{"dirtyHive",
                    kHiveDirty,
                    kData,
                    0,
                    {"hive {HIVE}: Windows did not close this hive cleanly (its two "
                     "sequence numbers differ); its log files would have to be replayed first",
                     kBadDbBox,
                     std::string("install: key ") + kDriverPath +
                         " in hive {HIVE} cannot be opened (error 1009; the registry's line "
                         "above says why)"}},
        MessageCase{"hiveCutShort",
                    kHiveCut,
                    kData,
                    0,
                    {"hive {HIVE}: the file is cut short: it ends at byte 6000, inside the bin at "
                     "byte 4096 (its base block declares bins up to byte 8192)",
                     kBadDbBox,
                     std::string("install: key ") + kDriverPath +
                         " in hive {HIVE} cannot be opened (error 1009; the registry's line "
                         "above says why)"}},
        // What is in place of the hive is said, not that no hive holds the key.
        MessageCase{"fifoInPlaceOfTheHive",
                    kWindowsFifo,
                    kData,
                    0,
                    {"hive {HIVE}: not a regular file: it is a FIFO",
                     "MessageBox [Message]: Error: Unable to open key\n  RegOpenKey = 1012\n  "
                     "Line = 405",
                     std::string("install: key ") + kDriverPath +
                         " in hive {HIVE} cannot be opened (error 1012; the registry's line "
                         "above says why)"}},
        // The disk's root again, the data file found through W32_SYSTEM_DIR:
        // the hive is missing, and the line says what W32_WINDOWS_DIR names.
        MessageCase{"windowsDirOnTheRootHive",
                    kWindowsRootData,
                    kData,
                    0,
                    {kMissingBox, std::string("install: key ") + kDriverPath +
                                      ": the hive {DIR}/system32/config/SYSTEM does not exist "
                                      "(W32_WINDOWS_DIR={DIR}, which must name the "
                                      "installation's Windows folder, WINNT or Windows)"}},
        MessageCase{"readOnlyHive",
                    kHiveRO,
                    kData,
                    0,
                    {kDeniedBox, std::string("install: ") + kKeyInHive2 + " in hive {HIVE} " +
                                     kSet2 +
                                     " cannot be changed: the hive or its folder is read-only"}},
        MessageCase{"readOnlyRegistryFile",
                    kRegFileRO,
                    kData,
                    0,
                    {kDeniedBox, std::string("install: key ") + kDriverPath +
                                     " in registry file {REG} cannot be changed: the registry "
                                     "file or its folder is read-only"}},
        // The Windows folder's hives, but no data file there.
        MessageCase{"windowsDirWithoutDataFile",
                    kWindowsDir,
                    kNoFile,
                    0,
                    {kReadBox, "install: data file {DIR}/Windows/System32/RIDURIDE.DAT: does "
                               "not exist (folder from W32_WINDOWS_DIR)"}}));

// The installer's line for a reader error names the line and reason that
// the kit tool's check names.
TEST_F(ScratchTest, ReaderErrorLineAgreesWithResdatCheck) {
  std::string sysdir = dir_ + "/system32";
  std::filesystem::create_directory(sysdir);
  std::string dat = sysdir + "/RIDURIDE.DAT";
  write_file(dat, sample_data(sample_line("timing1"), "timing1"));
  std::filesystem::copy_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg", reg_);
  RunResult check = run_with(dir_, {RESDAT_PROGRAM, "check", dat}, {});
  EXPECT_EQ(check.status, 1);
  // FILE:LINE: error: TEXT [read]
  std::string prefix = dat + ":";
  ASSERT_EQ(check.out.compare(0, prefix.size(), prefix), 0) << check.out;
  std::string line =
      check.out.substr(prefix.size(), check.out.find(':', prefix.size()) - prefix.size());
  size_t text_at = check.out.find(": error: ") + 9;
  std::string text = check.out.substr(text_at, check.out.rfind(" [read]") - text_at);
  RunResult r =
      run_with(dir_, {INSTALL_UNATTENDED}, {{"W32_SYSTEM_DIR", sysdir}, {"W32_REGISTRY", reg_}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("install: data file " + dat + ":" + line + ": " + text +
                       " (folder from W32_SYSTEM_DIR)\n"),
            std::string::npos)
      << r.err << "\nresdat: " << check.out;
}

// After a run: what it saved, with the real control set and the file; a
// second run with the same data changes nothing and says so; one changed
// setting is one value.
class InstallSaves : public InstallMessages {};

TEST_P(InstallSaves, SayWhatWasSavedOrNothingChanged) {
  const MessageCase &c = GetParam();
  std::map<std::string, std::string> env = prepare(c);
  std::string key = expand(c.err[0]);
  std::string store = expand(c.err[1]);

  // A hive without logs is replaced whole, and the line says so; one with
  // its logs (the Windows folder's) is written in place.
  std::string how = c.registry == kHive ? "; the hive has no log files beside it, so a new file "
                                          "replaced it, with the old one's extended attributes"
                                        : "";
  RunResult first = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "install: saved 7 values of key " + key + " to " + store + how + "\n");

  FileState before = file_state(watched_);
  RunResult second = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(second.status, 1);
  // The line tells the truth about the file, whichever way the store went.
  bool written = !(file_state(watched_) == before);
  EXPECT_EQ(second.err, "install: nothing changed: key " + key + " in " + store +
                            " already holds these values; the file was " +
                            (written ? "written again" : "not written") + "\n");

  write_file(dat_, replace_all(read_file(dat_), "MemSize=", "MemSize=1"));
  RunResult third = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.err, "install: saved 1 value of key " + key + " to " + store + how + "\n");
  if (c.registry >= kHive) {
    // python3-hivex reads what the line says was written.
    std::string dump = py_dump(hive_, "ControlSet002\\Services\\krand\\Device0");
    EXPECT_NE(dump.find("\tMemSize\t4\t"), std::string::npos) << dump;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, InstallSaves,
    ::testing::Values(
        MessageCase{"registryFile", kRegFile, kData, 1, {kDriverPath, "registry file {REG}"}},
        MessageCase{"hive", kHive, kData, 1, {kDriverSet2, std::string("hive {HIVE} ") + kSet2}},
        MessageCase{"windowsFolder",
                    kWindowsDir,
                    kData,
                    1,
                    {kDriverSet2, std::string("hive {HIVE} ") + kSet2}}));

// showkey: the registry it read, CurrentControlSet, and its usage.
struct ShowkeyCase {
  const char *label;
  Registry registry;
  std::vector<std::string> args;
  int status;
  std::string out_start; // the first lines of standard output
  std::string err;       // all of standard error ("*": anything)
};

class Showkey : public InstallMessages {};

TEST_F(Showkey, CasesOfItsOutput) {
  const ShowkeyCase cases[] = {
      {"hive",
       kHive,
       {},
       0,
       "registry: hive {HIVE} (W32_REGISTRY={HIVE})\n"
       "CurrentControlSet = ControlSet002 (Select\\Current = 2)\n"
       "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\n",
       ""},
      {"windowsFolder",
       kWindowsDir,
       {},
       0,
       "registry: hive {HIVE} (W32_WINDOWS_DIR={DIR}/Windows)\n"
       "CurrentControlSet = ControlSet002 (Select\\Current = 2)\n",
       ""},
      // W32_WINDOWS_DIR on the disk's root: as the installer says it.
      {"windowsRoot",
       kWindowsRoot,
       {},
       1,
       "registry: hive {DIR}/system32/config/SYSTEM (W32_WINDOWS_DIR={DIR})\n",
       std::string("showkey: key ") + kDriverPath +
           ": the hive {DIR}/system32/config/SYSTEM does not exist (W32_WINDOWS_DIR={DIR}, which "
           "must name the installation's Windows folder, WINNT or Windows)\n"},
      {"registryFile",
       kRegFile,
       {},
       0,
       "registry: registry file {REG} (W32_REGISTRY={REG})\n"
       "CurrentControlSet: a key of its own in a registry file\n",
       ""},
      // Where the key was looked for, also when it is not there.
      {"hiveWithoutSelect",
       kHiveNoSelect,
       {},
       1,
       "registry: hive {HIVE} (W32_REGISTRY={HIVE})\n"
       "CurrentControlSet: unknown (Select\\Current cannot be read)\n",
       "*"},
      // A missing file or key in the installer's words (its line for the
      // same registry is in the table of InstallMessages above).
      {"missingRegistryFile",
       kRegFileNone,
       {},
       1,
       "registry: registry file {REG} (W32_REGISTRY={REG})\n",
       std::string("showkey: key ") + kDriverPath +
           ": the registry file {REG} does not exist (W32_REGISTRY={REG})\n"},
      {"missingKeyInHive",
       kHiveNoKey,
       {},
       1,
       "registry: hive {HIVE} (W32_REGISTRY={HIVE})\n",
       std::string("showkey: ") + kKeyInHive2 + " does not exist in hive {HIVE} " + kSet2 + "\n"},
      {"help", kHive, {"--help"}, 0, "usage: showkey [KEY | --help | --version]\n", ""},
      {"unknownOption",
       kHive,
       {"--hive"},
       2,
       "",
       "usage: showkey [KEY | --help | --version]\nshowkey --help tells more\n"},
  };
  for (const ShowkeyCase &c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    MessageCase setup{c.label, c.registry, kData, 0, {}};
    std::map<std::string, std::string> env = prepare(setup);
    std::vector<std::string> args = {SHOWKEY_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    FileState before = file_state(watched_);
    RunResult r = run_with(dir_, args, env);
    EXPECT_EQ(r.status, c.status);
    std::string start = expand(c.out_start);
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    if (c.err != "*") {
      EXPECT_EQ(r.err, expand(c.err));
    }
    EXPECT_TRUE(file_state(watched_) == before);
  }
}

// The real Windows 7 SYSTEM hive (shared reference data, see its README):
// no driver key at first, Select\Current = 1, folders spelled as Windows
// spells them. reglookup, which does not use libhivex, reads the result.
TEST_F(ScratchTest, RealWindows7Hive) {
  const std::string xz = "/work/shared/reference/hive/win7-SYSTEM.xz";
  if (!std::filesystem::exists(xz)) {
    GTEST_SKIP() << xz << " is not on this machine";
  }
  std::string windows = dir_ + "/WINDOWS";
  std::string config = windows + "/system32/Config";
  std::filesystem::create_directories(config);
  std::string hive = config + "/SYSTEM";
  std::string out;
  ASSERT_EQ(run("xz -dc " + quote(xz) + " > " + quote(hive), &out), 0) << out;
  // Its logs as Windows 7 leaves them after a clean shut-down: empty.
  for (const char *log : {".LOG", ".LOG1", ".LOG2"}) {
    write_file(hive + log, "");
  }
  std::filesystem::copy_file(KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT",
                             windows + "/system32/RIDURIDE.DAT");
  std::map<std::string, std::string> env = {{"W32_WINDOWS_DIR", windows}};
  const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\krand\\Device0";
  const std::string where =
      "hive " + hive + " (CurrentControlSet = ControlSet001, Select\\Current = 1)";

  FileState pristine = file_state(hive);
  RunResult missing = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, std::string(kMissingBox) + "\ninstall: key " + key +
                             " does not exist in " + where + kMustExist + "\n");
  EXPECT_TRUE(file_state(hive) == pristine);

  ASSERT_EQ(
      run("/usr/bin/python3 " HIVE_SCRIPTS "/add_driver_key.py " + quote(hive) + " 2>&1", &out), 0)
      << out;
  RunResult saved = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(saved.status, 1);
  EXPECT_EQ(saved.err, "install: saved 7 values of key " + key + " to " + where + "\n");
  ASSERT_EQ(
      run("reglookup -H -p /ControlSet001/Services/krand/Device0 " + quote(hive) + " 2>&1", &out),
      0)
      << out;
  for (const char *line :
       {"/Device0/MemConfig,DWORD,0x00000001,", "/Device0/MonitorType,SZ,Generic,",
        "/Device0/MemBase,DWORD,0xA0000000,", "/Device0/CrtTiming,BINARY,"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }

  RunResult shown = run_with(dir_, {SHOWKEY_PROGRAM}, env);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.substr(0, shown.out.find('[')),
            "registry: hive " + hive + " (W32_WINDOWS_DIR=" + windows +
                ")\nCurrentControlSet = ControlSet001 (Select\\Current = 1)\n");

  FileState before = file_state(hive);
  RunResult again = run_with(dir_, {INSTALL_UNATTENDED}, env);
  EXPECT_EQ(again.status, 1);
  bool written = !(file_state(hive) == before);
  EXPECT_EQ(again.err, "install: nothing changed: key " + key + " in " + where +
                           " already holds these values; the file was " +
                           (written ? "written again" : "not written") + "\n");
}

} // namespace
