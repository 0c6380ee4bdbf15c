// The lines that say where, through the layer's queries. Windows builds
// take the empty versions in the header.
#ifndef _WIN32

#include "install_notes.h"
#include "ascii.h"

#include "res_dat.h"
#include "w32_hooks.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// Each line carries the "install: " prefix and is flushed at once.
void Say(const std::string &line) {
  std::fprintf(stderr, "install: %s\n", line.c_str());
  std::fflush(stderr);
}

// Where the folder came from, in the words a user can act on; HINT adds
// what W32_WINDOWS_DIR must name, for a folder that is not there.
std::string FolderOrigin(bool hint = false) {
  // Only the origins "default" and "W32_WINDOWS_DIR" get their own wording; any other origin
  // string is quoted as it is.
  std::string origin = w32_system_dir_origin();
  if (origin == "default") {
    return "the default folder; W32_SYSTEM_DIR or W32_WINDOWS_DIR choose another";
  }
  if (hint && origin == "W32_WINDOWS_DIR") {
    return "folder from W32_WINDOWS_DIR, which must name the installation's Windows folder, "
           "WINNT or Windows";
  }
  return "folder from " + origin;
}

// "/a/b" gives "/a", "/b" gives "/", and "b", which has no slash, gives ".".
std::string DirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Line N (from 1) of the file, without its line end, with bytes outside
// printable ASCII escaped and long lines cut, for a message.
std::string LineText(const std::string &path, long n) {
  // The file is opened in binary mode, so a CR before the LF survives getline and is removed
  // below. A file that cannot be opened, or that has fewer than n lines, gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (long i = 0; i < n; ++i) {
    if (!std::getline(in, line)) {
      return std::string();
    }
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  // Only the first 120 bytes are escaped, and "..." marks that the line went on.
  const size_t kMax = 120;
  std::string out;
  for (size_t i = 0; i < line.size() && i < kMax; ++i) {
    ascii_append_c_escaped(out, static_cast<unsigned char>(line[i]), false);
  }
  if (line.size() > kMax) {
    out += "...";
  }
  return out;
}

// "registry file FILE" or "hive FILE (CurrentControlSet = ...)".
std::string StoreText(const W32KeyPlace &place) {
  std::string s = place.store + " " + place.file;
  if (!place.control_set.empty()) {
    s += " (CurrentControlSet = " + place.control_set +
         ", Select\\Current = " + std::to_string(place.select_current) + ")";
  }
  return s;
}

bool EndsWithNoCase(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  if (s.size() < n) {
    return false;
  }
  return ascii_same_blind(s.substr(s.size() - n), std::string(tail, n));
}

std::string Joined(const std::vector<std::string> &items) {
  std::string s;
  for (const std::string &item : items) {
    s += (s.empty() ? "" : ", ") + item;
  }
  return s;
}

