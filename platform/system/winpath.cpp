// Case-blind lookups below the Windows folder of an offline installation.
#include "winpath.h"

#include "ascii.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of DIR spelled like NAME without regard to case; empty when
// there is none.
std::string match_in(const std::string &dir, const std::string &name) {
  if (exists(dir + "/" + name)) {
    return name;
  }
  DIR *d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) {
    return std::string();
  }
  std::string best;
  while (const dirent *e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == ".." || !ascii_same_blind(entry, name)) {
      continue;
    }
    if (best.empty() || entry < best) {
      best = entry;
    }
  }
  ::closedir(d);
  return best;
}

} // namespace

std::string w32_windows_dir() {
  const char *env = std::getenv("W32_WINDOWS_DIR");
  if (env == nullptr || env[0] == '\0') {
    return std::string();
  }
  std::string dir = env;
  while (dir.size() > 1 && dir.back() == '/') {
    dir.pop_back();
  }
  return dir;
}

std::string w32_find_nocase(const std::string &dir, const std::string &rel, bool *found) {
  std::string path = dir;
  bool all = true;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) {
      slash = rel.size();
    }
    std::string part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    std::string hit = all && part != ".." ? match_in(path, part) : std::string();
    if (hit.empty()) {
      all = all && part == ".." && exists(path + "/..");
      hit = part;
    }
    path += (path.empty() || path.back() != '/' ? "/" : "") + hit;
  }
  if (found != nullptr) {
    *found = all;
  }
  return path;
}

std::string w32_windows_system_dir() {
  std::string dir = w32_windows_dir();
  return dir.empty() ? dir : w32_find_nocase(dir, "system32");
}

std::string w32_windows_hive_path(const char *name) {
  std::string dir = w32_windows_dir();
  if (dir.empty()) {
    return dir;
  }
  bool found = false;
  std::string path = w32_find_nocase(dir, std::string("system32/config/") + name, &found);
  struct stat st;
  return found && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}

std::string w32_windows_resolve(const std::string &path) {
  std::string dir = w32_windows_dir();
  if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) {
    return path;
  }
  if (dir != "/" && path[dir.size()] != '/') {
    return path;
  }
  return w32_find_nocase(dir, path.substr(dir.size()));
}
