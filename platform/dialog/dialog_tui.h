// The text face of the dialog runtime: the dialog drawn in a terminal with
// curses and driven by keys and mouse (see docs/terminal-dialog.md).
// Internal to the layer and its tests.
#ifndef W32_DIALOG_TUI_H
#define W32_DIALOG_TUI_H

#include "dialog_internal.h"

#include <string>

// A rectangle of character cells, relative to the dialog's client area.
struct TuiRect {
  int row, col, rows, cols;
};

// Dialog units to cells: a column is 4 units (a character's average width
// in Windows), a row 9.5 units (a character is 8 units high in Windows;
// 9.5 brings the installer's 209 units down to 22 rows, so that the dialog
// and its frame fit a 24-row terminal).
//
// Frames (the dialog, group boxes, list boxes) have each edge rounded to
// the nearest cell edge. One-line controls (buttons, texts) sit on the row
// that holds the middle of their rectangle, from the rounded left edge to
// the rounded right edge.
TuiRect tui_frame_rect(int x, int y, int cx, int cy);
TuiRect tui_line_rect(int x, int y, int cx, int cy);
// The whole dialog on screen: its client area and the frame around it.
void tui_dialog_size(HWND dlg, int *cols, int *rows);

// The keys, shown on the line under the dialogs where the terminal has
// room for it, as dialog(1) and whiptail users expect.
const char kTuiKeyHint[] = "Tab: move  Arrows: choose  Enter/Space: press  Esc: cancel";
// Where that line goes on a screen of screen_rows x screen_cols whose dialogs and box
// are need_rows high at the most: centred, on the row under the lowest of
// them (all are centred). False when that row is off the screen or the
// line is wider than the screen: then there is no hint.
bool tui_hint_place(int screen_rows, int screen_cols, int need_rows, int *row, int *col);

// Which face DialogBoxParamA shows, from W32_DIALOG and the terminal: the
// text face when input and output are terminals and TERM names one that
// can place the cursor (or W32_DIALOG=tui), else the script. With
// W32_DIALOG=tui and no usable terminal the result is kRefused and *why
// says what is missing.
enum TuiFace { kFaceScript, kFaceTui, kFaceRefused };
TuiFace tui_choose_face(int in_fd, int out_fd, std::string *why);

// The modal loop of the text face; nested dialogs draw over their owner.
INT_PTR tui_dialog_box(const RcDialog &tmpl, DLGPROC proc, LPARAM param, std::FILE *in,
                       std::FILE *out);
bool tui_active();

#endif
