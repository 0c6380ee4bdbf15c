/*
 * Exercises the script-driven dialog layer: script_parse turns one text line into a ScriptAction,
 * script_read_line pulls lines from a FILE with length and NUL checks, and ScriptRun drives a real
 * DialogBoxParamA on a registered test template. run_script feeds actions from a temporary file,
 * sets the layer's streams and message-box handler before the dialog and restores them after, then
 * returns the printed state and box lines from the output stream and the layer's error lines from
 * captured stderr. The dialog procedure ends with a distinct code on each path, so results show
 * which path a script took.
 */
#include "dialog_internal.h"
#include "rc_resources.h"
#include "w32_hooks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ScriptParse, Actions) {
  struct Case {
    const char *line;
    ScriptAction::Kind kind;
    int id;
    const char *text;
  };
  const Case cases[] = {
      {"", ScriptAction::kNone, 0, ""},
      {"  \t", ScriptAction::kNone, 0, ""},
      {"  # click 1", ScriptAction::kNone, 0, ""},
      {"click 105", ScriptAction::kClick, 105, ""},
      {"CLICK \t 7  ", ScriptAction::kClick, 7, ""},
      {"click -1", ScriptAction::kClick, -1, ""},
      {"click 65535", ScriptAction::kClick, 65535, ""},
      {"select \"Marlox 15\"", ScriptAction::kSelect, 0, "Marlox 15"},
      {"select   Marlox 15  ", ScriptAction::kSelect, 0, "Marlox 15"},
      {"dblclick \"a \\\"b\\\" \\\\ c\\d\"", ScriptAction::kDblClick, 0, "a \"b\" \\ c\\d"},
      {"DblClick \"\"", ScriptAction::kDblClick, 0, ""},
      {"select \"#1\"  ", ScriptAction::kSelect, 0, "#1"},
      {"close", ScriptAction::kClose, 0, ""},
      {"Ok", ScriptAction::kOk, 0, ""},
      {"cancel ", ScriptAction::kCancel, 0, ""},
      {"state", ScriptAction::kState, 0, ""},
      {"help", ScriptAction::kHelp, 0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    ScriptAction a;
    std::string error;
    ASSERT_TRUE(script_parse(k.line, &a, &error)) << error;
    EXPECT_EQ(a.kind, k.kind);
    EXPECT_EQ(a.id, k.id);
    EXPECT_EQ(a.text, k.text);
  }
}

