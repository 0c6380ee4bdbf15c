// The interactive installer run as a process: a script on its standard
// input (a pipe), a scratch system directory and registry file.
#include "w32_layer.h"

#include "../scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char kKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

// Three monitors, not in alphabetical order; "Marlox 15" lists a 72 Hz
// block before the 60 Hz one of the key's default mode.
const char kDatFile[] = "; test kit\n"
                        "BusType=PCI\n"
                        "MemAddr=A000\n"
                        "DefMode=640x480x60\n"
                        "MemSize=1\n"
                        "\n"
                        "[M0]\n"
                        "name=Zeta 17\n"
                        "timing0 = T1:640x480x60\n"
                        "\n"
                        "[M1]\n"
                        "name=alpha 14\n"
                        "timing0 = T1:640x480x60\n"
                        "\n"
                        "[M2]\n"
                        "name=Marlox 15\n"
                        "timing0 = T2:640x480x72\n"
                        "timing1 = T1:640x480x60\n"
                        "\n"
                        "[T1:640x480x60]\n"
                        "hdr=25.175mHz\nhsp=96\nhbp=48\nhad=640\nhfp=16\nhco=0\nhp=negative\n"
                        "vlr=60Hz\nvsp=2\nvbp=33\nvad=480\nvfp=10\nvco=0\nvp=negative\n"
                        "\n"
                        "[T2:640x480x72]\n"
                        "hdr=31.5mHz\nhsp=40\nhbp=128\nhad=640\nhfp=24\nhco=0\nhp=negative\n"
                        "vlr=72Hz\nvsp=3\nvbp=28\nvad=480\nvfp=9\nvco=0\nvp=negative\n";

const char kRegistryHead[] = "REGEDIT4\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand]\r\n"
                             "\"Group\"=\"Video\"\r\n\r\n";

const char kDeviceKey[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\r\n"
    "\"DefaultSettings.XResolution\"=dword:00000280\r\n"
    "\"DefaultSettings.YResolution\"=dword:000001e0\r\n"
    "\"DefaultSettings.VRefresh\"=dword:0000003c\r\n";

const char kFillOut[] = "box \"Message\" \"Please fill out all information before exit\" ok\n";
const char kAskCancel[] = "box \"Message\" \"Do not update the information?\" okcancel\n";

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

struct Value {
  DWORD type;
  std::string data;
};

DWORD Dword(const Value &v) {
  DWORD d = 0;
  std::memcpy(&d, v.data.data(), std::min<std::size_t>(v.data.size(), sizeof d));
  return d;
}

class InstallRun : public ::testing::Test {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal; the resulting path becomes the root that TearDown removes.
    char templ[] = "/tmp/krand-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    sysdir_ = dir_ / "system32";
    fs::create_directory(sysdir_);
    WriteFile(sysdir_ / "RADUDIVA.DAT", kDatFile);
    registry_ = dir_ / "registry.reg";
    WriteFile(registry_, std::string(kRegistryHead) + kDeviceKey);
    // The same variable is also set inside the child by RunIn, so Query and Set in this process
    // and the installer itself both work on this one scratch file.
    setenv("W32_REGISTRY", registry_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("W32_REGISTRY");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  // Runs the program with the script as its standard input.
  RunResult Run(const std::string &script) { return RunIn(script, sysdir_.string()); }

  // Forks the installer with its three standard streams on pipes, then feeds it the script and
  // drains both outputs in a single poll loop. Reading stdout and stderr together keeps the child
  // from blocking on a full pipe while the script is still being written.
  RunResult RunIn(const std::string &script, const std::string &sysdir) {
    RunResult r{-1, "", ""};
    int in[2], out[2], err[2];
    // All three pipes must exist before the fork, because the child takes one end of each as its
    // fd 0, 1 and 2.
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The original descriptors are closed in the child; if the child kept in[1] open, its
      // standard input would never reach end of file after the parent closes its own copy.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        close(fd);
      }
      setenv("W32_SYSTEM_DIR", sysdir.c_str(), 1);
      setenv("W32_REGISTRY", registry_.c_str(), 1);
      execl(INSTALL_PROGRAM, "install", static_cast<char *>(nullptr));
      // This is reached only when execl fails. _exit leaves the test process's atexit handlers and
      // buffered output alone, and the status is 127.
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::size_t written = 0;
    int to_child = in[1];
    // An empty script closes standard input at once, so the program reads end of input straight
    // away.
    if (script.empty()) {
      close(to_child);
      to_child = -1;
    }
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
      // Once to_child is -1, poll is given only two entries, so the third slot is never examined.
      struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
      // A ten-second stretch with no event, or a poll error, kills the child; the waitpid below
      // still reaps it, and its status then yields -1.
      if (poll(fds, to_child >= 0 ? 3 : 2, 10000) <= 0) {
        ADD_FAILURE() << "the program does not finish";
        kill(pid, SIGKILL);
        break;
      }
      // POLLERR or POLLHUP also leads to a write; if the child has gone, that write fails with
      // EPIPE, because SIGPIPE is ignored, and the pipe is closed.
      if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        ssize_t n = write(to_child, script.data() + written, script.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        // Partial writes leave the rest for later rounds. Closing after the last byte gives the
        // program end of input, which the "end of input" cases rely on.
        if (n < 0 || written == script.size()) {
          close(to_child);
          to_child = -1;
        }
      }
      for (int k = 0; k < 2; ++k) {
        // A hang-up with no data makes read return 0 and marks that stream closed. The loop ends
        // only when both streams have reached end of file.
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char buf[4096];
          ssize_t n = read(fds[k].fd, buf, sizeof buf);
          if (n <= 0) {
            (k == 0 ? out_open : err_open) = false;
          } else {
            (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
          }
        }
      }
    }
    if (to_child >= 0) {
      close(to_child);
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1. A program that returns -1 shows up here as 255,
    // because only the low eight bits of the exit status survive.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // Uses two calls: the first learns the size and type, the second reads that many bytes. It
  // returns false when either the key or the value is missing.
  bool Query(const char *name, Value *v) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return false;
    }
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &v->type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
      v->data.assign(size, '\0');
      rc = RegQueryValueExA(key, name, nullptr, &v->type, reinterpret_cast<LPBYTE>(&v->data[0]),
                            &size);
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }

  // The ASSERT can only leave Set itself; the calling test carries on after a failed open.
  void Set(const char *name, DWORD type, const std::string &data) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  void SetDword(const char *name, DWORD value) {
    // The DWORD is stored in host byte order, which is the order Dword reads it back in.
    Set(name, REG_DWORD, std::string(reinterpret_cast<const char *>(&value), sizeof value));
  }

  void ExpectDword(const char *name, DWORD expected) {
    Value v;
    ASSERT_TRUE(Query(name, &v)) << name;
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD)) << name;
    EXPECT_EQ(v.data.size(), 4u) << name;
    EXPECT_EQ(Dword(v), expected) << name;
  }

  // The comparison includes the trailing NUL, so stored data with no NUL, or with extra bytes
  // after it, fails.
  void ExpectMonitor(const std::string &name) {
    Value v;
    ASSERT_TRUE(Query("Monitortype", &v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.data, name + std::string(1, '\0'));
  }

  fs::path dir_;
  fs::path sysdir_;
  fs::path registry_;
};

