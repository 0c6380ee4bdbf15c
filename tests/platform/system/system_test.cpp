// wsprintfA, lstrlenA, GetSystemDirectoryA, MessageBoxA, and the entry
// point and fopen of a program built on the layer.
#include "scratch.h"
#include "w32_hooks.h"
#include "w32_layer.h"

#include "../../command_output.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

// Each case formats into the shared buf and copies the result into a std::string at once through
// the comma operator, so a later case that reuses buf cannot change an earlier one's result. The
// cases cover the int extremes, unsigned, hex with the # and 0 flags, the l modifier, %c, string
// width, left alignment and precision, %% and a null string printed as "(null)".
TEST(Wsprintf, FormatsAsWin32) {
  // At 1100 bytes, buf holds more than the 1024 bytes that wsprintfA writes at most, as the next
  // test shows.
  char buf[1100];
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {(wsprintfA(buf, "Error: Unable to open key\nRegOpenKey = %d\nLine = %d", 2, 405), buf),
       "Error: Unable to open key\nRegOpenKey = 2\nLine = 405"},
      {(wsprintfA(buf, "%d %d %d", INT_MIN, -1, INT_MAX), buf), "-2147483648 -1 2147483647"},
      {(wsprintfA(buf, "%u %u", 0u, 4294967295u), buf), "0 4294967295"},
      {(wsprintfA(buf, "%x %X %#x %08x", 0xa0000000u, 0xbeefu, 255u, 0x1fu), buf),
       "a0000000 BEEF 0xff 0000001f"},
      {(wsprintfA(buf, "%ld %lu %lx", static_cast<LONG>(-5), static_cast<DWORD>(7),
                  static_cast<DWORD>(0xabc)),
        buf),
       "-5 7 abc"},
      {(wsprintfA(buf, "[%c%c]", 'o', 'k'), buf), "[ok]"},
      {(wsprintfA(buf, "[%s|%5s|%-5s|%.2s]", "abc", "ab", "ab", "abc"), buf),
       "[abc|   ab|ab   |ab]"},
      {(wsprintfA(buf, "[%5d|%-5d|%05d|%i]", 42, 42, -42, 7), buf), "[   42|42   |-0042|7]"},
      {(wsprintfA(buf, "100%% %s", static_cast<const char *>(nullptr)), buf), "100% (null)"},
      {(wsprintfA(buf, "[%.3d|%5.3d|%.4x|%-6.2u|%.0d]", 7, -7, 0xabu, 5u, 12), buf),
       "[007| -007|00ab|05    |12]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
  // The return counts the characters without the NUL: "Memsize=3" is 7 + 1 + 1 = 9.
  EXPECT_EQ(wsprintfA(buf, "%s=%d", "Memsize", 3), 9);
}

TEST(Wsprintf, StopsAt1024CharactersWithTheNul) {
  std::string big(3000, 'x');
  char buf[4096];
  // Filling buf with '#' shows which bytes were written: the NUL lands at buf[1023], and buf[1024]
  // must still hold '#'.
  std::memset(buf, '#', sizeof buf);
  // "ab" plus 3000 x's would make 3002 characters; the output is cut to 1023 characters plus the
  // NUL, and the return is 1023, not 3002.
  EXPECT_EQ(wsprintfA(buf, "ab%s", big.c_str()), 1023);
  EXPECT_EQ(std::strlen(buf), 1023u);
  EXPECT_EQ(buf[1024], '#');
  std::memset(buf, '#', sizeof buf);
  // A width of 2000 puts 1999 spaces before the 5, so the cut leaves only spaces and the digit
  // never appears.
  EXPECT_EQ(wsprintfA(buf, "%2000d", 5), 1023);
  EXPECT_EQ(buf[1022], ' ');
  EXPECT_EQ(buf[1024], '#');
}

TEST(Lstrlen, CountsWithoutTheNul) {
  // A null pointer counts as an empty string.
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA("Generic"), 7);
  // Each byte above 0x7f counts as one character.
  EXPECT_EQ(lstrlenA("\xff\xfe"), 2);
}

class SystemDirectory : public ScratchTest {};

// Each call reads the environment afresh, so a variable set between calls changes the next result.
TEST_F(SystemDirectory, FollowsTheEnvironmentAtEachCall) {
  char buf[128];
  std::memset(buf, '#', sizeof buf);
  setenv("W32_SYSTEM_DIR", "/opt/win/system32", 1);
  // "/opt/win/system32" is 17 characters, and on success the return leaves out the NUL.
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "/opt/win/system32");
  // Too small, by one: the size needed with the NUL, nothing copied.
  std::memset(buf, '#', sizeof buf);
  // A size of 17 is one short of the 18 bytes needed, so the call returns 18 and leaves buf
  // untouched, as the '#' at buf[0] shows.
  EXPECT_EQ(GetSystemDirectoryA(buf, 17), 18u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(GetSystemDirectoryA(buf, 18), 17u);
  // A null buffer of size 0 only asks for the size.
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), 18u);

  // Defaults under the XDG data directory, else under HOME.
  std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // Without W32_SYSTEM_DIR the directory is XDG_DATA_HOME plus "/krand-w32/system32"; with
  // XDG_DATA_HOME also unset, it is HOME plus "/.local/share/krand-w32/system32".
  unsetenv("W32_SYSTEM_DIR");
  setenv("XDG_DATA_HOME", "/xdg", 1);
  ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "/xdg/krand-w32/system32");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "/home/u/.local/share/krand-w32/system32");
  // With W32_REGISTRY unset, w32_registry_path picks its base the same way, with registry.reg
  // beside system32.
  unsetenv("W32_REGISTRY");
  EXPECT_EQ(w32_registry_path(), "/home/u/.local/share/krand-w32/registry.reg");
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(w32_registry_path(), "/xdg/krand-w32/registry.reg");
  unsetenv("XDG_DATA_HOME");
  // HOME is restored for later tests; W32_SYSTEM_DIR and XDG_DATA_HOME are left unset.
  setenv("HOME", saved_home.c_str(), 1);
}

