// krand-showkey: prints the display driver's parameter key as it stands, every
// value with its type and data, and the CRT timing record field by field,
// after the registry it read and the control set CurrentControlSet is.
// Usage: krand-showkey [key path below HKEY_LOCAL_MACHINE]; it names itself
// as invoked (showkey in the build).
// With our Win32 layer the registry is the file named by W32_REGISTRY (a
// REGEDIT4 file or a hive), or the hives of W32_WINDOWS_DIR.
#include "ascii.h"
#include "krand_version.h"
#include "win32.h"

#ifndef _WIN32
#include "w32_hooks.h"
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kDriverKey[] = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";
const char *const kTimingFields[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                       "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};

const char *TypeName(DWORD type) {
  switch (type) {
  case REG_NONE:
    return "REG_NONE";
  case REG_SZ:
    return "REG_SZ";
  case REG_EXPAND_SZ:
    return "REG_EXPAND_SZ";
  case REG_BINARY:
    return "REG_BINARY";
  case REG_DWORD:
    return "REG_DWORD";
  case REG_DWORD_BIG_ENDIAN:
    return "REG_DWORD_BIG_ENDIAN";
  case REG_MULTI_SZ:
    return "REG_MULTI_SZ";
  case REG_QWORD:
    return "REG_QWORD";
  default:
    return "REG_?";
  }
}

DWORD LittleEndian32(const BYTE *p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// Text of a string value: printable as is, anything else escaped, so a
// missing NUL or stray bytes show.
std::string Quoted(const BYTE *data, DWORD size) {
  std::string out = "\"";
  for (DWORD i = 0; i < size; ++i) {
    unsigned char c = data[i];
    if (c == '\0' && i + 1 == size) {
      break; // the terminator
    }
    ascii_append_c_escaped(out, c, false);
  }
  out += '"';
  return out;
}

std::string HexBytes(const BYTE *data, DWORD size) {
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02x", i == 0 ? "" : ",", data[i]);
    out += b;
  }
  return out;
}

bool IsTimingRecord(const char *name, DWORD type, DWORD size) {
  return ascii_lower(std::string(name)) == "crttiming" && type == REG_BINARY && size == 56;
}

void PrintValue(const char *name, DWORD type, const BYTE *data, DWORD size) {
  std::printf("  \"%s\" %s ", name, TypeName(type));
  if ((type == REG_DWORD) && size == 4) {
    DWORD v = LittleEndian32(data);
    std::printf("0x%08lx (%lu)\n", static_cast<unsigned long>(v), static_cast<unsigned long>(v));
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::printf("%s (%lu bytes)\n", Quoted(data, size).c_str(), static_cast<unsigned long>(size));
  } else {
    std::printf("%lu bytes: %s\n", static_cast<unsigned long>(size), HexBytes(data, size).c_str());
  }
  if (IsTimingRecord(name, type, size)) {
    for (int i = 0; i < 14; ++i) {
      DWORD v = LittleEndian32(data + 4 * i);
      std::printf("    %-3s = %10lu  (0x%08lx, signed %ld)\n", kTimingFields[i],
                  static_cast<unsigned long>(v), static_cast<unsigned long>(v),
                  static_cast<long>(static_cast<int32_t>(v)));
    }
  }
}

// The name the program was invoked by, for its messages.
const char *g_name = "showkey";

void PrintUsage(FILE *to) {
  std::fprintf(to, "usage: %s [KEY | --help | --version]\n", g_name);
}

void PrintHelp() {
  PrintUsage(stdout);
  std::printf("Prints a registry key below HKEY_LOCAL_MACHINE, every value with its type and\n"
              "data, and a CRT timing record field by field. KEY defaults to the display\n"
              "driver's parameter key, %s.\n"
              "First lines: the registry read (a registry file or a hive, and what chose it)\n"
              "and the control set that CurrentControlSet stands for.\n"
              "The registry is the file W32_REGISTRY names (a REGEDIT4 file, or a hive mounted\n"
              "at HKEY_LOCAL_MACHINE\\SYSTEM), else the hives of the Windows folder\n"
              "W32_WINDOWS_DIR names. Exit status: 0 shown, 1 the key cannot be read,\n"
              "2 usage. See krand-showkey(1).\n",
              kDriverKey);
}

// Why the key cannot be opened. A missing file or key is said in the
// installers' words; anything else gives the registry call's code.
void SayUnopened(const char *path, LONG rc) {
  std::fflush(stdout); // after the lines that say where it looked
#ifndef _WIN32
  W32KeyPlace place = w32_registry_key_place(HKEY_LOCAL_MACHINE, path);
  struct stat st;
  if (rc == ERROR_FILE_NOT_FOUND && !place.file.empty() && ::stat(place.file.c_str(), &st) != 0) {
    // Said as the installers say it, with what W32_WINDOWS_DIR must name.
    bool windows = place.origin.compare(0, 16, "W32_WINDOWS_DIR=") == 0;
    std::fprintf(stderr, "%s: key %s: the %s %s does not exist (%s%s)\n", g_name,
                 place.path.c_str(), place.store.c_str(), place.file.c_str(), place.origin.c_str(),
                 windows ? ", which must name the installation's Windows folder, WINNT or Windows"
                         : "");
    return;
  }
  // A hive naming no current control set has said so on the layer's line.
  bool no_control_set = place.store == "hive" && place.control_set.empty() &&
                        place.path.find("\\CurrentControlSet") != std::string::npos;
  if (rc == ERROR_FILE_NOT_FOUND && !place.file.empty() && !no_control_set) {
    std::string where = place.store + " " + place.file;
    if (!place.control_set.empty()) {
      where += " (CurrentControlSet = " + place.control_set +
               ", Select\\Current = " + std::to_string(place.select_current) + ")";
    }
    std::fprintf(stderr, "%s: key %s does not exist in %s\n", g_name, place.path.c_str(),
                 where.c_str());
    return;
  }
#endif
  std::fprintf(stderr, "%s: cannot open HKEY_LOCAL_MACHINE\\%s (error %ld)\n", g_name, path,
               static_cast<long>(rc));
}

const char *InvokedName(const char *argv0) {
  if (argv0 == nullptr || *argv0 == '\0') {
    return "showkey";
  }
  const char *name = argv0;
  for (const char *p = argv0; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      name = p + 1;
    }
  }
  return *name != '\0' ? name : "showkey";
}

