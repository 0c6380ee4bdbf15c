// The text face's painting: the dialogs, an open message box, the key hint
// under them, or the note that the terminal is too small; and the rule
// that turns dialog units into cells.
#include "dialog_tui_internal.h"

#include <algorithm>

namespace {

// The style bits that give a static control's type; 1 and 2 are SS_CENTER and SS_RIGHT in Windows.
const DWORD kSsTypeMask = 0x1F;
const DWORD kSsCenter = 1;
const DWORD kSsRight = 2;

// floor(a / b) for b > 0.
int floor_div(long a, long b) {
  // C++ division truncates toward zero, so a negative quotient with a remainder is one too high:
  // -3 / 2 gives -1, lowered to -2.
  long q = a / b;
  if ((a % b) != 0 && a < 0) {
    --q;
  }
  return static_cast<int>(q);
}
// The cell edge nearest to a position in dialog units (halves round up):
// x / 4 for columns, y / 9.5 for rows.
int col_edge(int x) {
  // (2x + 4) / 8 is floor(x / 4 + 1/2): x = 6 gives 16 / 8 = 2 (1.5 rounds up), x = 5 gives 14 / 8
  // = 1.
  return floor_div(2L * x + 4, 8);
}
int row_edge(int y) {
  // (4y + 19) / 38 is floor(y / 9.5 + 1/2), since y / 9.5 = 4y / 38: y = 209 gives 855 / 38, i.e.
  // row 22.
  return floor_div(4L * y + 19, 38);
}

// ---- Drawing, clipped to a rectangle of the screen --------------------------

struct Clip {
  int top, left, bottom, right; // half-open
};

Clip screen_clip() {
  return Clip{0, 0, LINES, COLS};
}

// A cell is dropped when it falls outside the clip or the physical screen, so a control's text
// never runs out of the dialog's client area.
void put_cell(const Clip &c, int r, int col, chtype ch) {
  if (r < c.top || r >= c.bottom || col < c.left || col >= c.right || r < 0 || r >= LINES ||
      col < 0 || col >= COLS) {
    return;
  }
  mvwaddch(stdscr, r, col, ch);
}

// Each byte is one cell with attr added, which holds because tui_visible leaves only printable
// ASCII.
void put_text(const Clip &c, int r, int col, const std::string &s, attr_t attr) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    put_cell(c, r, col + static_cast<int>(i), static_cast<unsigned char>(s[i]) | attr);
  }
}

// A frame with its title on the top edge, starting at title_col (centred
// when negative).
void draw_frame(const Clip &c, int r, int col, int rows, int cols, const std::string &title,
                int title_col, attr_t title_attr) {
  // Frames smaller than 2 x 2 are not drawn. A centred title is cut to cols - 2 and placed by the
  // spare room: cols 20 and a 6-cell title start at col + 7. The title is clipped to the cells
  // between the corners.
  if (rows < 2 || cols < 2) {
    return;
  }
  int bottom = r + rows - 1;
  int right = col + cols - 1;
  for (int x = col + 1; x < right; ++x) {
    put_cell(c, r, x, ACS_HLINE);
    put_cell(c, bottom, x, ACS_HLINE);
  }
  for (int y = r + 1; y < bottom; ++y) {
    put_cell(c, y, col, ACS_VLINE);
    put_cell(c, y, right, ACS_VLINE);
  }
  put_cell(c, r, col, ACS_ULCORNER);
  put_cell(c, r, right, ACS_URCORNER);
  put_cell(c, bottom, col, ACS_LLCORNER);
  put_cell(c, bottom, right, ACS_LRCORNER);
  if (!title.empty() && cols > 2) {
    std::string t = title.substr(0, static_cast<std::size_t>(cols - 2));
    int at =
        title_col >= 0 ? col + title_col : col + 1 + (cols - 2 - static_cast<int>(t.size())) / 2;
    put_text(Clip{c.top, std::max(c.left, col + 1), c.bottom, std::min(c.right, right)}, r, at, t,
             title_attr);
  }
}

// Blanking the dialog's rectangle first keeps an owner dialog painted earlier from showing
// through.
void fill(const Clip &c, int r, int col, int rows, int cols) {
  for (int y = r; y < r + rows; ++y) {
    for (int x = col; x < col + cols; ++x) {
      put_cell(c, y, x, ' ');
    }
  }
}

