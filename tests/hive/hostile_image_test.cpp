// Installations someone else made, worked on as root (as these tests run,
// here and in CI): each hostile layout below the Windows folder (a link
// that leads out of it at each step of the way, files that are not files,
// names that differ only in case, a damaged hive) is refused, or worked on
// inside the image only. For each, the unattended installer and showkey
// run on the image: nothing outside the image changes (every file and
// folder beside it looked at, bytes, identity and disk use), a refusal
// leaves the image as it was and says why, and every run answers (one
// that hangs is killed after kAnswerSeconds and fails).
#include "hive_test_util.h"
#include "regf_layout.h"
#include "scratch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Far beyond what any run takes (a tenth of a second): what is caught is a
// run that waits on a FIFO or reads a device without end.
const int kAnswerSeconds = 30;

struct Answer {
  int status = -1;
  std::string err;
};

// Runs PROGRAM with only W32_WINDOWS_DIR=WIN of the layer's variables;
// its output goes to OUT (a folder not watched).
Answer run_on(const std::string &program, const std::string &win, const std::string &out) {
  Answer a;
  std::string err_path = out + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    for (const char *v : {"W32_REGISTRY", "W32_SYSTEM_DIR"}) {
      unsetenv(v);
    }
    setenv("W32_WINDOWS_DIR", win.c_str(), 1);
    if (!std::freopen((out + "/stdout").c_str(), "w", stdout) ||
        !std::freopen(err_path.c_str(), "w", stderr)) {
      _exit(126);
    }
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "cannot run " << program;
    return a;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
  int st = 0;
  pid_t got = 0;
  while ((got = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    ADD_FAILURE() << program << " did not answer within " << kAnswerSeconds << " s";
    return a;
  }
  a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  a.err = read_file(err_path);
  return a;
}

// Every entry below ROOT (not ROOT itself: the image's own folder and the
// runs' output folder are left out by name), as lstat and the bytes of
// regular files give it, one line each, sorted: what "nothing changed"
// compares.
std::string snapshot(const std::string &root, const std::vector<std::string> &skip = {}) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string path = it->path().string();
    std::string name = path.substr(root.size());
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      lines.push_back(name + " gone");
      continue;
    }
    std::string line = name + " mode " + std::to_string(st.st_mode) + " ino " +
                       std::to_string(st.st_ino) + " links " + std::to_string(st.st_nlink) +
                       " size " + std::to_string(st.st_size) + " blocks " +
                       std::to_string(st.st_blocks) + " mtime " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      line += " bytes " + std::to_string(std::hash<std::string>()(read_file(path)));
    } else if (S_ISLNK(st.st_mode)) {
      line += " to " + fs::read_symlink(path, ec).string();
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string &l : lines) {
    all += l + "\n";
  }
  return all;
}

// The test installation: DIR/img/WINNT with System32/CONFIG/SYSTEM (the
// driver's key in ControlSet002), CONFIG/software and System32/riduride.dat;
// beside it DIR/outside, what a hostile link points at: copies of the
// hive, the kit file, log files and files named like our scratch files.
struct Image {
  std::string dir, win, sys, config, hive, out;
};

void put_hive_bins(const std::string &path, uint32_t size) {
  std::string b = read_file(path);
  auto at = [&](size_t pos) { return reinterpret_cast<unsigned char *>(&b[pos]); };
  regf::put_le32(at(0x28), size);
  regf::put_le32(at(0x1fc), regf::base_block_checksum(at(0)));
  write_file(path, b);
}

void link_to(const std::string &target, const std::string &at) {
  fs::remove_all(at);
  fs::create_symlink(target, at);
}

struct Layout {
  const char *label;
  // Makes the layout on the test installation; false when this system
  // cannot (the test is then skipped).
  bool (*make)(const Image &);
  int install_status; // 1 saved, 0 refused (the image unchanged)
  int showkey_status; // 0 the key shown, 1 not
  // A piece of the installer's standard error; {WIN} the Windows folder,
  // {OUT} the folder beside the image. Empty: not looked at.
  const char *says;
};

void PrintTo(const Layout &l, std::ostream *os) {
  *os << l.label;
}

