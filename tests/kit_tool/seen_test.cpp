// resdat edid --seen on an installation that has seen monitors (a hive,
// the same keys in a REGEDIT4 file; make_seen.py builds them), --into and
// --replace on the kits, and the chain from the installation's own monitor
// to the CRT timing record the unattended installer writes.
#include "cli_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Env = std::map<std::string, std::string>;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program in dir with only the layer's variables of env set.
Outcome RunIn(const std::string &dir, const std::vector<std::string> &args, const Env &env,
              const std::string &input = "") {
  Outcome r;
  // Each run reuses the same three files in dir, so a later run overwrites what an earlier one
  // captured; RunIn reads them back only after the child has exited.
  const std::string in = dir + "/.stdin", out = dir + "/.stdout", err = dir + "/.stderr";
  cli::WriteFile(in, input);
  // The child sets up its environment, working directory and standard streams before execv, so
  // none of this touches the test process.
  pid_t pid = fork();
  if (pid == 0) {
    // Clearing these four variables first keeps the test process's own settings from leaking into
    // the run; only the layer variables named in env reach the program.
    for (const char *v : {"W32_REGISTRY", "W32_SYSTEM_DIR", "W32_WINDOWS_DIR", "W32_DIALOG"}) {
      unsetenv(v);
    }
    for (const auto &e : env) {
      setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    // chdir comes before the freopen calls, but the paths are absolute (dir + "/..."), so the
    // redirects do not depend on the new working directory.
    if (chdir(dir.c_str()) != 0 || !std::freopen(in.c_str(), "r", stdin) ||
        !std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
      // Exit codes 126 (setup failed) and 127 (execv failed, since execv returns only on failure)
      // look like normal exits to the parent. Every test expects 0, 1 or 2, so either code fails
      // the test.
      _exit(126);
    }
    // The pointers refer to strings in the child's copy of args, which stay alive until execv
    // replaces the process image.
    std::vector<char *> argv;
    for (const std::string &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    // execv does no PATH search: args[0] must be a path to the program, which is why the tests
    // pass RESDAT_PATH and the other full program paths.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A fork failure, a wait failure or a death by signal all leave r with status -1 and empty out
  // and err, after a reported failure.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << args[0] << " did not exit normally";
    return r;
  }
  r.status = WEXITSTATUS(status);
  r.out = cli::ReadFile(out);
  r.err = cli::ReadFile(err);
  return r;
}

// Puts the program path in front as argv[0], the form RunIn needs.
std::vector<std::string> With(const char *program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return args;
}

std::string Fixture(const std::string &name) {
  return std::string(SEEN_FIXTURES) + "/" + name;
}

// Replaces every occurrence of from with to. It is used both to build expected text and to edit
// fixtures.
std::string Replaced(std::string s, const std::string &from, const std::string &to) {
  // The next search starts after the inserted text, so a replacement that contains from is never
  // scanned again. For example, with Crlf on "a\nb": the first match is at 1, the text becomes
  // "a\r\nb", and the search resumes at 3.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Text with the bundled kits' line ends.
std::string Crlf(const std::string &text) {
  return Replaced(text, "\n", "\r\n");
}

// A file's contents plus its inode, modification time and change time. Equality therefore means
// the file was not rewritten, not replaced through a new inode, and not even chmod-ed, which a
// byte comparison alone would miss.
struct Stamp {
  std::string bytes;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  bool operator==(const Stamp &o) const {
    return bytes == o.bytes && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
Stamp StampOf(const std::string &path) {
  Stamp s;
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  s.bytes = cli::ReadFile(path);
  s.ino = st.st_ino;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

// A scratch installation: the fixture's Windows folder and REGEDIT4 file,
// and the unattended sample kit as the installation's data file.
class Installation : public ::testing::Test {
protected:
  // Each test gets its own copy of the fixture tree, so tests that edit the kit or the hive cannot
  // affect one another.
  void SetUp() override {
    std::filesystem::copy(Fixture("Windows"), s_.Path("Windows"),
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(Fixture("seen.reg"), s_.Path("seen.reg"));
    // dat_ is the path of the copied unattended kit inside the scratch System32 folder, where the
    // installers find their data file through W32_SYSTEM_DIR.
    dat_ = s_.Put("Windows/System32/RIDURIDE.DAT", cli::ReadFile(cli::UnattendedKit()));
    hive_ = s_.Path("Windows/System32/config/SYSTEM");
  }
  // Only W32_WINDOWS_DIR is set, so resdat has to find the SYSTEM hive below the Windows folder;
  // that is the same file as hive_.
  Env Windows() const { return {{"W32_WINDOWS_DIR", s_.Path("Windows")}}; }
  // W32_REGISTRY names the registry directly: a binary hive or a REGEDIT4 text file.
  Env Registry(const std::string &file) const { return {{"W32_REGISTRY", file}}; }
  Outcome Resdat(const std::vector<std::string> &args, const Env &env) const {
    return RunIn(s_.dir(), With(RESDAT_PATH, args), env);
  }

  cli::Scratch s_;
  std::string dat_, hive_;
};

// Instance paths below Enum\DISPLAY. kBroken is the instance whose EDID fails its checksum; it is
// reported on stderr and never listed.
const char kSam[] = "SAM0A7A\\4&2f3e&0&UID256";
const char kSec[] = "SEC5441\\4&aa11&0&UID0";
const char kBroken[] = "GSM5B7F\\4&1b2c3d&0&UID256";

// The expected --seen listing, one tab-separated line per monitor. Its first column is the number
// that --seen N takes: 1 for the SyncMaster, 2 for the SEC5441 panel.
std::string Listing(const std::string &display) {
  return "1\tSyncMaster\tSAM0A7A\t2\t1920x1080x60\t" + display + "\\" + kSam + "\n" +
         "2\tSEC5441\tSEC5441\t1\t1280x800x60\t" + display + "\\" + kSec + "\n";
}

// A hive is reported under the control set it resolves to, ControlSet001. The REGEDIT4 file is
// reported under CurrentControlSet, as its keys stand.
const std::string kHiveDisplay = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Enum\\DISPLAY";
const std::string kFileDisplay = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\DISPLAY";

// One line per distinct EDID, the broken one said and left out, the
// instance without Device Parameters passed over; on a hive through
// W32_WINDOWS_DIR and W32_REGISTRY (also dirty, also without any write
// permission), and on the REGEDIT4 file. Nothing is written.
TEST_F(Installation, ListsEachMonitorOnce) {
  // A copy of a hive whose two sequence numbers differ. It must still be listed, with a warning.
  std::string dirty = s_.Put("dirty", cli::ReadFile(Fixture("SYSTEM-dirty")));
  struct Case {
    const char *label;
    Env env;
    std::string file;
    std::string display;
  } cases[] = {
      {"windows folder", Windows(), hive_, kHiveDisplay},
      {"hive", Registry(hive_), hive_, kHiveDisplay},
      {"registry file", Registry(s_.Path("seen.reg")), s_.Path("seen.reg"), kFileDisplay},
      {"dirty hive", Registry(dirty), dirty, kHiveDisplay},
  };
  // Each case checks the listing, the broken-EDID line, and whether the dirty-hive warning
  // appears. It then checks that the file read is unchanged by Stamp.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Stamp before = StampOf(c.file);
    Outcome r = Resdat({"edid", "--seen"}, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Listing(c.display));
    EXPECT_NE(r.err.find("resdat: " + c.display + "\\" + kBroken +
                         ": its EDID does not read as one (wrong checksum"),
              std::string::npos)
        << r.err;
    // The warning must appear for the dirty hive and must be absent for every other case;
    // comparing the find result with is_dirty checks both.
    bool is_dirty = std::string(c.label) == "dirty hive";
    EXPECT_EQ(r.err.find("hive " + c.file +
                         ": Windows did not close this hive cleanly (its two "
                         "sequence numbers differ); read as the file stands: what its log files "
                         "hold is not seen\n") != std::string::npos,
              is_dirty)
        << r.err;
    EXPECT_TRUE(StampOf(c.file) == before);
  }
  // Without any write permission on the hive and its folder.
  std::string config = s_.Path("Windows/System32/config");
  // The stamp is taken after both chmod calls, because chmod itself changes the hive's ctime.
  ASSERT_EQ(chmod(hive_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(config.c_str(), 0555), 0);
  Stamp before = StampOf(hive_);
  Outcome r = Resdat({"edid", "--seen"}, Windows());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Listing(kHiveDisplay));
  EXPECT_TRUE(StampOf(hive_) == before);
  // Gives the folder its write permission back. The hive can stay read-only, since removing a file
  // needs write permission on its folder, not on the file.
  chmod(config.c_str(), 0755);
}

// The installation has seen no monitor with an EDID: exit 1 and a line
// that names the registry and its control set, and why.
TEST_F(Installation, NoMonitorSeenSaysWhere) {
  // Each fixture gives a different reason why no monitor is seen; the message must also name the
  // control set and the W32_REGISTRY value.
  struct Case {
    const char *fixture;
    std::string why;
  } cases[] = {
      {"SYSTEM-nt4", kHiveDisplay + " does not exist (Windows NT 4.0 keeps none)"},
      {"SYSTEM-broken", "of the 2 instances below " + kHiveDisplay +
                            ", 1 without Device Parameters\\EDID, 1 with an EDID that does not "
                            "read as one"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string hive = s_.Put(c.fixture, cli::ReadFile(Fixture(c.fixture)));
    // The plain listing and a request for monitor 1 must fail the same way, with exit 1 and
    // nothing on stdout.
    for (const char *n : {"", "1"}) {
      std::vector<std::string> args = {"edid", "--seen"};
      if (*n != '\0') {
        args.push_back(n);
      }
      Outcome r = Resdat(args, Registry(hive));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("resdat: hive " + hive +
                           " (CurrentControlSet = ControlSet001, Select\\Current = 1; "
                           "W32_REGISTRY=" +
                           hive + "): the installation has seen no monitor with an EDID: " + c.why +
                           "\n"),
                std::string::npos)
          << r.err;
    }
  }
  // With the real installation, which has 2 monitors, asking for monitor 3 is a lookup failure
  // (exit 1), not a usage error.
  Outcome r = Resdat({"edid", "--seen", "3"}, Windows());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("): no monitor 3: the installation has seen 2 monitors with an EDID "
                       "(resdat edid --seen lists them)\n"),
            std::string::npos)
      << r.err;
  // A damaged hive: the layer's line, then the installers' words.
  std::string bytes = cli::ReadFile(hive_);
  // XOR with a nonzero value always changes the byte, so the checksum is sure to be wrong.
  bytes[0x1FC] ^= 0x55; // the base block's checksum
  std::string damaged = s_.Put("damaged", bytes);
  r = Resdat({"edid", "--seen"}, Registry(damaged));
  EXPECT_EQ(r.status, 1);
  // The registry layer's own line must come first, at offset 0 and without the "resdat: " prefix.
  // Resdat's line follows it and points back to it.
  EXPECT_EQ(r.err.find("hive " + damaged + ": "), 0u) << r.err;
  // Since the control set cannot be resolved from a damaged hive, the key is expected to be named
  // under CurrentControlSet.
  EXPECT_NE(r.err.find("\nresdat: key " + kFileDisplay + " in hive " + damaged +
                       " (W32_REGISTRY=" + damaged +
                       "): cannot be opened (error 1009; the registry's line above says why)\n"),
            std::string::npos)
      << r.err;
  // Reading a damaged hive must leave its bytes as they were.
  EXPECT_EQ(cli::ReadFile(damaged), bytes);
  // For a registry file that does not exist, the whole stderr is compared: exactly one line, and
  // no layer line before it.
  std::string missing = s_.Path("none.reg");
  r = Resdat({"edid", "--seen"}, Registry(missing));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "resdat: key " + kFileDisplay + ": the registry file " + missing +
                       " does not exist (W32_REGISTRY=" + missing + ")\n");
}

TEST_F(Installation, UsageErrors) {
  // Each case is a misuse of the edid arguments, such as a bad or empty monitor number, --seen
  // mixed with a file or with --name or --add-to, or --into and --replace without what they need.
  // Each must exit 2 and print nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {"--seen", "0"},
      {"--seen", "x"},
      {"--seen=", "1"},
      {"--seen", "1", "edid.bin"},
      {"--seen", "--name", "X"},
      {"--seen", "--add-to", "k.dat"},
      {"edid.bin", "--into", "Generic"},
      {"edid.bin", "--add-to", "k.dat", "--replace"},
      {"edid.bin", "--add-to", "k.dat", "--into", "Generic", "--name", "X"},
      {"edid.bin", "--add-to", "k.dat", "--into", ""},
  };
  for (std::vector<std::string> args : cases) {
    args.insert(args.begin(), "edid");
    Outcome r = Resdat(args, Windows());
    // Every case has at least two words, so after "edid" is inserted, args[1] and args[2] always
    // exist for this message.
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2] << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// --seen N is what resdat edid does with monitor N's EDID; without a name
// descriptor the hardware id names the monitor.
TEST_F(Installation, SeenMonitorIsItsEdid) {
  // The same EDID read from a file, as the reference for what --seen must print.
  Outcome file = Resdat({"edid", Fixture("syncmaster.bin")}, {});
  ASSERT_EQ(file.status, 0) << file.err;
  Outcome seen = Resdat({"edid", "--seen", "1"}, Windows());
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.out, file.out);

  file = Resdat({"edid", Fixture("sec5441.bin"), "--kit", "unattended"}, {});
  ASSERT_EQ(file.status, 0) << file.err;
  // Seen from the registry, the panel takes its name from the hardware id instead of from the
  // manufacturer ID and product code. The expected text is the file output with both places
  // changed.
  std::string want =
      Replaced(file.out, "named \"SEC 5441\" after the manufacturer ID and product code",
               "named \"SEC5441\" after its hardware id");
  want = Replaced(want, "name=SEC 5441\n", "name=SEC5441\n");
  // Checks that the replacements matched. Otherwise the comparison below would not test the naming
  // at all.
  ASSERT_NE(want, file.out);
  // Monitor 2 comes from the REGEDIT4 file here, so the file source and the hive source must give
  // the same result.
  seen = Resdat({"edid", "--seen", "2", "--kit", "unattended"}, Registry(s_.Path("seen.reg")));
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.out, want);

  // The --seen=N form together with --name: the given name replaces the hardware id, and the note
  // about the missing name descriptor goes away.
  seen = Resdat({"edid", "--seen=2", "--name", "Panel"}, Windows());
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_NE(seen.out.find("\nname=Panel\n"), std::string::npos) << seen.out;
  EXPECT_EQ(seen.out.find("no name descriptor"), std::string::npos) << seen.out;

  // Added as a monitor of its own, as resdat edid FILE --add-to does.
  Outcome added = Resdat({"edid", "--seen", "2", "--add-to", dat_}, Windows());
  // The kit uses CRLF line ends, so the added name line is searched for in that form. An empty
  // check output means the kit is still valid.
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_NE(cli::ReadFile(dat_).find(Crlf("\nname=SEC5441\n")), std::string::npos);
  EXPECT_EQ(Resdat({"check", dat_}, {}).out, "");
}

// The modes of the SEC5441 panel (1280x800, 1024x768 and 800x600 at 60 Hz,
// timings of its own) into the sample's "Generic" (640x480x60, 800x600x56,
// 800x600x60 through T3, which other monitors use too).
TEST_F(Installation, IntoAddsWhatTheMonitorLacksAndKeepsWhatItHas) {
  const std::string before = cli::ReadFile(dat_);
  // "generic" in lower case is expected to find the monitor "Generic".
  Outcome r = Resdat({"edid", "--seen", "2", "--add-to", dat_, "--into", "generic"}, Windows());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("resdat: " + dat_ +
                       ": \"Generic\" 800x600x60 keeps its own timing (block "
                       "T3:800x600x60); --replace gives it the EDID's\n"),
            std::string::npos)
      << r.err;
  std::string after = cli::ReadFile(dat_);
  std::string inserted;
  // OnlyLinesInserted requires that every line of the old kit survives in order. This means --into
  // without --replace changes no existing line.
  EXPECT_TRUE(cli::OnlyLinesInserted(before, after, &inserted));
  EXPECT_NE(inserted.find(Crlf("timing3 = T17:1024x768x60\n")), std::string::npos) << inserted;
  EXPECT_NE(inserted.find(Crlf("timing4 = T18:1280x800x60\n")), std::string::npos) << inserted;
  // 800x600x60 is already in Generic through T3, so nothing for that mode may be inserted.
  EXPECT_EQ(inserted.find("800x600x60"), std::string::npos) << inserted;
  EXPECT_EQ(Resdat({"check", dat_}, {}).out, "");

  // Again: nothing to add, the file untouched.
  Stamp stamp = StampOf(dat_);
  // A second identical run must find nothing new. The Stamp check below shows the kit was not even
  // rewritten.
  r = Resdat({"edid", "--seen", "2", "--add-to", dat_, "--into", "Generic"}, Windows());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("nothing to add: the monitor \"Generic\" has every mode of the EDID\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(StampOf(dat_) == stamp);

  // A monitor the file lacks is refused with the closest names.
  r = Resdat({"edid", "--seen", "2", "--add-to", dat_, "--into", "Generik"}, Windows());
  EXPECT_EQ(r.status, 1);
  // An unknown monitor is refused with exit 1, and the kit is left exactly as it was.
  EXPECT_NE(r.err.find("resdat: " + dat_ + ": no monitor \"Generik\"; the closest: \"Generic\","),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(StampOf(dat_) == stamp);
}

// --replace: the mode line names a block with the EDID's timing; the old
// block stays while other monitors use it, and goes when none does. The
// kit with LF line ends, as an editor on Linux may leave it.
TEST_F(Installation, ReplaceSwitchesTheModeAndDropsABlockNoneUses) {
  // The same kit with LF line ends. Every expected string in this test uses "\n".
  const std::string sample = Replaced(cli::ReadFile(dat_), "\r\n", "\n");
  // Generic's 800x600x60 through a block of its own, T20, in one kit.
  std::string own = Replaced(sample,
                             "name=Generic\ntiming0 = T1:640x480x60\ntiming1 = "
                             "T2:800x600x56\ntiming2 = T3:800x600x60\n",
                             "name=Generic\ntiming0 = T1:640x480x60\ntiming1 = "
                             "T2:800x600x56\ntiming2 = T20:800x600x60\n");
  ASSERT_NE(own, sample);
  std::size_t t3 = sample.find("[T3:800x600x60]\n");
  ASSERT_NE(t3, std::string::npos);
  // Copies the T3 section up to and including the blank line that ends it.
  std::string t20 = sample.substr(t3, sample.find("\n\n", t3) + 2 - t3);
  own += "\n" + Replaced(t20, "[T3:", "[T20:");
  struct Case {
    const char *label;
    std::string kit;
    std::string removed; // the block that goes, "" for none
  } cases[] = {{"shared block", sample, ""}, {"own block", own, "T20:800x600x60"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    cli::WriteFile(dat_, c.kit);
    Outcome r = Resdat({"edid", "--seen", "2", "--add-to", dat_, "--into", "Generic", "--replace"},
                       Windows());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\"Generic\" 800x600x60 takes the EDID's timing\n"), std::string::npos)
        << r.err;
    std::string after = cli::ReadFile(dat_);
    // The expected label of the new block: T17 in the sample, and T21 where T20 already exists.
    const std::string label = c.removed.empty() ? "T17" : "T21";
    const std::string old_line =
        "timing2 = " + (c.removed.empty() ? std::string("T3") : std::string("T20")) +
        ":800x600x60\n";
    const std::string new_line = "timing2 = " + label + ":800x600x60\n";
    EXPECT_NE(
        after.find("name=Generic\ntiming0 = T1:640x480x60\ntiming1 = T2:800x600x56\n" + new_line),
        std::string::npos)
        << after;
    // Put the switched line back, and the removed section: then only
    // lines were added.
    std::string restored = Replaced(after, new_line, old_line);
    if (!c.removed.empty()) {
      EXPECT_EQ(after.find("[" + c.removed + "]"), std::string::npos);
      EXPECT_NE(r.err.find("block " + c.removed + " removed: no mode uses it any more\n"),
                std::string::npos)
          << r.err;
      restored += "\n" + Replaced(t20, "[T3:", "[T20:");
    }
    std::string inserted;
    EXPECT_TRUE(cli::OnlyLinesInserted(c.kit, restored, &inserted)) << after;
    // The new block holds the EDID's own numbers. hsp=32 and hbp=80 are the same values as the
    // record that the chain test expects for 800x600.
    EXPECT_NE(inserted.find("[" + label + ":800x600x60]\nhdr=DDEmHz\nhsp=32\nhbp=80\nhad=800\n"),
              std::string::npos)
        << inserted;
    Outcome check = Resdat({"check", dat_}, {});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "");
    Outcome list = Resdat({"list", dat_}, {});
    // T1 stays untouched at 25.17 MHz, and 800x600x60 now uses the new block at 35.50 MHz.
    EXPECT_NE(list.out.find("monitor \"Generic\"\n  640x480x60: block T1:640x480x60, 25.17 MHz"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("  800x600x60: block " + label + ":800x600x60, 35.50 MHz"),
              std::string::npos)
        << list.out;
  }
}

// The interactive kit takes the modes the same way.
TEST_F(Installation, IntoTheInteractiveKit) {
  // The interactive sample kit, written to the scratch folder under its own data file name.
  std::string kit = s_.Put("RADUDIVA.DAT", cli::ReadFile(cli::InteractiveKit()));
  Outcome r =
      Resdat({"edid", "--seen", "2", "--add-to", kit, "--into", "Super VGA 800x600", "--replace"},
             Registry(s_.Path("seen.reg")));
  EXPECT_EQ(r.status, 0) << r.err;
  Outcome check = Resdat({"check", kit}, {});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
  Outcome list = Resdat({"list", kit}, {});
  std::size_t at = list.out.find("monitor \"Super VGA 800x600\"\n");
  ASSERT_NE(at, std::string::npos) << list.out;
  // Cuts out Generic's part of the listing. If no monitor follows, find returns npos and substr
  // clamps the count to the end of the text.
  std::string section = list.out.substr(at, list.out.find("\nmonitor ", at + 1) - at);
  for (const char *mode :
       {"  800x600x60: block ", "  1024x768x60: block ", "  1280x800x60: block "}) {
    EXPECT_NE(section.find(mode), std::string::npos) << mode << "\n" << section;
  }
  // 35.50 MHz is the same clock that --replace gave Generic in the unattended kit, so the EDID's
  // timing reached this kit too.
  EXPECT_NE(section.find("800x600x60: block T"), std::string::npos);
  EXPECT_NE(section.find(", 35.50 MHz, 36.98 kHz"), std::string::npos) << section;
}

// The values of a CRT timing record as showkey prints them, in order.
std::vector<long> Record(const std::string &showkey) {
  // Returns an empty vector when there is no CrtTiming value. That empty vector is what the chain
  // test's "before" means by no record.
  std::vector<long> values;
  std::size_t at = showkey.find("\"CrtTiming\" REG_BINARY 56 bytes");
  if (at == std::string::npos) {
    return values;
  }
  for (int i = 0; i < 14; ++i) {
    // Each value is read from the next line after the current position, so exactly 14 lines after
    // the header are read, in order.
    at = showkey.find(" = ", showkey.find('\n', at));
    values.push_back(std::atol(showkey.c_str() + at + 3));
  }
  return values;
}

// From the installation's own monitor to the record the unattended
// installer writes: before, the default mode has no block for "Generic"
// (or "Generic" has one that is not the monitor's); after --seen N --into
// Generic --replace, the record is the monitor's own timing. The installer
// says why none was written.
TEST_F(Installation, ChainFromTheSeenMonitorToTheRecord) {
  // Monitor 2 is the SEC5441 panel, whose timings are the ones expected in the record.
  const std::string sec = "2";
  struct Case {
    const char *label;
    bool hive;
    std::string mode;         // default mode in Device0
    std::vector<long> before; // the record before, empty for none
    std::vector<long> after;  // the monitor's own
  } cases[] = {
      {"hive, 1024x768 missing",
       true,
       "1024x768",
       {},
       {5600, 32, 80, 1024, 48, 0, 1, 60, 4, 15, 768, 3, 0, 0}},
      {"registry file, 800x600 rescued",
       false,
       "800x600",
       {4000, 128, 88, 800, 40, 0, 1, 60, 4, 23, 600, 1, 0, 1},
       {3550, 32, 80, 800, 48, 0, 1, 60, 4, 11, 600, 3, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case changed the kit, so each case starts from a fresh sample.
    cli::WriteFile(dat_, cli::ReadFile(cli::UnattendedKit()));
    // For the 800x600 case, the default mode in the REGEDIT4 file changes from 1024x768 (0x400 by
    // 0x300) to 800x600 (0x320 by 0x258). The hive case does not read this file.
    std::string reg =
        s_.Put("chain.reg", c.mode == "800x600" ? Replaced(cli::ReadFile(Fixture("seen.reg")),
                                                           "dword:00000400\r\n\"DefaultSettings."
                                                           "YResolution\"=dword:00000300",
                                                           "dword:00000320\r\n\"DefaultSettings."
                                                           "YResolution\"=dword:00000258")
                                                : cli::ReadFile(Fixture("seen.reg")));
    // The hive case goes through the Windows folder, so the installer and resdat both work on the
    // copied hive. The file case goes through W32_REGISTRY.
    Env env = c.hive ? Windows() : Registry(reg);
    // The installer looks for RIDURIDE.DAT in the scratch System32, which is where dat_ lives.
    env["W32_SYSTEM_DIR"] = s_.Path("Windows/System32");
    const std::string key =
        c.hive ? "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\krand\\Device0"
               : "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

    // The installer is expected to exit 1 in both runs with this env, so only the message and
    // showkey tell whether a record was written.
    Outcome first = RunIn(s_.dir(), {INSTALL_UNATTENDED}, env);
    EXPECT_EQ(first.status, 1) << first.err;
    // The message is expected only when there was no record. In the 800x600 case, Generic's T3
    // timing is written without a message.
    bool none = c.before.empty();
    EXPECT_EQ(first.err.find("install: no CRT timing record was written: the monitor \"Generic\" "
                             "of data file " +
                             dat_ + " has no timing block for the default mode " + c.mode +
                             " at 60 Hz (key " + key +
                             "); to add the monitor's own timing, resdat edid --seen lists the "
                             "monitors this installation has seen and resdat edid --seen N "
                             "--add-to " +
                             dat_ +
                             " --into Generic adds monitor N's modes to \"Generic\" "
                             "(resdat add " +
                             dat_ + " --monitor Generic --dmt " + Replaced(c.mode, "x", " ") +
                             " 60 adds VESA's)\n") != std::string::npos,
              none)
        << first.err;
    EXPECT_EQ(Record(RunIn(s_.dir(), {SHOWKEY_PROGRAM}, env).out), c.before);

    // resdat edid --seen --add-to may change only the kit. The hive it reads from must keep its
    // bytes, inode and times.
    Stamp hive = StampOf(hive_);
    Outcome added =
        Resdat({"edid", "--seen", sec, "--add-to", dat_, "--into", "Generic", "--replace"}, env);
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(StampOf(hive_) == hive);

    Outcome second = RunIn(s_.dir(), {INSTALL_UNATTENDED}, env);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(second.err.find("no CRT timing record"), std::string::npos) << second.err;
    // After --replace, the record must hold the panel's own timing instead of none, or instead of
    // T3's.
    EXPECT_EQ(Record(RunIn(s_.dir(), {SHOWKEY_PROGRAM}, env).out), c.after);
  }
}

// What the installers say when no record was written, by why.
TEST_F(Installation, InstallersSayWhyNoRecordWasWritten) {
  // The REGEDIT4 fixture has CRLF line ends, so the edits below match "\r\n".
  const std::string reg = cli::ReadFile(Fixture("seen.reg"));
  const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";
  struct Case {
    const char *label;
    const char *program;
    std::string registry;
    std::string kit; // "" for the unattended sample
    std::string script;
    std::string says; // "" for nothing
  } cases[] = {
      {"no Generic", INSTALL_UNATTENDED, reg,
       Replaced(cli::ReadFile(cli::UnattendedKit()), "name=Generic", "name=Generik"), "",
       "install: no CRT timing record was written: data file {DAT} has no monitor \"Generic\" for "
       "the default mode 1024x768 at 60 Hz (key " +
           key +
           "); to add the monitor's own timings, resdat edid --seen lists the monitors this "
           "installation has seen and resdat edid --seen N --add-to {DAT} --name Generic adds "
           "monitor N as \"Generic\"\n"},
      {"no default mode", INSTALL_UNATTENDED,
       Replaced(reg, "\"DefaultSettings.XResolution\"=dword:00000400\r\n", ""), "", "",
       "install: no CRT timing record was written: key " + key +
           " holds no default mode (DefaultSettings.XResolution and "
           "DefaultSettings.YResolution), by which a timing block is chosen\n"},
      {"the mode is there", INSTALL_UNATTENDED,
       Replaced(reg, "dword:00000400\r\n\"DefaultSettings.YResolution\"=dword:00000300",
                "dword:00000280\r\n\"DefaultSettings.YResolution\"=dword:000001e0"),
       "", "", ""},
      {"interactive", INSTALL_INTERACTIVE, reg, cli::ReadFile(cli::InteractiveKit()),
       "dblclick \"Super VGA 800x600\"\nclick 105\nclick 1\n",
       "install: no CRT timing record was written: the monitor \"Super VGA 800x600\" of data file "
       "{DAT} has no timing block for the default mode 1024x768 at 60 Hz (key " +
           key +
           "); to add the monitor's own timing, resdat edid --seen lists the monitors this "
           "installation has seen and resdat edid --seen N --add-to {DAT} --into 'Super VGA "
           "800x600' adds monitor N's modes to \"Super VGA 800x600\" (resdat add {DAT} --monitor "
           "'Super VGA 800x600' --dmt 1024 768 60 adds VESA's)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    bool interactive = std::string(c.program) == INSTALL_INTERACTIVE;
    // Each installer kind gets its own system folder, holding the data file under the name that
    // installer reads. Later cases overwrite the same files.
    std::string sys = s_.Path(std::string("sys-") + (interactive ? "i" : "u"));
    std::filesystem::create_directories(sys);
    std::string dat =
        s_.Put(std::string("sys-") + (interactive ? "i/RADUDIVA.DAT" : "u/RIDURIDE.DAT"),
               c.kit.empty() ? cli::ReadFile(cli::UnattendedKit()) : c.kit);
    std::string file = s_.Put("note.reg", c.registry);
    // W32_DIALOG=script makes the interactive installer read c.script, which RunIn sends on stdin.
    Env env = {{"W32_REGISTRY", file}, {"W32_SYSTEM_DIR", sys}, {"W32_DIALOG", "script"}};
    Outcome r = RunIn(s_.dir(), {c.program}, env, c.script);
    EXPECT_EQ(r.status, 1) << r.err;
    // The data file path is known only at run time, so the expected text carries {DAT} and is
    // filled in here.
    std::string says = Replaced(c.says, "{DAT}", dat);
    // An empty expectation means the installer must say nothing about a missing record; every case
    // still expects exit 1.
    if (says.empty()) {
      EXPECT_EQ(r.err.find("no CRT timing record"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
  }
}

} // namespace
