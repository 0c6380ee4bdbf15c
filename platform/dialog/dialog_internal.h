// The dialog runtime of our layer: windows, controls and the modal loop,
// which takes the user's actions from a script (see docs/dialog-script.md).
// Internal to the layer and its tests.
#ifndef W32_DIALOG_INTERNAL_H
#define W32_DIALOG_INTERNAL_H

#include "rc_parse.h"
#include "w32_layer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct W32Window {
  W32Window *parent; // the dialog of a control; null for a dialog
  int id;
  std::string cls;
  std::string text;
  DWORD style;
  DWORD exstyle;
  int x, y, cx, cy;
  int check;                      // buttons: BST_*
  std::vector<std::string> items; // list boxes
  int cursel;                     // list boxes: -1 when nothing is selected
  // Dialogs only.
  DLGPROC proc;
  std::vector<std::unique_ptr<W32Window>> children;
  bool ended;
  INT_PTR result;
};

// Creates a dialog and its controls from a template and sends it
// WM_INITDIALOG. Null when the procedure is missing.
HWND dialog_create(const RcDialog &tmpl, DLGPROC proc, LPARAM param);
void dialog_destroy(HWND dlg);
// True once EndDialog was called for the dialog; its result in *result.
bool dialog_ended(HWND dlg, INT_PTR *result);

// What the user can do, as the mouse would do it. On failure nothing
// happened and *error says why.
bool dialog_click(HWND dlg, int id, std::string *error);
bool dialog_click_item(HWND dlg, const std::string &text, bool double_click, std::string *error);
// The close command of the title bar.
void dialog_close(HWND dlg);
// What the keyboard does besides clicks: the command of a control ID as a
// button click sends it (Enter and Esc send one even without the button),
// and a list's selection moved to an item, notified as a click on it would
// be (LBN_SELCHANGE, then LBN_DBLCLK for a double-click) when the list has
// LBS_NOTIFY.
void dialog_command(HWND dlg, int id);
void dialog_list_select(HWND list, int index, bool double_click);
// The controls of ctl's group: from the nearest control at or before it
// that has WS_GROUP up to the next one that has it, in template order.
std::vector<W32Window *> dialog_group(W32Window *ctl);
// The state as the script's "state" action prints it.
std::string dialog_state(HWND dlg);

// One line of a script, read into an action.
struct ScriptAction {
  enum Kind { kNone, kClick, kSelect, kDblClick, kClose, kOk, kCancel, kState, kHelp } kind;
  int id;
  std::string text;
};
bool script_parse(const std::string &line, ScriptAction *action, std::string *error);
// A text in the script's quoted form (the same in prompts and state lists).
std::string dialog_script_quote(const std::string &text);

// Reads one line of at most kScriptMaxLine bytes; false at the end of the
// input. A line that is too long or holds a NUL byte comes back with
// *error set (the rest of it has been consumed).
const std::size_t kScriptMaxLine = 4096;
bool script_read_line(std::FILE *in, std::string *line, std::string *error);

// Where DialogBoxParamA reads actions and prints boxes and states; stdin
// and stdout unless a test sets them (null restores the default). Errors
// in the script go to stderr.
void w32_dialog_set_streams(std::FILE *in, std::FILE *out);

#endif
