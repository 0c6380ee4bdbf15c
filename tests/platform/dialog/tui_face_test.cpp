// The text face's geometry (dialog units to cells) and its choice between
// the text face and the script.
#include "dialog_tui.h"
#include "test_rc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

std::string rect_text(const TuiRect &r) {
  return std::to_string(r.row) + "," + std::to_string(r.col) + " " + std::to_string(r.rows) + "x" +
         std::to_string(r.cols);
}

TEST(TuiGeometry, Rounding) {
  struct Case {
    int x, y, cx, cy;
    bool frame;
    const char *cells; // row,col rows x cols
  };
  const Case cases[] = {
      // 4 units a column, 9.5 a row; edges to the nearest cell edge.
      {0, 0, 4, 19, true, "0,0 2x1"},
      {2, 2, 177, 24, true, "0,1 3x44"},
      {5, 26, 169, 57, true, "3,1 6x43"},
      {0, 0, 180, 209, true, "0,0 22x45"},
      // Left of and above the dialog's origin: floor, not truncation.
      {-4, -19, 8, 19, true, "-2,-1 2x2"},
      // One-line controls: the row holding the middle.
      {7, 12, 163, 13, false, "1,2 1x41"},
      {27, 189, 40, 14, false, "20,7 1x10"},
      {14, 144, 36, 26, false, "16,4 1x9"},
      {0, -10, 4, 2, false, "-1,0 1x1"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + " " + std::to_string(k.y));
    TuiRect r =
        k.frame ? tui_frame_rect(k.x, k.y, k.cx, k.cy) : tui_line_rect(k.x, k.y, k.cx, k.cy);
    EXPECT_EQ(rect_text(r), k.cells);
  }
}

const RcControl *find_control(const RcDialog &d, int id) {
  for (const RcControl &c : d.controls) {
    if (c.id == id) {
      return &c;
    }
  }
  return nullptr;
}

// The installer's dialog in cells: it fits an 80 x 24 terminal, and every
// control inside a frame is drawn inside it, clear of its edges and of the
// other controls there.
TEST(TuiGeometry, InstallerDialogFitsAndNothingCollides) {
  std::vector<RcDialog> dialogs;
  std::string error;
  ASSERT_TRUE(rc_parse(install_script(), &dialogs, &error)) << error;
  ASSERT_EQ(dialogs.size(), 1u);
  const RcDialog &d = dialogs[0];
  TuiRect client = tui_frame_rect(0, 0, d.cx, d.cy);
  EXPECT_EQ(rect_text(client), "0,0 22x45");
  EXPECT_LE(client.rows + 2, 24);
  EXPECT_LE(client.cols + 2, 80);

  struct Inside {
    int id;
    int frame;
    int label; // cells the control draws: "( ) " and its text
  };
  const Inside inside[] = {
      {110, 102, 1},                                              // the monitor field
      {113, 115, 9}, {114, 115, 7},                               // Small, Big
      {104, 103, 9}, {105, 103, 9}, {106, 103, 9}, {107, 103, 9}, // 1 to 4 Meg
  };
  std::vector<std::pair<int, int>> used; // (row, frame) of each line
  for (const Inside &k : inside) {
    SCOPED_TRACE(k.id);
    const RcControl *c = find_control(d, k.id);
    const RcControl *f = find_control(d, k.frame);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(f, nullptr);
    TuiRect line = tui_line_rect(c->x, c->y, c->cx, c->cy);
    TuiRect frame = tui_frame_rect(f->x, f->y, f->cx, f->cy);
    EXPECT_GT(line.row, frame.row);
    EXPECT_LT(line.row, frame.row + frame.rows - 1);
    EXPECT_GT(line.col, frame.col);
    EXPECT_LE(line.col + k.label, frame.col + frame.cols - 1);
    for (const std::pair<int, int> &u : used) {
      EXPECT_FALSE(u.first == line.row && u.second == k.frame) << "row " << line.row << " twice";
    }
    used.emplace_back(line.row, k.frame);
  }

  // The frames side by side or one above the other, never overlapping; the
  // buttons below them all, inside the client area.
  const int frames[] = {101, 102, 103, 115};
  for (int a : frames) {
    for (int b : frames) {
      if (a >= b) {
        continue;
      }
      SCOPED_TRACE(std::to_string(a) + " and " + std::to_string(b));
      const RcControl *ca = find_control(d, a);
      const RcControl *cb = find_control(d, b);
      TuiRect ra = tui_frame_rect(ca->x, ca->y, ca->cx, ca->cy);
      TuiRect rb = tui_frame_rect(cb->x, cb->y, cb->cx, cb->cy);
      bool apart = ra.row + ra.rows <= rb.row || rb.row + rb.rows <= ra.row ||
                   ra.col + ra.cols <= rb.col || rb.col + rb.cols <= ra.col;
      EXPECT_TRUE(apart) << rect_text(ra) << " / " << rect_text(rb);
    }
  }
  for (int id : {IDOK, IDCANCEL}) {
    const RcControl *c = find_control(d, id);
    TuiRect line = tui_line_rect(c->x, c->y, c->cx, c->cy);
    const RcControl *box = find_control(d, 103);
    TuiRect frame = tui_frame_rect(box->x, box->y, box->cx, box->cy);
    EXPECT_GE(line.row, frame.row + frame.rows);
    EXPECT_LT(line.row, client.rows);
    EXPECT_LE(line.col + line.cols, client.cols);
  }
}

