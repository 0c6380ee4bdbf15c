// The process entry of a program built on our layer: runs WinMain as
// Windows would, with no command line, and exits with its result.
#include "w32_hooks.h"
#include "w32_layer.h"

int main() {
  static char command_line[] = "";
  return WinMain(w32_instance(), nullptr, command_line, SW_SHOWNORMAL);
}
