// The text face's input: keys and clicks turned into the same calls the
// script makes, the modal loop of a dialog and that of a message box.
#include "dialog_tui_internal.h"

#include <poll.h>

#include <algorithm>

namespace {

const int kCtrlC = 3;
const int kEscape = 27;
const int kInterrupt = -2; // Ctrl-C, SIGINT, SIGHUP or the terminal gone
// Message box captions are cut to this many columns and texts wrapped to it; with the two spaces
// around the caption, a box's inner width is at most 58 cells.
const int kBoxTextWidth = 56;

// Compares doubled coordinates so that the middle, x + cx / 2, is tested without losing a half: an
// inner x of 10 and cx of 5 gives 25 (12.5), outside a box with x 0 and cx 12, whose doubled right
// edge is 24. The left and top edges count as inside, the right and bottom edges do not.
bool inside(const W32Window *inner, const W32Window *box) {
  long mx = 2L * inner->x + inner->cx;
  long my = 2L * inner->y + inner->cy;
  return mx >= 2L * box->x && mx < 2L * (box->x + box->cx) && my >= 2L * box->y &&
         my < 2L * (box->y + box->cy);
}

// The smallest group box whose frame holds the middle of ctl.
W32Window *box_around(W32Window *ctl) {
  // Only siblings of ctl are searched, and ctl itself is skipped, so a group box nested in another
  // finds the outer one. Areas are compared as long; on equal areas the earlier child wins. Null
  // when no box holds the middle.
  W32Window *best = nullptr;
  for (const std::unique_ptr<W32Window> &c : ctl->parent->children) {
    if (c.get() != ctl && tui_is_group_box(c.get()) && inside(ctl, c.get()) &&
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
std::vector<W32Window *> radio_ring(W32Window *ctl) {
  // A radio belongs to a box only if that box is its own smallest one, so radios of a box nested
  // inside are left to the inner box. The ring keeps child order and skips hidden or disabled
  // radios.
  W32Window *box = tui_is_group_box(ctl) ? ctl : box_around(ctl);
  std::vector<W32Window *> ring;
  if (box != nullptr) {
    for (const std::unique_ptr<W32Window> &c : box->parent->children) {
      if (tui_is_radio(c.get()) && tui_usable(c.get()) && box_around(c.get()) == box) {
        ring.push_back(c.get());
      }
    }
  } else if (tui_is_radio(ctl)) {
    for (W32Window *c : dialog_group(ctl)) {
      if (tui_is_radio(c) && tui_usable(c)) {
        ring.push_back(c);
      }
    }
  }
  return ring;
}

// Visible, enabled children with WS_TABSTOP, in child order, which is the order Tab walks.
std::vector<W32Window *> tab_stops(W32Window *dlg) {
  std::vector<W32Window *> stops;
  for (const std::unique_ptr<W32Window> &c : dlg->children) {
    if ((c->style & WS_TABSTOP) != 0 && tui_usable(c.get())) {
      stops.push_back(c.get());
    }
  }
  return stops;
}

// A zero timeout: true only when poll reports a hang-up, error or invalid descriptor, not merely
// when no key is waiting.
bool input_gone(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The flag is tested before each read, so a signal that arrives between keys ends the wait. Ctrl-C
// read as byte 3 is treated like the signal, setting the flag so the loops above see it as well.
// When wgetch gives ERR and the input is gone, the flag is set and the next pass returns
// kInterrupt; otherwise the read is tried again.
int read_key() {
  for (;;) {
    if (g_tui_interrupt != 0) {
      return kInterrupt;
    }
    int ch = wgetch(stdscr);
    if (ch == kCtrlC) {
      g_tui_interrupt = 1;
      return kInterrupt;
    }
    if (ch != ERR) {
      return ch;
    }
    if (input_gone(g_tui_emergency.in_fd)) {
      g_tui_interrupt = 1;
    }
  }
}

bool is_enter(int key) {
  return key == '\r' || key == '\n' || key == KEY_ENTER;
}

// If the anchor is not among the children, such as with no focus, Tab goes to the first stop and
// Shift-Tab to the last. Otherwise the children are walked circularly from the anchor until a stop
// is found; the double modulo keeps the index positive, e.g. at 0, step -1, n 5 gives 4. k reaches
// n, so a lone stop keeps the focus.
void move_tab(TuiDialog *d, int step) {
  std::vector<W32Window *> stops = tab_stops(d->dlg);
  if (stops.empty()) {
    return;
  }
  // A radio button reached with the arrows tabs on as its box would.
  W32Window *anchor = d->focus;
  if (anchor != nullptr && (anchor->style & WS_TABSTOP) == 0) {
    W32Window *box = box_around(anchor);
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
  if (at < 0) {
    d->focus = step > 0 ? stops.front() : stops.back();
    return;
  }
  for (int k = 1; k <= n; ++k) {
    W32Window *c = all[static_cast<std::size_t>(((at + step * k) % n + n) % n)].get();
    if (std::find(stops.begin(), stops.end(), c) != stops.end()) {
      d->focus = c;
      return;
    }
  }
}

// With 10 visible rows a page is 9, keeping one row of overlap. With no selection Down selects
// item 0 and Up is clamped to 0. The select call is made only on a change and passes false, where
// Enter and a double-click pass true; the view is scrolled either way.
void list_key(TuiDialog *d, W32Window *list, int key) {
  int n = static_cast<int>(list->items.size());
  if (n == 0) {
    return;
  }
  int page = std::max(tui_list_rows(list) - 1, 1);
  int sel = list->cursel;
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
  if (to != sel) {
    dialog_list_select(list, to, false);
  }
  tui_scroll_into_view(d, list);
}

// On a group box the walk starts from its first checked radio; on a radio, from that radio. With
// no start point Down or Right goes to the first radio and Up or Left to the last; otherwise it
// wraps, e.g. from 0 of 3 backwards to 2. The target is also clicked, so the arrows move the
// choice with the focus.
void arrow_key(TuiDialog *d, int key) {
  W32Window *f = d->focus;
  bool forward = key == KEY_DOWN || key == KEY_RIGHT;
  if (tui_is_group_box(f) || tui_is_radio(f)) {
    std::vector<W32Window *> ring = radio_ring(f);
    if (ring.empty()) {
      return;
    }
    int n = static_cast<int>(ring.size());
    int at = -1;
    for (int i = 0; i < n; ++i) {
      if (ring[static_cast<std::size_t>(i)] == f ||
          (at < 0 && tui_is_group_box(f) &&
           ring[static_cast<std::size_t>(i)]->check == BST_CHECKED)) {
        at = i;
      }
    }
    int next = at < 0 ? (forward ? 0 : n - 1) : ((at + (forward ? 1 : n - 1)) % n);
    W32Window *target = ring[static_cast<std::size_t>(next)];
    d->focus = target;
    std::string error;
    dialog_click(d->dlg, target->id, &error);
    return;
  }
  // Push buttons only move the focus among the usable push buttons of their WS_GROUP group,
  // wrapping at either end, without pressing one. Arrows on other controls do nothing.
  if (tui_is_push(f)) {
    std::vector<W32Window *> pushes;
    for (W32Window *c : dialog_group(f)) {
      if (tui_is_push(c) && tui_usable(c)) {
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

// Without a focused push button or list, Enter presses the default button; when the dialog has
// none it still sends IDOK, but a default button that is hidden or disabled makes Enter do
// nothing.
void enter_key(TuiDialog *d) {
  W32Window *f = d->focus;
  std::string error;
  if (f != nullptr && tui_is_push(f)) {
    dialog_click(d->dlg, f->id, &error);
    return;
  }
  if (f != nullptr && tui_is_class(f, "LISTBOX")) {
    if (f->cursel >= 0) {
      dialog_list_select(f, f->cursel, true);
    }
    return;
  }
  W32Window *def = tui_default_button(d->dlg, f);
  if (def == nullptr) {
    dialog_command(d->dlg, IDOK);
  } else if (tui_usable(def)) {
    dialog_command(d->dlg, def->id);
  }
}

// The hot zones are those of the last paint. Zones with no control, the message box buttons, are
// skipped here. Only the first zone under the pointer is used, and events other than a click or
// double-click on it are dropped.
void mouse_key(TuiDialog *d) {
  MEVENT ev;
  if (getmouse(&ev) != OK) {
    return;
  }
  for (const TuiHot &h : g_tui->hots) {
    if (ev.y != h.row || ev.x < h.col || ev.x >= h.col + h.cols || h.ctl == nullptr) {
      continue;
    }
    W32Window *w = h.ctl;
    if (tui_is_class(w, "LISTBOX")) {
      if ((ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) != 0 && tui_usable(w)) {
        d->focus = w;
        // A double-click passes true, as Enter does on a list.
        dialog_list_select(w, h.item, (ev.bstate & BUTTON1_DOUBLE_CLICKED) != 0);
      }
    } else if ((ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) != 0 && tui_usable(w)) {
      d->focus = w;
      std::string error;
      dialog_click(d->dlg, w->id, &error);
    }
    return;
  }
}

// Tab, Escape, Enter and the mouse work with no focus; the other keys need one. Lists get their
// keys before the arrow handling, so arrows in a list move its selection.
void dialog_key(TuiDialog *d, int key) {
  W32Window *f = d->focus;
  std::string error;
  if (key == '\t') {
    move_tab(d, 1);
  } else if (key == KEY_BTAB) {
    move_tab(d, -1);
  } else if (key == kEscape) {
    // The last IDCANCEL child is used. With no such child Escape still sends IDCANCEL; only a
    // disabled one blocks it.
    W32Window *cancel = nullptr;
    for (const std::unique_ptr<W32Window> &c : d->dlg->children) {
      if (c->id == IDCANCEL) {
        cancel = c.get();
      }
    }
    if (cancel == nullptr || (cancel->style & WS_DISABLED) == 0) {
      dialog_command(d->dlg, IDCANCEL);
    }
  } else if (is_enter(key)) {
    enter_key(d);
  } else if (key == KEY_MOUSE) {
    mouse_key(d);
  } else if (f == nullptr) {
    return;
  } else if (key == ' ') {
    if (tui_is_push(f) || tui_is_radio(f) || tui_is_check(f)) {
      dialog_click(d->dlg, f->id, &error);
    }
  } else if (tui_is_class(f, "LISTBOX")) {
    list_key(d, f, key);
  } else if (key == KEY_UP || key == KEY_DOWN || key == KEY_LEFT || key == KEY_RIGHT) {
    arrow_key(d, key);
  }
}

} // namespace

// Null when no child is a usable tab stop.
W32Window *tui_first_tab_stop(W32Window *dlg) {
  std::vector<W32Window *> stops = tab_stops(dlg);
  return stops.empty() ? nullptr : stops.front();
}

// The screen is painted before each key, so changes the procedure makes show at once. While the
// terminal is too small keys are read and dropped, and a resize only repaints. kInterrupt loops
// back so that the flag is handled at the top.
INT_PTR tui_run_dialog(TuiDialog *d) {
  INT_PTR result = 0;
  while (!dialog_ended(d->dlg, &result)) {
    if (g_tui_interrupt != 0) {
      // As at the end of a script: the close command of the title bar.
      dialog_close(d->dlg);
      // The procedure may not end on the close; the loop still stops, saying so on stderr and
      // returning 0.
      if (!dialog_ended(d->dlg, &result)) {
        std::fprintf(stderr, "w32: the dialog did not end on the close command; ended with 0\n");
        result = 0;
      }
      break;
    }
    tui_paint();
    int key = read_key();
    if (key == kInterrupt || g_tui->too_small || key == KEY_RESIZE) {
      continue;
    }
    dialog_key(d, key);
    // A control the procedure has hidden or disabled cannot keep the focus.
    if (d->focus != nullptr && !tui_usable(d->focus)) {
      d->focus = tui_first_tab_stop(d->dlg);
    }
  }
  return result;
}

// The low four bits of type choose the buttons; only MB_OKCANCEL gets a Cancel, any other type
// shows OK alone. Escape, an interrupt or no session give close_answer. The box lives on this
// stack frame, so the session's previous box is restored before returning. Mouse zones with no
// control carry IDOK or IDCANCEL in item, and those nonzero values end the loop.
int tui_message_box(HWND, const char *text, const char *caption, UINT type) {
  bool has_cancel = (type & 0xF) == MB_OKCANCEL;
  int close_answer = has_cancel ? IDCANCEL : IDOK;
  TuiSession *s = g_tui;
  if (s == nullptr || g_tui_interrupt != 0) {
    return close_answer;
  }
  TuiBox box;
  box.caption = tui_visible(caption, false).substr(0, kBoxTextWidth);
  box.text = tui_wrap(text, kBoxTextWidth);
  box.has_cancel = has_cancel;
  box.focus = 0;
  TuiBox *outer = s->box;
  s->box = &box;
  int answer = 0;
  while (answer == 0) {
    tui_paint();
    int key = read_key();
    if (key == kInterrupt) {
      answer = close_answer;
    } else if (s->too_small || key == KEY_RESIZE) {
      continue;
    } else if (is_enter(key) || key == ' ') {
      answer = box.focus == 0 ? IDOK : IDCANCEL;
    } else if (key == kEscape) {
      answer = close_answer;
    } else if (key == '\t' || key == KEY_BTAB || key == KEY_LEFT || key == KEY_RIGHT ||
               key == KEY_UP || key == KEY_DOWN) {
      if (has_cancel) {
        box.focus = 1 - box.focus;
      }
    } else if (key == KEY_MOUSE) {
      MEVENT ev;
      if (getmouse(&ev) == OK && (ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) != 0) {
        for (const TuiHot &h : s->hots) {
          if (h.ctl == nullptr && ev.y == h.row && ev.x >= h.col && ev.x < h.col + h.cols) {
            answer = h.item;
          }
        }
      }
    }
  }
  s->box = outer;
  return answer;
}
