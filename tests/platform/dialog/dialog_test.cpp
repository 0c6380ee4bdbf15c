/*
 * Exercises the dialog layer by parsing an RC script with rc_parse, building its first dialog with
 * dialog_create around recording_proc, and driving it through Win32 calls and the dialog_*
 * helpers. recording_proc logs every message into g_messages, answers close requests with
 * g_close_answer, and ends the dialog with 42 on IDCANCEL. SetUp resets both globals before each
 * test, and TearDown destroys the dialog. Most tests clear g_messages after setup so that only the
 * messages of the step under test are compared.
 */
#include "dialog_internal.h"
#include "test_rc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One message as the procedure received it.
struct Msg {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

// Global because the procedure is a plain callback; commands() drains it.
std::vector<Msg> g_messages;
// What the procedure answers to the close command and to WM_CLOSE.
INT_PTR g_close_answer = TRUE;

// Records first, so that even the messages it answers appear in the log.
INT_PTR CALLBACK recording_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  g_messages.push_back({msg, wp, lp});
  // Every WM_SYSCOMMAND, not only SC_CLOSE, gets the configured answer.
  if (msg == WM_SYSCOMMAND || msg == WM_CLOSE) {
    return g_close_answer;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    // The result 42 is what CloseCommandFallsBackToCancel reads back through dialog_ended.
    EndDialog(dlg, 42);
  }
  return FALSE;
}

class DialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_messages.clear();
    g_close_answer = TRUE;
  }
  // Tests that destroy the dialog themselves set dlg_ to nullptr first.
  void TearDown() override { dialog_destroy(dlg_); }

  void create(const std::vector<RcSource> &script, LPARAM param = 0) {
    std::vector<RcDialog> dialogs;
    std::string error;
    ASSERT_TRUE(rc_parse(script, &dialogs, &error)) << error;
    ASSERT_FALSE(dialogs.empty());
    // param arrives as the lParam of WM_INITDIALOG.
    dlg_ = dialog_create(dialogs[0], recording_proc, param);
    ASSERT_NE(dlg_, nullptr);
  }

  // The WM_COMMAND notifications since the last call, as (id, code).
  std::vector<std::pair<int, int>> commands() {
    std::vector<std::pair<int, int>> out;
    for (const Msg &m : g_messages) {
      if (m.msg == WM_COMMAND) {
        out.push_back({LOWORD(m.wp), HIWORD(m.wp)});
        // Each notification's lParam must be the handle of the control named in its wParam.
        EXPECT_EQ(reinterpret_cast<HWND>(m.lp), GetDlgItem(dlg_, LOWORD(m.wp)));
      }
    }
    // Drains the log, so consecutive calls see only the messages in between.
    g_messages.clear();
    return out;
  }

  std::vector<std::string> items_of(int id) {
    std::vector<std::string> items;
    // Reads the items back through the list messages themselves, which tests LB_GETTEXT and
    // LB_GETTEXTLEN along the way.
    LRESULT n = SendDlgItemMessageA(dlg_, id, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      char buf[64];
      LRESULT len = SendDlgItemMessageA(dlg_, id, LB_GETTEXT, static_cast<WPARAM>(i),
                                        reinterpret_cast<LPARAM>(buf));
      // LB_GETTEXT must return the copied length, and LB_GETTEXTLEN must agree with it.
      EXPECT_EQ(len, static_cast<LRESULT>(std::strlen(buf)));
      EXPECT_EQ(len, SendDlgItemMessageA(dlg_, id, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
      items.push_back(buf);
    }
    return items;
  }

  // Returns the index the item landed at, or LB_ERR.
  LRESULT add(int id, const char *text) {
    return SendDlgItemMessageA(dlg_, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }

  HWND dlg_ = nullptr;
};

// Control 10 sorts, notifies and is a tab stop; control 11 has style 0 and does none of these.
const char kLists[] =
    "X DIALOG 0, 0, 100, 100 BEGIN\n"
    " CONTROL \"\", 10, \"ListBox\", LBS_SORT | LBS_NOTIFY | WS_TABSTOP, 0,0,1,1\n"
    " CONTROL \"\", 11, \"ListBox\", 0, 0, 0, 1, 1\n"
    "END\n";

TEST_F(DialogTest, InitDialogCarriesTheParameterAndTheFirstTabStop) {
  create(test_script(kLists), 1234);
  // Creation sends WM_INITDIALOG and nothing else. Its wParam is the first WS_TABSTOP control, 10.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].msg, static_cast<UINT>(WM_INITDIALOG));
  EXPECT_EQ(g_messages[0].lp, 1234);
  EXPECT_EQ(reinterpret_cast<HWND>(g_messages[0].wp), GetDlgItem(dlg_, 10));
}

TEST_F(DialogTest, SortedListOrdersWithoutRegardToCase) {
  create(test_script(kLists));
  EXPECT_EQ(add(10, "beta"), 0);
  EXPECT_EQ(add(10, "Alpha"), 0);
  // The order so far is Alpha, beta, so gamma goes to 2. ALPHA then ties with Alpha and goes after
  // it, at 1.
  EXPECT_EQ(add(10, "gamma"), 2);
  EXPECT_EQ(add(10, "ALPHA"), 1); // equal items keep the order they came in
  // "alpha 2" sorts after both alphas, and Zeta lands last at 5.
  EXPECT_EQ(add(10, "alpha 2"), 2);
  EXPECT_EQ(add(10, "Zeta"), 5);
  EXPECT_EQ(add(10, "_under"), 0); // '_' comes before the letters, as it does in lower case
  EXPECT_EQ(items_of(10), (std::vector<std::string>{"_under", "Alpha", "ALPHA", "alpha 2", "beta",
                                                    "gamma", "Zeta"}));
  // Without LBS_SORT the items stay in the order added.
  EXPECT_EQ(add(11, "b"), 0);
  EXPECT_EQ(add(11, "A"), 1);
  EXPECT_EQ(items_of(11), (std::vector<std::string>{"b", "A"}));
  // A null text is refused with LB_ERR.
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_ADDSTRING, 0, 0), LB_ERR);
}