// The key hint: on the row under the dialogs, centred, only where the
// terminal has that row and the width for the whole line.
TEST(TuiGeometry, KeyHintOnlyWhereThereIsRoom) {
  const int width = static_cast<int>(std::string(kTuiKeyHint).size());
  ASSERT_LE(width, 80);
  struct Case {
    int lines, cols, need_rows;
    bool shown;
    int row, col;
  };
  const Case cases[] = {
      // The installer's dialog (24 rows with its frame) on the usual terminal: no row left.
      {24, 80, 24, false, 0, 0},
      {25, 80, 24, true, 24, (80 - width) / 2},
      // Centred as the dialog is: (30 - 24) / 2 rows above it, the hint under it.
      {30, 100, 24, true, 27, (100 - width) / 2},
      {31, 100, 24, true, 27, (100 - width) / 2},
      // Exactly as wide as the line, and one column short.
      {30, width, 24, true, 27, 0},
      {30, width - 1, 24, false, 0, 0},
      // Too small for the dialog itself.
      {23, 80, 24, false, 0, 0},
      // A message box alone (7 rows) on a small screen.
      {10, 60, 7, true, 8, (60 - width) / 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.lines) + " under " +
                 std::to_string(k.need_rows));
    int row = -1;
    int col = -1;
    bool shown = tui_hint_place(k.lines, k.cols, k.need_rows, &row, &col);
    EXPECT_EQ(shown, k.shown);
    if (shown && k.shown) {
      EXPECT_EQ(row, k.row);
      EXPECT_EQ(col, k.col);
      EXPECT_LE(col + width, k.cols);
    }
  }
}

class FaceChoice : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    file_ = open("/dev/null", O_RDWR);
    ASSERT_GE(file_, 0);
    for (const char *name : {"TERM", "W32_DIALOG"}) {
      const char *v = std::getenv(name);
      saved_.emplace_back(name, v != nullptr ? std::string(v) : std::string("\x01"));
    }
  }
  void TearDown() override {
    for (const auto &s : saved_) {
      if (s.second == "\x01") {
        unsetenv(s.first.c_str());
      } else {
        setenv(s.first.c_str(), s.second.c_str(), 1);
      }
    }
    close(master_);
    close(slave_);
    close(file_);
  }
  int master_ = -1, slave_ = -1, file_ = -1;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(FaceChoice, FromTerminalAndEnvironment) {
  struct Case {
    const char *face; // W32_DIALOG, null for unset
    const char *term; // TERM, null for unset
    bool in_tty, out_tty;
    TuiFace want;
    const char *why;
  };
  const Case cases[] = {
      {nullptr, "xterm", true, true, kFaceTui, ""},
      {"", "xterm", true, true, kFaceTui, ""},
      {"tui", "xterm", true, true, kFaceTui, ""},
      {"script", "xterm", true, true, kFaceScript, ""},
      {nullptr, "xterm", false, true, kFaceScript, "standard input is not a terminal"},
      {nullptr, "xterm", true, false, kFaceScript, "standard output is not a terminal"},
      {nullptr, "dumb", true, true, kFaceScript, "TERM=dumb cannot place the cursor"},
      {nullptr, "no-such-terminal-here", true, true, kFaceScript,
       "TERM=no-such-terminal-here names no terminal known here"},
      {nullptr, nullptr, true, true, kFaceScript, "TERM is not set"},
      {nullptr, "", true, true, kFaceScript, "TERM is not set"},
      {"tui", "xterm", false, true, kFaceRefused,
       "W32_DIALOG=tui: standard input is not a terminal"},
      {"tui", "dumb", true, true, kFaceRefused,
       "W32_DIALOG=tui: TERM=dumb cannot place the cursor"},
      {"tui", nullptr, true, true, kFaceRefused, "W32_DIALOG=tui: TERM is not set"},
      {"script", "dumb", false, false, kFaceScript, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.face != nullptr ? k.face : "(unset)") + " " +
                 (k.term != nullptr ? k.term : "(unset)") + " " + std::to_string(k.in_tty) +
                 std::to_string(k.out_tty));
    if (k.face != nullptr) {
      setenv("W32_DIALOG", k.face, 1);
    } else {
      unsetenv("W32_DIALOG");
    }
    if (k.term != nullptr) {
      setenv("TERM", k.term, 1);
    } else {
      unsetenv("TERM");
    }
    std::string why;
    EXPECT_EQ(tui_choose_face(k.in_tty ? slave_ : file_, k.out_tty ? slave_ : file_, &why), k.want);
    EXPECT_EQ(why, k.why);
  }
}

} // namespace
