// Paths in the Windows folder of an offline installation (W32_WINDOWS_DIR,
// what %SystemRoot% is: a mounted image's WINNT or Windows). Names on such
// a volume keep the spelling Windows gave them (System32, CONFIG,
// radudiva.dat), so every folder and file below it is found without
// regard to case.
//
// The image may be someone else's, and the installers run as root: every
// path below the folder is resolved beneath it. A symbolic link that stays
// inside is followed; one that leads outside (an absolute target elsewhere,
// or ".." above the folder) is refused, and so is a folder holding two
// names that differ only in case (SYSTEM and system), since Windows would
// see one file where we would have to pick. The folder W32_WINDOWS_DIR
// names is taken as given, links and all.
#ifndef W32_WINPATH_H
#define W32_WINPATH_H

#include <string>

// W32_WINDOWS_DIR without trailing slashes; empty when not set.
std::string w32_windows_dir();

// A path below the Windows folder as the layer resolves it.
struct W32WindowsPath {
  // DIR/REL, each component that exists spelled as the volume spells it
  // (links kept as their names, so the path reads as the image does);
  // components that do not exist keep the caller's spelling, so a file
  // about to be created gets the caller's name in the folder found.
  std::string path;
  // The whole path exists.
  bool found = false;
  // Why the path may not be used: a link on it that leads outside DIR,
  // or two names that differ only in case; empty when it may.
  std::string refused;
  // With it, an errno: EXDEV for a link that leads outside, ENOTUNIQ for
  // names that differ only in case, ELOOP for a link that cannot be read
  // or too many of them.
  int err = 0;
};

// REL ('/'-separated) below DIR, resolved beneath DIR.
W32WindowsPath w32_windows_find(const std::string &dir, const std::string &rel);

// w32_windows_find's path; *found tells whether the whole path exists.
std::string w32_find_nocase(const std::string &dir, const std::string &rel, bool *found = nullptr);

// The system directory of the Windows folder: its system32, found without
// regard to case ("DIR/system32" when there is none). Empty without
// W32_WINDOWS_DIR.
std::string w32_windows_system_dir();

// A hive of the installation, system32/config/NAME (NAME "SYSTEM" or
// "SOFTWARE"), found without regard to case: the path of whatever is
// there (the store says what it is when it is not a hive, or why the path
// is refused); empty when W32_WINDOWS_DIR is not set or nothing is there.
std::string w32_windows_hive_path(const char *name);

// Where the hive NAME is or would be (DIR/system32/config/NAME as far as
// it exists, the rest as given); empty when W32_WINDOWS_DIR is not set.
std::string w32_windows_hive_place(const char *name);

// A path a program opens: when it lies below W32_WINDOWS_DIR, the part
// below it is resolved as w32_windows_find does; any other path is
// returned unchanged (found when it exists, never refused).
W32WindowsPath w32_windows_lookup(const std::string &path);
std::string w32_windows_resolve(const std::string &path);

// Whether PATH lies below W32_WINDOWS_DIR (which must be set).
bool w32_windows_holds(const std::string &path);

// Why the layer refuses PATH: a link on it leads outside W32_WINDOWS_DIR,
// or a folder on it holds two names that differ only in case. Empty for a
// path it may use, and for any path not below W32_WINDOWS_DIR.
std::string w32_windows_refusal(const std::string &path);

// Opens the folder that holds the file PATH names, for openat() with
// O_NOFOLLOW: below W32_WINDOWS_DIR resolved beneath it (the folder's own
// links followed only inside), elsewhere as named (links followed, as for
// W32_REGISTRY). *leaf receives the file's name in that folder (after its
// own links inside the Windows folder are followed). Returns a descriptor
// (O_RDONLY | O_DIRECTORY, close-on-exec) that the caller closes, or -1
// with errno set and, for a refused path, *why saying why (EXDEV for a
// link that leads outside, ENOTUNIQ for names that differ only in case).
int w32_windows_open_folder(const std::string &path, std::string *leaf, std::string *why);

#endif