TEST_F(DialogTest, ListSelectionAndText) {
  create(test_script(kLists));
  // A new list has no selection.
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), LB_ERR);
  add(10, "m");
  add(10, "x");
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 1);
  // An item added before the selection moves it along with its item.
  add(10, "a");
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 2);
  // An index past the items is refused and the selection kept.
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_SETCURSEL, 7, 0), LB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 2);
  // -1 returns LB_ERR but clears the selection.
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), LB_ERR);

  char buf[8];
  // Prefilled with '#', so any byte written past the NUL shows up.
  std::memset(buf, '#', sizeof buf);
  // The sorted items are a, m, x, so index 2 is "x" and the return is its length, 1.
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(buf)), 1);
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(buf[2], '#'); // the item and its NUL, nothing more
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETTEXT, 3, reinterpret_cast<LPARAM>(buf)), LB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETTEXTLEN, 3, 0), LB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCOUNT, 0, 0), 3);
}

TEST_F(DialogTest, ClickAndDoubleClickOnListItems) {
  create(test_script(kLists));
  add(10, "Marlox 15");
  add(10, "Generic");
  add(11, "only");
  g_messages.clear();
  std::string error;
  // Matching ignores case, so "marlox 15" finds "Marlox 15", which sorts after "Generic" at index
  // 1.
  ASSERT_TRUE(dialog_click_item(dlg_, "marlox 15", false, &error)) << error;
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{10, LBN_SELCHANGE}}));
  ASSERT_TRUE(dialog_click_item(dlg_, "Generic", true, &error)) << error;
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 0);
  // A double click sends LBN_SELCHANGE first, then LBN_DBLCLK.
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{10, LBN_SELCHANGE}, {10, LBN_DBLCLK}}));
  // The whole text must match, so a prefix fails with an exact message. The selection stays and
  // nothing is notified.
  EXPECT_FALSE(dialog_click_item(dlg_, "Marlox", false, &error));
  EXPECT_EQ(error, "no list item \"Marlox\"");
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(commands().empty());
}