// The client area's size in cells; tui_dialog_size adds two to each for the frame.
TuiRect client_area(const W32Window *dlg) {
  TuiRect r = tui_frame_rect(0, 0, dlg->cx, dlg->cy);
  return r;
}

// ---- Painting -------------------------------------------------------------------

struct Cursor {
  int row, col;
  bool set;
};

// Both forms are as wide, so the label does not shift when the default moves to another button.
std::string button_label(const W32Window *w, bool is_default) {
  std::string t = tui_visible(w->text, true);
  return is_default ? "<[" + t + "]>" : "< " + t + " >";
}

void paint_control(TuiDialog *d, W32Window *w, int top, int left, const Clip &client,
                   Cursor *cursor) {
  // Under a message box the dialog has no focus to show.
  bool focused = d->focus == w && g_tui->box == nullptr;
  attr_t focus_attr = focused ? A_REVERSE : A_NORMAL;
  if (tui_is_group_box(w)) {
    TuiRect r = tui_frame_rect(w->x, w->y, w->cx, w->cy);
    std::string title = tui_visible(w->text, true);
    draw_frame(client, top + r.row, left + r.col, r.rows, r.cols, title, 1, focus_attr);
    // The cursor goes on the title's first cell.
    if (focused) {
      *cursor = Cursor{top + r.row, left + r.col + 1, true};
    }
    return;
  }
  if (tui_is_class(w, "LISTBOX")) {
    TuiRect r = tui_frame_rect(w->x, w->y, w->cx, w->cy);
    bool border = (w->style & WS_BORDER) != 0;
    int inset = border ? 1 : 0;
    if (border) {
      draw_frame(client, top + r.row, left + r.col, r.rows, r.cols, "", -1, A_NORMAL);
    }
    int rows = tui_list_rows(w);
    int cols = std::max(r.cols - 2 * inset, 0);
    // The top row is brought into range before drawing, so a selection changed by the procedure is
    // shown.
    tui_scroll_into_view(d, w);
    int first = d->list_top[w];
    int n = static_cast<int>(w->items.size());
    int row0 = top + r.row + inset;
    int col0 = left + r.col + inset;
    for (int i = 0; i < rows; ++i) {
      int item = first + i;
      std::string line;
      attr_t attr = A_NORMAL;
      if (item < n) {
        line = tui_visible(w->items[static_cast<std::size_t>(item)], false);
        attr = item == w->cursel ? A_REVERSE : A_NORMAL;
        g_tui->hots.push_back(TuiHot{row0 + i, col0, cols, w, item});
      }
      // Padding to the inner width makes the reverse video of the selection span the whole row.
      line.resize(static_cast<std::size_t>(cols), ' ');
      put_text(client, row0 + i, col0, line, attr);
    }
    // Where the list goes on, the scroll bar's arrows on the right edge.
    if (border && rows > 0 && (w->style & WS_VSCROLL) != 0) {
      if (first > 0) {
        put_cell(client, row0, left + r.col + r.cols - 1, '^');
      }
      if (first + rows < n) {
        put_cell(client, row0 + rows - 1, left + r.col + r.cols - 1, 'v');
      }
    }
    if (focused) {
      // The cursor sits on the selected row when it is in view, else on the first row.
      int at = w->cursel >= first && w->cursel < first + rows ? w->cursel - first : 0;
      *cursor = Cursor{row0 + at, col0, true};
    }
    return;
  }
  TuiRect r = tui_line_rect(w->x, w->y, w->cx, w->cy);
  int row = top + r.row;
  int col = left + r.col;
  if (tui_is_push(w)) {
    // The focused push button shows as the default; the dialog's default only shows so while the
    // focus is not on a push button.
    std::string label = button_label(w, tui_default_button(d->dlg, d->focus) == w);
    int at = col + std::max(0, (r.cols - static_cast<int>(label.size())) / 2);
    put_text(client, row, at, label, focus_attr);
    g_tui->hots.push_back(TuiHot{row, at, static_cast<int>(label.size()), w, -1});
    // The cursor goes on the label's first character, past "<[" or "< ".
    if (focused) {
      *cursor = Cursor{row, at + 2, true};
    }
    return;
  }
  if (tui_is_radio(w) || tui_is_check(w)) {
    std::string mark;
    if (tui_is_radio(w)) {
      mark = w->check == BST_CHECKED ? "(*)" : "( )";
    } else {
      mark = w->check == BST_CHECKED ? "[X]" : (w->check == BST_INDETERMINATE ? "[-]" : "[ ]");
    }
    std::string label = tui_visible(w->text, true);
    put_text(client, row, col, mark + " ", A_NORMAL);
    put_text(client, row, col + 4, label, focus_attr);
    // The click zone covers the mark, the space and the label.
    g_tui->hots.push_back(TuiHot{row, col, 4 + static_cast<int>(label.size()), w, -1});
    if (focused) {
      *cursor = Cursor{row, col + 1, true};
    }
    return;
  }
  // Static texts, edit fields and anything else: the text on its row.
  std::string text = tui_visible(w->text, tui_is_class(w, "STATIC"));
  // At least one cell, so an empty rectangle still shows a character.
  int cols = std::max(r.cols, 1);
  if (text.size() > static_cast<std::size_t>(cols)) {
    text.resize(static_cast<std::size_t>(cols));
  }
  int at = col;
  if (tui_is_class(w, "STATIC")) {
    DWORD align = w->style & kSsTypeMask;
    if (align == kSsCenter) {
      at += (cols - static_cast<int>(text.size())) / 2;
    } else if (align == kSsRight) {
      at += cols - static_cast<int>(text.size());
    }
  } else if (tui_is_class(w, "EDIT")) {
    // An edit field is padded to its width so that the underline shows how far it reaches.
    text.resize(static_cast<std::size_t>(cols), ' ');
  }
  put_text(client, row, at, text, tui_is_class(w, "EDIT") ? A_UNDERLINE : A_NORMAL);
  if (focused) {
    *cursor = Cursor{row, col, true};
  }
}

