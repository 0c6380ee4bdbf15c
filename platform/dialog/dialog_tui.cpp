// The dialog in a terminal: the template drawn with curses, the Windows
// dialog keyboard interface where a terminal allows it, message boxes as
// modal boxes over the dialog. The dialog's behaviour stays in dialog.cpp;
// this file only turns keys and clicks into the same calls the script
// makes.
#include "dialog_tui.h"
#include "w32_hooks.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Under raw() Ctrl-C reaches the program as this key code instead of raising SIGINT, and ReadKey
// turns it into kInterrupt.
const int kCtrlC = 3;
const int kEscape = 27;
// It is negative and not ERR (-1), so it cannot be taken for anything wgetch returns.
const int kInterrupt = -2; // Ctrl-C, SIGINT, SIGHUP or the terminal gone
// Message box text is wrapped to this width and the caption cut to it, so BoxSize's width is at
// most 56 + 2 + 4 = 62 columns.
const int kBoxTextWidth = 56;
// The low five style bits hold the static type: 1 centres the text, 2 right-aligns it, and any
// other value draws it from the left.
const DWORD kSsTypeMask = 0x1F;
const DWORD kSsCenter = 1;
const DWORD kSsRight = 2;

// floor(a / b) for b > 0.
int FloorDiv(long a, long b) {
  // C++ division truncates toward zero, so a negative quotient with a remainder is one too high.
  // For a = -3, b = 8, q is 0, and the step below makes it -1.
  long q = a / b;
  if ((a % b) != 0 && a < 0) {
    --q;
  }
  return static_cast<int>(q);
}
// The cell edge nearest to a position in dialog units (halves round up):
// x / 4 for columns, y / 9.5 for rows.
int ColEdge(int x) {
  // (2x + 4) / 8 is floor((x + 2) / 4), which is x / 4 rounded half up. x = 6 gives 16 / 8 = 2
  // (1.5 rounds up), and x = 5 gives 14 / 8 = 1.
  return FloorDiv(2L * x + 4, 8);
}
int RowEdge(int y) {
  // (4y + 19) / 38 is floor((y + 4.75) / 9.5). y = 14 gives 75 / 38 = 1 (1.47), and y = 15 gives
  // 79 / 38 = 2 (1.58).
  return FloorDiv(4L * y + 19, 38);
}

// Set from signal handlers.
volatile sig_atomic_t g_interrupt = 0;

// What a fatal signal needs to give the terminal back; plain data, so that
// the handler uses nothing but write and tcsetattr.
struct Emergency {
  // Set last in StartSession and cleared by EndSession, and cleared first in FatalSignal, so the
  // terminal is restored at most once per session.
  bool armed;
  int out_fd;
  int in_fd;
  struct termios saved;
  // Only true when tcgetattr succeeded; otherwise the modes are not put back.
  bool have_saved;
  // Terminfo strings that undo what curses set up, collected at start so the signal handler only
  // has to write them.
  char sequence[512];
  std::size_t sequence_length;
  int saved_stderr; // the terminal, while fd 2 goes to err_log
  // Both descriptors are -1 when standard error was not redirected.
  int err_log;
} g_emergency = {};

// The open message box. It lives on TuiMessageBox's stack while Session::box points at it.
struct Box {
  std::string caption;
  std::vector<std::string> text;
  bool has_cancel;
  int focus; // 0 OK, 1 Cancel
  int width, height;
};

// A clickable span of one screen row, recorded while painting and read by the mouse handling. For
// a message box button ctl is null and item holds IDOK or IDCANCEL.
struct Hot {
  int row, col, cols;
  W32Window *ctl;
  int item; // list rows: the item's index
};

// One running dialog; it lives on tui_dialog_box's stack. focus is the control keys go to, and
// list_top holds each list box's first visible item, kept in range by ScrollIntoView.
struct TuiDialog {
  W32Window *dlg;
  W32Window *focus;
  std::map<W32Window *, int> list_top;
};

// The single terminal session. dialogs is the stack of nested dialogs, painted bottom first. box
// is non-null while a message box is open, and hots is rebuilt on every Paint. old_actions and
// previous_handler are what EndSession puts back.
struct Session {
  SCREEN *screen;
  bool mouse;
  std::vector<TuiDialog *> dialogs;
  Box *box;
  bool too_small;
  std::vector<Hot> hots;
  std::vector<std::pair<int, struct sigaction>> old_actions;
  W32MessageBoxHandler previous_handler;
};

// Non-null exactly between StartSession and EndSession.
Session *g_tui = nullptr;

bool IsClass(const W32Window *w, const char *cls) {
  return w->cls == cls;
}
DWORD ButtonType(const W32Window *w) {
  return w->style & BS_TYPEMASK;
}
bool IsGroupBox(const W32Window *w) {
  return IsClass(w, "BUTTON") && ButtonType(w) == BS_GROUPBOX;
}
bool IsPush(const W32Window *w) {
  return IsClass(w, "BUTTON") &&
         (ButtonType(w) == BS_PUSHBUTTON || ButtonType(w) == BS_DEFPUSHBUTTON);
}
bool IsRadio(const W32Window *w) {
  return IsClass(w, "BUTTON") &&
         (ButtonType(w) == BS_RADIOBUTTON || ButtonType(w) == BS_AUTORADIOBUTTON);
}
bool IsCheck(const W32Window *w) {
  DWORD t = ButtonType(w);
  return IsClass(w, "BUTTON") &&
         (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE);
}
bool Usable(const W32Window *w) {
  // A control counts as usable only when it is visible and not disabled. Focus, tab stops, radio
  // rings and clicks all require this.
  return (w->style & WS_VISIBLE) != 0 && (w->style & WS_DISABLED) == 0;
}

// What a label shows: "&" marks a mnemonic and is not drawn ("&&" is one
// "&"); bytes outside printable ASCII show as "?", so that every byte is
// one cell.
std::string Visible(const std::string &s, bool mnemonics) {
  // Example with mnemonics: "Save && &Quit" shows as "Save & Quit". A trailing lone "&" is
  // dropped.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(s[i]);
    if (mnemonics && s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out.push_back('&');
        ++i;
      }
      continue;
    }
    // Each byte of a multi-byte UTF-8 character becomes its own "?".
    out.push_back(u >= 0x20 && u < 0x7F ? s[i] : '?');
  }
  return out;
}

// ---- Drawing, clipped to a rectangle of the screen --------------------------

struct Clip {
  int top, left, bottom, right; // half-open
};