TEST_F(DialogTest, ListWithoutNotifySelectsSilently) {
  create(test_script("X DIALOG 0, 0, 1, 1 BEGIN\n"
                     " CONTROL \"\", 11, \"ListBox\", LBS_SORT, 0, 0, 1, 1\nEND\n"));
  add(11, "a");
  g_messages.clear();
  std::string error;
  // Without LBS_NOTIFY even a double click changes the selection silently.
  ASSERT_TRUE(dialog_click_item(dlg_, "a", true, &error)) << error;
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 11, LB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(commands().empty());
}

// The keyboard's way to a list: by index, so that items equal but for the
// case of their letters stay apart; notified only with LBS_NOTIFY.
TEST_F(DialogTest, ListSelectionByIndex) {
  create(test_script(kLists));
  add(10, "same");
  add(10, "SAME");
  add(11, "only");
  g_messages.clear();
  // Index 1 is "SAME", since equal items keep the order they were added in.
  dialog_list_select(GetDlgItem(dlg_, 10), 1, false);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{10, LBN_SELCHANGE}}));
  dialog_list_select(GetDlgItem(dlg_, 10), 0, true);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{10, LBN_SELCHANGE}, {10, LBN_DBLCLK}}));
  // Outside the items, or not a list: nothing happens.
  for (int index : {-1, 2}) {
    // -1 and 2 lie outside the two items, so the selection stays at 0.
    dialog_list_select(GetDlgItem(dlg_, 10), index, true);
    EXPECT_EQ(SendDlgItemMessageA(dlg_, 10, LB_GETCURSEL, 0, 0), 0);
  }
  // The dialog window itself is not a list, so nothing happens.
  dialog_list_select(dlg_, 0, true);
  EXPECT_TRUE(commands().empty());
  // List 11 lacks LBS_NOTIFY, so it selects without a message.
  dialog_list_select(GetDlgItem(dlg_, 11), 0, true);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 11, LB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(commands().empty());
}

// Radio groups run from a control with WS_GROUP to the next one, in
// template order, whatever the IDs; other kinds of control inside a group
// are left alone.
const char kGroups[] = "X DIALOG 0, 0, 100, 100 BEGIN\n"
                       " CONTROL \"r1\", 30, \"Button\", BS_AUTORADIOBUTTON | WS_GROUP, 0,0,1,1\n"
                       " CONTROL \"r2\", 5, \"Button\", BS_AUTORADIOBUTTON, 0, 0, 1, 1\n"
                       " CONTROL \"c\", 6, \"Button\", BS_AUTOCHECKBOX, 0, 0, 1, 1\n"
                       " CONTROL \"r3\", 31, \"Button\", BS_AUTORADIOBUTTON, 0, 0, 1, 1\n"
                       " CONTROL \"g\", 7, \"Button\", BS_GROUPBOX | WS_GROUP, 0, 0, 1, 1\n"
                       " CONTROL \"r4\", 32, \"Button\", BS_AUTORADIOBUTTON, 0, 0, 1, 1\n"
                       " CONTROL \"r5\", 4, \"Button\", BS_RADIOBUTTON, 0, 0, 1, 1\n"
                       " CONTROL \"p\", 1, \"Button\", BS_PUSHBUTTON | WS_GROUP, 0, 0, 1, 1\n"
                       " CONTROL \"s\", 8, \"Static\", SS_LEFT, 0, 0, 1, 1\n"
                       " CONTROL \"n\", 9, \"Static\", SS_NOTIFY, 0, 0, 1, 1\n"
                       " CONTROL \"d\", 12, \"Button\", WS_DISABLED, 0, 0, 1, 1\n"
                       "END\n";

// Lists the checked buttons in template order, so the expected strings follow that order, not the
// IDs.
std::string checked(HWND dlg) {
  std::string out;
  for (int id : {30, 5, 6, 31, 32, 4}) {
    if (IsDlgButtonChecked(dlg, id) == BST_CHECKED) {
      out += std::to_string(id) + " ";
    }
  }
  return out;
}