TEST(ScriptParse, Errors) {
  struct Case {
    std::string line;
    const char *error;
  };
  // click refuses hex, trailing letters, 70000 and numbers too long for any integer. An unknown
  // word is echoed with unprintable bytes and the quote mark written as \xNN in upper-case hex,
  // and a long one is cut and ended with "...".
  const Case cases[] = {
      {"click", "click needs a control ID (a decimal number)"},
      {"click 1x", "click needs a control ID (a decimal number)"},
      {"click 0x10", "click needs a control ID (a decimal number)"},
      {"click 70000", "click needs a control ID (a decimal number)"},
      {"click 99999999999999999999", "click needs a control ID (a decimal number)"},
      {"click -", "click needs a control ID (a decimal number)"},
      {"select", "select needs a list item's text"},
      {"dblclick \"open", "quote not closed"},
      {"select \"a\\\"", "quote not closed"},
      {"select \"a\" b", "text after the closing quote"},
      {"close now", "close takes nothing after it"},
      {"frobnicate 1", "unknown action \"frobnicate\""},
      {std::string("\x01\"\xff"), "unknown action \"\\x01\\x22\\xFF\""},
      {std::string(100, 'z'), "unknown action \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...\""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    ScriptAction a;
    std::string error;
    EXPECT_FALSE(script_parse(k.line, &a, &error));
    EXPECT_EQ(error, k.error);
  }
}

// Written then rewound so the reader starts at the first byte; the caller closes the file.
std::FILE *file_with(const std::string &text) {
  std::FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// Rewinds first because writing leaves the position at the end.
std::string contents(std::FILE *f) {
  std::string out;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
  }
  return out;
}

TEST(ScriptReadLine, LinesEndsAndBadLines) {
  // CRLF, LF, and a CR before end of input all end a line. The 5000-byte line and the line holding
  // a NUL still make script_read_line return true, with the problem in error, so the caller can
  // report it and read on; false comes only at end of input.
  std::string input =
      "a\r\nb\n\n" + std::string(5000, 'x') + "\n" + std::string("n\0l\n", 4) + "last\r";
  std::FILE *in = file_with(input);
  struct Expected {
    const char *line;
    const char *error;
  };
  const Expected expected[] = {
      {"a", ""},
      {"b", ""},
      {"", ""},
      {nullptr, "line longer than 4096 bytes"},
      {nullptr, "line holds a NUL byte"},
      {"last", ""},
  };
  for (const Expected &e : expected) {
    std::string line;
    std::string error;
    ASSERT_TRUE(script_read_line(in, &line, &error));
    EXPECT_EQ(error, e.error);
    if (e.line != nullptr) {
      EXPECT_EQ(line, e.line);
    }
  }
  std::string line;
  std::string error;
  EXPECT_FALSE(script_read_line(in, &line, &error));
  std::fclose(in);
}

// A dialog of its own for the modal loop.
const char kScript[] = "#include <windows.h>\n"
                       "ScriptTest DIALOG 0, 0, 100, 100\nCAPTION \"Script \"\"test\"\"\"\nBEGIN\n"
                       " CONTROL \"\", 10, \"ListBox\", LBS_SORT | LBS_NOTIFY, 0, 0, 1, 1\n"
                       " CONTROL \"a\", 20, \"Button\", BS_AUTORADIOBUTTON | WS_GROUP, 0, 0, 1, 1\n"
                       " CONTROL \"b\", 21, \"Button\", BS_AUTORADIOBUTTON, 0, 0, 1, 1\n"
                       " CONTROL \"OK\", IDOK, \"Button\", BS_PUSHBUTTON | WS_GROUP, 0, 0, 1, 1\n"
                       " CONTROL \"Cancel\", IDCANCEL, \"Button\", BS_PUSHBUTTON, 0, 0, 1, 1\n"
                       " CONTROL \"\", 30, \"Static\", SS_LEFT, 0, 0, 1, 1\n"
                       "END\n";

// Each way out ends with its own code: 7 after OK is confirmed, 3 after Cancel and its notice, 5
// on SC_CLOSE.
INT_PTR CALLBACK test_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
  case WM_INITDIALOG:
    SendDlgItemMessageA(dlg, 10, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Beta"));
    // The list is sorted, yet "alpha" ends up before "Beta" although "B" precedes "a" in byte
    // order, so the sort ignores case, as the state output shows.
    SendDlgItemMessageA(dlg, 10, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
    return TRUE;
  case WM_COMMAND:
    // A double click copies the selected item's text into static control 30, where the state
    // output can show it.
    if (LOWORD(wp) == 10 && HIWORD(wp) == LBN_DBLCLK) {
      char buf[64];
      LRESULT i = SendDlgItemMessageA(dlg, 10, LB_GETCURSEL, 0, 0);
      SendDlgItemMessageA(dlg, 10, LB_GETTEXT, static_cast<WPARAM>(i),
                          reinterpret_cast<LPARAM>(buf));
      SetDlgItemTextA(dlg, 30, buf);
    } else if (LOWORD(wp) == IDOK) {
      if (MessageBoxA(dlg, "Sure?", "Q", MB_OKCANCEL) == IDOK) {
        EndDialog(dlg, 7);
      }
    } else if (LOWORD(wp) == IDCANCEL) {
      MessageBoxA(dlg, "Bye\nnow", "Info", MB_OK);
      EndDialog(dlg, 3);
    }
    return FALSE;
  case WM_SYSCOMMAND:
    if (wp == SC_CLOSE) {
      EndDialog(dlg, 5);
      return TRUE;
    }
    return FALSE;
  default:
    return FALSE;
  }
}

// Installed only so run_script can tell, from what the next set call returns, that the caller's
// handler is back in place afterwards.
int sentinel_handler(HWND, const char *, const char *, UINT) {
  return IDCANCEL;
}

class ScriptRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static const W32ResourceFile files[] = {
        {"script.rc", reinterpret_cast<const unsigned char *>(kScript), sizeof kScript - 1}};
    w32_register_resources(files, 1);
  }

  // Runs the test dialog on the input; the printed output in *out and
  // the layer's error lines in *err.
  INT_PTR run_script(const std::string &input, std::string *out, std::string *err,
                     const char *name = "scripttest") {
    // Streams are cleared before the files are closed so the layer keeps no closed file. The
    // default name "scripttest" differs in case from the template's own name, so it relies on
    // lookup that ignores case.
    std::FILE *in = file_with(input);
    std::FILE *o = std::tmpfile();
    w32_dialog_set_streams(in, o);
    W32MessageBoxHandler before = w32_set_message_box_handler(sentinel_handler);
    ::testing::internal::CaptureStderr();
    INT_PTR result = DialogBoxParamA(nullptr, name, nullptr, test_proc, 0);
    *err = ::testing::internal::GetCapturedStderr();
    // The handler of the caller is back in place.
    EXPECT_EQ(w32_set_message_box_handler(before), sentinel_handler);
    w32_dialog_set_streams(nullptr, nullptr);
    *out = contents(o);
    std::fclose(o);
    std::fclose(in);
    return result;
  }
};

