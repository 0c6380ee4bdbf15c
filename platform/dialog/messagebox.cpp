// MessageBoxA without a window system: the box goes to standard error as
// "MessageBox [<caption>]: <text>", each further line of the text on a line
// of its own indented by two spaces, and is recorded for tests and the
// dialog runtime.
#include "w32_hooks.h"
#include "w32_layer.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_mutex;
W32MessageBoxHandler g_handler = nullptr;

std::vector<W32MessageBoxRecord> &records() {
  static std::vector<W32MessageBoxRecord> boxes;
  return boxes;
}

// A caption on one line: CR and LF written as \r and \n.
std::string one_line(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\r') {
      out += "\\r";
    } else {
      out += *p;
    }
  }
  return out;
}

// A box's text as lines: LF or CR LF starts a new line, indented so that a
// reader tells it from the next message; line ends at the very end add
// nothing. A CR elsewhere is written as \r.
std::string as_lines(const char *text) {
  std::string out;
  size_t pending_breaks = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n' || (*p == '\r' && p[1] == '\n')) {
      if (*p == '\r') {
        ++p;
      }
      ++pending_breaks;
      continue;
    }
    for (; pending_breaks > 0; --pending_breaks) {
      out += "\n  ";
    }
    if (*p == '\r') {
      out += "\\r";
    } else {
      out += *p;
    }
  }
  return out;
}

} // namespace

W32MessageBoxHandler w32_set_message_box_handler(W32MessageBoxHandler handler) {
  std::lock_guard<std::mutex> guard(g_mutex);
  W32MessageBoxHandler old = g_handler;
  g_handler = handler;
  return old;
}

const std::vector<W32MessageBoxRecord> &w32_message_boxes() {
  return records();
}

void w32_clear_message_boxes() {
  std::lock_guard<std::mutex> guard(g_mutex);
  records().clear();
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  // As on Windows: no caption means "Error".
  const char *caption = lpCaption != nullptr ? lpCaption : "Error";
  const char *text = lpText != nullptr ? lpText : "";
  std::string line = "MessageBox [" + one_line(caption) + "]: " + as_lines(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);

  W32MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    handler = g_handler;
  }
  int answer = handler != nullptr ? handler(hWnd, text, caption, uType) : IDOK;
  std::lock_guard<std::mutex> guard(g_mutex);
  records().push_back(W32MessageBoxRecord{caption, text, uType, answer});
  return answer;
}