// A program linked like the installers, run as a child process.
int run_probe(std::string *out) {
  // Gives the status that the tests compare as the probe's exit status, with its standard output
  // in *out.
  return CommandOutput(W32_FOPEN_PROBE, out);
}

TEST_F(SystemDirectory, AProgramOpensBackslashPathsAndExitsWithWinMainsResult) {
  std::string sub = dir_ + "/system32";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  setenv("W32_SYSTEM_DIR", sub.c_str(), 1);
  std::string out;
  // The expected statuses are 4 while PROBE.DAT is missing and 3 once it exists, with the file's
  // text on standard output.
  EXPECT_EQ(run_probe(&out), 4); // no file yet
  write_file(sub + "/PROBE.DAT", "[Settings]\n");
  EXPECT_EQ(run_probe(&out), 3);
  EXPECT_EQ(out, "[Settings]\n");
  // This binary is linked the same way.
  std::string windows_path = dir_ + "\\system32\\PROBE.DAT";
  FILE *f = std::fopen(windows_path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

// Counts the handler's calls, so the test can check that only the box shown while the handler was
// set reached it.
int g_handler_calls = 0;
int answer_cancel(HWND, const char *text, const char *caption, UINT type) {
  ++g_handler_calls;
  EXPECT_STREQ(text, "Do not update the information?");
  EXPECT_STREQ(caption, "Message");
  EXPECT_EQ(type, static_cast<UINT>(MB_OKCANCEL));
  // Answering IDCANCEL shows that MessageBoxA returns the handler's answer and not IDOK.
  return IDCANCEL;
}

TEST(MessageBox, PrintsRecordsAndAsksTheHandler) {
  // Clearing first makes the records at indexes 0 to 3 this test's own four boxes.
  w32_clear_message_boxes();
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Error: Unable to open key\nRegOpenKey = 2\nLine = 405", "Message",
                        MB_OK),
            IDOK);
  // The previous handler comes back from the call, and putting it back returns answer_cancel.
  W32MessageBoxHandler old = w32_set_message_box_handler(answer_cancel);
  EXPECT_EQ(MessageBoxA(nullptr, "Do not update the information?", "Message", MB_OKCANCEL),
            IDCANCEL);
  EXPECT_EQ(w32_set_message_box_handler(old), answer_cancel);
  EXPECT_EQ(MessageBoxA(nullptr, "Error reading RIDURIDE.DAT", "Zulvo NT Driver Install Error",
                        MB_OK | MB_ICONHAND),
            IDOK);
  // With null text and caption the box prints as caption "Error" with empty text, and it is still
  // recorded.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  std::string err = testing::internal::GetCapturedStderr();
  // Every box is printed to standard error, handled or not, and each line of a multiline text
  // after the first is indented by two spaces.
  EXPECT_EQ(err, "MessageBox [Message]: Error: Unable to open key\n  RegOpenKey = 2\n  Line = 405\n"
                 "MessageBox [Message]: Do not update the information?\n"
                 "MessageBox [Zulvo NT Driver Install Error]: Error reading RIDURIDE.DAT\n"
                 "MessageBox [Error]: \n");
  EXPECT_EQ(g_handler_calls, 1);
  const auto &boxes = w32_message_boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].text, "Error: Unable to open key\nRegOpenKey = 2\nLine = 405");
  EXPECT_EQ(boxes[1].answer, IDCANCEL);
  EXPECT_EQ(boxes[2].caption, "Zulvo NT Driver Install Error");
  EXPECT_EQ(boxes[2].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
  EXPECT_EQ(boxes[2].answer, IDOK);
  w32_clear_message_boxes();
  EXPECT_TRUE(w32_message_boxes().empty());
}

// A text of several lines prints as several lines, each after the first
// indented, so that it reads as the box shows it and stays apart from the
// lines around it. The recorded text is the program's own.
TEST(MessageBox, TextOfSeveralLinesPrintsAsIndentedLines) {
  struct Case {
    const char *caption;
    const char *text;
    const char *printed;
  } cases[] = {
      {"Message", "one\ntwo", "MessageBox [Message]: one\n  two\n"},
      {"Message", "one\r\ntwo\r\nthree", "MessageBox [Message]: one\n  two\n  three\n"},
      {"Message", "one\n\ntwo", "MessageBox [Message]: one\n  \n  two\n"},
      {"Message", "ends\n", "MessageBox [Message]: ends\n"},
      {"Message", "ends\r\n\n", "MessageBox [Message]: ends\n"},
      {"Message", "\nfirst empty", "MessageBox [Message]: \n  first empty\n"},
      {"Message", "a\rb", "MessageBox [Message]: a\\rb\n"},
      {"Two\nlines", "text", "MessageBox [Two\\nlines]: text\n"},
  };
  // Each case clears the records and starts a fresh capture, so its print and record are checked
  // alone: CRLF counts as one break, trailing breaks are dropped, and a lone \r in the text or a
  // newline in the caption is printed escaped.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    w32_clear_message_boxes();
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, c.text, c.caption, MB_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    ASSERT_EQ(w32_message_boxes().size(), 1u);
    // Only the print is reshaped; the record keeps the text exactly as passed.
    EXPECT_EQ(w32_message_boxes()[0].text, c.text);
  }
  w32_clear_message_boxes();
}

} // namespace