Clip ScreenClip() {
  // LINES and COLS are read on each call, so the clip follows a resized terminal.
  return Clip{0, 0, LINES, COLS};
}

// Drops any cell outside the clip or the screen, so callers may pass coordinates that run past
// either edge.
void Put(const Clip &c, int r, int col, chtype ch) {
  if (r < c.top || r >= c.bottom || col < c.left || col >= c.right || r < 0 || r >= LINES ||
      col < 0 || col >= COLS) {
    return;
  }
  mvwaddch(stdscr, r, col, ch);
}

void Text(const Clip &c, int r, int col, const std::string &s, attr_t attr) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Each byte takes one cell, with the attribute ORed into the chtype.
    Put(c, r, col + static_cast<int>(i), static_cast<unsigned char>(s[i]) | attr);
  }
}

// A frame with its title on the top edge, starting at title_col (centred
// when negative).
void Frame(const Clip &c, int r, int col, int rows, int cols, const std::string &title,
           int title_col, attr_t title_attr) {
  // A frame needs at least two rows and two columns for its corners.
  if (rows < 2 || cols < 2) {
    return;
  }
  int bottom = r + rows - 1;
  int right = col + cols - 1;
  for (int x = col + 1; x < right; ++x) {
    Put(c, r, x, ACS_HLINE);
    Put(c, bottom, x, ACS_HLINE);
  }
  for (int y = r + 1; y < bottom; ++y) {
    Put(c, y, col, ACS_VLINE);
    Put(c, y, right, ACS_VLINE);
  }
  Put(c, r, col, ACS_ULCORNER);
  Put(c, r, right, ACS_URCORNER);
  Put(c, bottom, col, ACS_LLCORNER);
  Put(c, bottom, right, ACS_LRCORNER);
  if (!title.empty() && cols > 2) {
    std::string t = title.substr(0, static_cast<std::size_t>(cols - 2));
    // Centred example: with cols = 20 and a 6-character title, the title starts at col + 1 + (18 -
    // 6) / 2 = col + 7.
    int at =
        title_col >= 0 ? col + title_col : col + 1 + (cols - 2 - static_cast<int>(t.size())) / 2;
    // The title is clipped to the span between the corners, so a large title_col cannot overwrite
    // the right corner.
    Text(Clip{c.top, std::max(c.left, col + 1), c.bottom, std::min(c.right, right)}, r, at, t,
         title_attr);
  }
}

// Blanks the area so nothing painted beneath, such as an outer dialog, shows through.
void Fill(const Clip &c, int r, int col, int rows, int cols) {
  for (int y = r; y < r + rows; ++y) {
    for (int x = col; x < col + cols; ++x) {
      Put(c, y, x, ' ');
    }
  }
}

// ---- The dialog's geometry ----------------------------------------------------

TuiRect ClientRect(const W32Window *dlg) {
  // The dialog's own size measured from its origin; the frame drawn around it adds one row and one
  // column on each side.
  TuiRect r = tui_frame_rect(0, 0, dlg->cx, dlg->cy);
  return r;
}

bool Inside(const W32Window *inner, const W32Window *box) {
  // Doubled coordinates keep the middle an integer: 2x + cx is twice x + cx / 2. For x = 10, cx =
  // 5 this gives 25, the middle 12.5 doubled.
  long mx = 2L * inner->x + inner->cx;
  long my = 2L * inner->y + inner->cy;
  return mx >= 2L * box->x && mx < 2L * (box->x + box->cx) && my >= 2L * box->y &&
         my < 2L * (box->y + box->cy);
}

// The smallest group box whose frame holds the middle of ctl.
W32Window *BoxAround(W32Window *ctl) {
  W32Window *best = nullptr;
  for (const std::unique_ptr<W32Window> &c : ctl->parent->children) {
    if (c.get() != ctl && IsGroupBox(c.get()) && Inside(ctl, c.get()) &&
        (best == nullptr ||
         static_cast<long>(c->cx) * c->cy < static_cast<long>(best->cx) * best->cy)) {
      best = c.get();
    }
  }
  return best;
}

// The radio buttons that arrow keys walk from ctl: those inside the group
// box (the focused one, or the one around the focused button); a button in
// no box walks its WS_GROUP group, as in Windows.
std::vector<W32Window *> RadioRing(W32Window *ctl) {
  // A focused group box is itself the box whose radios are walked.
  W32Window *box = IsGroupBox(ctl) ? ctl : BoxAround(ctl);
  std::vector<W32Window *> ring;
  if (box != nullptr) {
    for (const std::unique_ptr<W32Window> &c : box->parent->children) {
      // Requiring BoxAround(c) == box keeps a radio that sits in a smaller nested box out of the
      // outer box's ring.
      if (IsRadio(c.get()) && Usable(c.get()) && BoxAround(c.get()) == box) {
        ring.push_back(c.get());
      }
    }
  } else if (IsRadio(ctl)) {
    // The buttons come in the order dialog_group gives for ctl, keeping only usable radios.
    for (W32Window *c : dialog_group(ctl)) {
      if (IsRadio(c) && Usable(c)) {
        ring.push_back(c);
      }
    }
  }
  return ring;
}

// The order of preference is the focused push button, then the first BS_DEFPUSHBUTTON child, then
// the first push button with id IDOK, then none. Usability is not checked here; EnterKey checks
// it.
W32Window *DefaultButton(W32Window *dlg, W32Window *focus) {
  if (focus != nullptr && IsPush(focus)) {
    return focus;
  }
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    if (IsClass(c.get(), "BUTTON") && ButtonType(c.get()) == BS_DEFPUSHBUTTON) {
      return c.get();
    }
  }
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    if (c->id == IDOK && IsPush(c.get())) {
      return c.get();
    }
  }
  return nullptr;
}

// Tab stops are kept in child order, and only visible, enabled controls count.
std::vector<W32Window *> TabStops(W32Window *dlg) {
  std::vector<W32Window *> stops;
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    if ((c->style & WS_TABSTOP) != 0 && Usable(c.get())) {
      stops.push_back(c.get());
    }
  }
  return stops;
}

W32Window *FirstTabStop(W32Window *dlg) {
  std::vector<W32Window *> stops = TabStops(dlg);
  return stops.empty() ? nullptr : stops.front();
}

// A bordered list loses its top and bottom rows to the frame, so a list four rows tall shows two
// items. The count is never negative.
int ListRows(const W32Window *list) {
  TuiRect r = tui_frame_rect(list->x, list->y, list->cx, list->cy);
  int rows = (list->style & WS_BORDER) != 0 ? r.rows - 2 : r.rows;
  return std::max(rows, 0);
}

