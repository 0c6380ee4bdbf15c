// Paths in the Windows folder of an offline installation (W32_WINDOWS_DIR,
// what %SystemRoot% is: a mounted image's WINNT or Windows). Names on such
// a volume keep the spelling Windows gave them (System32, CONFIG,
// radudiva.dat), so every folder and file below it is found without
// regard to case.
#ifndef W32_WINPATH_H
#define W32_WINPATH_H

#include <string>

// W32_WINDOWS_DIR without trailing slashes; empty when not set.
std::string w32_windows_dir();

// REL ('/'-separated) below DIR, each component matched without regard to
// the case of A to Z: a component spelled exactly as given wins, otherwise
// the first match in byte order of the folder's names. Components that do
// not exist keep the spelling given (so a file about to be created gets
// the caller's name in the folder found). Returns DIR/REL so resolved;
// *found tells whether the whole path exists.
std::string w32_find_nocase(const std::string &dir, const std::string &rel, bool *found = nullptr);

// The system directory of the Windows folder: its system32, found without
// regard to case ("DIR/system32" when there is none). Empty without
// W32_WINDOWS_DIR.
std::string w32_windows_system_dir();

// A hive of the installation, system32/config/NAME (NAME "SYSTEM" or
// "SOFTWARE"), found without regard to case; empty when W32_WINDOWS_DIR is
// not set or the file is not there.
std::string w32_windows_hive_path(const char *name);

// A path a program opens: when it lies below W32_WINDOWS_DIR, the part
// below it is found without regard to case; any other path is returned
// unchanged.
std::string w32_windows_resolve(const std::string &path);

#endif
