// Dialog windows and their controls: the Win32 calls on dialogs and the
// behaviour of the predefined control classes that our programs rely on.
#include "ascii.h"
#include "dialog_internal.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Every window this layer creates, dialogs and controls alike, is registered here until
// dialog_destroy removes it; the set is created on first use.
std::set<W32Window *> &live_windows() {
  static std::set<W32Window *> windows;
  return windows;
}

// A handle that does not name a live window is refused, as Win32 does.
W32Window *window_of(HWND hwnd) {
  // An HWND here is the W32Window pointer itself, so a handle is accepted only while it is still
  // in the set, and a destroyed or invented handle yields null.
  if (hwnd == nullptr || live_windows().count(hwnd) == 0) {
    return nullptr;
  }
  return hwnd;
}

// A window without a parent is a dialog; a control's handle yields null here.
W32Window *dialog_of(HWND hwnd) {
  W32Window *w = window_of(hwnd);
  return (w != nullptr && w->parent == nullptr) ? w : nullptr;
}

bool is_class(const W32Window *w, const char *cls) {
  // Class names are compared exactly, so "Button" would not match "BUTTON".
  return w->cls == cls;
}

DWORD button_type(const W32Window *w) {
  return w->style & BS_TYPEMASK;
}

// Only the two radio styles count; the auto-radio click in dialog_click unchecks these and leaves
// check boxes of the same group alone.
bool is_radio(const W32Window *w) {
  return is_class(w, "BUTTON") &&
         (button_type(w) == BS_RADIOBUTTON || button_type(w) == BS_AUTORADIOBUTTON);
}

char lower(char c) {
  return ascii_lower(c);
}

// The order of a sorted list box: letters A to Z without regard to case,
// other bytes by their unsigned value.
int compare_items(const std::string &a, const std::string &b) {
  // Bytes are compared after ascii_lower, so "generic" and "Generic" are equal (0), and when one
  // text is a prefix of the other the shorter sorts first: "Marlox" before "Marlox 15".
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(lower(a[i]));
    unsigned char cb = static_cast<unsigned char>(lower(b[i]));
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool valid_index(const W32Window *w, WPARAM index) {
  // WPARAM is unsigned, so an index of -1 passed in becomes huge and fails this test rather than
  // indexing before the start.
  return index < w->items.size();
}

LRESULT list_box_message(W32Window *w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
  case LB_ADDSTRING: {
    const char *s = reinterpret_cast<const char *>(lp);
    if (s == nullptr) {
      return LB_ERR;
    }
    std::string item(s);
    std::size_t at = w->items.size();
    // upper_bound puts a new item after any equal ones, so adding "b", "B", "a" to a sorted list
    // yields "a", "b", "B", and the returned index is where it landed.
    if ((w->style & LBS_SORT) != 0) {
      at =
          static_cast<std::size_t>(std::upper_bound(w->items.begin(), w->items.end(), item,
                                                    [](const std::string &a, const std::string &b) {
                                                      return compare_items(a, b) < 0;
                                                    }) -
                                   w->items.begin());
    }
    w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at), item);
    // The selection stays on its item.
    if (w->cursel >= 0 && static_cast<std::size_t>(w->cursel) >= at) {
      ++w->cursel;
    }
    return static_cast<LRESULT>(at);
  }
  case LB_GETCOUNT:
    return static_cast<LRESULT>(w->items.size());
  case LB_GETCURSEL:
    return w->cursel;
  case LB_SETCURSEL:
    // -1 clears the selection and still reports LB_ERR, as Win32 does.
    if (static_cast<INT_PTR>(wp) == -1) {
      w->cursel = -1;
      return LB_ERR;
    }
    if (!valid_index(w, wp)) {
      return LB_ERR;
    }
    w->cursel = static_cast<int>(wp);
    return w->cursel;
  case LB_GETTEXTLEN:
    if (!valid_index(w, wp)) {
      return LB_ERR;
    }
    // strlen rather than size(): an item holding a NUL byte counts only up to it, matching what
    // LB_GETTEXT copies.
    return static_cast<LRESULT>(std::strlen(w->items[wp].c_str()));
  case LB_GETTEXT: {
    char *buf = reinterpret_cast<char *>(lp);
    if (!valid_index(w, wp) || buf == nullptr) {
      return LB_ERR;
    }
    // Like Win32: the whole item and its NUL; the caller sized the buffer
    // with LB_GETTEXTLEN.
    const char *s = w->items[wp].c_str();
    std::size_t len = std::strlen(s);
    std::memcpy(buf, s, len + 1);
    return static_cast<LRESULT>(len);
  }
  default:
    return 0;
  }
}