// Keeps the selection of a list in view and the top inside the items.
void ScrollIntoView(TuiDialog *d, W32Window *list) {
  int rows = ListRows(list);
  int n = static_cast<int>(list->items.size());
  // operator[] inserts a top of 0 the first time a list is seen.
  int &top = d->list_top[list];
  if (list->cursel >= 0 && rows > 0) {
    if (list->cursel < top) {
      top = list->cursel;
    } else if (list->cursel >= top + rows) {
      top = list->cursel - rows + 1;
    }
  }
  top = std::max(0, std::min(top, n - rows));
}

// ---- Painting -------------------------------------------------------------------

struct Cursor {
  // set is true only when the focused control was painted; Paint then places the terminal cursor
  // at row and col.
  int row, col;
  bool set;
};

std::string ButtonLabel(const W32Window *w, bool is_default) {
  std::string t = Visible(w->text, true);
  // Both forms add four characters, so moving the default does not shift the label.
  return is_default ? "<[" + t + "]>" : "< " + t + " >";
}

void PaintControl(TuiDialog *d, W32Window *w, int top, int left, const Clip &client,
                  Cursor *cursor) {
  // Under a message box the dialog has no focus to show.
  bool focused = d->focus == w && g_tui->box == nullptr;
  // Only the topmost dialog's focus is shown, since Paint keeps the last dialog's cursor.
  attr_t focus_attr = focused ? A_REVERSE : A_NORMAL;
  if (IsGroupBox(w)) {
    TuiRect r = tui_frame_rect(w->x, w->y, w->cx, w->cy);
    std::string title = Visible(w->text, true);
    Frame(client, top + r.row, left + r.col, r.rows, r.cols, title, 1, focus_attr);
    // The cursor goes on the first character of the title, just right of the corner.
    if (focused) {
      *cursor = Cursor{top + r.row, left + r.col + 1, true};
    }
    return;
  }
  if (IsClass(w, "LISTBOX")) {
    TuiRect r = tui_frame_rect(w->x, w->y, w->cx, w->cy);
    bool border = (w->style & WS_BORDER) != 0;
    int inset = border ? 1 : 0;
    if (border) {
      Frame(client, top + r.row, left + r.col, r.rows, r.cols, "", -1, A_NORMAL);
    }
    int rows = ListRows(w);
    int cols = std::max(r.cols - 2 * inset, 0);
    // Scrolling during paint also brings into view a selection changed by the procedure or script.
    ScrollIntoView(d, w);
    int first = d->list_top[w];
    int n = static_cast<int>(w->items.size());
    int row0 = top + r.row + inset;
    int col0 = left + r.col + inset;
    for (int i = 0; i < rows; ++i) {
      int item = first + i;
      std::string line;
      attr_t attr = A_NORMAL;
      if (item < n) {
        line = Visible(w->items[static_cast<std::size_t>(item)], false);
        attr = item == w->cursel ? A_REVERSE : A_NORMAL;
        // Only rows that show an item become hot spots, so the blank rows below the last item
        // ignore clicks.
        g_tui->hots.push_back(Hot{row0 + i, col0, cols, w, item});
      }
      // Padding to the full width makes the reverse highlight cover the row and overwrites the
      // blank area.
      line.resize(static_cast<std::size_t>(cols), ' ');
      Text(client, row0 + i, col0, line, attr);
    }
    // Where the list goes on, the scroll bar's arrows on the right edge.
    if (border && rows > 0 && (w->style & WS_VSCROLL) != 0) {
      // A marker is drawn on the right border only when items are hidden above or below the
      // visible rows.
      if (first > 0) {
        Put(client, row0, left + r.col + r.cols - 1, '^');
      }
      if (first + rows < n) {
        Put(client, row0 + rows - 1, left + r.col + r.cols - 1, 'v');
      }
    }
    if (focused) {
      // The cursor sits on the selection when it is visible, otherwise on the first row.
      int at = w->cursel >= first && w->cursel < first + rows ? w->cursel - first : 0;
      *cursor = Cursor{row0 + at, col0, true};
    }
    return;
  }
  TuiRect r = tui_line_rect(w->x, w->y, w->cx, w->cy);
  int row = top + r.row;
  int col = left + r.col;
  if (IsPush(w)) {
    // The default brackets follow DefaultButton, so focusing another push button moves them there.
    std::string label = ButtonLabel(w, DefaultButton(d->dlg, d->focus) == w);
    // The label is centred in the control's columns. When the label is wider, it starts at col and
    // is cut by the client clip.
    int at = col + std::max(0, (r.cols - static_cast<int>(label.size())) / 2);
    Text(client, row, at, label, focus_attr);
    g_tui->hots.push_back(Hot{row, at, static_cast<int>(label.size()), w, -1});
    if (focused) {
      *cursor = Cursor{row, at + 2, true};
    }
    return;
  }
  if (IsRadio(w) || IsCheck(w)) {
    std::string mark;
    if (IsRadio(w)) {
      mark = w->check == BST_CHECKED ? "(*)" : "( )";
    } else {
      // Indeterminate shows only for three-state boxes, the only ones whose check takes that
      // value.
      mark = w->check == BST_CHECKED ? "[X]" : (w->check == BST_INDETERMINATE ? "[-]" : "[ ]");
    }
    std::string label = Visible(w->text, true);
    // Only the label is reversed for focus, not the mark, but the hot spot covers mark, space and
    // label.
    Text(client, row, col, mark + " ", A_NORMAL);
    Text(client, row, col + 4, label, focus_attr);
    g_tui->hots.push_back(Hot{row, col, 4 + static_cast<int>(label.size()), w, -1});
    if (focused) {
      *cursor = Cursor{row, col + 1, true};
    }
    return;
  }
  // Static texts, edit fields and anything else: the text on its row.
  std::string text = Visible(w->text, IsClass(w, "STATIC"));
  int cols = std::max(r.cols, 1);
  if (text.size() > static_cast<std::size_t>(cols)) {
    text.resize(static_cast<std::size_t>(cols));
  }
  int at = col;
  if (IsClass(w, "STATIC")) {
    DWORD align = w->style & kSsTypeMask;
    if (align == kSsCenter) {
      // Example: with cols = 20 and an 8-character text, the text starts 6 columns in.
      at += (cols - static_cast<int>(text.size())) / 2;
    } else if (align == kSsRight) {
      at += cols - static_cast<int>(text.size());
    }
  } else if (IsClass(w, "EDIT")) {
    // An edit field is padded to its width so the underline shows the whole field.
    text.resize(static_cast<std::size_t>(cols), ' ');
  }
  Text(client, row, at, text, IsClass(w, "EDIT") ? A_UNDERLINE : A_NORMAL);
  if (focused) {
    *cursor = Cursor{row, col, true};
  }
}

