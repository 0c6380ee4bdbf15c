// winprobe: a console helper that runs beside the installer under Wine and
// answers questions about its windows, so that the test driver can aim
// real X mouse clicks at controls and read what the dialog and its
// message boxes show without screenshots.
//
// It reads one command per line on standard input and answers on standard
// output; every answer ends with a line "end".
//
//   top                 visible top-level dialog windows (class #32770):
//                       window HWND enabled|disabled "caption"
//   rect HWND ID        screen rectangle of control ID: rect L T R B
//   item HWND ID TEXT   screen rectangle of the first item of list ID
//                       equal to TEXT (A-Z without regard to case),
//                       scrolled into view: rect L T R B
//   state HWND          the dialog's controls, in the same form as the
//                       Linux layer's "state" action
//   box HWND            a message box: box "caption" "text" ok|okcancel
//   quit
//
// Failures answer "error REASON". HWND is the decimal handle from "top".
#include <windows.h>

#include "ascii.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    ascii_append_c_escaped(out, c, true);
  }
  return out + "\"";
}

// Text crosses the process boundary as UTF-16: Wine marshals the wide
// forms of WM_GETTEXT and LB_GETTEXT between processes faithfully, the
// 8-bit ones not always. The answers go out in the ANSI code page, as the
// installer wrote them.
std::string narrow(const std::vector<wchar_t> &w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::string();
  }
  std::vector<char> out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), -1, out.data(), n, nullptr, nullptr);
  return std::string(out.data());
}

std::string window_text(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 2, L'\0');
  GetWindowTextW(w, buf.data(), n + 1);
  return narrow(buf);
}

std::string class_of(HWND w) {
  char buf[64] = "";
  GetClassNameA(w, buf, sizeof buf);
  return buf;
}

std::string list_item(HWND list, int i) {
  LRESULT n = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
  if (n == LB_ERR) {
    return std::string();
  }
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 2, L'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
  return narrow(buf);
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    out.push_back(c);
  }
  return out;
}

HWND parse_hwnd(const char *s) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(s, nullptr, 10)));
}

BOOL CALLBACK list_top(HWND w, LPARAM) {
  if (IsWindowVisible(w) && class_of(w) == "#32770") {
    std::printf("window %llu %s %s\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w)),
                IsWindowEnabled(w) ? "enabled" : "disabled", quoted(window_text(w)).c_str());
  }
  return TRUE;
}

void print_rect(HWND w, RECT r) {
  POINT a = {r.left, r.top}, b = {r.right, r.bottom};
  ClientToScreen(w, &a);
  ClientToScreen(w, &b);
  std::printf("rect %ld %ld %ld %ld\n", static_cast<long>(a.x), static_cast<long>(a.y),
              static_cast<long>(b.x), static_cast<long>(b.y));
}

void cmd_rect(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    std::printf("error no control %d\n", id);
    return;
  }
  RECT r;
  GetClientRect(c, &r);
  print_rect(c, r);
}

void cmd_item(HWND dlg, int id, const std::string &text) {
  HWND list = GetDlgItem(dlg, id);
  if (!list) {
    std::printf("error no control %d\n", id);
    return;
  }
  LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (int i = 0; i < n; ++i) {
    if (!ascii_same_blind(list_item(list, i), text)) {
      continue;
    }
    RECT item, client;
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    GetClientRect(list, &client);
    if (item.top < client.top || item.bottom > client.bottom) {
      SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
      SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    print_rect(list, item);
    return;
  }
  std::printf("error no item %s\n", quoted(text).c_str());
}

void cmd_state(HWND dlg) {
  std::vector<HWND> kids = children(dlg);
  std::printf("state begin\n");
  for (HWND c : kids) {
    if (!ascii_same_blind(class_of(c), "ListBox")) {
      continue;
    }
    LRESULT n = SendMessageA(c, LB_GETCOUNT, 0, 0);
    LRESULT sel = SendMessageA(c, LB_GETCURSEL, 0, 0);
    std::printf("list %d items %ld selected ", GetDlgCtrlID(c), static_cast<long>(n));
    if (sel == LB_ERR) {
      std::printf("none\n");
    } else {
      std::printf("%ld\n", static_cast<long>(sel));
    }
    for (int i = 0; i < n; ++i) {
      std::printf("item %d %s\n", i, quoted(list_item(c, i)).c_str());
    }
  }
  std::string checked;
  for (HWND c : kids) {
    if (!ascii_same_blind(class_of(c), "Button")) {
      continue;
    }
    LONG style = GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK;
    if (style == BS_GROUPBOX || style == BS_PUSHBUTTON || style == BS_DEFPUSHBUTTON) {
      continue;
    }
    if (SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED) {
      checked += " " + std::to_string(GetDlgCtrlID(c));
    }
  }
  std::printf("checked%s\n", checked.empty() ? " none" : checked.c_str());
  for (HWND c : kids) {
    if (ascii_same_blind(class_of(c), "Static")) {
      std::printf("text %d %s\n", GetDlgCtrlID(c), quoted(window_text(c)).c_str());
    }
  }
  std::printf("state end\n");
}

void cmd_box(HWND box) {
  std::string text;
  bool has_cancel = false;
  for (HWND c : children(box)) {
    std::string cls = class_of(c);
    if (ascii_same_blind(cls, "Static")) {
      // The icon is a static too; the message is the one with text.
      std::string t = window_text(c);
      if (!t.empty()) {
        text = t;
      }
    } else if (ascii_same_blind(cls, "Button") && GetDlgCtrlID(c) == IDCANCEL &&
               IsWindowVisible(c)) {
      has_cancel = true;
    }
  }
  std::printf("box %s %s %s\n", quoted(window_text(box)).c_str(), quoted(text).c_str(),
              has_cancel ? "okcancel" : "ok");
}

} // namespace

int main() {
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) {
      line[--len] = '\0';
    }
    char cmd[16] = "";
    char a[32] = "";
    int id = 0, used = 0;
    std::sscanf(line, "%15s %31s %d %n", cmd, a, &id, &used);
    std::string c = cmd;
    HWND w = parse_hwnd(a);
    if (c == "quit") {
      break;
    }
    if (c == "top") {
      EnumWindows(list_top, 0);
    } else if (c != "" && !IsWindow(w)) {
      std::printf("error no window %s\n", a);
    } else if (c == "rect") {
      cmd_rect(w, id);
    } else if (c == "item" && used > 0) {
      cmd_item(w, id, std::string(line + used));
    } else if (c == "state") {
      cmd_state(w);
    } else if (c == "box") {
      cmd_box(w);
    } else {
      std::printf("error unknown command\n");
    }
    std::printf("end\n");
    std::fflush(stdout);
  }
  return 0;
}