LRESULT button_message(W32Window *w, UINT msg, WPARAM wp) {
  switch (msg) {
  case BM_GETCHECK:
    return w->check;
  case BM_SETCHECK:
    w->check = static_cast<int>(wp);
    return 0;
  default:
    return 0;
  }
}

// Handled for every control class; SendMessageA routes these three messages here before looking at
// the class.
LRESULT text_message(W32Window *w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
  case WM_SETTEXT: {
    const char *s = reinterpret_cast<const char *>(lp);
    w->text = s != nullptr ? s : "";
    return TRUE;
  }
  case WM_GETTEXTLENGTH:
    return static_cast<LRESULT>(std::strlen(w->text.c_str()));
  case WM_GETTEXT: {
    char *buf = reinterpret_cast<char *>(lp);
    if (buf == nullptr || wp == 0) {
      return 0;
    }
    // The copy is cut to leave room for the NUL, e.g. a 10-character text with cchMax 5 gives 4
    // characters and returns 4.
    std::size_t n = std::min<std::size_t>(std::strlen(w->text.c_str()), wp - 1);
    std::memcpy(buf, w->text.data(), n);
    buf[n] = '\0';
    return static_cast<LRESULT>(n);
  }
  default:
    return 0;
  }
}

INT_PTR call_proc(W32Window *dlg, UINT msg, WPARAM wp, LPARAM lp) {
  return dlg->proc(dlg, msg, wp, lp);
}

void notify(W32Window *ctl, WORD code) {
  W32Window *dlg = ctl->parent;
  // Once EndDialog has run, further notifications are dropped, so an LBN_DBLCLK following an
  // LBN_SELCHANGE that ended the dialog never reaches the procedure.
  if (!dlg->ended) {
    call_proc(dlg, WM_COMMAND, MAKEWPARAM(ctl->id, code), reinterpret_cast<LPARAM>(ctl));
  }
}

W32Window *child_of(W32Window *dlg, int id) {
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    // Only the low 16 bits of the requested ID are compared, so a script's "click -1" and "click
    // 65535" both look for a control stored with ID 65535.
    if (c->id == (id & 0xFFFF)) {
      return c.get();
    }
  }
  return nullptr;
}

std::string quote(const std::string &s) {
  return dialog_script_quote(s);
}

} // namespace

// The controls of ctl's group: from the nearest control at or before it
// that has WS_GROUP up to the next one that has it, in template order.
std::vector<W32Window *> dialog_group(W32Window *ctl) {
  // The control must be a child of a dialog; the search below does not stop before the end of the
  // list.
  std::vector<std::unique_ptr<W32Window>> &all = ctl->parent->children;
  std::size_t at = 0;
  while (all[at].get() != ctl) {
    ++at;
  }
  std::size_t first = at;
  // Walks back to the group's first control; with A(WS_GROUP), B, C, D(WS_GROUP), the group of C
  // is A, B, C, and the first control starts a group even without the style.
  while (first > 0 && (all[first]->style & WS_GROUP) == 0) {
    --first;
  }
  std::vector<W32Window *> group;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (i > first && (all[i]->style & WS_GROUP) != 0) {
      break;
    }
    group.push_back(all[i].get());
  }
  return group;
}