void PaintDialog(TuiDialog *d, Cursor *cursor) {
  int width = 0;
  int height = 0;
  tui_dialog_size(d->dlg, &width, &height);
  // Paint only gets here when every dialog fits, so top and left are not negative.
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  Clip screen = ScreenClip();
  Fill(screen, top, left, height, width);
  Frame(screen, top, left, height, width, " " + Visible(d->dlg->text, false) + " ", -1, A_BOLD);
  TuiRect client_rect = ClientRect(d->dlg);
  // The client clip is the inside of the frame; any control reaching past it is cut there.
  Clip client{top + 1, left + 1, top + 1 + client_rect.rows, left + 1 + client_rect.cols};
  // Frames first, so that the controls inside them are drawn over them.
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::unique_ptr<W32Window> &c : d->dlg->children) {
      if ((c->style & WS_VISIBLE) == 0) {
        continue;
      }
      // Pass 0 draws group boxes, pass 1 list boxes, pass 2 everything else. Hidden children are
      // skipped, but disabled ones are drawn.
      int kind = IsGroupBox(c.get()) ? 0 : (IsClass(c.get(), "LISTBOX") ? 1 : 2);
      if (kind == pass) {
        PaintControl(d, c.get(), top + 1, left + 1, client, cursor);
      }
    }
  }
}

void BoxSize(const Box &b, int *width, int *height) {
  // Example: caption "Error" gives 7, the longest text line is 40, one button needs 6, so inner is
  // 40, the width 44 and the height lines + 5.
  int inner = static_cast<int>(b.caption.size()) + 2;
  for (const std::string &line : b.text) {
    inner = std::max(inner, static_cast<int>(line.size()));
  }
  // "< OK >" takes 6 columns and "< Cancel >" takes 10, with 2 columns between them.
  int button_cols = b.has_cancel ? 6 + 2 + 10 : 6;
  inner = std::max(inner, button_cols);
  *width = inner + 4;
  *height = static_cast<int>(b.text.size()) + 5;
}

void PaintBox(Box *b, Cursor *cursor) {
  int width = 0;
  int height = 0;
  BoxSize(*b, &width, &height);
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  Clip screen = ScreenClip();
  Fill(screen, top, left, height, width);
  Frame(screen, top, left, height, width, " " + b->caption + " ", -1, A_BOLD);
  for (std::size_t i = 0; i < b->text.size(); ++i) {
    Text(screen, top + 2 + static_cast<int>(i), left + 2, b->text[i], A_NORMAL);
  }
  std::string ok = b->focus == 0 ? "<[OK]>" : "< OK >";
  std::string cancel = b->focus == 1 ? "<[Cancel]>" : "< Cancel >";
  int row = top + height - 2;
  int total =
      b->has_cancel ? static_cast<int>(ok.size() + 2 + cancel.size()) : static_cast<int>(ok.size());
  int at = left + (width - total) / 2;
  Text(screen, row, at, ok, b->focus == 0 ? A_REVERSE : A_NORMAL);
  // The hot spot's item carries the answer that TuiMessageBox returns when it is clicked.
  g_tui->hots.push_back(Hot{row, at, static_cast<int>(ok.size()), nullptr, IDOK});
  if (b->focus == 0) {
    *cursor = Cursor{row, at + 2, true};
  }
  if (b->has_cancel) {
    int cat = at + static_cast<int>(ok.size()) + 2;
    Text(screen, row, cat, cancel, b->focus == 1 ? A_REVERSE : A_NORMAL);
    g_tui->hots.push_back(Hot{row, cat, static_cast<int>(cancel.size()), nullptr, IDCANCEL});
    if (b->focus == 1) {
      *cursor = Cursor{row, cat + 2, true};
    }
  }
}

// Words of text wrapped to width; a word longer than that is cut.
std::vector<std::string> Wrap(const std::string &text, std::size_t width) {
  std::vector<std::string> wrapped;
  std::size_t start = 0;
  // Using <= makes an empty text give one empty line, and a text ending in "\n" end with an empty
  // line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string para = text.substr(start, end - start);
    // Carriage returns are removed so "\r\n" line ends wrap like "\n".
    para.erase(std::remove(para.begin(), para.end(), '\r'), para.end());
    para = Visible(para, false);
    std::string line;
    std::size_t pos = 0;
    bool any = false;
    while (pos < para.size()) {
      std::size_t word_end = para.find(' ', pos);
      if (word_end == std::string::npos) {
        word_end = para.size();
      }
      std::string word = para.substr(pos, word_end - pos);
      pos = word_end + 1;
      // Example, width 5: "abcdefghijkl" gives "abcde" and "fghij", and "kl" goes on into the
      // line.
      while (word.size() > width) {
        if (!line.empty()) {
          wrapped.push_back(line);
          line.clear();
        }
        wrapped.push_back(word.substr(0, width));
        word = word.substr(width);
        // Once a word has been cut, an empty remainder adds no blank line. For example,
        // "abcdefghij" at width 5 yields exactly two lines.
        any = true;
      }
      // A new line starts when one space plus the word would pass the width.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        wrapped.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    // An empty paragraph still gives a line, so blank lines between paragraphs stay.
    if (!line.empty() || !any) {
      wrapped.push_back(line);
    }
    start = end + 1;
  }
  return wrapped;
}