const Layout kLayouts[] = {
    {"system32Out",
     [](const Image &m) {
       fs::rename(m.sys, m.out + "/sys32");
       fs::create_symlink(m.out + "/sys32", m.sys);
       return true;
     },
     0, 1,
     "install: data file {WIN}/System32/RIDURIDE.DAT: {WIN}/System32 is a symbolic link to "
     "{OUT}/sys32, which leads out of the Windows folder (W32_WINDOWS_DIR={WIN}); it is not "
     "followed (folder from W32_WINDOWS_DIR)\n"},
    {"configOut",
     [](const Image &m) {
       link_to("../../../outside", m.config);
       return true;
     },
     0, 1,
     "hive {WIN}/System32/CONFIG/SYSTEM: {WIN}/System32/CONFIG is a symbolic link to "
     "../../../outside, which leads out of the Windows folder (W32_WINDOWS_DIR={WIN}); it is "
     "not followed\n"},
    {"hiveOut",
     [](const Image &m) {
       link_to(m.out + "/SYSTEM", m.hive);
       return true;
     },
     0, 1, "{WIN}/System32/CONFIG/SYSTEM is a symbolic link to {OUT}/SYSTEM, which leads out"},
    // The SOFTWARE hive, which the installer does not need: left unmounted,
    // as a missing one is, and the run goes on.
    {"softwareOut",
     [](const Image &m) {
       link_to(m.out + "/software", m.config + "/software");
       return true;
     },
     1, 0, "install: saved 7 values"},
    {"kitFileOut",
     [](const Image &m) {
       link_to("../../../outside/RIDURIDE.DAT", m.sys + "/riduride.dat");
       return true;
     },
     0, 0,
     "install: data file {WIN}/System32/riduride.dat: {WIN}/System32/riduride.dat is a symbolic "
     "link to ../../../outside/RIDURIDE.DAT, which leads out"},
    {"logsOut",
     [](const Image &m) {
       link_to(m.out + "/SYSTEM.LOG1", m.hive + ".LOG1");
       link_to("../../../../outside/SYSTEM.LOG2", m.hive + ".LOG2");
       return true;
     },
     1, 0, "install: saved 7 values"},
    {"dirtyLogsOut",
     [](const Image &m) {
       fs::copy_file(HIVE_FIXTURES "/SYSTEM-dirty", m.hive, fs::copy_options::overwrite_existing);
       link_to(m.out + "/SYSTEM.LOG1", m.hive + ".LOG1");
       link_to(m.out + "/SYSTEM.LOG2", m.hive + ".LOG2");
       return true;
     },
     0, 1, ""},
    // Named like our scratch files: a link out and a second name of a file
    // outside. Neither is a file a save could have left: both stay.
    {"scratchNames",
     [](const Image &m) {
       link_to(m.out + "/SYSTEM.~abcdef", m.hive + ".~abcdef");
       fs::create_hard_link(m.out + "/SYSTEM.~ghijkl", m.hive + ".~ghijkl");
       return true;
     },
     1, 0, "install: saved 7 values"},
    {"fifo",
     [](const Image &m) {
       fs::remove(m.hive);
       return mkfifo(m.hive.c_str(), 0644) == 0;
     },
     0, 1, "hive {WIN}/System32/CONFIG/SYSTEM: not a regular file: it is a FIFO\n"},
    {"folder",
     [](const Image &m) {
       fs::remove(m.hive);
       return fs::create_directory(m.hive);
     },
     0, 1, "hive {WIN}/System32/CONFIG/SYSTEM: not a regular file: it is a folder\n"},
    // The node of /dev/zero inside the image (root may make one).
    {"device",
     [](const Image &m) {
       fs::remove(m.hive);
       return mknod(m.hive.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
     },
     0, 1, "hive {WIN}/System32/CONFIG/SYSTEM: not a regular file: it is a character device\n"},
    {"binsPastEnd",
     [](const Image &m) {
       put_hive_bins(m.hive, 0x80000000u);
       return true;
     },
     0, 1, "its base block declares bins up to byte 2147487744, but the file ends at byte 8192"},
    // Read as far as its cells lead; refused before anything is written.
    {"binsDoNotChain",
     [](const Image &m) {
       std::string b = read_file(m.hive);
       regf::put_le32(reinterpret_cast<unsigned char *>(&b[0x1004]), 0x1000);
       write_file(m.hive, b);
       return true;
     },
     0, 0,
     "hive {WIN}/System32/CONFIG/SYSTEM: cannot save the changes: its bins do not chain: the "
     "bin at byte 4096 gives its offset as 4096, not 0\n"},
    {"cutShort",
     [](const Image &m) {
       fs::resize_file(m.hive, 6000);
       return true;
     },
     0, 1, "the file is cut short: it ends at byte 6000, inside the bin at byte 4096"},
    // 64 MiB of hole after the bins: saved, and not made real.
    {"sparseTail",
     [](const Image &m) {
       fs::resize_file(m.hive, 64 << 20);
       return true;
     },
     1, 0, "install: saved 7 values"},
    {"twins",
     [](const Image &m) {
       fs::copy_file(m.hive, m.config + "/system");
       return true;
     },
     0, 1,
     "hive {WIN}/System32/CONFIG/SYSTEM: the folder {WIN}/System32/CONFIG holds both SYSTEM "
     "and system, names that differ only in case (Windows sees one file there): neither is "
     "used\n"},
    // A link that stays inside is followed: the save lands inside.
    {"linkInside",
     [](const Image &m) {
       fs::rename(m.config, m.sys + "/cfg");
       fs::create_symlink("cfg", m.config);
       return true;
     },
     1, 0, "install: saved 7 values of key"},
};

class HostileImage : public ScratchTest, public ::testing::WithParamInterface<Layout> {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    m_.dir = dir_;
    m_.win = dir_ + "/img/WINNT";
    m_.sys = m_.win + "/System32";
    m_.config = m_.sys + "/CONFIG";
    m_.hive = m_.config + "/SYSTEM";
    m_.out = dir_ + "/outside";
    fs::create_directories(dir_ + "/img");
    fs::create_directories(dir_ + "/run");
    fs::copy(HIVE_FIXTURES "/WINNT", m_.win, fs::copy_options::recursive);
    fs::create_directories(m_.out + "/config");
    for (const char *name : {"/SYSTEM", "/config/SYSTEM"}) {
      fs::copy_file(m_.hive, m_.out + name);
    }
    fs::copy_file(m_.sys + "/riduride.dat", m_.out + "/RIDURIDE.DAT");
    fs::copy_file(m_.config + "/software", m_.out + "/software");
    for (const char *name : {"SYSTEM.LOG1", "SYSTEM.LOG2", "SYSTEM.~abcdef", "SYSTEM.~ghijkl",
                             "config/SYSTEM.~abcdef"}) {
      write_file(m_.out + "/" + name, std::string("not ours: ") + name);
    }
  }

  std::string expand(std::string s) const {
    for (const auto &r : {std::make_pair(std::string("{WIN}"), m_.win),
                          std::make_pair(std::string("{OUT}"), m_.out)}) {
      for (size_t at = s.find(r.first); at != std::string::npos;
           at = s.find(r.first, at + r.second.size())) {
        s.replace(at, r.first.size(), r.second);
      }
    }
    return s;
  }

  Image m_;
};