TEST_F(ScriptRun, StatesBoxesAndAnswers) {
  std::string out;
  std::string err;
  // Trace: state shows nothing selected; click 1 opens the Sure? box and cancel keeps the dialog
  // open; dblclick ALPHA matches "alpha" regardless of case and fills static 30; click 21 checks
  // that radio; the second click 1, answered ok, ends the dialog with 7.
  EXPECT_EQ(run_script("state\nclick 1\ncancel\ndblclick ALPHA\nclick 21\nstate\nclick 1\nok\n",
                       &out, &err, "ScriptTest"),
            7);
  EXPECT_EQ(out, "state begin\n"
                 "list 10 items 2 selected none\n"
                 "item 0 \"alpha\"\n"
                 "item 1 \"Beta\"\n"
                 "checked none\n"
                 "text 30 \"\"\n"
                 "state end\n"
                 "box \"Q\" \"Sure?\" okcancel\n"
                 "answer cancel\n"
                 "state begin\n"
                 "list 10 items 2 selected 0\n"
                 "item 0 \"alpha\"\n"
                 "item 1 \"Beta\"\n"
                 "checked 21\n"
                 "text 30 \"alpha\"\n"
                 "state end\n"
                 "box \"Q\" \"Sure?\" okcancel\n"
                 "answer ok\n");
  // Each box also logs one line with its title and text to stderr.
  EXPECT_EQ(err, "MessageBox [Q]: Sure?\nMessageBox [Q]: Sure?\n");
}

TEST_F(ScriptRun, EndOfInputClosesTheBoxThenTheDialog) {
  struct Case {
    const char *input;
    INT_PTR result;
    const char *out;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"# nothing but a comment", 5, ""},
      {"click 1\n", 5, "box \"Q\" \"Sure?\" okcancel\nanswer cancel\n"},
      {"click 2", 3, "box \"Info\" \"Bye\\x0Anow\" ok\nanswer ok\n"},
      {"close\nclick 1\n", 5, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.input);
    std::string out;
    std::string err;
    EXPECT_EQ(run_script(k.input, &out, &err), k.result);
    EXPECT_EQ(out, k.out);
  }
}

TEST_F(ScriptRun, BadLinesAreReportedAndSkipped) {
  std::string out;
  std::string err;
  EXPECT_EQ(run_script("bogus\nok\nclick 99\nselect nope\nclick 10\nclick 1\nclick 20\nstate\nok\n",
                       &out, &err),
            7);
  EXPECT_NE(err.find("script: line 1: unknown action \"bogus\"\n"), std::string::npos) << err;
  EXPECT_NE(err.find("script: line 2: no message box is open (click 1 presses the OK button)\n"),
            std::string::npos);
  EXPECT_NE(err.find("script: line 3: no control 99\n"), std::string::npos);
  EXPECT_NE(err.find("script: line 4: no list item \"nope\"\n"), std::string::npos);
  EXPECT_NE(err.find("script: line 5: control 10 is a list: use select or dblclick"),
            std::string::npos);
  EXPECT_NE(err.find("script: line 7: a message box is open: answer ok or cancel\n"),
            std::string::npos);
  // The click while the box was open did not happen.
  EXPECT_NE(out.find("checked none\n"), std::string::npos) << out;

  // The Info box offers only OK, so cancel and the following click are refused, and ok lets the
  // procedure end with 3.
  EXPECT_EQ(run_script("click 2\ncancel\nclick 1\nok\n", &out, &err), 3);
  EXPECT_NE(err.find("script: line 2: the message box has no Cancel button: answer ok\n"),
            std::string::npos)
      << err;
}

TEST_F(ScriptRun, ReaderRecoversFromHostileLines) {
  // Every line before click 20 is malformed, including 2147483648, one past the largest 32-bit
  // int; click 20 and state must still work afterwards, and end of input closes with 5.
  std::string hostile = std::string("select \"unterminated\n") + "\"\n" + "dblclick \"\\\n" +
                        std::string(10000, '"') + "\n" + std::string("click\0 1\n", 9) + "\r\r\n" +
                        std::string(3, '\0') + "\n" + "select \xff\xfe\n" + "click 2147483648\n" +
                        "click 20\nstate\n";
  std::string out;
  std::string err;
  EXPECT_EQ(run_script(hostile, &out, &err), 5);
  EXPECT_NE(out.find("checked 20\n"), std::string::npos) << out;

  // Pseudo-random bytes: the loop must come to the end of the input.
  std::string noise;
  // A fixed-seed linear congruential generator gives the same bytes each run; its upper bits pick
  // from an alphabet whose embedded NUL counts, while the final terminator is left out by the size
  // minus one.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    const char alphabet[] = "click select dblclick state \"\\#\n\n\r\0\x01\xff 0123456789 10 20";
    noise.push_back(alphabet[(x >> 16) % (sizeof alphabet - 1)]);
  }
  INT_PTR result = run_script(noise, &out, &err);
  // Any of the procedure's three end codes shows the loop finished through the dialog rather than
  // stalling.
  EXPECT_TRUE(result == 3 || result == 5 || result == 7) << result;
}

TEST_F(ScriptRun, UnknownTemplateGivesMinusOne) {
  std::string out;
  std::string err;
  EXPECT_EQ(run_script("", &out, &err, "NoSuchDialog"), -1);
  EXPECT_EQ(err, "w32: DialogBoxParamA: no dialog named NoSuchDialog\n");
  // A null dialog procedure is refused with -1 too.
  EXPECT_EQ(DialogBoxParamA(nullptr, "ScriptTest", nullptr, nullptr, 0), -1);
}

} // namespace