// The whole screen: the dialogs, the open box, or the note that the
// terminal is too small for them.
void Paint() {
  Session *s = g_tui;
  // Hot spots are rebuilt on every paint so clicks match what is on the screen.
  s->hots.clear();
  werase(stdscr);
  int need_cols = 0;
  int need_rows = 0;
  // Every nested dialog and the box are centred over one another, so the screen must hold the
  // largest of each dimension.
  for (TuiDialog *d : s->dialogs) {
    int w = 0;
    int h = 0;
    tui_dialog_size(d->dlg, &w, &h);
    need_cols = std::max(need_cols, w);
    need_rows = std::max(need_rows, h);
  }
  if (s->box != nullptr) {
    int w = 0;
    int h = 0;
    BoxSize(*s->box, &w, &h);
    need_cols = std::max(need_cols, w);
    need_rows = std::max(need_rows, h);
  }
  // While the screen is too small, RunDialog and TuiMessageBox drop every key, so nothing happens
  // until the terminal grows. A 90 by 30 dialog on an 80 by 24 terminal shows "needs at least 90 x
  // 30 characters".
  s->too_small = COLS < need_cols || LINES < need_rows;
  if (s->too_small) {
    std::string note = "needs at least " + std::to_string(need_cols) + " x " +
                       std::to_string(need_rows) + " characters";
    std::vector<std::string> wrapped = Wrap(note, static_cast<std::size_t>(std::max(COLS, 1)));
    int row = std::max(0, (LINES - static_cast<int>(wrapped.size())) / 2);
    for (const std::string &line : wrapped) {
      Text(ScreenClip(), row++, std::max(0, (COLS - static_cast<int>(line.size())) / 2), line,
           A_NORMAL);
    }
    curs_set(0);
    wrefresh(stdscr);
    return;
  }
  Cursor cursor{0, 0, false};
  for (TuiDialog *d : s->dialogs) {
    // Each dialog's paint resets the cursor, so the topmost dialog's focus decides where it ends
    // up.
    cursor.set = false;
    PaintDialog(d, &cursor);
  }
  if (s->box != nullptr) {
    // With a box open only its buttons stay clickable, because the dialogs' hot spots are dropped.
    s->hots.clear();
    cursor.set = false;
    PaintBox(s->box, &cursor);
  }
  curs_set(cursor.set ? 1 : 0);
  if (cursor.set) {
    wmove(stdscr, cursor.row, cursor.col);
  }
  wrefresh(stdscr);
}

// ---- Keys ---------------------------------------------------------------------------

bool InputGone(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  // A zero timeout makes this a check, not a wait. It is true only on hangup, error or an invalid
  // descriptor, not on pending input.
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// With the 100 ms timeout set in StartSession, wgetch returns ERR at least that often, so an
// interrupt flag set by a signal handler is noticed within that time.
int ReadKey() {
  for (;;) {
    if (g_interrupt != 0) {
      return kInterrupt;
    }
    int ch = wgetch(stdscr);
    if (ch == kCtrlC) {
      g_interrupt = 1;
      return kInterrupt;
    }
    if (ch != ERR) {
      return ch;
    }
    // Once the terminal has gone, ERR would keep coming back; flagging an interrupt ends the
    // dialog instead.
    if (InputGone(g_emergency.in_fd)) {
      g_interrupt = 1;
    }
  }
}

bool IsEnter(int key) {
  // nonl() makes Return arrive as '\r'; '\n' and KEY_ENTER are accepted as well.
  return key == '\r' || key == '\n' || key == KEY_ENTER;
}

void MoveTab(TuiDialog *d, int step) {
  std::vector<W32Window *> stops = TabStops(d->dlg);
  if (stops.empty()) {
    return;
  }
  // A radio button reached with the arrows tabs on as its box would.
  W32Window *anchor = d->focus;
  // A radio reached with the arrows often has no WS_TABSTOP. Taking the position of its tab-stop
  // group box makes Tab leave the group from the box.
  if (anchor != nullptr && (anchor->style & WS_TABSTOP) == 0) {
    W32Window *box = BoxAround(anchor);
    if (box != nullptr && (box->style & WS_TABSTOP) != 0) {
      anchor = box;
    }
  }
  std::vector<std::unique_ptr<W32Window>> &all = d->dlg->children;
  int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (all[static_cast<std::size_t>(i)].get() == anchor) {
      at = i;
    }
  }
  // When the focus is null or not a child, the first stop is taken going forward and the last
  // going back.
  if (at < 0) {
    d->focus = step > 0 ? stops.front() : stops.back();
    return;
  }
  for (int k = 1; k <= n; ++k) {
    // Adding n before the second modulo keeps backward steps in range: for n = 5, at = 0, step -1,
    // k = 1 the index is 4. k runs to n, so the anchor itself is reached last.
    W32Window *c = all[static_cast<std::size_t>(((at + step * k) % n + n) % n)].get();
    if (std::find(stops.begin(), stops.end(), c) != stops.end()) {
      d->focus = c;
      return;
    }
  }
}

void ListKey(TuiDialog *d, W32Window *list, int key) {
  int n = static_cast<int>(list->items.size());
  if (n == 0) {
    return;
  }
  // A page is one row less than the visible rows, at least 1; with 5 rows it moves 4, so one item
  // stays in view.
  int page = std::max(ListRows(list) - 1, 1);
  int sel = list->cursel;
  // With no selection, movement starts from item 0: Down selects item 0, and Up gives -1, which
  // the clamp below turns into 0.
  int from = sel < 0 ? 0 : sel;
  int to = sel;
  switch (key) {
  case KEY_DOWN:
    to = sel < 0 ? 0 : from + 1;
    break;
  case KEY_UP:
    to = from - 1;
    break;
  case KEY_NPAGE:
    to = from + page;
    break;
  case KEY_PPAGE:
    to = from - page;
    break;
  case KEY_HOME:
    to = 0;
    break;
  case KEY_END:
    to = n - 1;
    break;
  default:
    return;
  }
  to = std::max(0, std::min(to, n - 1));
  // The selection is passed with false here, while Enter and double-clicks pass true.
  if (to != sel) {
    dialog_list_select(list, to, false);
  }
  ScrollIntoView(d, list);
}

void ArrowKey(TuiDialog *d, int key) {
  W32Window *f = d->focus;
  // Down and Right step forward; Up and Left step back.
  bool forward = key == KEY_DOWN || key == KEY_RIGHT;
  if (IsGroupBox(f) || IsRadio(f)) {
    std::vector<W32Window *> ring = RadioRing(f);
    if (ring.empty()) {
      return;
    }
    int n = static_cast<int>(ring.size());
    int at = -1;
    for (int i = 0; i < n; ++i) {
      // For a focused group box no ring entry equals f, so the walk starts from the first checked
      // radio.
      if (ring[static_cast<std::size_t>(i)] == f ||
          (at < 0 && IsGroupBox(f) && ring[static_cast<std::size_t>(i)]->check == BST_CHECKED)) {
        at = i;
      }
    }
    // Example: with n = 3 and at = 2, forward gives 0. With no position, it starts at the first or
    // the last radio.
    int next = at < 0 ? (forward ? 0 : n - 1) : ((at + (forward ? 1 : n - 1)) % n);
    W32Window *target = ring[static_cast<std::size_t>(next)];
    d->focus = target;
    std::string error;
    // Moving also clicks the target, so the arrows select a radio as they move, and errors from
    // the click are not used.
    dialog_click(d->dlg, target->id, &error);
    return;
  }
  // Among push buttons the arrows only move the focus, wrapping within f's group; nothing is
  // clicked.
  if (IsPush(f)) {
    std::vector<W32Window *> pushes;
    for (W32Window *c : dialog_group(f)) {
      if (IsPush(c) && Usable(c)) {
        pushes.push_back(c);
      }
    }
    auto it = std::find(pushes.begin(), pushes.end(), f);
    if (it == pushes.end()) {
      return;
    }
    int n = static_cast<int>(pushes.size());
    int at = static_cast<int>(it - pushes.begin());
    d->focus = pushes[static_cast<std::size_t>((at + (forward ? 1 : n - 1)) % n)];
  }
}

