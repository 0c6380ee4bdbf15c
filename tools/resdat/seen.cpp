// resdat edid --seen: the EDIDs of the monitors a Windows installation has
// seen, through the registry calls and with read access only (seen.h).
#include "seen.h"
#include "edid.h"
#include "support.h"
#include "win32.h"

#ifndef _WIN32
#include "w32_hooks.h"
#include <sys/stat.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A path below HKEY_LOCAL_MACHINE. The layer's key place, the opens and the messages all build on
// it.
const char kDisplayKey[] = "SYSTEM\\CurrentControlSet\\Enum\\DISPLAY";
// The largest EDID there is: the base block and 255 extension blocks.
const DWORD kMaxEdid = 256 * 128;

// A key opened for reading, closed when it goes.
class Key {
public:
  // Holds no handle until Open succeeds.
  Key() = default;
  // Copying is refused so a handle is closed by one owner only, once.
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  // Closes only a handle that an Open actually filled in.
  ~Key() {
    if (h_ != nullptr) {
      RegCloseKey(h_);
    }
  }
  // Returns the registry call's code, which callers compare with ERROR_SUCCESS or
  // ERROR_FILE_NOT_FOUND.
  LONG Open(HKEY parent, const std::string &sub, REGSAM access) {
    return RegOpenKeyExA(parent, sub.c_str(), 0, access, &h_);
  }
  HKEY get() const { return h_; }

private:
  HKEY h_ = nullptr;
};

// The names of the key's subkeys, or the call's code.
LONG Subkeys(HKEY key, std::vector<std::string> *names) {
  // Enumerates by index from 0 until the call reports ERROR_NO_MORE_ITEMS, which counts as
  // success. Any other code stops the walk and is returned, and the names gathered so far stay in
  // *names.
  for (DWORD i = 0;; ++i) {
    char name[512]; // a key name holds at most 255 characters
    // The call reads len as the buffer size and writes back the name's length without its
    // terminator, so it must be reset on every pass.
    DWORD len = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
    names->push_back(std::string(name, len));
  }
}

// For example, code 5 becomes "error 5".
std::string Code(LONG rc) {
  return "error " + std::to_string(static_cast<long>(rc));
}

#ifdef _WIN32
// Reads the DWORD Current under SYSTEM\Select. It must be REG_DWORD and exactly 4 bytes, or it
// counts as not known. The bytes are joined little-endian: 02 00 00 00 gives 2.
bool SelectCurrent(DWORD *current) {
  Key select;
  if (select.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\Select", KEY_QUERY_VALUE) != ERROR_SUCCESS) {
    return false;
  }
  BYTE data[4];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegQueryValueExA(select.get(), "Current", nullptr, &type, data, &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != 4) {
    return false;
  }
  *current = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
             static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
  return true;
}
#endif

// Which registry was read and what its CurrentControlSet is. The layer
// knows a hive's control set once the hive has been opened.
void Place(SeenRegistry *out) {
#ifndef _WIN32
  // The layer says which store and file hold the key and how it found them. The control-set part
  // appears only once the layer knows it.
  W32KeyPlace place = w32_registry_key_place(HKEY_LOCAL_MACHINE, kDisplayKey);
  out->display = place.path;
  out->where = place.store + " " + (place.file.empty() ? "(none)" : place.file) + " (";
  if (!place.control_set.empty()) {
    out->where += "CurrentControlSet = " + place.control_set +
                  ", Select\\Current = " + std::to_string(place.select_current) + "; ";
  }
  out->where += place.origin + ")";
#else
  // On Windows the running registry is read, so there is no file to name.
  out->display = std::string("HKEY_LOCAL_MACHINE\\") + kDisplayKey;
  out->where = "the registry of this computer";
  DWORD current = 0;
  if (SelectCurrent(&current)) {
    char set[16];
    // Pads to three digits to form the set's key name: Current 1 gives "ControlSet001".
    std::snprintf(set, sizeof set, "%03lu", static_cast<unsigned long>(current));
    out->where += std::string(" (CurrentControlSet = ControlSet") + set +
                  ", Select\\Current = " + std::to_string(current) + ")";
  }
#endif
}

// Whether a missing key is only that: the registry's file is there.
bool RegistryFileThere() {
#ifndef _WIN32
  // True only when the layer names a file and that file exists. A missing key in an existing hive
  // then means "no monitors" rather than an error.
  W32KeyPlace place = w32_registry_key_place(HKEY_LOCAL_MACHINE, kDisplayKey);
  struct stat st;
  return !place.file.empty() && ::stat(place.file.c_str(), &st) == 0;
#else
  return true;
#endif
}