TEST_F(DialogTest, AutoRadioButtonsClearTheirGroup) {
  create(test_script(kGroups));
  g_messages.clear();
  std::string error;
  // 6 is a check box and 32 lies in the group that starts at 7; neither clears the first group.
  ASSERT_TRUE(dialog_click(dlg_, 6, &error)) << error;  // check box
  ASSERT_TRUE(dialog_click(dlg_, 32, &error)) << error; // other group
  ASSERT_TRUE(dialog_click(dlg_, 5, &error)) << error;
  EXPECT_EQ(checked(dlg_), "5 6 32 ");
  // 31 clears 5 across the check box between them, which stays checked.
  ASSERT_TRUE(dialog_click(dlg_, 31, &error)) << error;
  EXPECT_EQ(checked(dlg_), "6 31 32 ");
  ASSERT_TRUE(dialog_click(dlg_, 30, &error)) << error;
  EXPECT_EQ(checked(dlg_), "30 6 32 ");
  // A plain radio button only notifies; its procedure decides.
  ASSERT_TRUE(dialog_click(dlg_, 4, &error)) << error;
  EXPECT_EQ(checked(dlg_), "30 6 32 ");
  // Every click notifies BN_CLICKED, auto or not.
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{6, BN_CLICKED},
                                                          {32, BN_CLICKED},
                                                          {5, BN_CLICKED},
                                                          {31, BN_CLICKED},
                                                          {30, BN_CLICKED},
                                                          {4, BN_CLICKED}}));
  ASSERT_TRUE(dialog_click(dlg_, 6, &error)) << error; // a check box toggles
  // The second click unchecks 6.
  EXPECT_EQ(checked(dlg_), "30 32 ");
}

TEST_F(DialogTest, ClicksThatDoNothing) {
  create(test_script(kGroups));
  g_messages.clear();
  struct Case {
    int id;
    const char *error;
  };
  // Each refusal has an exact message, and none sends a notification.
  const Case cases[] = {
      {7, "control 7 is a group box and takes no clicks"},
      {8, "control 8 is a static text and takes no clicks"},
      {12, "control 12 is disabled"},
      {99, "no control 99"},
  };
  for (const Case &k : cases) {
    std::string error;
    EXPECT_FALSE(dialog_click(dlg_, k.id, &error));
    EXPECT_EQ(error, k.error);
  }
  EXPECT_TRUE(commands().empty());
  std::string error;
  // SS_NOTIFY makes static 9 clickable with STN_CLICKED, unlike 8. The push button sends
  // BN_CLICKED.
  ASSERT_TRUE(dialog_click(dlg_, 9, &error)) << error;
  ASSERT_TRUE(dialog_click(dlg_, 1, &error)) << error;
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{9, STN_CLICKED}, {1, BN_CLICKED}}));
}

TEST_F(DialogTest, CheckRadioButtonMarksOneInTheRange) {
  create(test_script(kGroups));
  // The range covers IDs 30 to 32, unchecking the others in it whatever their groups.
  EXPECT_TRUE(CheckRadioButton(dlg_, 30, 32, 31));
  EXPECT_EQ(checked(dlg_), "31 ");
  // The range 4 to 6 includes the check box 6; 5 is checked and 31 is outside the range, so it
  // keeps its mark.
  EXPECT_TRUE(CheckRadioButton(dlg_, 4, 6, 5));
  EXPECT_EQ(checked(dlg_), "5 31 ");
  // 5 lies outside 30 to 32 and stays checked.
  EXPECT_TRUE(CheckRadioButton(dlg_, 30, 32, 32));
  EXPECT_EQ(checked(dlg_), "5 32 ");
  // An unknown control reads as unchecked (0).
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 99), 0u);
}

TEST_F(DialogTest, DialogItemTextIsCutToTheBuffer) {
  create(test_script(kGroups));
  ASSERT_TRUE(SetDlgItemTextA(dlg_, 8, "abcdef"));
  char buf[8];
  struct Case {
    int cch;
    UINT copied;
    const char *text;
  };
  for (const Case &k :
       {Case{8, 6, "abcdef"}, Case{7, 6, "abcdef"}, Case{4, 3, "abc"}, Case{1, 0, ""}}) {
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetDlgItemTextA(dlg_, 8, buf, k.cch), k.copied);
    EXPECT_STREQ(buf, k.text);
  }
  std::memset(buf, '#', sizeof buf);
  // A cch of 0 writes nothing at all.
  EXPECT_EQ(GetDlgItemTextA(dlg_, 8, buf, 0), 0u);
  EXPECT_EQ(buf[0], '#');
  // An unknown control returns 0 and leaves an empty string.
  EXPECT_EQ(GetDlgItemTextA(dlg_, 99, buf, 8), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(SetDlgItemTextA(dlg_, 99, "x"));
  // A null text sets the control's text to empty.
  ASSERT_TRUE(SetDlgItemTextA(dlg_, 8, nullptr));
  EXPECT_EQ(GetDlgItemTextA(dlg_, 8, buf, 8), 0u);
}

