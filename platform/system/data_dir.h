// The layer's own data folder, where the registry file and the system
// folder live when no variable names them.
#ifndef W32_DATA_DIR_H
#define W32_DATA_DIR_H

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

// The user's home: HOME, else the password database; empty when neither
// knows it.
inline std::string w32_home_dir() {
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return home;
  }
  struct passwd pw;
  struct passwd *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return found->pw_dir;
  }
  return std::string();
}

// "$XDG_DATA_HOME/krand-w32" (an absolute XDG_DATA_HOME only), else
// "<home>/.local/share/krand-w32"; empty when there is no home.
inline std::string w32_data_dir() {
  const char *xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/krand-w32";
  }
  std::string home = w32_home_dir();
  if (home.empty()) {
    return std::string();
  }
  return home + "/.local/share/krand-w32";
}

#endif