// The Enum\DISPLAY key cannot be opened: said as the installers say it of
// the driver's key.
int SayUnopened(const SeenRegistry &reg, LONG rc) {
  // Every path through this function ends in kExitFail. The non-Windows checks tell an absent
  // store or file apart from a key that is merely unopenable.
  std::string key = "key " + reg.display;
#ifndef _WIN32
  W32KeyPlace place = w32_registry_key_place(HKEY_LOCAL_MACHINE, kDisplayKey);
  if (place.file.empty()) {
    Complain(key, "no " + place.store + " of the registry holds it (" + place.origin + ")");
    return kExitFail;
  }
  // The file is named but gone, so the message names the file instead of the key.
  if (rc == ERROR_FILE_NOT_FOUND) {
    Complain(key,
             "the " + place.store + " " + place.file + " does not exist (" + place.origin + ")");
    return kExitFail;
  }
#endif
  // On Windows, and for any other code from the layer, the message says where the key was sought
  // and gives the code; access denied is named outright.
  Complain(
      key + " in " + reg.where,
      "cannot be opened (" + Code(rc) +
          (rc == ERROR_ACCESS_DENIED ? ", access denied" : "; the registry's line above says why") +
          ")");
  return kExitFail;
}

// The EDID of one instance: 0, 2 when it has none, another code with *why.
LONG ReadEdid(HKEY hardware, const std::string &instance, std::vector<unsigned char> *edid,
              std::string *why) {
  // A missing Device Parameters key returns the open's code as it is. ERROR_FILE_NOT_FOUND from it
  // therefore counts as "no EDID" at the caller, just like a missing value.
  Key params;
  LONG rc = params.Open(hardware, instance + "\\Device Parameters", KEY_QUERY_VALUE);
  if (rc != ERROR_SUCCESS) {
    *why = "Device Parameters cannot be opened (" + Code(rc) + ")";
    return rc;
  }
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and only learns the value's type and size, so both are
  // checked before anything is allocated.
  rc = RegQueryValueExA(params.get(), "EDID", nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    *why = "its EDID value cannot be read (" + Code(rc) + ")";
    return rc;
  }
  if (type != REG_BINARY) {
    *why = "its EDID value is not REG_BINARY but of type " + std::to_string(type);
    return ERROR_BADDB;
  }
  // Caps the allocation at kMaxEdid, 256 x 128 = 32768 bytes.
  if (size > kMaxEdid) {
    *why = "its EDID value of " + std::to_string(size) +
           " bytes is longer than any EDID (256 blocks of 128 bytes)";
    return ERROR_BADDB;
  }
  edid->assign(size, 0);
  // A zero-length value skips the second read and yields an empty EDID; the parse step further on
  // rejects it.
  if (size > 0) {
    rc = RegQueryValueExA(params.get(), "EDID", nullptr, &type, edid->data(), &size);
    if (rc != ERROR_SUCCESS) {
      *why = "its EDID value cannot be read (" + Code(rc) + ")";
      return rc;
    }
    // Trims to the size the second call reports, in case the value is shorter than the first query
    // said.
    edid->resize(size);
  }
  return ERROR_SUCCESS;
}

// The preferred mode as the EDID reader names it in its note.
std::string PreferredOf(const ResdatEdid &edid) {
  // Returns the rest of the first note that starts with "preferred mode ": that note yields
  // "1920x1080x60". It returns "" when no note starts so.
  const std::string head = "preferred mode ";
  for (const std::string &note : edid.notes) {
    if (note.compare(0, head.size(), head) == 0) {
      return note.substr(head.size());
    }
  }
  return "";
}

// A field of the listing: no tab or line end inside.
std::string Field(const std::string &s) {
  // Bytes below 0x20 and 0x7F become '?', so a tab or line end in a name cannot break the
  // tab-separated listing. Bytes from 0x80 up pass unchanged.
  std::string out;
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7F ? '?' : c;
  }
  return out;
}