// A dialog is centred on the screen: 24 lines and a height of 24 give top 0. Its client clip is
// one cell inside the frame. Three passes paint group boxes, then lists, then the rest, each in
// child order; hidden controls are skipped.
void paint_dialog(TuiDialog *d, Cursor *cursor) {
  int width = 0;
  int height = 0;
  tui_dialog_size(d->dlg, &width, &height);
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  Clip screen = screen_clip();
  fill(screen, top, left, height, width);
  draw_frame(screen, top, left, height, width, " " + tui_visible(d->dlg->text, false) + " ", -1,
             A_BOLD);
  TuiRect client_rect = client_area(d->dlg);
  Clip client{top + 1, left + 1, top + 1 + client_rect.rows, left + 1 + client_rect.cols};
  // Frames first, so that the controls inside them are drawn over them.
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::unique_ptr<W32Window> &c : d->dlg->children) {
      if ((c->style & WS_VISIBLE) == 0) {
        continue;
      }
      int kind = tui_is_group_box(c.get()) ? 0 : (tui_is_class(c.get(), "LISTBOX") ? 1 : 2);
      if (kind == pass) {
        paint_control(d, c.get(), top + 1, left + 1, client, cursor);
      }
    }
  }
}

// Caption plus its two spaces, the longest line, and the buttons, 6 cells for "<[OK]>" or 18 with
// two spaces and "< Cancel >", give the inner width; the frame and a space on each side add 4.
// Height is frame, blank, text, blank, buttons and frame: text lines + 5.
void box_size(const TuiBox &b, int *width, int *height) {
  int inner = static_cast<int>(b.caption.size()) + 2;
  for (const std::string &line : b.text) {
    inner = std::max(inner, static_cast<int>(line.size()));
  }
  int button_cols = b.has_cancel ? 6 + 2 + 10 : 6;
  inner = std::max(inner, button_cols);
  *width = inner + 4;
  *height = static_cast<int>(b.text.size()) + 5;
}

