// --help and --version of the Linux builds of both installers and of
// showkey: answered at once, exit 0, nothing run and nothing written (the
// installers' default registry and system folder are in the scratch home);
// anything else on an installer's command line is refused before it runs.
// Each program is run under the installed name too, through a link, since
// it names itself as invoked.
#include "command_output.h"
#include "krand_version.h"
#include "scratch_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Program {
  const char *label;
  const char *build_path;
  const char *installed_name;
  const char *page; // the man page --help points at
};

const Program kPrograms[] = {
    {"interactive", INSTALL_INTERACTIVE, "krand-install-interactive",
     "krand-install-interactive(1)"},
    {"unattended", INSTALL_UNATTENDED, "krand-install-unattended", "krand-install-unattended(1)"},
    {"showkey", SHOWKEY_PROGRAM, "krand-showkey", "krand-showkey(1)"},
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Every file and folder below DIR, as relative paths.
std::vector<std::string> Tree(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  return names;
}

class ProgramOptions : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = scratch_.File("home");
    work_ = scratch_.File("work");
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(work_);
    std::filesystem::create_directories(scratch_.File("bin"));
  }

  // PROGRAM with ARGS in the empty folder work, with only HOME (empty) and
  // PATH in the environment and standard input from /dev/null.
  RunResult RunIt(const std::string &program, const std::vector<std::string> &args) {
    std::string cmd = "cd " + ShellQuote(work_) + " && env -i HOME=" + ShellQuote(home_) +
                      " PATH=/usr/bin:/bin " + ShellQuote(program);
    for (const std::string &a : args) {
      cmd += " " + ShellQuote(a);
    }
    cmd += " >" + ShellQuote(scratch_.File("out")) + " 2>" + ShellQuote(scratch_.File("err")) +
           " </dev/null";
    std::string ignored;
    int status = CommandOutput(cmd, &ignored);
    return RunResult{status, ReadFile(scratch_.File("out")), ReadFile(scratch_.File("err"))};
  }

  // The program under its installed name, a link in bin.
  std::string Installed(const Program &p) {
    std::string link = scratch_.File("bin/") + p.installed_name;
    if (!std::filesystem::exists(link)) {
      std::filesystem::create_symlink(p.build_path, link);
    }
    return link;
  }

  ScratchDir scratch_{"program_options"};
  std::string home_;
  std::string work_;
};

TEST_F(ProgramOptions, HelpAndVersionAnswerAndWriteNothing) {
  for (const Program &p : kPrograms) {
    for (bool installed : {false, true}) {
      std::string path = installed ? Installed(p) : p.build_path;
      std::string name = std::filesystem::path(path).filename().string();
      SCOPED_TRACE(std::string(p.label) + " as " + name);
      for (const char *arg : {"--help", "-h"}) {
        RunResult r = RunIt(path, {arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("usage: " + name + " [", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(std::string("See ") + p.page + ".\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
      }
      RunResult v = RunIt(path, {"--version"});
      EXPECT_EQ(v.status, 0) << v.err;
      EXPECT_EQ(v.out, name + " (krand-setup) " KRAND_VERSION "\n");
      EXPECT_EQ(v.err, "");
      EXPECT_TRUE(Tree(home_).empty()) << Tree(home_)[0];
      EXPECT_TRUE(Tree(work_).empty()) << Tree(work_)[0];
    }
  }
}

// An installer takes nothing else: a mistyped option must not run it.
TEST_F(ProgramOptions, AnyOtherArgumentIsAUsageError) {
  for (const Program &p : kPrograms) {
    std::string path = Installed(p);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--hepl"}, {"--help", "--version"}, {"-"}, {"--version", "x"}}) {
      SCOPED_TRACE(std::string(p.label) + " " + args[0]);
      RunResult r = RunIt(path, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(std::string("usage: ") + p.installed_name + " [", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(std::string(p.installed_name) + " --help tells more"), std::string::npos)
          << r.err;
      EXPECT_TRUE(Tree(home_).empty());
    }
  }
}

} // namespace
