// The hive store: a regf file through libhivex. hivex trusts nothing in
// the file, but what it returns still comes from the file: every name and
// length is checked here before use, and only paths are walked (never the
// whole tree), so loops in a hostile hive cannot trap us. hivex's writing
// code, though, asserts on some damaged hives (a cell it frees that is not
// a cell), which would end the whole program: every change is therefore
// tried first in a forked copy of the process, and made only when the
// copy survived it; the commit runs in such a copy alone.
#include "hive_store.h"
#include "cp1252.h"
#include "store_files.h"
#include "w32_regfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <hivex.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct W32Hive {
  hive_h *h = nullptr;
  std::string path;
  bool write = false;
  bool control_sets = false;
  bool changed = false;
  bool told_control_set = false;
  bool told_damaged = false;
};

namespace {

// Key names are limited to 255 characters in a hive.
const size_t kMaxKeyName = 255;

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// A read from the hive that failed: memory, or a hive hivex finds broken.
LONG read_error() {
  return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
}

bool is_string_type(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// hive_type is an enum of the known types; a hive may hold any 32-bit
// type, so it is copied as the integer it is, from memory: loading it as
// the enum would be undefined for a type outside the enum.
DWORD type_of(const hive_type *t) {
  uint32_t v;
  static_assert(sizeof v == sizeof *t, "hive_type is 32-bit");
  std::memcpy(&v, t, sizeof v);
  return v;
}
void set_type(hive_set_value *v, DWORD type) {
  uint32_t t = type;
  std::memcpy(&v->t, &t, sizeof t);
}

std::vector<std::string> split(const std::string &path, bool *ok) {
  std::vector<std::string> parts;
  *ok = true;
  if (path.empty())
    return parts;
  size_t pos = 0;
  for (;;) {
    size_t slash = path.find('\\', pos);
    std::string part =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part.empty() || part.size() > kMaxKeyName)
      *ok = false;
    parts.push_back(part);
    if (slash == std::string::npos)
      return parts;
    pos = slash + 1;
  }
}

// The child of NODE named NAME (UTF-8), or 0. *err is set when hivex
// failed rather than the child being absent.
hive_node_h child_named(hive_h *h, hive_node_h node, const std::string &name, LONG *err) {
  Owned<hive_node_h> children(hivex_node_children(h, node));
  if (!children) {
    *err = read_error();
    return 0;
  }
  for (hive_node_h *c = children.get(); *c != 0; ++c) {
    errno = 0;
    size_t len = hivex_node_name_len(h, *c);
    if (len != name.size())
      continue; // also when hivex cannot tell: that child is not this one
    Owned<char> got(hivex_node_name(h, *c));
    if (got && ::strnlen(got.get(), len) == len &&
        w32_regfile_same_name(std::string_view(got.get(), len), name))
      return *c;
  }
  return 0;
}

// The value of NODE named NAME (UTF-8), or 0.
hive_value_h value_named(hive_h *h, hive_node_h node, const std::string &name, LONG *err) {
  Owned<hive_value_h> values(hivex_node_values(h, node));
  if (!values) {
    *err = read_error();
    return 0;
  }
  for (hive_value_h *v = values.get(); *v != 0; ++v) {
    errno = 0;
    size_t len = hivex_value_key_len(h, *v);
    if (len != name.size() || (len == 0 && errno != 0))
      continue;
    if (len == 0)
      return *v; // the default value
    Owned<char> got(hivex_value_key(h, *v));
    if (got && ::strnlen(got.get(), len) == len &&
        w32_regfile_same_name(std::string_view(got.get(), len), name))
      return *v;
  }
  return 0;
}

// hivex_value_value with its length checked against what it returned.
bool read_value(hive_h *h, hive_value_h v, DWORD *type, std::string *raw) {
  hive_type t;
  size_t len = 0;
  Owned<char> data(hivex_value_value(h, v, &t, &len));
  if (!data && len != 0)
    return false;
  if (!data) {
    // hivex gives null for an error and for nothing at all; its type
    // call tells the two apart.
    size_t check = 0;
    if (hivex_value_type(h, v, &t, &check) != 0 || check != 0)
      return false;
  }
  *type = type_of(&t);
  raw->assign(data ? data.get() : "", len);
  return true;
}

// Runs WORK in a forked copy of the process, which then exits: WORK's
// result is its exit status (0 to 255). Returns false when the copy did not
// get that far (hivex aborted or crashed on the hive) or could not start.
template <class Work> bool in_child(Work work, int *status_out) {
  // A program that ignores SIGCHLD would have the copy reaped unseen.
  struct sigaction dfl = {}, old = {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, &old);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::sigaction(SIGCHLD, &old, nullptr);
    return false;
  }
  if (pid == 0) {
    // Die quietly and at once on hivex's assertion: no core file, none of
    // the parent's crash handlers (a sanitizer's, a fuzzer's).
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
      std::signal(sig, SIG_DFL);
    // hivex's assertion message is not ours to show: the parent says why.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
      ::dup2(null, 2);
    ::_exit(work() & 0xff);
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  ::sigaction(SIGCHLD, &old, nullptr);
  if (got != pid || !WIFEXITED(status))
    return false;
  *status_out = WEXITSTATUS(status);
  return true;
}

// A change to the hive in memory, made only when a copy of the process
// survived making it first.
template <class Change> LONG guarded_change(W32Hive *hive, Change change) {
  int ignored;
  if (!in_child([&] { return change() == 0 ? 0 : 1; }, &ignored)) {
    if (!hive->told_damaged)
      std::fprintf(stderr, "registry: %s: hivex cannot change this hive (it is damaged)\n",
                   hive->path.c_str());
    hive->told_damaged = true;
    return ERROR_BADDB;
  }
  if (change() != 0)
    return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_CANTWRITE;
  hive->changed = true;
  return ERROR_SUCCESS;
}

// The name of ControlSetNNN from Select\Current; empty with *why set when
// there is none.
std::string control_set_name(hive_h *h, std::string *why) {
  LONG err = ERROR_SUCCESS;
  hive_node_h select = child_named(h, hivex_root(h), "Select", &err);
  if (select == 0) {
    *why = "it has no key Select";
    return std::string();
  }
  hive_value_h current = value_named(h, select, "Current", &err);
  DWORD type = 0;
  std::string raw;
  if (current == 0 || !read_value(h, current, &type, &raw)) {
    *why = "it has no value Select\\Current";
    return std::string();
  }
  if (type != REG_DWORD || raw.size() != 4) {
    *why = "its Select\\Current is not a REG_DWORD";
    return std::string();
  }
  uint32_t n = static_cast<unsigned char>(raw[0]) | static_cast<unsigned char>(raw[1]) << 8 |
               static_cast<unsigned char>(raw[2]) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(raw[3])) << 24;
  if (n > 999) {
    *why = "its Select\\Current (" + std::to_string(n) + ") has more than three digits";
    return std::string();
  }
  char name[32];
  std::snprintf(name, sizeof name, "ControlSet%03u", static_cast<unsigned>(n));
  return name;
}