HWND dialog_create(const RcDialog &tmpl, DLGPROC proc, LPARAM param) {
  if (proc == nullptr) {
    return nullptr;
  }
  // The dialog owns its controls through children; it is itself released to a raw pointer below
  // and freed only by dialog_destroy.
  std::unique_ptr<W32Window> dlg(new W32Window());
  dlg->parent = nullptr;
  dlg->id = 0;
  dlg->cls = "#32770";
  dlg->text = tmpl.caption;
  dlg->style = tmpl.style;
  dlg->exstyle = tmpl.exstyle;
  dlg->x = tmpl.x;
  dlg->y = tmpl.y;
  dlg->cx = tmpl.cx;
  dlg->cy = tmpl.cy;
  dlg->check = 0;
  dlg->cursel = -1;
  dlg->proc = proc;
  dlg->ended = false;
  dlg->result = 0;
  for (const RcControl &c : tmpl.controls) {
    std::unique_ptr<W32Window> w(new W32Window());
    w->parent = dlg.get();
    w->id = c.id;
    w->cls = c.cls;
    // A list box has no window text; its items are its content.
    w->text = c.cls == "LISTBOX" ? std::string() : c.text;
    w->style = c.style;
    w->exstyle = c.exstyle;
    w->x = c.x;
    w->y = c.y;
    w->cx = c.cx;
    w->cy = c.cy;
    w->check = BST_UNCHECKED;
    w->cursel = -1;
    w->proc = nullptr;
    w->ended = false;
    w->result = 0;
    live_windows().insert(w.get());
    dlg->children.push_back(std::move(w));
  }
  W32Window *d = dlg.release();
  live_windows().insert(d);
  HWND focus = nullptr;
  // The first enabled tab stop in template order is offered as the focus control in
  // WM_INITDIALOG's wParam; the procedure's return value is not used.
  for (const std::unique_ptr<W32Window> &c : d->children) {
    if ((c->style & WS_TABSTOP) != 0 && (c->style & WS_DISABLED) == 0) {
      focus = c.get();
      break;
    }
  }
  // The procedure runs before dialog_create returns, so it must not rely on the caller having
  // recorded the handle yet.
  call_proc(d, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
  return d;
}

void dialog_destroy(HWND hwnd) {
  W32Window *dlg = dialog_of(hwnd);
  if (dlg == nullptr) {
    return;
  }
  // Controls leave the set before their dialog; the delete then frees them through the children
  // vector.
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    live_windows().erase(c.get());
  }
  live_windows().erase(dlg);
  delete dlg;
}

bool dialog_ended(HWND hwnd, INT_PTR *result) {
  W32Window *dlg = dialog_of(hwnd);
  if (dlg == nullptr || !dlg->ended) {
    return false;
  }
  *result = dlg->result;
  return true;
}

bool dialog_click(HWND hwnd, int id, std::string *error) {
  W32Window *dlg = dialog_of(hwnd);
  W32Window *ctl = dlg != nullptr ? child_of(dlg, id) : nullptr;
  if (ctl == nullptr) {
    *error = "no control " + std::to_string(id);
    return false;
  }
  std::string what = "control " + std::to_string(id);
  if ((ctl->style & WS_DISABLED) != 0) {
    *error = what + " is disabled";
    return false;
  }
  if (is_class(ctl, "LISTBOX")) {
    *error = what + " is a list: use select or dblclick with an item's text";
    return false;
  }
  if (is_class(ctl, "STATIC")) {
    if ((ctl->style & SS_NOTIFY) == 0) {
      *error = what + " is a static text and takes no clicks";
      return false;
    }
    notify(ctl, STN_CLICKED);
    return true;
  }
  if (!is_class(ctl, "BUTTON")) {
    *error = what + " (" + ctl->cls + ") takes no clicks here";
    return false;
  }
  // Plain push buttons and the non-auto button types keep their check state and only send
  // BN_CLICKED.
  switch (button_type(ctl)) {
  case BS_GROUPBOX:
    *error = what + " is a group box and takes no clicks";
    return false;
  case BS_AUTORADIOBUTTON:
    // Unchecks the other radio buttons of the same WS_GROUP run before checking this one, so
    // exactly one radio of the group ends up checked.
    for (W32Window *other : dialog_group(ctl)) {
      if (other != ctl && is_radio(other)) {
        other->check = BST_UNCHECKED;
      }
    }
    ctl->check = BST_CHECKED;
    break;
  case BS_AUTOCHECKBOX:
    ctl->check = ctl->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    break;
  case BS_AUTO3STATE:
    // Cycles unchecked, checked, indeterminate: 0 to 1 to 2 and back to 0.
    ctl->check = (ctl->check + 1) % 3;
    break;
  default:
    break;
  }
  notify(ctl, BN_CLICKED);
  return true;
}

