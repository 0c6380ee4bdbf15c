// Registry calls over a store: the REGEDIT4 file named by W32_REGISTRY, or
// registry hives (a hive named by W32_REGISTRY, those of W32_WINDOWS_DIR).
// A process's changes are kept in memory, in order, and saved in one go
// when it closes its last handle on the store, at RegFlushKey and at
// normal exit; reads see the file as it is now plus those changes.
#include "ascii.h"
#include "data_dir.h"
#include "hive_store.h"
#include "reg_store.h"
#include "store_errors.h"
#include "w32_hooks.h"
#include "w32_layer.h"
#include "w32_regfile.h"
#include "winpath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A value as it stood before this process first changed it.
struct W32ValueBefore {
  std::string key;
  std::string name;
  bool found = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// A store with the changes of this process not yet saved.
struct W32StoreState {
  std::unique_ptr<W32RegStore> store;
  std::vector<W32RegChange> pending;
  int handles = 0;                              // open handles on it
  std::map<std::string, W32ValueBefore> before; // for the note of the next save
};

// An open key: which store, which root, which path below it, and the
// access granted.
struct W32Key {
  W32StoreState *state;
  std::string root;
  std::string path; // below the root, "" for the root itself
  REGSAM access;
};

namespace {

// Every call runs under this lock. The states live until the process
// ends (their changes are saved at exit).
std::recursive_mutex g_mutex;

// The one place store errors reach standard error.
void tell_store_errors() {
  for (const W32StoreError &e : w32_store_take_errors()) {
    std::fputs(w32_store_error_line(e).c_str(), stderr);
  }
}

// The registry lock; what went wrong in a store during the call is told as
// the call ends.
struct Guard {
  std::lock_guard<std::recursive_mutex> lock{g_mutex};
  Guard() = default;
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
  ~Guard() { tell_store_errors(); }
};
std::map<std::string, W32StoreState *> *g_stores = nullptr;
int g_hive_flags = 0; // W32_HIVE_AS_FOUND after w32_registry_read_as_found()
std::set<const W32Key *> g_handles;

const char *root_name(HKEY key) {
  switch (reinterpret_cast<ULONG_PTR>(key)) {
  case 0x80000000u:
    return "HKEY_CLASSES_ROOT";
  case 0x80000001u:
    return "HKEY_CURRENT_USER";
  case 0x80000002u:
    return "HKEY_LOCAL_MACHINE";
  case 0x80000003u:
    return "HKEY_USERS";
  case 0x80000005u:
    return "HKEY_CURRENT_CONFIG";
  default:
    return nullptr;
  }
}

// With no home at all the name is taken from the root, as before.
std::string xdg_data_file(const char *leaf) {
  std::string data = w32_data_dir();
  return (data.empty() ? std::string("/.local/share/krand-w32") : data) + "/" + leaf;
}

std::string registry_path() {
  const char *env = std::getenv("W32_REGISTRY");
  if (env != nullptr && env[0] != '\0') {
    return env;
  }
  return xdg_data_file("registry.reg");
}

std::string full_path(const W32Key &key) {
  return key.path.empty() ? key.root : key.root + "\\" + key.path;
}

std::string join(const std::string &base, const char *sub) {
  std::string s = sub == nullptr ? std::string() : std::string(sub);
  if (s.empty()) {
    return base;
  }
  return base.empty() ? s : base + "\\" + s;
}

std::string value_name(LPCSTR name) {
  return name == nullptr ? std::string() : std::string(name);
}

void save_at_exit();
W32KeyPlace key_place(HKEY root, const char *sub_key);

// Whether a file starts as a registry hive does ("regf"). Never blocks.
bool is_hive_file(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  char magic[4] = {0, 0, 0, 0};
  bool hive = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, magic, 4, 0) == 4 &&
              std::memcmp(magic, "regf", 4) == 0;
  ::close(fd);
  return hive;
}

// The store the environment names now: W32_REGISTRY (a hive when the file
// starts with "regf", else the REGEDIT4 file), else the hives of
// W32_WINDOWS_DIR, else the REGEDIT4 file under the XDG data directory.
W32StoreState *current_store() {
  const char *env = std::getenv("W32_REGISTRY");
  std::string windows = w32_windows_dir();
  bool offline = (env == nullptr || env[0] == '\0') && !windows.empty();
  std::string key = offline ? "windows:" + windows : registry_path();
  if (g_stores == nullptr) {
    g_stores = new std::map<std::string, W32StoreState *>();
    std::atexit(save_at_exit);
    w32_set_key_place_query(key_place);
  }
  W32StoreState *&state = (*g_stores)[key];
  if (state == nullptr) {
    state = new W32StoreState();
    if (offline) {
      // SYSTEM as whatever is there, so that the store says what it is;
      // SOFTWARE only as a regular file that may be used, as before: what
      // is in its place leaves HKLM\SOFTWARE without a hive rather than
      // stopping the use of SYSTEM.
      std::string software = w32_windows_hive_path("SOFTWARE");
      struct stat st;
      if (!software.empty() && (!w32_windows_refusal(software).empty() ||
                                ::stat(software.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        software.clear();
      }
      state->store = w32_hive_store(windows, w32_windows_hive_path("SYSTEM"), software,
                                    W32_HIVE_BENEATH | g_hive_flags);
    } else if (is_hive_file(key)) {
      state->store = w32_hive_store(key, key, std::string(), g_hive_flags);
    } else {
      state->store = w32_regedit_store(key);
    }
  }
  return state;
}

void remember_before(W32StoreState *state, const W32RegChange &c);
W32SaveNote note_before_save(W32StoreState *state);
void note_after_save(W32StoreState *state, W32SaveNote note, LONG rc);

// Saves the pending changes; a failure is told on stderr, as no caller
// may see it otherwise.
LONG save(W32StoreState *state, const char *when) {
  if (state->pending.empty()) {
    return ERROR_SUCCESS;
  }
  W32SaveNote note = note_before_save(state);
  LONG rc = state->store->save(state->pending);
  note_after_save(state, std::move(note), rc);
  state->pending.clear(); // saved, or lost with the failed save
  if (rc != ERROR_SUCCESS) {
    tell_store_errors(); // why, before what it cost
    std::fprintf(stderr, "%s %s: changes not saved at %s (error %ld)\n", state->store->kind(),
                 state->store->name().c_str(), when, static_cast<long>(rc));
  }
  return rc;
}

void save_at_exit() {
  Guard guard;
  for (auto &entry : *g_stores) {
    save(entry.second, "exit");
  }
}

// The key a handle stands for; predefined roots carry every right and
// stand for the store W32_REGISTRY names now.
bool resolve(HKEY key, W32Key *out) {
  if (const char *root = root_name(key)) {
    *out = W32Key{current_store(), root, std::string(), static_cast<REGSAM>(KEY_ALL_ACCESS)};
    return true;
  }
  if (g_handles.count(key) == 0) {
    return false;
  }
  *out = *key;
  return true;
}

HKEY new_handle(const W32Key &key) {
  W32Key *h = new W32Key(key);
  ++h->state->handles;
  g_handles.insert(h);
  return h;
}

// What every value call does first: the handle's key, checked for the
// right the call needs, with its store brought up to date.
LONG value_call_key(HKEY hKey, REGSAM right, W32Key *key) {
  if (!resolve(hKey, key)) {
    return ERROR_INVALID_HANDLE;
  }
  if ((key->access & right) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  return key->state->store->refresh(key->state->pending);
}

// The value of a key named name in the view, or the error for its absence:
// 1018 when the key itself is gone since it was opened.
LONG find_value(const W32Key &key, const std::string &full, const std::string &name,
                const W32RegValue **out) {
  W32RegStore &store = *key.state->store;
  const std::vector<W32RegValue> *values = store.values(full);
  if (values == nullptr) {
    bool gone = !key.path.empty() && !store.key_exists(full);
    return gone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  }
  for (const W32RegValue &candidate : *values) {
    if (w32_regfile_same_name(candidate.name, name)) {
      *out = &candidate;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Records a change and applies it to the view.
LONG change(W32StoreState *state, W32RegChange c) {
  remember_before(state, c);
  LONG rc = state->store->apply(c);
  if (rc == ERROR_SUCCESS) {
    state->pending.push_back(std::move(c));
  }
  return rc;
}

// A value set or deleted in hKey's key: the store's file must be there
// (or made by changes not yet saved), the key still there (for a delete,
// the value too), and the file writable, in that order.
LONG change_value(HKEY hKey, W32RegChange c) {
  Guard guard;
  W32Key key;
  LONG rc = value_call_key(hKey, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  W32RegStore &store = *key.state->store;
  if (!store.file_exists() && key.state->pending.empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  c.key = full_path(key);
  if (c.kind == W32RegChange::kDeleteValue) {
    const W32RegValue *v = nullptr;
    rc = find_value(key, c.key, c.name, &v);
  } else if (!key.path.empty() && !store.key_exists(c.key)) {
    rc = ERROR_KEY_DELETED;
  }
  if (rc == ERROR_SUCCESS) {
    rc = store.check_writable();
  }
  return rc == ERROR_SUCCESS ? change(key.state, std::move(c)) : rc;
}

} // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  (void)ulOptions;
  if (phkResult == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  Guard guard;
  W32Key base;
  if (!resolve(hKey, &base)) {
    return ERROR_INVALID_HANDLE;
  }
  W32Key key{base.state, base.root, join(base.path, lpSubKey), samDesired};
  W32RegStore &store = *key.state->store;
  LONG rc = store.refresh(key.state->pending);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  if (!store.file_exists() && key.state->pending.empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!key.path.empty() && !store.key_exists(full_path(key))) {
    return ERROR_FILE_NOT_FOUND;
  }
  if ((samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0) {
    rc = store.check_writable();
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
  }
  *phkResult = new_handle(key);
  return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  (void)Reserved;
  (void)lpClass;
  (void)dwOptions;
  (void)lpSecurityAttributes;
  if (phkResult == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  Guard guard;
  W32Key base;
  if (!resolve(hKey, &base)) {
    return ERROR_INVALID_HANDLE;
  }
  if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  W32Key key{base.state, base.root, join(base.path, lpSubKey), samDesired};
  if (key.path.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string full = full_path(key);
  if (!w32_regfile_path_ok(full)) {
    return ERROR_INVALID_PARAMETER;
  }
  W32RegStore &store = *key.state->store;
  LONG rc = store.refresh(key.state->pending);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  if (!base.path.empty() && !store.key_exists(full_path(base))) {
    return ERROR_KEY_DELETED;
  }
  bool exists = store.key_exists(full) && (store.file_exists() || !key.state->pending.empty());
  if (!exists || (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0) {
    rc = store.check_writable();
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
  }
  if (!exists) {
    rc = change(key.state, W32RegChange{W32RegChange::kCreateKey, full, {}, 0, {}});
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
  }
  if (lpdwDisposition != nullptr) {
    *lpdwDisposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  }
  *phkResult = new_handle(key);
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  Guard guard;
  W32Key key;
  LONG rc = value_call_key(hKey, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  const W32RegValue *v = nullptr;
  rc = find_value(key, full_path(key), value_name(lpValueName), &v);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  DWORD size = static_cast<DWORD>(v->data.size());
  if (lpType != nullptr) {
    *lpType = v->type;
  }
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData != nullptr && size > 0) {
    std::memcpy(lpData, v->data.data(), size);
  }
  if (lpcbData != nullptr) {
    *lpcbData = size;
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE *lpData, DWORD cbData) {
  (void)Reserved;
  if (lpData == nullptr && cbData != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string name = value_name(lpValueName);
  if (!w32_regfile_name_ok(name)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (name.size() > W32_REGFILE_MAX_NAME || cbData > W32_REGFILE_MAX_DATA) {
    std::fprintf(stderr, "registry: value \"%.40s\" refused: %s\n", name.c_str(),
                 cbData > W32_REGFILE_MAX_DATA ? "data larger than 16 MiB"
                                               : "name longer than 16383 characters");
    return ERROR_INVALID_PARAMETER;
  }
  W32RegChange c{W32RegChange::kSetValue, {}, name, dwType, {}};
  c.data.assign(lpData, lpData + cbData);
  return change_value(hKey, std::move(c));
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return change_value(hKey,
                      W32RegChange{W32RegChange::kDeleteValue, {}, value_name(lpValueName), 0, {}});
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
      (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  Guard guard;
  W32Key key;
  LONG rc = value_call_key(hKey, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  W32RegStore &store = *key.state->store;
  std::string full = full_path(key);
  if (!key.path.empty() && !store.key_exists(full)) {
    return ERROR_KEY_DELETED;
  }
  const std::vector<W32RegValue> *values = store.values(full);
  if (values == nullptr || dwIndex >= values->size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  const W32RegValue &v = (*values)[dwIndex];
  DWORD size = static_cast<DWORD>(v.data.size());
  // Nothing is copied unless both the name and the data fit.
  if (v.name.size() + 1 > *lpcchValueName) {
    return ERROR_MORE_DATA;
  }
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(v.name.size());
  if (lpType != nullptr) {
    *lpType = v.type;
  }
  if (lpData != nullptr && size > 0) {
    std::memcpy(lpData, v.data.data(), size);
  }
  if (lpcbData != nullptr) {
    *lpcbData = size;
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime) {
  if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
      (lpClass != nullptr && lpcchClass == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  Guard guard;
  W32Key key;
  LONG rc = value_call_key(hKey, KEY_ENUMERATE_SUB_KEYS, &key);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  W32RegStore &store = *key.state->store;
  std::string full = full_path(key);
  if (!key.path.empty() && !store.key_exists(full)) {
    return ERROR_KEY_DELETED;
  }
  std::vector<std::string> names;
  rc = store.subkeys(full, &names);
  if (rc == ERROR_FILE_NOT_FOUND) {
    return ERROR_NO_MORE_ITEMS; // a root no file of the registry holds
  }
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  if (dwIndex >= names.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  const std::string &name = names[dwIndex];
  // Nothing is copied unless the name and the (empty) class fit.
  if (name.size() + 1 > *lpcchName || (lpClass != nullptr && *lpcchClass < 1)) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpClass != nullptr) {
    lpClass[0] = '\0';
  }
  if (lpcchClass != nullptr) {
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime != nullptr) {
    lpftLastWriteTime->dwLowDateTime = 0;
    lpftLastWriteTime->dwHighDateTime = 0;
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  if (root_name(hKey) != nullptr) {
    return ERROR_SUCCESS;
  }
  Guard guard;
  if (g_handles.erase(hKey) == 0) {
    return ERROR_INVALID_HANDLE;
  }
  W32StoreState *state = hKey->state;
  delete hKey;
  // The last handle on a store saves what was changed through any of them.
  if (--state->handles == 0) {
    return save(state, "RegCloseKey");
  }
  return ERROR_SUCCESS;
}

LONG WINAPI RegFlushKey(HKEY hKey) {
  Guard guard;
  W32Key key;
  if (!resolve(hKey, &key)) {
    return ERROR_INVALID_HANDLE;
  }
  return save(key.state, "RegFlushKey");
}

std::string w32_registry_path() {
  return registry_path();
}

void w32_registry_read_as_found() {
  Guard guard;
  g_hive_flags |= W32_HIVE_AS_FOUND;
}

// ---- Notes for messages that say where ----

namespace {

std::string fold(const std::string &s) {
  return ascii_upper(s);
}

std::string registry_origin() {
  const char *env = std::getenv("W32_REGISTRY");
  if (env != nullptr && env[0] != '\0') {
    return std::string("W32_REGISTRY=") + env;
  }
  std::string windows = w32_windows_dir();
  if (!windows.empty()) {
    return "W32_WINDOWS_DIR=" + windows;
  }
  return "default";
}

// A value of the view: whether it is there, its type and data.
bool view_value(W32StoreState *state, const std::string &key, const std::string &name, DWORD *type,
                std::vector<BYTE> *data) {
  const std::vector<W32RegValue> *values = state->store->values(key);
  if (values == nullptr) {
    return false;
  }
  for (const W32RegValue &v : *values) {
    if (w32_regfile_same_name(v.name, name)) {
      *type = v.type;
      *data = v.data;
      return true;
    }
  }
  return false;
}

// The first change of a value in this process keeps what it held.
void remember_before(W32StoreState *state, const W32RegChange &c) {
  if (c.kind == W32RegChange::kCreateKey) {
    return;
  }
  std::string id = fold(c.key) + '\n' + fold(c.name);
  if (state->before.count(id) != 0) {
    return;
  }
  W32ValueBefore &b = state->before[id];
  b.key = c.key;
  b.name = c.name;
  b.found = view_value(state, c.key, c.name, &b.type, &b.data);
}

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {0, 0};
};

FileStamp stamp(const std::string &path) {
  FileStamp f;
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
    f.exists = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.mtime = st.st_mtim;
  }
  return f;
}

bool same_stamp(const FileStamp &a, const FileStamp &b) {
  return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::vector<FileStamp> g_stamps; // of the files of the note being made

// Which values the pending changes really change, and the files they
// lie in, before the save replaces the view.
W32SaveNote note_before_save(W32StoreState *state) {
  W32SaveNote note;
  note.ran = true;
  g_stamps.clear();
  auto add = [](std::vector<std::string> &list, const std::string &s) {
    for (const std::string &have : list) {
      if (have == s) {
        return;
      }
    }
    list.push_back(s);
  };
  for (const auto &entry : state->before) {
    const W32ValueBefore &b = entry.second;
    DWORD type = 0;
    std::vector<BYTE> data;
    bool found = view_value(state, b.key, b.name, &type, &data);
    W32KeyPlace place = state->store->place(b.key);
    if (!place.file.empty()) {
      size_t had = note.files.size();
      add(note.files, place.file);
      if (note.files.size() != had) {
        g_stamps.push_back(stamp(place.file));
      }
    }
    if (found == b.found && (!found || (type == b.type && data == b.data))) {
      continue;
    }
    ++note.values_changed;
    add(note.keys, place.path);
  }
  return note;
}

void note_after_save(W32StoreState *state, W32SaveNote note, LONG rc) {
  note.result = rc;
  for (size_t i = 0; i < note.files.size() && i < g_stamps.size(); ++i) {
    if (!same_stamp(g_stamps[i], stamp(note.files[i]))) {
      note.file_written = true;
    }
  }
  if (rc == ERROR_SUCCESS) {
    note.how = state->store->save_notes();
  }
  state->before.clear();
  w32_note_last_save(std::move(note));
}

W32KeyPlace key_place(HKEY root, const char *sub_key) {
  Guard guard;
  W32Key base;
  W32KeyPlace place;
  if (!resolve(root, &base)) {
    place.path = value_name(sub_key);
    return place;
  }
  W32Key key{base.state, base.root, join(base.path, sub_key), 0};
  std::string full = full_path(key);
  place = base.state->store->place(full);
  place.origin = registry_origin();
  // A Windows folder without the hive: where it would be, so that the
  // line says what is missing rather than that no hive holds the key.
  const char *env = std::getenv("W32_REGISTRY");
  if (place.file.empty() && place.store == W32_STORE_HIVE && (env == nullptr || env[0] == '\0')) {
    for (const char *hive : {"SYSTEM", "SOFTWARE"}) {
      std::string prefix = std::string("HKEY_LOCAL_MACHINE\\") + hive;
      if (fold(full.substr(0, prefix.size())) == prefix &&
          (full.size() == prefix.size() || full[prefix.size()] == '\\')) {
        place.file = w32_windows_hive_place(hive);
      }
    }
  }
  return place;
}

} // namespace