// The node at PATH. CREATE adds what is missing (*created tells whether
// anything was). Returns 0 with *node, or the error.
LONG walk(W32Hive *hive, const std::string &path, bool create, hive_node_h *node,
          bool *created = nullptr) {
  bool ok;
  std::vector<std::string> parts = split(path, &ok);
  if (!ok)
    return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
  hive_h *h = hive->h;
  hive_node_h at = hivex_root(h);
  if (at == 0)
    return read_error();
  if (created != nullptr)
    *created = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = w32_cp1252_to_utf8(parts[i]);
    if (i == 0 && hive->control_sets && w32_regfile_same_name(name, "CurrentControlSet")) {
      std::string why;
      std::string set = control_set_name(h, &why);
      LONG err = ERROR_SUCCESS;
      hive_node_h found = set.empty() ? 0 : child_named(h, at, set, &err);
      if (found == 0) {
        if (err != ERROR_SUCCESS)
          return err;
        if (!hive->told_control_set) {
          if (set.empty())
            std::fprintf(stderr, "registry: %s: CurrentControlSet does not exist: %s\n",
                         hive->path.c_str(), why.c_str());
          else
            std::fprintf(stderr,
                         "registry: %s: CurrentControlSet does not exist: Select\\Current names "
                         "%s, which the hive does not have\n",
                         hive->path.c_str(), set.c_str());
          hive->told_control_set = true;
        }
        return ERROR_FILE_NOT_FOUND;
      }
      at = found;
      continue;
    }
    LONG err = ERROR_SUCCESS;
    hive_node_h next = child_named(h, at, name, &err);
    if (next == 0 && err != ERROR_SUCCESS)
      return err;
    if (next == 0) {
      if (!create)
        return ERROR_FILE_NOT_FOUND;
      LONG rc = guarded_change(hive, [&] {
        next = hivex_node_add_child(h, at, name.c_str());
        return next == 0 ? -1 : 0;
      });
      if (rc != ERROR_SUCCESS)
        return rc;
      if (created != nullptr)
        *created = true;
    }
    at = next;
  }
  *node = at;
  return ERROR_SUCCESS;
}