// The DWORD Select\Current of the SYSTEM hive, through the registry calls.
bool SelectCurrent(DWORD *current) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Select", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  BYTE data[4];
  DWORD size = sizeof data;
  DWORD type = 0;
  bool ok = RegQueryValueExA(key, "Current", nullptr, &type, data, &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == 4;
  RegCloseKey(key);
  if (ok) {
    *current = LittleEndian32(data);
  }
  return ok;
}

// Which registry was read, and what CurrentControlSet is in it.
void PrintPlace(const char *path) {
#ifndef _WIN32
  W32KeyPlace place = w32_registry_key_place(HKEY_LOCAL_MACHINE, path);
  std::printf("registry: %s %s (%s)\n", place.store.c_str(),
              place.file.empty() ? "(none)" : place.file.c_str(), place.origin.c_str());
  if (place.store == "registry file") {
    std::printf("CurrentControlSet: a key of its own in a registry file\n");
    return;
  }
  if (!place.control_set.empty()) {
    std::printf("CurrentControlSet = %s (Select\\Current = %ld)\n", place.control_set.c_str(),
                place.select_current);
    return;
  }
#else
  (void)path;
#endif
  DWORD current = 0;
  if (SelectCurrent(&current)) {
    std::printf("CurrentControlSet = ControlSet%03lu (Select\\Current = %lu)\n",
                static_cast<unsigned long>(current), static_cast<unsigned long>(current));
  } else {
    std::printf("CurrentControlSet: unknown (Select\\Current cannot be read)\n");
  }
}

} // namespace

int main(int argc, char **argv) {
  g_name = InvokedName(argc > 0 ? argv[0] : nullptr);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintHelp();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (%s) %s\n", g_name, KRAND_PACKAGE, KRAND_VERSION);
    return 0;
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    PrintUsage(stderr);
    std::fprintf(stderr, "%s --help tells more\n", g_name);
    return 2;
  }
  const char *path = argc == 2 ? argv[1] : kDriverKey;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key);
  PrintPlace(path); // also when the key is missing: it says where it was looked for
  if (rc != ERROR_SUCCESS) {
    SayUnopened(path, rc);
    return 1;
  }
  std::printf("[HKEY_LOCAL_MACHINE\\%s]\n", path);
  std::vector<char> name(16384);
  std::vector<BYTE> data(4096);
  int status = 0;
  for (DWORD index = 0;; ++index) {
    DWORD name_len = static_cast<DWORD>(name.size());
    DWORD data_len = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = RegEnumValueA(key, index, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
    if (rc == ERROR_MORE_DATA && data_len > data.size()) {
      data.resize(data_len);
      --index; // the same value again, with room for its data
      continue;
    }
    if (rc == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "%s: cannot read value %lu (error %ld)\n", g_name,
                   static_cast<unsigned long>(index), static_cast<long>(rc));
      status = 1;
      break;
    }
    PrintValue(name.data(), type, data.data(), data_len);
  }
  RegCloseKey(key);
  return status;
}
