// Reader of the dialog resources of a resource script, as the resource
// compiler would build them: the subset our programs use (DIALOG with
// STYLE, EXSTYLE, CAPTION, FONT and generic CONTROL statements; #include,
// #define and conditionals over defined names).
#ifndef W32_RC_PARSE_H
#define W32_RC_PARSE_H

#include "w32_layer.h"

#include <cstddef>
#include <string>
#include <vector>

struct RcControl {
  int id;          // as the template stores it: 0 to 65535
  std::string cls; // predefined classes in upper case: BUTTON, EDIT, STATIC, LISTBOX, ...
  std::string text;
  DWORD style; // WS_CHILD and WS_VISIBLE included, as the compiler adds them
  DWORD exstyle;
  int x, y, cx, cy;
};

struct RcDialog {
  std::string name; // upper case, as the compiler stores names; empty when numbered
  int ordinal;      // the number of a numbered resource, else -1
  DWORD style;
  DWORD exstyle;
  int x, y, cx, cy;
  std::string caption;
  int font_size; // -1 without FONT
  std::string font_name;
  std::vector<RcControl> controls;
};

struct RcSource {
  std::string name;
  std::string text;
};

// Reads the dialogs of sources[0]; the other sources are the files that
// it may include with quotes, found by name. Returns false with a message
// ("file:line: reason") in *error when the script cannot be read.
bool rc_parse(const std::vector<RcSource> &sources, std::vector<RcDialog> *dialogs,
              std::string *error);

// The dialog of the program's registered scripts whose name (compared
// without regard to case) or number matches a DialogBoxParamA template
// argument. False with a message when none matches or a script is bad.
bool rc_find_dialog(LPCSTR template_name, RcDialog *dialog, std::string *error);

#endif
