// Helpers of the dialog runtime tests.
#ifndef TESTS_PLATFORM_DIALOG_TEST_RC_H
#define TESTS_PLATFORM_DIALOG_TEST_RC_H

#include "rc_parse.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_source_file(const std::string &relative) {
  std::ifstream in(std::string(KRAND_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The installer's script with the header it includes.
inline std::vector<RcSource> install_script() {
  return {{"install.rc", read_source_file("install/interactive/install.rc")},
          {"resource.h", read_source_file("install/interactive/resource.h")}};
}

// A script of its own, with <windows.h> for the style names.
inline std::vector<RcSource> test_script(const std::string &body) {
  return {{"test.rc", "#include <windows.h>\n" + body}};
}

#endif