// Whether the file and its folder may be written, by their mode bits (root
// ignores permissions) and by access() for everyone else.
bool writable(const std::string &path, const struct stat &st) {
  std::string dir = w32_dir_of(path);
  struct stat dst;
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0 &&
         ::stat(dir.c_str(), &dst) == 0 && (dst.st_mode & 0222) != 0 &&
         ::access(dir.c_str(), W_OK) == 0;
}

LONG refuse(const std::string &path, LONG code, const std::string &why) {
  std::fprintf(stderr, "registry: %s: %s\n", path.c_str(), why.c_str());
  return code;
}

} // namespace

LONG w32_hive_open(const std::string &given, int flags, W32Hive **out) {
  *out = nullptr;
  std::string path = given;
  if (char *real = ::realpath(given.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  // Never block: a FIFO or a device is refused before anything is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return refuse(given, w32_errno_code(err, ERROR_CANTREAD),
                  std::string("cannot open the hive: ") + std::strerror(err));
  }
  struct stat st;
  unsigned char base[12] = {0};
  ssize_t got = 0;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    do {
      got = ::pread(fd, base, sizeof base, 0);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (!regular)
    return refuse(given, ERROR_CANTREAD, "not a regular file");
  if (got < 4 || std::memcmp(base, "regf", 4) != 0)
    return refuse(given, ERROR_BADDB, "not a registry hive (it does not start with \"regf\")");
  // hivex opens a dirty hive without a word and its commit marks it clean,
  // so the base block is checked here first.
  if (got == static_cast<ssize_t>(sizeof base) && std::memcmp(base + 4, base + 8, 4) != 0)
    return refuse(given, ERROR_BADDB,
                  "Windows did not close this hive cleanly (its two sequence numbers "
                  "differ); its log files would have to be replayed first");
  bool write = (flags & W32_HIVE_WRITE) != 0;
  if (write && !writable(path, st))
    return refuse(given, ERROR_ACCESS_DENIED, "the hive or its folder is read-only");
  errno = 0;
  hive_h *h = hivex_open(path.c_str(), write ? HIVEX_OPEN_WRITE : 0);
  if (h == nullptr) {
    int err = errno;
    if (err == ENOMEM)
      return refuse(given, ERROR_NOT_ENOUGH_MEMORY, "out of memory opening the hive");
    return refuse(given, ERROR_BADDB,
                  std::string("hivex cannot open it as a hive: ") +
                      (err != 0 ? std::strerror(err) : "unknown error"));
  }
  W32Hive *hive = new W32Hive;
  hive->h = h;
  hive->path = path;
  hive->write = write;
  hive->control_sets = (flags & W32_HIVE_CONTROL_SETS) != 0;
  *out = hive;
  return ERROR_SUCCESS;
}

void w32_hive_close(W32Hive *hive) {
  if (hive == nullptr)
    return;
  hivex_close(hive->h);
  delete hive;
}

const std::string &w32_hive_path(const W32Hive *hive) {
  return hive->path;
}

bool w32_hive_changed(const W32Hive *hive) {
  return hive->changed;
}

LONG w32_hive_key_exists(W32Hive *hive, const std::string &path) {
  hive_node_h node;
  return walk(hive, path, false, &node);
}

LONG w32_hive_create_key(W32Hive *hive, const std::string &path, bool *created) {
  if (!hive->write)
    return ERROR_ACCESS_DENIED;
  hive_node_h node;
  bool made = false;
  LONG rc = walk(hive, path, true, &node, &made);
  if (created != nullptr)
    *created = made;
  return rc;
}

LONG w32_hive_query_value(W32Hive *hive, const std::string &path, const std::string &name,
                          DWORD *type, std::vector<BYTE> *data) {
  hive_node_h node;
  LONG rc = walk(hive, path, false, &node);
  if (rc != ERROR_SUCCESS)
    return rc;
  LONG err = ERROR_SUCCESS;
  hive_value_h v = value_named(hive->h, node, w32_cp1252_to_utf8(name), &err);
  if (v == 0)
    return err != ERROR_SUCCESS ? err : ERROR_FILE_NOT_FOUND;
  std::string raw;
  if (!read_value(hive->h, v, type, &raw))
    return read_error();
  if (is_string_type(*type))
    raw = w32_utf16le_to_cp1252(raw.data(), raw.size());
  data->assign(raw.begin(), raw.end());
  return ERROR_SUCCESS;
}

LONG w32_hive_set_value(W32Hive *hive, const std::string &path, const std::string &name, DWORD type,
                        const BYTE *data, size_t size) {
  if (!hive->write)
    return ERROR_ACCESS_DENIED;
  hive_node_h node;
  LONG rc = walk(hive, path, false, &node);
  if (rc != ERROR_SUCCESS)
    return rc;
  std::string key = w32_cp1252_to_utf8(name);
  LONG err = ERROR_SUCCESS;
  hive_value_h old = value_named(hive->h, node, key, &err);
  if (old == 0 && err != ERROR_SUCCESS)
    return err;
  if (old != 0 && !key.empty()) {
    // hivex stores the spelling it is given: give it the one there.
    Owned<char> existing(hivex_value_key(hive->h, old));
    if (!existing)
      return read_error();
    key.assign(existing.get(), std::strlen(existing.get()));
  }
  std::string bytes(reinterpret_cast<const char *>(data), data == nullptr ? 0 : size);
  if (is_string_type(type))
    bytes = w32_cp1252_to_utf16le(bytes.data(), bytes.size());
  hive_set_value v;
  v.key = &key[0];
  set_type(&v, type);
  v.len = bytes.size();
  v.value = &bytes[0];
  return guarded_change(hive, [&] { return hivex_node_set_value(hive->h, node, &v, 0); });
}

LONG w32_hive_delete_value(W32Hive *hive, const std::string &path, const std::string &name) {
  if (!hive->write)
    return ERROR_ACCESS_DENIED;
  hive_node_h node;
  LONG rc = walk(hive, path, false, &node);
  if (rc != ERROR_SUCCESS)
    return rc;
  hive_h *h = hive->h;
  LONG err = ERROR_SUCCESS;
  hive_value_h gone = value_named(h, node, w32_cp1252_to_utf8(name), &err);
  if (gone == 0)
    return err != ERROR_SUCCESS ? err : ERROR_FILE_NOT_FOUND;
  // hivex has no call to remove one value: the key gets all the others.
  Owned<hive_value_h> values(hivex_node_values(h, node));
  if (!values)
    return read_error();
  std::vector<std::string> keys, datas;
  std::vector<DWORD> types;
  for (hive_value_h *v = values.get(); *v != 0; ++v) {
    if (*v == gone)
      continue;
    errno = 0;
    size_t len = hivex_value_key_len(h, *v);
    if (len == 0 && errno != 0)
      return read_error();
    Owned<char> key(len == 0 ? nullptr : hivex_value_key(h, *v));
    if (len != 0 && (!key || ::strnlen(key.get(), len) != len || key.get()[len] != '\0'))
      return ERROR_BADDB; // a name hivex could not give back whole: lose nothing
    DWORD type;
    std::string raw;
    if (!read_value(h, *v, &type, &raw))
      return read_error();
    keys.emplace_back(len == 0 ? "" : key.get());
    types.push_back(type);
    datas.push_back(std::move(raw));
  }
  std::vector<hive_set_value> set(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    set[i].key = &keys[i][0];
    set_type(&set[i], types[i]);
    set[i].len = datas[i].size();
    set[i].value = &datas[i][0];
  }
  return guarded_change(hive,
                        [&] { return hivex_node_set_values(h, node, set.size(), set.data(), 0); });
}

LONG w32_hive_enum_value(W32Hive *hive, const std::string &path, DWORD index, std::string *name,
                         DWORD *type, std::vector<BYTE> *data) {
  hive_node_h node;
  LONG rc = walk(hive, path, false, &node);
  if (rc != ERROR_SUCCESS)
    return rc;
  Owned<hive_value_h> values(hivex_node_values(hive->h, node));
  if (!values)
    return read_error();
  hive_value_h *v = values.get();
  for (DWORD i = 0; i < index && *v != 0; ++i)
    ++v;
  if (*v == 0)
    return ERROR_NO_MORE_ITEMS;
  errno = 0;
  size_t len = hivex_value_key_len(hive->h, *v);
  if (len == 0 && errno != 0)
    return read_error();
  Owned<char> key(len == 0 ? nullptr : hivex_value_key(hive->h, *v));
  if (len != 0 && !key)
    return read_error();
  len = len == 0 ? 0 : ::strnlen(key.get(), len); // a name cut at an embedded NUL
  std::string raw;
  if (!read_value(hive->h, *v, type, &raw))
    return read_error();
  *name = w32_utf8_to_cp1252(len == 0 ? std::string() : std::string(key.get(), len));
  if (is_string_type(*type))
    raw = w32_utf16le_to_cp1252(raw.data(), raw.size());
  data->assign(raw.begin(), raw.end());
  return ERROR_SUCCESS;
}

LONG w32_hive_commit(W32Hive *hive) {
  if (!hive->changed)
    return ERROR_SUCCESS;
  const std::string &path = hive->path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                  std::string("cannot save the hive: ") + std::strerror(err));
  }
  std::string scratch = path + W32_SCRATCH_MARK + "XXXXXX";
  int fd = ::mkstemp(&scratch[0]);
  if (fd < 0) {
    int err = errno;
    return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                  std::string("cannot save the hive: ") + std::strerror(err));
  }
  ::close(fd);
  // hivex writes in place and gives a new file the default mode: it
  // writes the scratch file, which then gets the old file's mode.
  int status = 0;
  bool ok = in_child([&] { return hivex_commit(hive->h, scratch.c_str(), 0) == 0 ? 0 : errno; },
                     &status) &&
            status == 0;
  int err = status != 0 ? status : (ok ? 0 : EIO);
  if (ok) {
    fd = ::open(scratch.c_str(), O_RDWR | O_CLOEXEC);
    ok = fd >= 0;
    err = errno;
  }
  if (ok) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
      (void)!::fchown(fd, st.st_uid, st.st_gid); // not permitted for others: keep ours
    ok = ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    err = errno;
    ok = ::close(fd) == 0 && ok;
  }
  if (ok && ::rename(scratch.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(scratch.c_str());
    return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                  std::string("cannot save the hive: ") + std::strerror(err));
  }
  // Make the rename itself durable.
  w32_sync_dir_of(path);
  hive->changed = false;
  return ERROR_SUCCESS;
}