// For example, Count(1, "instance", "instances") gives "1 instance", and 3 gives "3 instances".
std::string Count(int n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int ReadSeenMonitors(SeenRegistry *out) {
  *out = SeenRegistry();
#ifndef _WIN32
  // Only read: a hive Windows did not close cleanly is read as it stands.
  w32_registry_read_as_found();
#endif
  Key display;
  // Place must run after this Open, not before it.
  LONG rc = display.Open(HKEY_LOCAL_MACHINE, kDisplayKey, KEY_READ);
  Place(out);
  // A missing key in an existing registry file is no error. The function returns kExitOk with
  // display_exists false, and NoMonitorSeen explains it.
  if (rc == ERROR_FILE_NOT_FOUND && RegistryFileThere()) {
    return kExitOk;
  }
  if (rc != ERROR_SUCCESS) {
    return SayUnopened(*out, rc);
  }
  out->display_exists = true;
  std::vector<std::string> ids;
  rc = Subkeys(display.get(), &ids);
  if (rc != ERROR_SUCCESS) {
    Complain(out->where, "the keys below " + out->display + " cannot be listed (" + Code(rc) + ")");
    return kExitFail;
  }
  // A hardware id that cannot be opened or listed is skipped with one line on standard error; the
  // other ids go on.
  for (const std::string &id : ids) {
    const std::string id_key = out->display + "\\" + id;
    Key hardware;
    std::vector<std::string> instances;
    rc = hardware.Open(display.get(), id, KEY_READ);
    if (rc == ERROR_SUCCESS) {
      rc = Subkeys(hardware.get(), &instances);
    }
    if (rc != ERROR_SUCCESS) {
      Complain(id_key, "cannot be read (" + Code(rc) + "); left out");
      continue;
    }
    for (const std::string &instance : instances) {
      // Counted before the EDID is read, so the totals NoMonitorSeen reports cover every instance,
      // with or without an EDID.
      ++out->instances;
      const std::string key = id_key + "\\" + instance;
      std::vector<unsigned char> edid;
      std::string why;
      rc = ReadEdid(hardware.get(), instance, &edid, &why);
      // No EDID at this instance: counted silently, with no message.
      if (rc == ERROR_FILE_NOT_FOUND) {
        ++out->without_edid;
        continue;
      }
      if (rc != ERROR_SUCCESS) {
        ++out->unreadable;
        Complain(key, why + "; left out");
        continue;
      }
      // Instances with the same bytes are one monitor.
      SeenMonitor *same = nullptr;
      // Grouping is by exact bytes. Two hardware ids with the same EDID become one monitor, which
      // keeps the first id found.
      for (SeenMonitor &m : out->monitors) {
        if (m.edid == edid) {
          same = &m;
          break;
        }
      }
      if (same == nullptr) {
        out->monitors.push_back(SeenMonitor{id, {}, edid, "", ""});
        same = &out->monitors.back();
      }
      same->instances.push_back(key);
    }
  }

  // Those that do not read as an EDID are left out, each said once.
  std::vector<SeenMonitor> readable;
  // Parsing comes after grouping, so each distinct EDID is parsed once. A failure is reported
  // once, at its first instance, while every instance sharing those bytes counts as unreadable.
  for (SeenMonitor &m : out->monitors) {
    ResdatEdid parsed;
    std::string why;
    if (!resdat_parse_edid(m.edid.data(), m.edid.size(), &parsed, &why)) {
      out->unreadable += static_cast<int>(m.instances.size());
      std::string more = m.instances.size() > 1
                             ? " (and " +
                                   Count(static_cast<int>(m.instances.size()) - 1, "more instance",
                                         "more instances") +
                                   " with the same bytes)"
                             : "";
      Complain(m.instances.front(),
               "its EDID does not read as one (" + why + ")" + more + "; left out");
      continue;
    }
    // When parsed.name_note is zero or more, the hardware id becomes the name; otherwise the
    // parsed name does.
    m.name = parsed.name_note >= 0 ? m.hardware_id : parsed.name;
    m.preferred = PreferredOf(parsed);
    // m is moved from here, but out->monitors is replaced whole right after the loop.
    readable.push_back(std::move(m));
  }
  out->monitors = std::move(readable);
  return kExitOk;
}

// The first fitting reason wins: no key, then no instances, then the counts. For 3 instances of
// which 2 lack an EDID and 1 is unreadable, the text ends "of the 3 instances below KEY, 2 without
// Device Parameters\EDID, 1 with an EDID that does not read as one".
std::string NoMonitorSeen(const SeenRegistry &reg) {
  std::string s = "the installation has seen no monitor with an EDID: ";
  if (!reg.display_exists) {
    return s + reg.display + " does not exist (Windows NT 4.0 keeps none)";
  }
  if (reg.instances == 0) {
    return s + reg.display + " holds no monitor";
  }
  s += "of the " + Count(reg.instances, "instance", "instances") + " below " + reg.display + ", ";
  if (reg.without_edid > 0) {
    s += std::to_string(reg.without_edid) + " without Device Parameters\\EDID";
  }
  if (reg.unreadable > 0) {
    s += std::string(reg.without_edid > 0 ? ", " : "") + std::to_string(reg.unreadable) +
         " with an EDID that does not read as one";
  }
  return s;
}

// Lines are numbered from 1. A monitor enters the list only with an instance, so instances.front()
// always exists. An empty preferred mode prints as "-".
std::string SeenListing(const SeenRegistry &reg) {
  std::string text;
  for (std::size_t i = 0; i < reg.monitors.size(); ++i) {
    const SeenMonitor &m = reg.monitors[i];
    text += std::to_string(i + 1) + "\t" + Field(m.name) + "\t" + Field(m.hardware_id) + "\t" +
            std::to_string(m.instances.size()) + "\t" +
            (m.preferred.empty() ? std::string("-") : m.preferred) + "\t" +
            Field(m.instances.front()) + "\n";
  }
  return text;
}