void EnterKey(TuiDialog *d) {
  W32Window *f = d->focus;
  std::string error;
  // A focused push button is clicked directly rather than through the default button.
  if (f != nullptr && IsPush(f)) {
    dialog_click(d->dlg, f->id, &error);
    return;
  }
  if (f != nullptr && IsClass(f, "LISTBOX")) {
    if (f->cursel >= 0) {
      dialog_list_select(f, f->cursel, true);
    }
    return;
  }
  // With no default button Enter sends IDOK; a default that is hidden or disabled makes Enter do
  // nothing.
  W32Window *def = DefaultButton(d->dlg, f);
  if (def == nullptr) {
    dialog_command(d->dlg, IDOK);
  } else if (Usable(def)) {
    dialog_command(d->dlg, def->id);
  }
}

void MouseKey(TuiDialog *d) {
  MEVENT ev;
  if (getmouse(&ev) != OK) {
    return;
  }
  for (const Hot &h : g_tui->hots) {
    // The first hot spot under the click decides, and box buttons with null ctl are passed over.
    if (ev.y != h.row || ev.x < h.col || ev.x >= h.col + h.cols || h.ctl == nullptr) {
      continue;
    }
    W32Window *w = h.ctl;
    if (IsClass(w, "LISTBOX")) {
      if ((ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) != 0 && Usable(w)) {
        d->focus = w;
        // A double-click passes true, as Enter does for a focused list.
        dialog_list_select(w, h.item, (ev.bstate & BUTTON1_DOUBLE_CLICKED) != 0);
      }
    } else if ((ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) != 0 && Usable(w)) {
      d->focus = w;
      std::string error;
      dialog_click(d->dlg, w->id, &error);
    }
    // Only the first span under the click is used, even when it ignores this button state.
    return;
  }
}

void DialogKey(TuiDialog *d, int key) {
  W32Window *f = d->focus;
  std::string error;
  // Tab, Esc, Enter and mouse work without a focus; the keys after the null check need one.
  if (key == '\t') {
    MoveTab(d, 1);
  } else if (key == KEY_BTAB) {
    MoveTab(d, -1);
  } else if (key == kEscape) {
    W32Window *cancel = nullptr;
    // The last child with IDCANCEL decides. Only a disabled one blocks Esc, and with none present
    // IDCANCEL is still sent.
    for (const std::unique_ptr<W32Window> &c : d->dlg->children) {
      if (c->id == IDCANCEL) {
        cancel = c.get();
      }
    }
    if (cancel == nullptr || (cancel->style & WS_DISABLED) == 0) {
      dialog_command(d->dlg, IDCANCEL);
    }
  } else if (IsEnter(key)) {
    EnterKey(d);
  } else if (key == KEY_MOUSE) {
    MouseKey(d);
  } else if (f == nullptr) {
    return;
  } else if (key == ' ') {
    if (IsPush(f) || IsRadio(f) || IsCheck(f)) {
      dialog_click(d->dlg, f->id, &error);
    }
  } else if (IsClass(f, "LISTBOX")) {
    ListKey(d, f, key);
  } else if (key == KEY_UP || key == KEY_DOWN || key == KEY_LEFT || key == KEY_RIGHT) {
    ArrowKey(d, key);
  }
}

INT_PTR RunDialog(TuiDialog *d) {
  INT_PTR result = 0;
  while (!dialog_ended(d->dlg, &result)) {
    // Within a session only StartSession clears g_interrupt, so once set it also closes every
    // outer dialog and makes later message boxes answer at once.
    if (g_interrupt != 0) {
      // As at the end of a script: the close command of the title bar.
      dialog_close(d->dlg);
      if (!dialog_ended(d->dlg, &result)) {
        std::fprintf(stderr, "w32: the dialog did not end on the close command; ended with 0\n");
        result = 0;
      }
      break;
    }
    Paint();
    int key = ReadKey();
    // An interrupt just loops back to the flag check above, and a resize only repaints.
    if (key == kInterrupt || g_tui->too_small || key == KEY_RESIZE) {
      continue;
    }
    DialogKey(d, key);
    // A control the procedure has hidden or disabled cannot keep the focus.
    if (d->focus != nullptr && !Usable(d->focus)) {
      d->focus = FirstTabStop(d->dlg);
    }
  }
  return result;
}

int TuiMessageBox(HWND, const char *text, const char *caption, UINT type) {
  // The low four bits give the button set; only MB_OKCANCEL gets Cancel, and every other value
  // shows OK alone.
  bool has_cancel = (type & 0xF) == MB_OKCANCEL;
  // Esc and interrupts give Cancel when it exists, otherwise OK.
  int close_answer = has_cancel ? IDCANCEL : IDOK;
  Session *s = g_tui;
  // Without a session, or once interrupted, the close answer comes back without showing anything.
  if (s == nullptr || g_interrupt != 0) {
    return close_answer;
  }
  Box box;
  box.caption = Visible(caption, false).substr(0, kBoxTextWidth);
  box.text = Wrap(text, kBoxTextWidth);
  box.has_cancel = has_cancel;
  box.focus = 0;
  // The enclosing box is saved and put back, so a box opened while another is showing returns the
  // screen to it.
  Box *outer = s->box;
  s->box = &box;
  int answer = 0;
  // 0 means no answer yet, since both IDOK and IDCANCEL are non-zero.
  while (answer == 0) {
    Paint();
    int key = ReadKey();
    if (key == kInterrupt) {
      answer = close_answer;
    } else if (s->too_small || key == KEY_RESIZE) {
      continue;
    } else if (IsEnter(key) || key == ' ') {
      answer = box.focus == 0 ? IDOK : IDCANCEL;
    } else if (key == kEscape) {
      answer = close_answer;
    } else if (key == '\t' || key == KEY_BTAB || key == KEY_LEFT || key == KEY_RIGHT ||
               key == KEY_UP || key == KEY_DOWN) {
      if (has_cancel) {
        // With only two buttons, every navigation key toggles between them.
        box.focus = 1 - box.focus;
      }
    } else if (key == KEY_MOUSE) {
      MEVENT ev;
      if (getmouse(&ev) == OK && (ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) != 0) {
        for (const Hot &h : s->hots) {
          if (h.ctl == nullptr && ev.y == h.row && ev.x >= h.col && ev.x < h.col + h.cols) {
            // The hot spot's item is IDOK or IDCANCEL, as PaintBox recorded it.
            answer = h.item;
          }
        }
      }
    }
  }
  s->box = outer;
  return answer;
}