bool dialog_click_item(HWND hwnd, const std::string &text, bool double_click, std::string *error) {
  W32Window *dlg = dialog_of(hwnd);
  W32Window *list = nullptr;
  if (dlg != nullptr) {
    // Only the first list box of the dialog is searched; a second list cannot be reached by item
    // text.
    for (const std::unique_ptr<W32Window> &c : dlg->children) {
      if (is_class(c.get(), "LISTBOX")) {
        list = c.get();
        break;
      }
    }
  }
  if (list == nullptr) {
    *error = "the dialog has no list";
    return false;
  }
  if ((list->style & WS_DISABLED) != 0) {
    *error = "the list is disabled";
    return false;
  }
  std::size_t index = 0;
  // The first item equal to text under compare_items is taken, so "generic" selects "Generic".
  while (index < list->items.size() && compare_items(list->items[index], text) != 0) {
    ++index;
  }
  if (index == list->items.size()) {
    *error = "no list item " + quote(text);
    return false;
  }
  // A double-click is a click followed by the second press.
  list->cursel = static_cast<int>(index);
  // Without LBS_NOTIFY the selection still moves, but the procedure is told nothing.
  if ((list->style & LBS_NOTIFY) != 0) {
    notify(list, LBN_SELCHANGE);
    if (double_click) {
      notify(list, LBN_DBLCLK);
    }
  }
  return true;
}

