// What the text face's painting, input and session share: the session's
// state, the controls as the face sees them, and the calls from one part
// to another. Internal to the text face.
#ifndef W32_DIALOG_TUI_INTERNAL_H
#define W32_DIALOG_TUI_INTERNAL_H

#include "dialog_tui.h"
#include "w32_hooks.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What a fatal signal needs to give the terminal back; plain data, so that
// the handler uses nothing but write and tcsetattr.
struct TuiEmergency {
  bool armed;
  int out_fd;
  int in_fd;
  struct termios saved;
  bool have_saved;
  char sequence[512];
  std::size_t sequence_length;
  int saved_stderr; // the terminal, while fd 2 goes to err_log
  int err_log;
};
extern TuiEmergency g_tui_emergency;

struct TuiBox {
  std::string caption;
  std::vector<std::string> text;
  bool has_cancel;
  int focus; // 0 OK, 1 Cancel
  int width, height;
};

struct TuiHot {
  int row, col, cols;
  W32Window *ctl;
  int item; // list rows: the item's index
};

struct TuiDialog {
  W32Window *dlg;
  W32Window *focus;
  std::map<W32Window *, int> list_top;
};

struct TuiSession {
  SCREEN *screen;
  bool mouse;
  std::vector<TuiDialog *> dialogs;
  TuiBox *box;
  bool too_small;
  std::vector<TuiHot> hots;
  std::vector<std::pair<int, struct sigaction>> old_actions;
  W32MessageBoxHandler previous_handler;
};

// The session while the text face has the terminal; null otherwise.
extern TuiSession *g_tui;
// Set from signal handlers: Ctrl-C, SIGINT, SIGHUP or the terminal gone.
extern volatile sig_atomic_t g_tui_interrupt;

inline bool tui_is_class(const W32Window *w, const char *cls) {
  return w->cls == cls;
}
inline DWORD tui_button_type(const W32Window *w) {
  return w->style & BS_TYPEMASK;
}
inline bool tui_is_group_box(const W32Window *w) {
  return tui_is_class(w, "BUTTON") && tui_button_type(w) == BS_GROUPBOX;
}
inline bool tui_is_push(const W32Window *w) {
  return tui_is_class(w, "BUTTON") &&
         (tui_button_type(w) == BS_PUSHBUTTON || tui_button_type(w) == BS_DEFPUSHBUTTON);
}
inline bool tui_is_radio(const W32Window *w) {
  return tui_is_class(w, "BUTTON") &&
         (tui_button_type(w) == BS_RADIOBUTTON || tui_button_type(w) == BS_AUTORADIOBUTTON);
}
inline bool tui_is_check(const W32Window *w) {
  DWORD t = tui_button_type(w);
  return tui_is_class(w, "BUTTON") &&
         (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE);
}
inline bool tui_usable(const W32Window *w) {
  return (w->style & WS_VISIBLE) != 0 && (w->style & WS_DISABLED) == 0;
}

// What a label shows: "&" marks a mnemonic and is not drawn ("&&" is one
// "&"); bytes outside printable ASCII show as "?", so that every byte is
// one cell.
std::string tui_visible(const std::string &s, bool mnemonics);
// Words of text wrapped to width; a word longer than that is cut.
std::vector<std::string> tui_wrap(const std::string &text, std::size_t width);
// The button Enter presses: the focused push button, else the dialog's
// default push button, else its OK button; null without one.
W32Window *tui_default_button(W32Window *dlg, W32Window *focus);
W32Window *tui_first_tab_stop(W32Window *dlg);
// The rows of a list inside its border.
int tui_list_rows(const W32Window *list);
// Keeps the selection of a list in view and the top inside the items.
void tui_scroll_into_view(TuiDialog *d, W32Window *list);

// Draws the whole screen; notes in g_tui whether the terminal is too small
// and where the buttons and list rows are for the mouse.
void tui_paint();
// The modal loops: until the dialog ends, and until the box is answered.
INT_PTR tui_run_dialog(TuiDialog *d);
int tui_message_box(HWND owner, const char *text, const char *caption, UINT type);

#endif