// ---- Taking the terminal and giving it back ----------------------------------------

void AppendSequence(const char *text) {
  Emergency &e = g_emergency;
  for (const char *p = text; *p != '\0'; ++p) {
    // Padding ("$<5>") is for the terminal driver, not the terminal.
    if (p[0] == '$' && p[1] == '<') {
      const char *end = std::strchr(p, '>');
      // A "$<" with no closing ">" is copied as text.
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    // Text past the buffer is dropped, leaving at least one byte unused.
    if (e.sequence_length + 1 < sizeof e.sequence) {
      e.sequence[e.sequence_length++] = *p;
    }
  }
}

void AppendCapability(const char *name) {
  char *cap = tigetstr(const_cast<char *>(name));
  // tigetstr gives null for an absent capability and (char *)-1 for a name that is not a string
  // capability; both are skipped.
  if (cap != nullptr && cap != reinterpret_cast<char *>(-1)) {
    AppendSequence(cap);
  }
}

void WriteAll(int fd, const char *data, std::size_t size) {
  // Short writes are resumed; a write returning 0 or less ends the attempt.
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) {
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Puts back standard error and shows what went there meanwhile (the
// layer's message box wrapped). Async-signal-safe.
void ReplayStderr() {
  Emergency &e = g_emergency;
  if (e.saved_stderr < 0) {
    return;
  }
  // Standard error is put back first so the replay lands on the terminal.
  dup2(e.saved_stderr, STDERR_FILENO);
  // The log's offset is at its end after writing, so it is rewound before reading.
  if (lseek(e.err_log, 0, SEEK_SET) == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(e.err_log, buf, sizeof buf)) > 0) {
      WriteAll(STDERR_FILENO, buf, static_cast<std::size_t>(n));
    }
  }
  close(e.err_log);
  close(e.saved_stderr);
  // Resetting both to -1 makes a second call do nothing.
  e.saved_stderr = -1;
  e.err_log = -1;
}

void FatalSignal(int sig) {
  Emergency &e = g_emergency;
  // Disarming first keeps a repeat signal from restoring twice. The restore order, leaving curses
  // modes, then termios, then the stderr replay, puts the messages on the normal screen.
  if (e.armed) {
    e.armed = false;
    WriteAll(e.out_fd, e.sequence, e.sequence_length);
    if (e.have_saved) {
      tcsetattr(e.in_fd, TCSANOW, &e.saved);
    }
    ReplayStderr();
  }
  // With the default action back in place, re-raising ends the process with the same signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InterruptSignal(int) {
  // The handler only sets the flag; ReadKey acts on it.
  g_interrupt = 1;
}

void EndSession();

// Registered with atexit, so a session still open at exit gives the terminal back.
void AtExit() {
  if (g_tui != nullptr) {
    EndSession();
  }
}

// These get FatalSignal, but only when their action is still the default.
const int kFatalSignals[] = {SIGTERM, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Every signal whose action is recorded before curses starts and put back by EndSession, including
// SIGTSTP and SIGWINCH.
const int kSavedSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGABRT, SIGSEGV,
                             SIGBUS, SIGFPE, SIGILL,  SIGTSTP, SIGWINCH};

// sa_flags stays zero and nothing extra is masked during the handler.
void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

bool StartSession(std::FILE *in, std::FILE *out) {
  Emergency &e = g_emergency;
  e.in_fd = fileno(in);
  e.out_fd = fileno(out);
  // When tcgetattr fails, the terminal modes are not restored on a fatal signal.
  e.have_saved = tcgetattr(e.in_fd, &e.saved) == 0;
  e.saved_stderr = -1;
  e.err_log = -1;
  // Flushing first sends any buffered output to the terminal before curses takes it over.
  std::fflush(out);
  std::fflush(stderr);
  // The signal actions from before curses, which puts handlers of its own
  // on some of these; they are all put back at the end. A fatal signal the
  // program handles itself (a sanitizer, say) stays its own.
  std::vector<std::pair<int, struct sigaction>> before;
  std::vector<int> fatal;
  // The actions are read before newterm, so they are the program's own and not ones curses
  // installs.
  for (int sig : kSavedSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0) {
      before.emplace_back(sig, old);
      if (old.sa_handler == SIG_DFL && std::find(std::begin(kFatalSignals), std::end(kFatalSignals),
                                                 sig) != std::end(kFatalSignals)) {
        fatal.push_back(sig);
      }
    }
  }
  const char *term = std::getenv("TERM");
  // On failure nothing has been installed yet, so returning false needs no undoing.
  SCREEN *screen = newterm(term, out, in);
  if (screen == nullptr) {
    return false;
  }
  set_term(screen);
  std::unique_ptr<Session> s(new Session());
  s->screen = screen;
  s->box = nullptr;
  s->too_small = false;
  // Ctrl-C comes as a key, and ends the dialog as its close button would.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // The 100 ms timeout is what lets ReadKey poll the interrupt flag.
  wtimeout(stdscr, 100);
  if (std::getenv("ESCDELAY") == nullptr) {
    // Esc alone is a key of its own; a terminal's sequences come at once.
    set_escdelay(25);
  }
  // Mouse reports count as on when any of the requested events was granted.
  s->mouse = mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED, nullptr) != 0;
  // The restore sequence is rebuilt for each session: attributes reset, cursor shown, keypad off,
  // mouse reports off, and rmcup last to leave the alternate screen.
  e.sequence_length = 0;
  AppendCapability("sgr0");
  AppendCapability("cnorm");
  AppendCapability("rmkx");
  if (s->mouse) {
    // What curses sends to end the mouse reports: the terminal's own
    // sequence (XM), else xterm's.
    char *xm = tigetstr(const_cast<char *>("XM"));
    if (xm != nullptr && xm != reinterpret_cast<char *>(-1)) {
      // XM takes a parameter, and 0 is the form that turns the reports off.
      AppendSequence(tiparm(xm, 0));
    } else {
      AppendSequence("\033[?1000l");
    }
  }
  AppendCapability("rmcup");
  // Standard error on the same screen would break the picture; what goes
  // there is shown once the terminal is given back.
  if (isatty(STDERR_FILENO) != 0) {
    std::FILE *log = std::tmpfile();
    // The duplicate descriptor keeps the temporary file open after fclose; tmpfile's file is
    // removed once its last descriptor closes.
    int log_fd = log != nullptr ? dup(fileno(log)) : -1;
    if (log != nullptr) {
      std::fclose(log);
    }
    int saved = log_fd >= 0 ? dup(STDERR_FILENO) : -1;
    // Standard error is redirected only when both duplicates succeed; otherwise whatever was
    // opened is closed and standard error stays on the terminal.
    if (saved >= 0 && dup2(log_fd, STDERR_FILENO) >= 0) {
      e.saved_stderr = saved;
      e.err_log = log_fd;
    } else {
      if (saved >= 0) {
        close(saved);
      }
      if (log_fd >= 0) {
        close(log_fd);
      }
    }
  }
  g_interrupt = 0;
  s->old_actions = before;
  // SIGINT and SIGHUP only set the flag, which ends the dialogs as a close command would.
  SetHandler(SIGINT, InterruptSignal);
  SetHandler(SIGHUP, InterruptSignal);
  for (int sig : fatal) {
    SetHandler(sig, FatalSignal);
  }
  // The static flag registers AtExit once per process, even across several sessions.
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = std::atexit(AtExit) == 0;
  }
  // While the session lasts, message boxes are drawn by TuiMessageBox over the dialogs.
  s->previous_handler = w32_set_message_box_handler(TuiMessageBox);
  // Arming comes after the sequence is complete, and g_tui is published last, once everything is
  // set.
  e.armed = true;
  g_tui = s.release();
  return true;
}

