// Hooks of our Win32 layer for its dialog runtime and for tests. Not part
// of Win32; the product code never includes this.
#ifndef W32_HOOKS_H
#define W32_HOOKS_H

#include "w32_layer.h"
#include <string>
#include <vector>

// One message box as it was shown.
struct W32MessageBoxRecord {
  std::string caption;
  std::string text;
  UINT type;
  int answer;
};

// Decides the answer of a message box (IDOK, IDCANCEL). Without a handler
// every box answers IDOK. Returns the previous handler.
typedef int (*W32MessageBoxHandler)(HWND owner, const char *text, const char *caption, UINT type);
W32MessageBoxHandler w32_set_message_box_handler(W32MessageBoxHandler handler);

// Every box shown in this process, in order.
const std::vector<W32MessageBoxRecord> &w32_message_boxes();
void w32_clear_message_boxes();

// The instance handle that the layer's main passes to WinMain.
HINSTANCE w32_instance();

// The registry file the registry calls use now (W32_REGISTRY or the
// default under the XDG data directory).
std::string w32_registry_path();

#endif