void paint_box(TuiBox *b, Cursor *cursor) {
  int width = 0;
  int height = 0;
  box_size(*b, &width, &height);
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  Clip screen = screen_clip();
  fill(screen, top, left, height, width);
  draw_frame(screen, top, left, height, width, " " + b->caption + " ", -1, A_BOLD);
  for (std::size_t i = 0; i < b->text.size(); ++i) {
    put_text(screen, top + 2 + static_cast<int>(i), left + 2, b->text[i], A_NORMAL);
  }
  std::string ok = b->focus == 0 ? "<[OK]>" : "< OK >";
  std::string cancel = b->focus == 1 ? "<[Cancel]>" : "< Cancel >";
  int row = top + height - 2;
  int total =
      b->has_cancel ? static_cast<int>(ok.size() + 2 + cancel.size()) : static_cast<int>(ok.size());
  // Both labels are as wide focused or not, so the button row is centred on 6 or 18 cells.
  int at = left + (width - total) / 2;
  put_text(screen, row, at, ok, b->focus == 0 ? A_REVERSE : A_NORMAL);
  // Message box zones have no control; their item holds the answer that tui_message_box returns on
  // a click.
  g_tui->hots.push_back(TuiHot{row, at, static_cast<int>(ok.size()), nullptr, IDOK});
  if (b->focus == 0) {
    *cursor = Cursor{row, at + 2, true};
  }
  if (b->has_cancel) {
    int cat = at + static_cast<int>(ok.size()) + 2;
    put_text(screen, row, cat, cancel, b->focus == 1 ? A_REVERSE : A_NORMAL);
    g_tui->hots.push_back(TuiHot{row, cat, static_cast<int>(cancel.size()), nullptr, IDCANCEL});
    if (b->focus == 1) {
      *cursor = Cursor{row, cat + 2, true};
    }
  }
}

} // namespace

std::string tui_visible(const std::string &s, bool mnemonics) {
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
    out.push_back(u >= 0x20 && u < 0x7F ? s[i] : '?');
  }
  return out;
}

// The default push button is returned even when hidden or disabled; enter_key checks that before
// pressing it. The first BS_DEFPUSHBUTTON in child order wins.
W32Window *tui_default_button(W32Window *dlg, W32Window *focus) {
  if (focus != nullptr && tui_is_push(focus)) {
    return focus;
  }
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    if (tui_is_class(c.get(), "BUTTON") && tui_button_type(c.get()) == BS_DEFPUSHBUTTON) {
      return c.get();
    }
  }
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    if (c->id == IDOK && tui_is_push(c.get())) {
      return c.get();
    }
  }
  return nullptr;
}

// A border takes one row at the top and one at the bottom.
int tui_list_rows(const W32Window *list) {
  TuiRect r = tui_frame_rect(list->x, list->y, list->cx, list->cy);
  int rows = (list->style & WS_BORDER) != 0 ? r.rows - 2 : r.rows;
  return std::max(rows, 0);
}

void tui_scroll_into_view(TuiDialog *d, W32Window *list) {
  int rows = tui_list_rows(list);
  int n = static_cast<int>(list->items.size());
  // Each list's top row is kept per dialog; the first lookup starts it at 0.
  int &top = d->list_top[list];
  if (list->cursel >= 0 && rows > 0) {
    if (list->cursel < top) {
      top = list->cursel;
    } else if (list->cursel >= top + rows) {
      top = list->cursel - rows + 1;
    }
  }
  // With fewer items than rows, n - rows is negative and the top goes to 0. Rows 5, items 12 and
  // selection 9 move a top of 0 to 5, within the limit of 7.
  top = std::max(0, std::min(top, n - rows));
}

// Each line of text is wrapped on its own, with carriage returns dropped. Words are split on
// single spaces, so further spaces stay as spaces inside a line. Width 5 turns "abcdefgh ij" into
// "abcde", "fgh", "ij".
std::vector<std::string> tui_wrap(const std::string &text, std::size_t width) {
  std::vector<std::string> wrapped;
  std::size_t start = 0;
  // The <= gives empty text one empty line and a text ending in a newline a final empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string para = text.substr(start, end - start);
    para.erase(std::remove(para.begin(), para.end(), '\r'), para.end());
    para = tui_visible(para, false);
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
      while (word.size() > width) {
        if (!line.empty()) {
          wrapped.push_back(line);
          line.clear();
        }
        wrapped.push_back(word.substr(0, width));
        word = word.substr(width);
        any = true;
      }
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        wrapped.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    // An empty paragraph keeps its blank line, but one that ends with a cut-off word adds no empty
    // line after it.
    if (!line.empty() || !any) {
      wrapped.push_back(line);
    }
    start = end + 1;
  }
  return wrapped;
}