void EndSession() {
  Session *s = g_tui;
  // g_tui is cleared first, so tui_active and AtExit see the session as over.
  g_tui = nullptr;
  w32_set_message_box_handler(s->previous_handler);
  // The emergency restore stays armed until endwin has run.
  endwin();
  g_emergency.armed = false;
  // The actions are put back in reverse order of recording.
  for (auto it = s->old_actions.rbegin(); it != s->old_actions.rend(); ++it) {
    sigaction(it->first, &it->second, nullptr);
  }
  delscreen(s->screen);
  // Flushing sends any text still buffered for standard error into the log before it is replayed.
  std::fflush(stderr);
  ReplayStderr();
  delete s;
}

} // namespace

// Example: x = 10, y = 20, cx = 40, cy = 14 gives column 3 and row 2. The far edges are
// ColEdge(50) = 13 and RowEdge(34) = 4, so the rectangle is 10 columns by 2 rows.
TuiRect tui_frame_rect(int x, int y, int cx, int cy) {
  int col = ColEdge(x);
  int row = RowEdge(y);
  return TuiRect{row, col, RowEdge(y + cy) - row, ColEdge(x + cx) - col};
}

TuiRect tui_line_rect(int x, int y, int cx, int cy) {
  int col = ColEdge(x);
  // The row holding the middle, y + cy / 2, at 9.5 units a row.
  int row = FloorDiv(2L * y + cy, 19);
  return TuiRect{row, col, 1, ColEdge(x + cx) - col};
}

// The frame adds two to each side count; a 200 by 100 dialog gives 50 + 2 = 52 columns and 11 + 2
// = 13 rows.
void tui_dialog_size(HWND dlg, int *cols, int *rows) {
  TuiRect r = tui_frame_rect(0, 0, dlg->cx, dlg->cy);
  *cols = r.cols + 2;
  *rows = r.rows + 2;
}

// W32_DIALOG=script always picks the script face. Otherwise a failed check falls back to the
// script face, or refuses when W32_DIALOG=tui. *why must be empty on entry, since any text in it
// counts as a failure.
TuiFace tui_choose_face(int in_fd, int out_fd, std::string *why) {
  const char *mode = std::getenv("W32_DIALOG");
  bool forced = mode != nullptr && std::strcmp(mode, "tui") == 0;
  if (mode != nullptr && std::strcmp(mode, "script") == 0) {
    return kFaceScript;
  }
  const char *term = std::getenv("TERM");
  if (isatty(in_fd) == 0) {
    *why = "standard input is not a terminal";
  } else if (isatty(out_fd) == 0) {
    *why = "standard output is not a terminal";
  } else if (term == nullptr || *term == '\0') {
    *why = "TERM is not set";
  } else {
    int error = 0;
    // setupterm only tests the terminal here; del_curterm frees the entry again once cup has been
    // checked.
    if (setupterm(const_cast<char *>(term), out_fd, &error) != OK) {
      *why = "TERM=" + std::string(term) + " names no terminal known here";
    } else {
      char *cup = tigetstr(const_cast<char *>("cup"));
      if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
        *why = "TERM=" + std::string(term) + " cannot place the cursor";
      }
      del_curterm(cur_term);
    }
  }
  if (!why->empty()) {
    if (forced) {
      *why = "W32_DIALOG=tui: " + *why;
      return kFaceRefused;
    }
    return kFaceScript;
  }
  return kFaceTui;
}

bool tui_active() {
  return g_tui != nullptr;
}

INT_PTR tui_dialog_box(const RcDialog &tmpl, DLGPROC proc, LPARAM param, std::FILE *in,
                       std::FILE *out) {
  // The first dialog opens the session. A dialog opened while another runs reuses it and is
  // painted over it.
  bool outer = g_tui == nullptr;
  if (outer && !StartSession(in, out)) {
    std::fprintf(stderr, "w32: DialogBoxParamA: the terminal cannot be set up\n");
    // -1 is returned when the terminal cannot be taken, and also when dialog_create fails.
    return -1;
  }
  HWND dlg = dialog_create(tmpl, proc, param);
  INT_PTR result = -1;
  if (dlg != nullptr) {
    TuiDialog d;
    d.dlg = dlg;
    d.focus = FirstTabStop(dlg);
    // The dialog is pushed for painting and popped before it is destroyed, because the entry
    // points at this stack object.
    g_tui->dialogs.push_back(&d);
    result = RunDialog(&d);
    g_tui->dialogs.pop_back();
    dialog_destroy(dlg);
  }
  // Only the call that opened the session closes it.
  if (outer && g_tui != nullptr) {
    EndSession();
  }
  return result;
}