// A word of a command line for the user to type: quoted unless plain.
std::string ShellWord(const std::string &word) {
  // An empty word is not plain, so it comes out as ''.
  bool plain = !word.empty();
  for (char c : word) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./+:=,-", c));
  }
  if (plain) {
    return word;
  }
  std::string quoted = "'";
  for (char c : word) {
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// A 4-byte value of the key.
bool QueryDword(HKEY key, const char *name, DWORD *value) {
  // Only a value of exactly four bytes counts, and it is assembled little-endian.
  BYTE data[4];
  DWORD size = sizeof data;
  if (RegQueryValueExA(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS ||
      size != sizeof data) {
    return false;
  }
  *value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
           static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
  return true;
}

} // namespace

void NoteSystemDirUnusable() {
  // A zero answer to the size query means there is no folder at all; any other answer means the
  // folder exists but is too long.
  if (GetSystemDirectoryA(nullptr, 0) == 0) {
    Say("there is no system folder (" + FolderOrigin() + ")");
    return;
  }
  Say("the system folder is too long: the data file's path allows at most 126 characters for "
      "it (" +
      FolderOrigin() + ")");
}

void NoteDatFileUnread(const char *program_path) {
  std::string path = w32_program_path(program_path);
  if (res_dat_err_flag == 3 && res_dat_err_line == 0) {
    // The reader could not open it: say which part of the path is wrong.
    std::string refused = w32_program_path_refused(program_path);
    // When the layer names a part of the path that it refused, that reason is given and the stat
    // checks are skipped.
    if (!refused.empty()) {
      Say("data file " + path + ": " + refused + " (" + FolderOrigin() + ")");
      return;
    }
    struct stat st;
    std::string dir = DirOf(path);
    std::string why;
    // The folder is checked before the file, so a missing folder is reported instead of the
    // missing file inside it.
    bool no_folder = ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    if (no_folder) {
      why = "the folder " + dir + " does not exist";
    } else if (::stat(path.c_str(), &st) != 0) {
      why = errno == ENOENT ? "does not exist"
                            : std::string("cannot be opened: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      why = "not a regular file";
    } else {
      why = "cannot be opened";
    }
    // The W32_WINDOWS_DIR hint is added only when the folder itself is missing.
    Say("data file " + path + ": " + why + " (" + FolderOrigin(no_folder) + ")");
    return;
  }
  // A reason given by the reader wins; otherwise only the numeric code can be shown.
  std::string what = res_dat_err_what != nullptr
                         ? res_dat_err_what
                         : "the reader refused it (code " + std::to_string(res_dat_err_flag) + ")";
  // A positive line number adds the offending line, quoted and escaped through LineText.
  if (res_dat_err_line > 0) {
    Say("data file " + path + ":" + std::to_string(res_dat_err_line) + ": " + what + ": \"" +
        LineText(path, res_dat_err_line) + "\" (" + FolderOrigin() + ")");
  } else {
    Say("data file " + path + ": " + what + " (" + FolderOrigin() + ")");
  }
}

void NoteDatFileSetting(const char *program_path, const char *setting) {
  Say("data file " + w32_program_path(program_path) + ": required setting " + setting +
      " missing (" + FolderOrigin() + ")");
}

void NoteKeyUnopened(HKEY root, const char *path, LONG rc) {
  W32KeyPlace place = w32_registry_key_place(root, path);
  std::string key = "key " + place.path;
  // An empty file name means the layer found no registry store for the root.
  if (place.file.empty()) {
    Say(key + ": no " + place.store + " of the registry holds it (" + place.origin + ")");
    return;
  }
  struct stat st;
  // A file that stat cannot find explains a not-found result, so the message names the missing
  // file.
  if (rc == ERROR_FILE_NOT_FOUND && ::stat(place.file.c_str(), &st) != 0) {
    Say(key + ": the " + place.store + " " + place.file + " does not exist (" + place.origin +
        (place.origin.compare(0, 16, "W32_WINDOWS_DIR=") == 0
             ? ", which must name the installation's Windows folder, WINNT or Windows"
             : "") +
        ")");
    return;
  }
  // This covers a hive that lacks Select\Current while the key path goes through
  // CurrentControlSet, so the key cannot resolve.
  if (rc == ERROR_FILE_NOT_FOUND && place.store == "hive" && place.control_set.empty() &&
      place.path.find("\\CurrentControlSet") != std::string::npos) {
    Say(key + " does not exist: the hive " + place.file +
        " names no current control set (Select\\Current; the registry's line above says why)");
    return;
  }
  if (rc == ERROR_FILE_NOT_FOUND) {
    std::string line = key + " does not exist in " + StoreText(place);
    // The case-blind match on the tail of the driver's device key adds advice for that key only.
    if (EndsWithNoCase(place.path, "\\Services\\krand\\Device0")) {
      line += "; the driver's service key is made by the driver's own installation and must "
              "exist before this kit can configure it";
    }
    Say(line);
  } else if (rc == ERROR_ACCESS_DENIED) {
    Say(key + " in " + StoreText(place) + " cannot be changed: the " + place.store +
        " or its folder is read-only");
  } else {
    Say(key + " in " + StoreText(place) + " cannot be opened (error " + std::to_string(rc) +
        "; the registry's line above says why)");
  }
}

void NoteKeySaved(HKEY root, const char *path) {
  const W32SaveNote &note = w32_registry_last_save();
  W32KeyPlace place = w32_registry_key_place(root, path);
  // A save that did not run, or that changed no values, is reported as "nothing changed", whether
  // or not the file was rewritten.
  if (!note.ran || note.values_changed == 0) {
    Say("nothing changed: key " + place.path + " in " + StoreText(place) +
        " already holds these values" +
        (note.file_written ? "; the file was written again" : "; the file was not written"));
    return;
  }
  std::string keys = note.keys.empty() ? place.path : Joined(note.keys);
  std::string files = note.files.empty() ? place.file : Joined(note.files);
  // StoreText, with its control-set detail, is used only when the save went to the key's own file
  // alone.
  bool one_file = note.files.size() <= 1 && files == place.file;
  std::string how;
  for (const std::string &h : note.how) {
    how += "; " + h;
  }
  Say("saved " + std::to_string(note.values_changed) +
      (note.values_changed == 1 ? " value" : " values") + " of key " + keys + " to " +
      (one_file ? StoreText(place) : place.store + " " + files) + how);
}

void NoteTimingRecord(HKEY root, const char *path, const char *monitor, const char *dat_path) {
  HKEY key = nullptr;
  // A key that cannot be opened for reading gets no line here.
  if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  // The two kits spell the value differently; names are compared without case.
  bool written =
      RegQueryValueExA(key, "CrtTiming", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  DWORD x = 0, y = 0, r = 0;
  bool have_x = QueryDword(key, "DefaultSettings.XResolution", &x);
  bool have_y = QueryDword(key, "DefaultSettings.YResolution", &y);
  bool have_r = QueryDword(key, "DefaultSettings.VRefresh", &r);
  // All four values are read before the key is closed, so no message is said while the key is
  // still open.
  RegCloseKey(key);
  if (written) {
    return;
  }
  W32KeyPlace place = w32_registry_key_place(root, path);
  const std::string none = "no CRT timing record was written: ";
  if (!have_x || !have_y) {
    Say(none + "key " + place.path + " holds no default mode (DefaultSettings.XResolution and " +
        "DefaultSettings.YResolution), by which a timing block is chosen");
    return;
  }
  std::string dat = w32_program_path(dat_path);
  std::string name = "\"" + std::string(monitor) + "\"";
  std::string mode = std::to_string(x) + "x" + std::to_string(y);
  // The refresh rate is optional: "1024x768 at 60 Hz", or just "1024x768".
  std::string wanted = mode + (have_r ? " at " + std::to_string(r) + " Hz" : "");
  std::string add = "resdat edid --seen N --add-to " + ShellWord(dat);
  // With no such monitor, the advice is to add it under its name; otherwise the advice below adds
  // modes into the existing entry.
  if (FindMonitorEntry(monitor, GetMonitorEntryHead()) == nullptr) {
    Say(none + "data file " + dat + " has no monitor " + name + " for the default mode " + wanted +
        " (key " + place.path + "); to add the monitor's own timings, resdat edid --seen lists " +
        "the monitors this installation has seen and " + add + " --name " + ShellWord(monitor) +
        " adds monitor N as " + name);
    return;
  }
  Say(none + "the monitor " + name + " of data file " + dat + " has no timing block for the " +
      "default mode " + wanted + " (key " + place.path + "); to add the monitor's own timing, " +
      "resdat edid --seen lists the monitors this installation has seen and " + add + " --into " +
      ShellWord(monitor) + " adds monitor N's modes to " + name + " (resdat add " + ShellWord(dat) +
      " --monitor " + ShellWord(monitor) + " --dmt " + std::to_string(x) + " " + std::to_string(y) +
      " " + (have_r ? std::to_string(r) : std::string("R")) + " adds VESA's)");
}

#endif