// The whole screen: the dialogs, the open box, or the note that the
// terminal is too small for them.
void tui_paint() {
  // The space needed is the largest of all dialogs and the box, since each is centred. Under too
  // small only the note is shown and the cursor hidden, and tui_run_dialog and tui_message_box
  // drop keys meanwhile.
  TuiSession *s = g_tui;
  s->hots.clear();
  werase(stdscr);
  int need_cols = 0;
  int need_rows = 0;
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
    box_size(*s->box, &w, &h);
    need_cols = std::max(need_cols, w);
    need_rows = std::max(need_rows, h);
  }
  s->too_small = COLS < need_cols || LINES < need_rows;
  if (s->too_small) {
    std::string note = "needs at least " + std::to_string(need_cols) + " x " +
                       std::to_string(need_rows) + " characters";
    std::vector<std::string> wrapped = tui_wrap(note, static_cast<std::size_t>(std::max(COLS, 1)));
    int row = std::max(0, (LINES - static_cast<int>(wrapped.size())) / 2);
    for (const std::string &line : wrapped) {
      put_text(screen_clip(), row++, std::max(0, (COLS - static_cast<int>(line.size())) / 2), line,
               A_NORMAL);
    }
    curs_set(0);
    wrefresh(stdscr);
    return;
  }
  Cursor cursor{0, 0, false};
  // Later dialogs, the nested ones, are painted over their owners; cursor.set is reset per dialog,
  // so only the last painted dialog's focus places the cursor.
  for (TuiDialog *d : s->dialogs) {
    cursor.set = false;
    paint_dialog(d, &cursor);
  }
  if (s->box != nullptr) {
    // Clearing the zones here leaves only the box's buttons clickable while it is open.
    s->hots.clear();
    cursor.set = false;
    paint_box(s->box, &cursor);
  }
  int hint_row = 0;
  int hint_col = 0;
  if (tui_hint_place(LINES, COLS, need_rows, &hint_row, &hint_col)) {
    put_text(screen_clip(), hint_row, hint_col, kTuiKeyHint, A_NORMAL);
  }
  curs_set(cursor.set ? 1 : 0);
  if (cursor.set) {
    wmove(stdscr, cursor.row, cursor.col);
  }
  wrefresh(stdscr);
}

// Each edge is rounded on its own, so neighbouring controls share cell edges: x 6 and cx 10 give
// col 2 and a right edge of 4, two columns.
TuiRect tui_frame_rect(int x, int y, int cx, int cy) {
  int col = col_edge(x);
  int row = row_edge(y);
  return TuiRect{row, col, row_edge(y + cy) - row, col_edge(x + cx) - col};
}

TuiRect tui_line_rect(int x, int y, int cx, int cy) {
  int col = col_edge(x);
  // The row holding the middle, y + cy / 2, at 9.5 units a row.
  int row = floor_div(2L * y + cy, 19);
  return TuiRect{row, col, 1, col_edge(x + cx) - col};
}

bool tui_hint_place(int screen_rows, int screen_cols, int need_rows, int *row, int *col) {
  // sizeof counts the terminating NUL, hence the - 1.
  int width = static_cast<int>(sizeof kTuiKeyHint - 1);
  *row = (screen_rows - need_rows) / 2 + need_rows;
  *col = (screen_cols - width) / 2;
  // The row is the centred block's top plus its height: 24 rows and a need of 22 give row 23, the
  // last; a need of 24 gives 24 and no hint.
  return need_rows <= screen_rows && *row < screen_rows && width <= screen_cols;
}

void tui_dialog_size(HWND dlg, int *cols, int *rows) {
  // The frame adds a cell on each side: cy 209 gives 22 rows, 24 with the frame.
  TuiRect r = tui_frame_rect(0, 0, dlg->cx, dlg->cy);
  *cols = r.cols + 2;
  *rows = r.rows + 2;
}
