// Registry calls over the REGEDIT4 file named by W32_REGISTRY. Every call
// reads the file afresh under a lock on "<file>.lock"; every change is
// written to a temporary file in the same directory and renamed over the
// old one, so a crash leaves either the old or the new file whole.
#include "w32_hooks.h"
#include "w32_layer.h"
#include "w32_regfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// An open key: which root, which path below it, and the access granted.
struct W32Key {
  std::string root;
  std::string path; // below the root, "" for the root itself
  REGSAM access;
};

namespace {

std::mutex g_handles_mutex;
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

// The key a handle stands for; predefined roots carry every right.
bool resolve(HKEY key, W32Key *out) {
  if (const char *root = root_name(key)) {
    *out = W32Key{root, std::string(), static_cast<REGSAM>(KEY_ALL_ACCESS)};
    return true;
  }
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  if (g_handles.count(key) == 0)
    return false;
  *out = *key;
  return true;
}

HKEY new_handle(const W32Key &key) {
  W32Key *h = new W32Key(key);
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  g_handles.insert(h);
  return h;
}

std::string full_path(const W32Key &key) {
  return key.path.empty() ? key.root : key.root + "\\" + key.path;
}

std::string join(const std::string &base, const char *sub) {
  std::string s = sub == nullptr ? std::string() : std::string(sub);
  if (s.empty())
    return base;
  return base.empty() ? s : base + "\\" + s;
}

LONG errno_code(int err, LONG fallback) {
  switch (err) {
  case ENOENT:
  case ENOTDIR:
    return ERROR_FILE_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EROFS:
    return ERROR_ACCESS_DENIED;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  default:
    return fallback;
  }
}

// Holds flock on the lock file for as long as it lives.
class FileLock {
public:
  FileLock() = default;
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock() {
    if (fd_ >= 0)
      ::close(fd_); // releases the lock
  }

  // Shared lock for reading, exclusive for read-modify-write. A reader
  // that cannot create the lock file still reads: writers rename whole
  // files into place, so it never sees a half-written one.
  LONG acquire(const std::string &registry, bool exclusive) {
    std::string name = registry + ".lock";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
      fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      return exclusive ? errno_code(errno, ERROR_CANTWRITE) : ERROR_SUCCESS;
    int rc;
    do {
      rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
      return exclusive ? ERROR_CANTWRITE : ERROR_SUCCESS;
    return ERROR_SUCCESS;
  }

private:
  int fd_ = -1;
};

std::string xdg_data_file(const char *leaf) {
  const char *xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return base + "/krand-w32/" + leaf;
}

std::string registry_path() {
  const char *env = std::getenv("W32_REGISTRY");
  if (env != nullptr && env[0] != '\0')
    return env;
  return xdg_data_file("registry.reg");
}

// The file that calls read and replace: a symbolic link is followed, so a
// save replaces its target rather than the link.
std::string registry_target() {
  std::string path = registry_path();
  char *real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return path;
  std::string target(real);
  std::free(real);
  return target;
}

// The registry file as read: whether it exists, its mode, and its model.
struct Snapshot {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  W32RegFile file;
};

LONG read_all(int fd, std::string *bytes) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno_code(errno, ERROR_CANTREAD);
    }
    if (n == 0)
      return ERROR_SUCCESS;
    bytes->append(buf, static_cast<size_t>(n));
  }
}

// Reads and parses the file; a missing file is an empty registry with
// exists == false. An unparseable file gives ERROR_BADDB.
LONG load(const std::string &path, Snapshot *snap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      snap->exists = false;
      snap->file = W32RegFile();
      snap->file.header = W32_REGEDIT4_HEADER;
      return ERROR_SUCCESS;
    }
    return errno_code(errno, ERROR_CANTREAD);
  }
  struct stat st;
  std::string bytes;
  LONG rc = ::fstat(fd, &st) == 0 ? read_all(fd, &bytes) : ERROR_CANTREAD;
  ::close(fd);
  if (rc != ERROR_SUCCESS)
    return rc;
  snap->exists = true;
  snap->mode = st.st_mode;
  snap->uid = st.st_uid;
  snap->gid = st.st_gid;
  if (!w32_regfile_parse(bytes.data(), bytes.size(), &snap->file))
    return ERROR_BADDB;
  return ERROR_SUCCESS;
}

bool write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void make_parent_dirs(const std::string &path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') {
      std::string dir = path.substr(0, i);
      ::mkdir(dir.c_str(), 0777);
    }
  }
}