TEST_F(DialogTest, CloseCommandFallsBackToCancel) {
  create(test_script(kGroups));
  INT_PTR result = 0;
  // Handled by the procedure: nothing more happens.
  g_messages.clear();
  dialog_close(dlg_);
  // With the procedure answering TRUE, only WM_SYSCOMMAND with SC_CLOSE is sent.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].msg, static_cast<UINT>(WM_SYSCOMMAND));
  EXPECT_EQ(g_messages[0].wp, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_FALSE(dialog_ended(dlg_, &result));
  // Left to the default handling: WM_CLOSE, then the Cancel command.
  g_close_answer = FALSE;
  g_messages.clear();
  dialog_close(dlg_);
  // The messages are SC_CLOSE, WM_CLOSE and the IDCANCEL command, and recording_proc's EndDialog
  // gives 42.
  ASSERT_EQ(g_messages.size(), 3u);
  EXPECT_EQ(g_messages[1].msg, static_cast<UINT>(WM_CLOSE));
  EXPECT_EQ(g_messages[2].msg, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(LOWORD(g_messages[2].wp), IDCANCEL);
  ASSERT_TRUE(dialog_ended(dlg_, &result));
  EXPECT_EQ(result, 42);
}

// Enter and Esc send the command of the default button or of Cancel even
// where there is no such control (lParam null then), never to an ended dialog.
TEST_F(DialogTest, CommandWithAndWithoutItsControl) {
  create(test_script(kGroups));
  g_messages.clear();
  dialog_command(dlg_, 1);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].msg, static_cast<UINT>(WM_COMMAND));
  // Control 1 exists, so the command is BN_CLICKED with its handle as lParam.
  EXPECT_EQ(g_messages[0].wp, MAKEWPARAM(1, BN_CLICKED));
  EXPECT_EQ(reinterpret_cast<HWND>(g_messages[0].lp), GetDlgItem(dlg_, 1));
  g_messages.clear();
  dialog_command(dlg_, IDCANCEL);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].wp, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  // kGroups has no IDCANCEL control, so lParam is 0, and the procedure ends the dialog.
  EXPECT_EQ(g_messages[0].lp, 0);
  INT_PTR result = 0;
  ASSERT_TRUE(dialog_ended(dlg_, &result));
  g_messages.clear();
  dialog_command(dlg_, 1);
  // An ended dialog receives nothing more.
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(DialogTest, HandlesThatNameNoWindowAreRefused) {
  create(test_script(kGroups));
  // An arbitrary value that was never returned as a window.
  HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  HWND control = GetDlgItem(dlg_, 5);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetDlgItem(nullptr, 5), nullptr);
  EXPECT_EQ(GetDlgItem(bogus, 5), nullptr);
  // A control handle is refused where a dialog is expected.
  EXPECT_EQ(GetDlgItem(control, 5), nullptr); // a control is no dialog
  EXPECT_EQ(SendMessageA(bogus, BM_GETCHECK, 0, 0), 0);
  EXPECT_FALSE(EndDialog(bogus, 1));
  EXPECT_FALSE(EndDialog(control, 1));
  EXPECT_FALSE(CheckRadioButton(nullptr, 1, 2, 1));
  dialog_destroy(dlg_);
  // Set to nullptr so that TearDown does not destroy the dialog a second time.
  dlg_ = nullptr;
  // The control's handle stops naming a window once its dialog is gone.
  EXPECT_EQ(SendMessageA(control, BM_GETCHECK, 0, 0), 0); // destroyed with its dialog
}

} // namespace
