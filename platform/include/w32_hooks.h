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

// What the layer's main prints for --help after the usage line: a
// program's own text, registered before main runs (by a static object).
void w32_set_program_help(const char *text);

// The registry file the registry calls use now (W32_REGISTRY or the
// default under the XDG data directory).
std::string w32_registry_path();

// For a program that only reads the registry, before its first registry
// call: a hive Windows did not close cleanly is then read as the file
// stands, with a line on stderr saying so, instead of being refused; such
// a hive is never written (changes to it give 5).
void w32_registry_read_as_found();

// What chose the system directory, for messages: "W32_SYSTEM_DIR",
// "W32_WINDOWS_DIR" (its system32), or "default" (the folder under the
// XDG data directory).
const char *w32_system_dir_origin();

// The file a program's path names through the layer: backslashes made
// '/', and below W32_WINDOWS_DIR found without regard to case, as fopen
// opens it.
std::string w32_program_path(const char *path);

// Why the layer will not open that file: a symbolic link on its path
// leads out of the Windows folder W32_WINDOWS_DIR names, or a folder there
// holds two names that differ only in case. Empty when it may be opened.
std::string w32_program_path_refused(const char *path);

// Where a registry key lives, for messages that say where.
struct W32KeyPlace {
  // The full key path ("HKEY_LOCAL_MACHINE\\..."), with CurrentControlSet
  // replaced by the control set it stands for where that is known.
  std::string path;
  // "registry file" or "hive".
  std::string store;
  // The file that holds the key (the hive it is mounted from); empty when
  // no file of the registry holds that part of the tree.
  std::string file;
  // On a SYSTEM hive: the ControlSetNNN that Select\Current names, and
  // that number; empty and -1 where there is none or it was not read.
  std::string control_set;
  long select_current = -1;
  // What chose the registry: "W32_REGISTRY=FILE", "W32_WINDOWS_DIR=DIR"
  // or "default" (the file under the XDG data directory).
  std::string origin;
};
W32KeyPlace w32_registry_key_place(HKEY root, const char *sub_key);

// What the last save of the registry did. A save runs when the last
// handle on the registry is closed (or at RegFlushKey, or at exit) and
// this process has changed something through the calls.
struct W32SaveNote {
  bool ran = false; // a save ran in this process
  LONG result = 0;  // its result
  // Values whose type or data differ from what the key held before this
  // process set or deleted them; a value set to what it held is no change.
  size_t values_changed = 0;
  // The keys (paths as W32KeyPlace gives them) and files of those values.
  std::vector<std::string> keys;
  std::vector<std::string> files;
  // Whether any file of the registry was replaced or written by the save.
  bool file_written = false;
  // What the store says of how it wrote its files (a hive that has no log
  // files beside it, replaced by a new file), one line each.
  std::vector<std::string> how;
};
const W32SaveNote &w32_registry_last_save();

#endif