// The scratch file of a save is "<registry>" + kScratchMark + six
// characters from mkstemp.
const char kScratchMark[] = ".~";

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A save killed between making its scratch file and renaming it leaves the
// file behind. Only called under the exclusive lock, when no other save is
// under way: every scratch file of this registry is then stale. Nothing but
// regular files with exactly mkstemp's pattern is touched.
void remove_stale_scratch(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + kScratchMark;
  std::string dir = dir_of(path);
  DIR *d = ::opendir(dir.c_str());
  if (d == nullptr)
    return;
  while (const dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    bool pattern = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      char c = name[i];
      pattern =
          pattern && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    std::string full = dir + "/" + name;
    struct stat st;
    if (pattern && ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ::unlink(full.c_str());
  }
  ::closedir(d);
}

// Writes the model to a temporary file next to the registry, syncs it and
// renames it over the registry. The old file's permission bits are kept,
// and its owner too where we may set it (an installer run as root must not
// take the file away from its user).
LONG save(const std::string &path, const Snapshot &snap) {
  std::string bytes = w32_regfile_serialize(snap.file);
  std::string tmpl = path + kScratchMark + "XXXXXX";
  int fd = ::mkstemp(&tmpl[0]);
  if (fd < 0)
    return errno_code(errno, ERROR_CANTWRITE);
  mode_t mode = 0666;
  if (snap.exists) {
    mode = snap.mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (snap.exists && (snap.uid != ::geteuid() || snap.gid != ::getegid()))
    (void)!::fchown(fd, snap.uid, snap.gid); // not permitted for others: keep ours
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return errno_code(err, ERROR_CANTWRITE);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ERROR_SUCCESS;
}

bool writable(const Snapshot &snap) {
  return !snap.exists || (snap.mode & 0222) != 0;
}

// Reads the registry under a shared lock.
LONG load_shared(Snapshot *snap) {
  std::string path = registry_target();
  FileLock lock;
  LONG rc = lock.acquire(path, false);
  if (rc != ERROR_SUCCESS)
    return rc;
  return load(path, snap);
}

// Read-modify-write under the exclusive lock. change(file) returns the
// call's result; the file is written only when it returns ERROR_SUCCESS
// and sets *dirty.
template <typename Change> LONG modify(bool create_file, Change change) {
  std::string path = registry_target();
  if (create_file)
    make_parent_dirs(path);
  FileLock lock;
  LONG rc = lock.acquire(path, true);
  if (rc != ERROR_SUCCESS)
    return rc;
  Snapshot snap;
  rc = load(path, &snap);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (!snap.exists && !create_file)
    return ERROR_FILE_NOT_FOUND;
  bool dirty = false;
  rc = change(snap, &dirty);
  if (rc != ERROR_SUCCESS || !dirty)
    return rc;
  if (!writable(snap))
    return ERROR_ACCESS_DENIED;
  remove_stale_scratch(path);
  return save(path, snap);
}

std::string value_name(LPCSTR name) {
  return name == nullptr ? std::string() : std::string(name);
}

} // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  (void)ulOptions;
  if (phkResult == nullptr)
    return ERROR_INVALID_PARAMETER;
  W32Key base;
  if (!resolve(hKey, &base))
    return ERROR_INVALID_HANDLE;
  W32Key key{base.root, join(base.path, lpSubKey), samDesired};
  Snapshot snap;
  LONG rc = load_shared(&snap);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (!snap.exists)
    return ERROR_FILE_NOT_FOUND;
  if (!key.path.empty() && !w32_regfile_key_exists(snap.file, full_path(key)))
    return ERROR_FILE_NOT_FOUND;
  if ((samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0 && !writable(snap))
    return ERROR_ACCESS_DENIED;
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
  if (phkResult == nullptr)
    return ERROR_INVALID_PARAMETER;
  W32Key base;
  if (!resolve(hKey, &base))
    return ERROR_INVALID_HANDLE;
  if ((base.access & KEY_CREATE_SUB_KEY) == 0)
    return ERROR_ACCESS_DENIED;
  W32Key key{base.root, join(base.path, lpSubKey), samDesired};
  if (key.path.empty())
    return ERROR_INVALID_PARAMETER;
  std::string full = full_path(key);
  if (!w32_regfile_path_ok(full))
    return ERROR_INVALID_PARAMETER;
  bool created = false;
  LONG rc = modify(true, [&](Snapshot &snap, bool *dirty) -> LONG {
    if (!base.path.empty() && !w32_regfile_key_exists(snap.file, full_path(base)))
      return ERROR_KEY_DELETED;
    if (w32_regfile_key_exists(snap.file, full) && snap.exists) {
      if ((samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0 && !writable(snap))
        return ERROR_ACCESS_DENIED;
      return ERROR_SUCCESS;
    }
    w32_regfile_add_key(snap.file, full, &created);
    *dirty = true;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS)
    return rc;
  if (lpdwDisposition != nullptr)
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = new_handle(key);
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
    return ERROR_INVALID_PARAMETER;
  W32Key key;
  if (!resolve(hKey, &key))
    return ERROR_INVALID_HANDLE;
  if ((key.access & KEY_QUERY_VALUE) == 0)
    return ERROR_ACCESS_DENIED;
  Snapshot snap;
  LONG rc = load_shared(&snap);
  if (rc != ERROR_SUCCESS)
    return rc;
  W32RegKey *section = w32_regfile_find_key(snap.file, full_path(key));
  if (section == nullptr) {
    bool gone = !key.path.empty() && !w32_regfile_key_exists(snap.file, full_path(key));
    return gone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  }
  W32RegValue *v = w32_regfile_find_value(*section, value_name(lpValueName));
  if (v == nullptr)
    return ERROR_FILE_NOT_FOUND;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (lpType != nullptr)
    *lpType = v->type;
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData != nullptr && size > 0)
    std::memcpy(lpData, v->data.data(), size);
  if (lpcbData != nullptr)
    *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE *lpData, DWORD cbData) {
  (void)Reserved;
  if (lpData == nullptr && cbData != 0)
    return ERROR_INVALID_PARAMETER;
  std::string name = value_name(lpValueName);
  if (!w32_regfile_name_ok(name))
    return ERROR_INVALID_PARAMETER;
  W32Key key;
  if (!resolve(hKey, &key))
    return ERROR_INVALID_HANDLE;
  if ((key.access & KEY_SET_VALUE) == 0)
    return ERROR_ACCESS_DENIED;
  return modify(false, [&](Snapshot &snap, bool *dirty) -> LONG {
    std::string full = full_path(key);
    if (!key.path.empty() && !w32_regfile_key_exists(snap.file, full))
      return ERROR_KEY_DELETED;
    W32RegKey &section = w32_regfile_add_key(snap.file, full, nullptr);
    w32_regfile_set_value(section, name, dwType, lpData, cbData);
    *dirty = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  W32Key key;
  if (!resolve(hKey, &key))
    return ERROR_INVALID_HANDLE;
  if ((key.access & KEY_SET_VALUE) == 0)
    return ERROR_ACCESS_DENIED;
  std::string name = value_name(lpValueName);
  return modify(false, [&](Snapshot &snap, bool *dirty) -> LONG {
    std::string full = full_path(key);
    W32RegKey *section = w32_regfile_find_key(snap.file, full);
    if (section == nullptr) {
      bool gone = !key.path.empty() && !w32_regfile_key_exists(snap.file, full);
      return gone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    if (!w32_regfile_delete_value(*section, name))
      return ERROR_FILE_NOT_FOUND;
    *dirty = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
      (lpData != nullptr && lpcbData == nullptr))
    return ERROR_INVALID_PARAMETER;
  W32Key key;
  if (!resolve(hKey, &key))
    return ERROR_INVALID_HANDLE;
  if ((key.access & KEY_QUERY_VALUE) == 0)
    return ERROR_ACCESS_DENIED;
  Snapshot snap;
  LONG rc = load_shared(&snap);
  if (rc != ERROR_SUCCESS)
    return rc;
  std::string full = full_path(key);
  if (!key.path.empty() && !w32_regfile_key_exists(snap.file, full))
    return ERROR_KEY_DELETED;
  W32RegKey *section = w32_regfile_find_key(snap.file, full);
  if (section == nullptr || dwIndex >= section->values.size())
    return ERROR_NO_MORE_ITEMS;
  const W32RegValue &v = section->values[dwIndex];
  DWORD size = static_cast<DWORD>(v.data.size());
  // Nothing is copied unless both the name and the data fit.
  if (v.name.size() + 1 > *lpcchValueName)
    return ERROR_MORE_DATA;
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(v.name.size());
  if (lpType != nullptr)
    *lpType = v.type;
  if (lpData != nullptr && size > 0)
    std::memcpy(lpData, v.data.data(), size);
  if (lpcbData != nullptr)
    *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  if (root_name(hKey) != nullptr)
    return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  if (g_handles.erase(hKey) == 0)
    return ERROR_INVALID_HANDLE;
  delete hKey;
  return ERROR_SUCCESS;
}

std::string w32_registry_path() {
  return registry_path();
}