void dialog_close(HWND hwnd) {
  W32Window *dlg = dialog_of(hwnd);
  if (dlg == nullptr || dlg->ended) {
    return;
  }
  // What the default handling does with a command the procedure leaves:
  // the close command becomes WM_CLOSE, and a dialog's WM_CLOSE is Cancel.
  if (call_proc(dlg, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE || dlg->ended) {
    return;
  }
  if (call_proc(dlg, WM_CLOSE, 0, 0) != FALSE || dlg->ended) {
    return;
  }
  call_proc(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
            reinterpret_cast<LPARAM>(child_of(dlg, IDCANCEL)));
}

void dialog_command(HWND hwnd, int id) {
  W32Window *dlg = dialog_of(hwnd);
  if (dlg == nullptr || dlg->ended) {
    return;
  }
  // The command goes out even when no control has this ID, and disabled controls are not checked.
  call_proc(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
            reinterpret_cast<LPARAM>(child_of(dlg, id)));
}

void dialog_list_select(HWND hwnd, int index, bool double_click) {
  W32Window *list = window_of(hwnd);
  // Takes a list's handle, not its dialog's; an out-of-range index does nothing and reports
  // nothing.
  if (list == nullptr || list->parent == nullptr || !is_class(list, "LISTBOX") || index < 0 ||
      static_cast<std::size_t>(index) >= list->items.size()) {
    return;
  }
  list->cursel = index;
  if ((list->style & LBS_NOTIFY) != 0) {
    notify(list, LBN_SELCHANGE);
    if (double_click) {
      notify(list, LBN_DBLCLK);
    }
  }
}

std::string dialog_state(HWND hwnd) {
  W32Window *dlg = dialog_of(hwnd);
  if (dlg == nullptr) {
    return std::string();
  }
  // The output lists every list box and its items, then the IDs of all buttons not unchecked on
  // one line, then the static texts, closed by "state end".
  std::string out = "state begin\n";
  std::string checked;
  std::string texts;
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    std::string id = std::to_string(c->id);
    if (is_class(c.get(), "LISTBOX")) {
      out += "list " + id + " items " + std::to_string(c->items.size()) + " selected " +
             (c->cursel < 0 ? std::string("none") : std::to_string(c->cursel)) + "\n";
      for (std::size_t i = 0; i < c->items.size(); ++i) {
        out += "item " + std::to_string(i) + " " + quote(c->items[i]) + "\n";
      }
    } else if (is_class(c.get(), "BUTTON") && c->check != BST_UNCHECKED) {
      checked += " " + id;
    } else if (is_class(c.get(), "STATIC")) {
      // c_str cuts a text at its first NUL byte before quoting.
      texts += "text " + id + " " + quote(c->text.c_str()) + "\n";
    }
  }
  out += "checked" + (checked.empty() ? std::string(" none") : checked) + "\n";
  out += texts;
  out += "state end\n";
  return out;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  W32Window *dlg = dialog_of(hDlg);
  if (dlg == nullptr) {
    return FALSE;
  }
  // Only marks the dialog; the modal loop in dialog_script.cpp notices it and returns the result,
  // and the window stays alive until dialog_destroy.
  dlg->ended = true;
  dlg->result = nResult;
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  W32Window *dlg = dialog_of(hDlg);
  return dlg != nullptr ? child_of(dlg, nIDDlgItem) : nullptr;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  W32Window *w = window_of(hWnd);
  if (w == nullptr) {
    return 0;
  }
  // A message to a dialog goes to its procedure, whose INT_PTR result is returned as is.
  if (w->parent == nullptr) {
    return call_proc(w, Msg, wParam, lParam);
  }
  if (Msg == WM_SETTEXT || Msg == WM_GETTEXT || Msg == WM_GETTEXTLENGTH) {
    return text_message(w, Msg, wParam, lParam);
  }
  if (is_class(w, "LISTBOX")) {
    return list_box_message(w, Msg, wParam, lParam);
  }
  if (is_class(w, "BUTTON")) {
    return button_message(w, Msg, wParam);
  }
  // Any other message, or any control class besides list boxes and buttons, answers 0.
  return 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
  HWND ctl = GetDlgItem(hDlg, nIDDlgItem);
  return ctl != nullptr ? SendMessageA(ctl, Msg, wParam, lParam) : 0;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  if (lpString == nullptr || cchMax <= 0) {
    return 0;
  }
  HWND ctl = GetDlgItem(hDlg, nIDDlgItem);
  // A missing control still clears the caller's buffer, so an ID that names nothing reads as an
  // empty text.
  if (ctl == nullptr) {
    lpString[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(SendMessageA(ctl, WM_GETTEXT, static_cast<WPARAM>(cchMax),
                                        reinterpret_cast<LPARAM>(lpString)));
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND ctl = GetDlgItem(hDlg, nIDDlgItem);
  if (ctl == nullptr) {
    return FALSE;
  }
  return static_cast<BOOL>(SendMessageA(ctl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  W32Window *dlg = dialog_of(hDlg);
  if (dlg == nullptr) {
    return FALSE;
  }
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    // Every button whose ID lies in the range is set, whatever its style; with 104 to 107 and 106
    // chosen, 106 is checked and 104, 105, 107 unchecked.
    if (c->id >= nIDFirstButton && c->id <= nIDLastButton && is_class(c.get(), "BUTTON")) {
      c->check = c->id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED;
    }
  }
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  // A missing control gives 0, which reads as BST_UNCHECKED.
  return static_cast<UINT>(SendDlgItemMessageA(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}