TEST_P(HostileImage, NothingOutsideChanges) {
  const Layout &l = GetParam();
  if (!l.make(m_)) {
    GTEST_SKIP() << "this system cannot make the layout " << l.label;
  }
  std::string outside = snapshot(dir_, {"/img", "/run"});
  std::string image = l.install_status == 0 ? snapshot(dir_ + "/img") : "";
  struct stat before {};
  lstat(m_.hive.c_str(), &before);

  Answer install = run_on(INSTALL_UNATTENDED, m_.win, dir_ + "/run");
  EXPECT_EQ(install.status, l.install_status) << install.err;
  EXPECT_NE(install.err.find(expand(l.says)), std::string::npos)
      << install.err << "\nwanted: " << expand(l.says);
  Answer show = run_on(SHOWKEY_PROGRAM, m_.win, dir_ + "/run");
  EXPECT_EQ(show.status, l.showkey_status) << show.err;

  EXPECT_EQ(snapshot(dir_, {"/img", "/run"}), outside);
  if (l.install_status == 0) {
    EXPECT_EQ(snapshot(dir_ + "/img"), image); // refused before anything was written
  }
  struct stat after {};
  if (l.install_status == 1 && stat(m_.hive.c_str(), &after) == 0) {
    // Disk use does not grow beyond the one bin the save adds, and the
    // file ends with its bins.
    EXPECT_LE(after.st_blocks * 512, before.st_blocks * 512 + 0x2000);
    std::string saved = read_file(m_.hive);
    ASSERT_GE(saved.size(), 0x30u);
    EXPECT_EQ(saved.size(), 0x1000 + regf::le32(reinterpret_cast<unsigned char *>(&saved[0x28])));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostileImage, ::testing::ValuesIn(kLayouts));

} // namespace