// The state block of the installer's dialog as the runtime prints it.
std::string State(const std::string &items, const char *selected, const char *checked,
                  const std::string &field) {
  // The three names are printed in order of name regardless of case, not in the data file's order.
  // So "selected 2" in the cancel case means "Zeta 17".
  return "state begin\nlist 101 " + items + " selected " + selected + "\n" +
         (items == "items 3" ? "item 0 \"alpha 14\"\nitem 1 \"Marlox 15\"\nitem 2 \"Zeta 17\"\n"
                             : "") +
         "checked " + checked + "\ntext 110 \"" + field + "\"\nstate end\n";
}

// The first OK, with nothing chosen, brings up the fill-out box. The double-click and button 105
// then choose the monitor and memory size 2, and the second OK writes. Marlox 15 lists its 72 Hz
// block first, but the key's 60 Hz default mode selects T1, so record[0] is 2517, taken from
// 25.175mHz.
TEST_F(InstallRun, FirstRunRefusesUntilMonitorAndMemoryChosen) {
  RunResult r = Run("state\nclick 1\nok\ndblclick \"Marlox 15\"\nclick 105\nclick 1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, State("items 3", "none", "none", "") + kFillOut + "answer ok\n");
  ExpectDword("Memsize", 2);
  ExpectDword("Fontsize", 0); // no font button was marked
  ExpectDword("Membase", 0xA0000000u);
  ExpectDword("Bustype", 3);
  ExpectMonitor("Marlox 15");
  // The monitor reached the registry routine: its 60 Hz block is the record.
  Value crt;
  ASSERT_TRUE(Query("Crttiming", &crt));
  EXPECT_EQ(crt.type, static_cast<DWORD>(REG_BINARY));
  ASSERT_EQ(crt.data.size(), 56u);
  DWORD record[14];
  std::memcpy(record, crt.data.data(), sizeof record);
  EXPECT_EQ(record[0], 2517u);
  EXPECT_EQ(record[7], 60u);
}

// Only a double-click takes the monitor, so OK still refuses. End of input then closes the dialog,
// and the file stays byte for byte the same.
TEST_F(InstallRun, SingleClickDoesNotTakeTheMonitor) {
  std::string before = ReadFile(registry_);
  RunResult r = Run("select \"Marlox 15\"\nclick 105\nstate\nclick 1\nok\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, State("items 3", "1", "105", "") + kFillOut + "answer ok\n");
  EXPECT_EQ(ReadFile(registry_), before);
}

TEST_F(InstallRun, StoredSettingsAreShownAndWrittenBack) {
  struct Case {
    DWORD memsize, fontsize;
    const char *monitor;
    const char *checked;
  };
  const Case cases[] = {
      {3, 1, "Marlox 15", "114 106"},
      {4, 0, "alpha 14", "113 107"},
      // Values the buttons cannot show pass through; so does a monitor
      // the database does not list.
      {5, 7, "Old Monitor 12", "none"},
  };
  // Each case rebuilds the key from scratch, so nothing written by an earlier case carries over.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.monitor);
    WriteFile(registry_, std::string(kRegistryHead) + kDeviceKey);
    SetDword("Memsize", k.memsize);
    SetDword("Fontsize", k.fontsize);
    Set("Monitortype", REG_SZ, std::string(k.monitor) + '\0');
    Set("Crttiming", REG_BINARY, std::string(56, '\x01'));
    RunResult r = Run("state\nclick 1\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, State("items 3", "none", k.checked, k.monitor));
    ExpectDword("Memsize", k.memsize);
    ExpectDword("Fontsize", k.fontsize);
    ExpectMonitor(k.monitor);
    Value crt;
    // A monitor the database does not list leaves no record: the old 56-byte value is removed
    // instead of kept.
    EXPECT_EQ(Query("Crttiming", &crt), std::string(k.monitor) != "Old Monitor 12");
  }
}

TEST_F(InstallRun, EveryWayOfEndingReturnsOne) {
  struct Case {
    const char *what;
    const char *script;
    std::string out;
    bool written;
  };
  // Only the first case ever writes. In the cancel case, the first question, answered cancel,
  // returns to the dialog with its state intact; the second, answered ok, ends it without writing.
  const Case cases[] = {
      {"OK", "dblclick \"Zeta 17\"\nclick 104\nclick 1\n", "", true},
      {"Cancel, Cancel, then Cancel and OK",
       "dblclick \"Zeta 17\"\nclick 104\nclick 2\ncancel\nstate\nclick 2\nok\n",
       kAskCancel + std::string("answer cancel\n") + State("items 3", "2", "104", "Zeta 17") +
           kAskCancel + "answer ok\n",
       false},
      {"close command", "dblclick \"Zeta 17\"\nclick 104\nclose\nclick 1\n", "", false},
      {"end of input", "dblclick \"Zeta 17\"\nclick 104\n", "", false},
      {"end of input in the question", "click 2\n", kAskCancel + std::string("answer cancel\n"),
       false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    WriteFile(registry_, std::string(kRegistryHead) + kDeviceKey);
    std::string before = ReadFile(registry_);
    RunResult r = Run(k.script);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, k.out);
    if (k.written) {
      ExpectMonitor("Zeta 17");
      ExpectDword("Memsize", 1);
    } else {
      EXPECT_EQ(ReadFile(registry_), before);
    }
  }
}

TEST_F(InstallRun, MissingKeyIsReportedOnOk) {
  // Only the parent key exists, so OK opens no Device0 key. The box text shows the newlines as
  // \x0A in the script output, and the run still exits 1.
  WriteFile(registry_, kRegistryHead);
  std::string before = ReadFile(registry_);
  RunResult r = Run("state\ndblclick \"alpha 14\"\nclick 104\nclick 1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, State("items 3", "none", "none", "") +
                       "box \"Message\" \"Error: Unable to open key\\x0ARegOpenKey = 2\\x0ALine = "
                       "371\" ok\nanswer ok\n");
  EXPECT_NE(r.err.find("MessageBox [Message]: Error: Unable to open key"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(registry_), before);
}

TEST_F(InstallRun, StoredValuesThatDoNotFitCountAsNotRead) {
  struct Case {
    const char *what;
    const char *name;
    DWORD type;
    std::string data;
    const char *checked;
    std::string field;
    bool passes; // OK passes the check
  };
  // 255 characters plus the NUL make 256 bytes, which is stored and written back whole. The two
  // cases of 256 bytes or more without room for a NUL count as unread.
  const std::string a255(255, 'A');
  const Case cases[] = {
      {"monitor of 300 characters", "Monitortype", REG_SZ, std::string(300, 'M') + '\0', "105", "",
       false},
      {"monitor of 256 bytes without NUL", "Monitortype", REG_SZ, std::string(256, 'M'), "105", "",
       false},
      {"monitor without NUL", "Monitortype", REG_SZ, "Marlox 15", "105", "", false},
      {"monitor of 255 characters and NUL", "Monitortype", REG_SZ, a255 + '\0', "105", a255, true},
      {"memory size of 2 bytes", "Memsize", REG_BINARY, std::string("\x02\x00", 2), "none",
       "alpha 14", false},
      {"memory size of 8 bytes", "Memsize", REG_QWORD, std::string("\x02\0\0\0\0\0\0\0", 8), "none",
       "alpha 14", false},
      {"font size of 2 bytes", "Fontsize", REG_BINARY, std::string("\x01\x00", 2), "105",
       "alpha 14", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    WriteFile(registry_, std::string(kRegistryHead) + kDeviceKey);
    // Good values are stored first, then the case's value replaces one of them, so each case
    // changes exactly one value.
    SetDword("Memsize", 2);
    Set("Monitortype", REG_SZ, std::string("alpha 14") + '\0');
    Set(k.name, k.type, k.data);
    RunResult r = Run("state\nclick 1\nok\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, State("items 3", "none", k.checked, k.field) +
                         (k.passes ? "" : kFillOut + std::string("answer ok\n")));
    if (k.passes) {
      ExpectDword("Fontsize", 0);
      // A name that was read whole is written back whole.
      ExpectMonitor(k.field);
    }
  }
}

TEST_F(InstallRun, SystemDirectoryThatLeavesNoRoomForThePath) {
  // The directory, its backslash and "RADUDIVA.DAT" fit the program's
  // buffers up to 126 characters.
  struct Case {
    std::size_t length;
    const char *items;
  };
  for (const Case &k : {Case{126, "items 3"}, Case{127, "items 0"}, Case{200, "items 0"}}) {
    SCOPED_TRACE(k.length);
    std::string base = dir_.string() + "/";
    // Without this check, k.length - base.size() could wrap around as a size_t.
    ASSERT_LT(base.size(), k.length);
    fs::path longdir = base + std::string(k.length - base.size(), 'd');
    ASSERT_EQ(longdir.string().size(), k.length);
    fs::create_directory(longdir);
    WriteFile(longdir / "RADUDIVA.DAT", kDatFile);
    WriteFile(registry_, std::string(kRegistryHead) + kDeviceKey);
    SetDword("Memsize", 1);
    Set("Monitortype", REG_SZ, std::string("Marlox 15") + '\0');
    // Only the system directory differs from Run; the registry and script are the same in every
    // case.
    RunResult r = RunIn("state\nclick 1\n", longdir.string());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, State(k.items, "none", "104", "Marlox 15"));
    // The stored monitor is written back; its record only when the data
    // file was read.
    ExpectMonitor("Marlox 15");
    Value crt;
    // Without the data file there is no block to pick, so no record is written even though the
    // monitor name is.
    EXPECT_EQ(Query("Crttiming", &crt), std::string(k.items) == "items 3");
  }
}

TEST_F(InstallRun, MissingDataFileLeavesTheListEmpty) {
  fs::remove(sysdir_ / "RADUDIVA.DAT");
  RunResult r = Run("state\nclose\n");
  EXPECT_EQ(r.exit_code, 1);
  // With no data file the list is empty, and close ends the run with no box and exit code 1.
  EXPECT_EQ(r.out, State("items 0", "none", "none", ""));
}

TEST_F(InstallRun, ScriptErrorsDoNotChangeTheExitCode) {
  // The final "ok" finds no box open and is reported too; end of input then closes the dialog
  // without writing.
  RunResult r = Run("bogus\nclick 999\nselect \"nope\"\nok\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("script: line 1: unknown action \"bogus\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("script: line 2: no control 999"), std::string::npos);
  EXPECT_NE(r.err.find("script: line 3: no list item \"nope\""), std::string::npos);
  EXPECT_NE(r.err.find("script: line 4: no message box is open"), std::string::npos);
}

// W32_DIALOG chooses the face; off a terminal the text face cannot be had,
// and the dialog is then not created at all (-1, nothing written).
TEST_F(InstallRun, DialogFaceFromTheEnvironment) {
  struct Case {
    const char *face;
    int exit_code;
    const char *out;
    const char *err;
  };
  const Case cases[] = {
      {"script", 1, "", ""},
      {"anything else", 1, "", ""},
      {"tui", 255, "", "w32: DialogBoxParamA: W32_DIALOG=tui: standard input is not a terminal\n"},
  };
  // A single snapshot serves every case, because none of these runs writes: the script face ends
  // at end of input, and the tui face never opens the dialog.
  std::string before = ReadFile(registry_);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.face);
    setenv("W32_DIALOG", k.face, 1);
    RunResult r = Run("dblclick \"Marlox 15\"\nclick 105\n");
    // The variable is cleared right after each run so that later cases and tests do not inherit
    // it.
    unsetenv("W32_DIALOG");
    EXPECT_EQ(r.exit_code, k.exit_code);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(ReadFile(registry_), before);
  }
}

} // namespace
