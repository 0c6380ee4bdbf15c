// The hive store: a regf file, read where it lies (hive_read.h: only the
// cells on the paths asked for, so opening a large hive costs nothing) and
// changed by our own writer (hive_write.h) or, for a layout that writer
// cannot vouch for, through libhivex. Every name and length is checked
// before use, and only paths are walked (never the whole tree), so loops in
// a hostile hive cannot trap us.
//
// Changes are kept here, beside the hive as opened, and reach the file only
// at the commit, judged against the hive as opened: a value set to what it
// holds, or deleted and set again as it was, is no change, and a commit
// without changes writes nothing. Our writer writes a copy of the file: a
// value that only changes its data over its old place, new values and keys
// in a bin added at the end, in the structures of the hive's format
// version. hivex's writing code asserts on some damaged hives (a cell it
// frees that is not a cell), so changes and the commit through hivex run
// together in one forked copy of the process, and the program learns only
// whether it survived; what hivex would write wrongly for the hive's
// version is refused instead.
#include "hive_store.h"
#include "cp1252.h"
#include "hive_read.h"
#include "hive_write.h"
#include "reg_names.h"
#include "regf_layout.h"
#include "store_errors.h"
#include "store_files.h"
#include "w32_regfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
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
#include <utility>
#include <vector>

namespace {} // namespace

struct W32Hive {
  HiveFile *h = nullptr;
  std::string path;
  bool write = false;
  bool control_sets = false;
  bool own_writer_only = false; // W32_HIVE_OWN_WRITER
  bool told_control_set = false;
  bool told_damaged = false;
  // The hive as opened is no longer the file (our own commit replaced
  // it): read again before the next use.
  bool stale = false;
  W32FileStamp opened; // which file was read
  std::vector<KeyEdit> edits;
  std::vector<std::pair<std::vector<std::string>, hive_node_h>> nodes; // found by path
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
  if (path.empty()) {
    return parts;
  }
  size_t pos = 0;
  for (;;) {
    size_t slash = path.find('\\', pos);
    std::string part =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part.empty() || part.size() > kMaxKeyName) {
      *ok = false;
    }
    parts.push_back(part);
    if (slash == std::string::npos) {
      return parts;
    }
    pos = slash + 1;
  }
}

// The same reading calls over the two readers: ours, over the file as
// opened, and hivex's, which the forked copy uses for the hive it changes.
// A name that cannot be given back whole (not convertible, or with a NUL
// in it) fails; failures leave errno for read_error().
// Ours: a false result is a damaged hive.
bool ours(bool ok) {
  errno = ok ? 0 : EINVAL;
  return ok;
}
bool whole(const std::string &name) {
  return name.find('\0') == std::string::npos;
}
bool children(const HiveFile *h, hive_node_h node, std::vector<hive_node_h> *out) {
  return ours(hive_file_children(h, node, out));
}
bool node_name(const HiveFile *h, hive_node_h node, std::string *name) {
  return ours(hive_file_node_name(h, node, name)) && whole(*name);
}
bool values_of(const HiveFile *h, hive_node_h node, std::vector<hive_value_h> *out) {
  return ours(hive_file_values(h, node, out));
}
bool value_name(const HiveFile *h, hive_value_h v, std::string *name) {
  return ours(hive_file_value_name(h, v, name)) && whole(*name);
}

// hivex's: a list ending in 0, or a name of LEN bytes, each ours to free.
template <class T> bool take_list(T *list, std::vector<T> *out) {
  Owned<T> got(list);
  if (!got) {
    return false;
  }
  out->clear();
  for (T *p = got.get(); *p != 0; ++p) {
    out->push_back(*p);
  }
  return true;
}
bool take_name(char *given, size_t len, std::string *name) {
  Owned<char> got(given);
  if (!got || ::strnlen(got.get(), len) != len) {
    return false;
  }
  name->assign(got.get(), len);
  return true;
}
bool children(hive_h *h, hive_node_h node, std::vector<hive_node_h> *out) {
  return take_list(hivex_node_children(h, node), out);
}
bool node_name(hive_h *h, hive_node_h node, std::string *name) {
  errno = 0;
  size_t len = hivex_node_name_len(h, node);
  return take_name(hivex_node_name(h, node), len, name);
}
bool values_of(hive_h *h, hive_node_h node, std::vector<hive_value_h> *out) {
  return take_list(hivex_node_values(h, node), out);
}
bool value_name(hive_h *h, hive_value_h v, std::string *name) {
  errno = 0;
  size_t len = hivex_value_key_len(h, v);
  if (len == 0) {
    name->clear();
    return errno == 0; // the default value, unless hivex failed
  }
  return take_name(hivex_value_key(h, v), len, name);
}
bool read_value(const HiveFile *h, hive_value_h v, DWORD *type, std::string *raw) {
  uint32_t t = 0;
  if (!ours(hive_file_value_data(h, v, &t, raw))) {
    return false;
  }
  *type = t;
  return true;
}
// hivex_value_value with its length checked against what it returned.
bool read_value(hive_h *h, hive_value_h v, DWORD *type, std::string *raw) {
  hive_type t;
  size_t len = 0;
  Owned<char> data(hivex_value_value(h, v, &t, &len));
  if (!data && len != 0) {
    return false;
  }
  if (!data) {
    // hivex gives null for an error and for nothing at all; its type
    // call tells the two apart.
    size_t check = 0;
    if (hivex_value_type(h, v, &t, &check) != 0 || check != 0) {
      return false;
    }
  }
  *type = type_of(&t);
  raw->assign(data ? data.get() : "", len);
  return true;
}

// The subkey (KEY true) or the value of NODE named NAME (UTF-8), or 0.
// *err is set when the hive could not be read rather than the entry being
// absent; an entry whose name cannot be read is not this one.
template <class H>
size_t entry_named(H *h, hive_node_h node, bool key, const std::string &name, LONG *err) {
  std::vector<size_t> all;
  if (!(key ? children(h, node, &all) : values_of(h, node, &all))) {
    *err = read_error();
    return 0;
  }
  std::string got;
  for (size_t e : all) {
    if ((key ? node_name(h, e, &got) : value_name(h, e, &got)) && w32_same_name_utf8(got, name)) {
      return e;
    }
  }
  return 0;
}
template <class H>
hive_node_h child_named(H *h, hive_node_h node, const std::string &name, LONG *err) {
  return entry_named(h, node, true, name, err);
}
template <class H>
hive_value_h value_named(H *h, hive_node_h node, const std::string &name, LONG *err) {
  return entry_named(h, node, false, name, err);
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
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      std::signal(sig, SIG_DFL);
    }
    // hivex's assertion message is not ours to show: the parent says why.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 2);
    }
    ::_exit(work() & 0xff);
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  ::sigaction(SIGCHLD, &old, nullptr);
  if (got != pid || !WIFEXITED(status)) {
    return false;
  }
  *status_out = WEXITSTATUS(status);
  return true;
}

// The name of ControlSetNNN from Select\Current; empty with *why set when
// there is none.
std::string control_set_name(const HiveFile *h, std::string *why) {
  LONG err = ERROR_SUCCESS;
  hive_node_h select = child_named(h, hive_file_root(h), "Select", &err);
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

// Whether the file and its folder may be written, by their mode bits (root
// ignores permissions) and by access() for everyone else.
bool writable(const std::string &path, const struct stat &st) {
  std::string dir = w32_dir_of(path);
  struct stat dst;
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0 &&
         ::stat(dir.c_str(), &dst) == 0 && (dst.st_mode & 0222) != 0 &&
         ::access(dir.c_str(), W_OK) == 0;
}

// The error is kept for the registry calls to print.
LONG refuse(const std::string &path, LONG code, const std::string &why) {
  w32_store_error(W32_STORE_HIVE, path, why);
  return code;
}

// The path's components in UTF-8, a first "CurrentControlSet" replaced by
// the control set Select\Current names. Bad components give 87 to a
// creation and 2 to a lookup, as does a control set the hive lacks.
LONG parse_path(W32Hive *hive, const std::string &path, bool create,
                std::vector<std::string> *parts) {
  bool ok;
  std::vector<std::string> raw = split(path, &ok);
  if (!ok) {
    return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
  }
  parts->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string name = w32_cp1252_to_utf8(raw[i]);
    if (i == 0 && hive->control_sets && w32_same_name_utf8(name, "CurrentControlSet")) {
      const HiveFile *h = hive->h;
      std::string why;
      std::string set = control_set_name(h, &why);
      LONG err = ERROR_SUCCESS;
      hive_node_h found = set.empty() ? 0 : child_named(h, hive_file_root(h), set, &err);
      if (found == 0) {
        if (err != ERROR_SUCCESS) {
          return err;
        }
        if (!hive->told_control_set) {
          if (set.empty()) {
            w32_store_error(W32_STORE_HIVE, hive->path, "CurrentControlSet does not exist: " + why);
          } else {
            w32_store_error(W32_STORE_HIVE, hive->path,
                            "CurrentControlSet does not exist: Select\\Current names " + set +
                                ", which the hive does not have");
          }
          hive->told_control_set = true;
        }
        return ERROR_FILE_NOT_FOUND;
      }
      name = set;
    }
    parts->push_back(name);
  }
  return ERROR_SUCCESS;
}

bool same_parts(const std::vector<std::string> &a, const std::vector<std::string> &b, bool prefix) {
  if (prefix ? a.size() > b.size() : a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (!w32_same_name_utf8(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

// The node at PARTS in the hive as opened: 0 with *node, 2, or the error
// of a hive hivex finds broken. Nodes found are kept (keys with many
// subkeys, like Services, cost a look at every name), until the hive is
// read again.
LONG base_node(W32Hive *hive, const std::vector<std::string> &parts, hive_node_h *node) {
  const HiveFile *h = hive->h;
  hive_node_h at = hive_file_root(h);
  if (at == 0) {
    return read_error();
  }
  size_t from = 0;
  for (const auto &known : hive->nodes) {
    if (known.first.size() > from && same_parts(known.first, parts, true)) {
      from = known.first.size();
      at = known.second;
    }
  }
  std::vector<std::string> path(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(from));
  for (size_t i = from; i < parts.size(); ++i) {
    LONG err = ERROR_SUCCESS;
    at = child_named(h, at, parts[i], &err);
    if (at == 0) {
      return err != ERROR_SUCCESS ? err : ERROR_FILE_NOT_FOUND;
    }
    path.push_back(parts[i]);
    hive->nodes.emplace_back(path, at);
  }
  *node = at;
  return ERROR_SUCCESS;
}

KeyEdit *find_edit(W32Hive *hive, const std::vector<std::string> &parts) {
  for (KeyEdit &e : hive->edits) {
    if (same_parts(parts, e.parts, false)) {
      return &e;
    }
  }
  return nullptr;
}

// Whether the key exists in the hive as opened or was created since.
LONG key_exists(W32Hive *hive, const std::vector<std::string> &parts) {
  hive_node_h node;
  LONG rc = base_node(hive, parts, &node);
  if (rc != ERROR_FILE_NOT_FOUND) {
    return rc;
  }
  for (const KeyEdit &e : hive->edits) {
    if (e.created && same_parts(parts, e.parts, true)) {
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Every value of a node, as the hive holds it. A name that cannot be given
// back whole fails the read: nothing is lost by writing a list again. A
// value whose data cannot be read is listed as unread.
template <class H>
LONG node_values(H *h, hive_node_h node, std::vector<RawValue> *out,
                 std::vector<hive_value_h> *handles = nullptr) {
  std::vector<hive_value_h> all;
  if (!values_of(h, node, &all)) {
    return read_error();
  }
  out->clear();
  for (hive_value_h v : all) {
    RawValue raw;
    if (!value_name(h, v, &raw.name)) {
      return read_error();
    }
    if (!read_value(h, v, &raw.type, &raw.data)) {
      if (errno == ENOMEM) {
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      raw.unread = true;
    }
    out->push_back(std::move(raw));
    if (handles != nullptr) {
      handles->push_back(v);
    }
  }
  return ERROR_SUCCESS;
}

RawValue *find_raw(std::vector<RawValue> &values, const std::string &name) {
  for (RawValue &v : values) {
    if (w32_same_name_utf8(v.name, name)) {
      return &v;
    }
  }
  return nullptr;
}

// The edit of an existing key, with its values read from the hive the
// first time a value call touches it.
LONG touch(W32Hive *hive, const std::vector<std::string> &parts, KeyEdit **out) {
  KeyEdit *e = find_edit(hive, parts);
  if (e == nullptr) {
    hive->edits.push_back(KeyEdit());
    e = &hive->edits.back();
    e->parts = parts;
  }
  if (!e->values_touched) {
    hive_node_h node;
    LONG rc = base_node(hive, parts, &node);
    if (rc == ERROR_SUCCESS) {
      rc = node_values(hive->h, node, &e->values);
    } else if (rc == ERROR_FILE_NOT_FOUND && key_exists(hive, parts) == ERROR_SUCCESS) {
      rc = ERROR_SUCCESS; // created since: no values yet
    }
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
    e->values_touched = true;
  }
  *out = e;
  return ERROR_SUCCESS;
}

// The key's values as they are now (the hive as opened plus the edits).
LONG current_values(W32Hive *hive, const std::string &path, std::vector<RawValue> *out) {
  std::vector<std::string> parts;
  LONG rc = parse_path(hive, path, false, &parts);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  const KeyEdit *e = find_edit(hive, parts);
  if (e != nullptr && e->values_touched) {
    *out = e->values;
    return ERROR_SUCCESS;
  }
  rc = key_exists(hive, parts);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  hive_node_h node;
  rc = base_node(hive, parts, &node);
  if (rc == ERROR_FILE_NOT_FOUND) {
    out->clear(); // created since
    return ERROR_SUCCESS;
  }
  return rc == ERROR_SUCCESS ? node_values(hive->h, node, out) : rc;
}

bool same_values(const std::vector<RawValue> &before, const std::vector<RawValue> &now) {
  if (before.size() != now.size()) {
    return false;
  }
  for (const RawValue &b : before) {
    const RawValue *v = nullptr;
    for (const RawValue &n : now) {
      v = v == nullptr && w32_same_name_utf8(n.name, b.name) ? &n : v;
    }
    if (v == nullptr || v->name != b.name || !same_value(*v, b)) {
      return false;
    }
  }
  return true;
}

// The key to add at PARTS in the plan (made there when missing), below the
// deepest key of PARTS the hive has; null when the hive has the key, or
// (with *rc set) when it cannot be read on the way.
NewKey *place(W32Hive *hive, Plan *plan, const std::vector<std::string> &parts, LONG *rc) {
  *rc = ERROR_SUCCESS;
  hive_node_h at = hive_file_root(hive->h);
  size_t have = 0;
  for (; have < parts.size(); ++have) {
    std::vector<std::string> upto(parts.begin(),
                                  parts.begin() + static_cast<std::ptrdiff_t>(have + 1));
    hive_node_h node;
    LONG r = base_node(hive, upto, &node);
    if (r == ERROR_FILE_NOT_FOUND) {
      break;
    }
    if (r != ERROR_SUCCESS) {
      *rc = r;
      return nullptr;
    }
    at = node;
  }
  if (have == parts.size()) {
    return nullptr;
  }
  auto group = std::find_if(plan->added.begin(), plan->added.end(),
                            [&](const NewKeys &g) { return g.parent == at; });
  if (group == plan->added.end()) {
    plan->added.push_back(NewKeys{at, {}});
    group = plan->added.end() - 1;
  }
  std::vector<NewKey> *level = &group->keys;
  NewKey *k = nullptr;
  for (size_t i = have; i < parts.size(); ++i) {
    auto found = std::find_if(level->begin(), level->end(), [&](const NewKey &n) {
      return w32_same_name_utf8(n.name, parts[i]);
    });
    if (found == level->end()) {
      level->push_back(NewKey());
      level->back().name = parts[i];
      found = level->end() - 1;
    }
    k = &*found;
    level = &k->subkeys;
  }
  return k;
}

LONG plan_of(W32Hive *hive, Plan *plan) {
  *plan = Plan();
  for (const KeyEdit &e : hive->edits) {
    LONG rc = ERROR_SUCCESS;
    if (e.created && (place(hive, plan, e.parts, &rc), rc != ERROR_SUCCESS)) {
      return rc;
    }
    if (!e.values_touched) {
      continue;
    }
    KeyPlan k;
    k.edit = &e;
    rc = base_node(hive, e.parts, &k.nk);
    if (rc == ERROR_SUCCESS) {
      rc = node_values(hive->h, k.nk, &k.before, &k.handles);
    }
    if (rc == ERROR_FILE_NOT_FOUND) {
      // A key added by this process: its values go with it.
      NewKey *added = place(hive, plan, e.parts, &rc);
      if (added != nullptr) {
        added->values = &e.values;
      }
      if (rc != ERROR_SUCCESS) {
        return rc;
      }
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
    if (!same_values(k.before, e.values)) {
      plan->keys.push_back(std::move(k));
    }
  }
  return ERROR_SUCCESS;
}

// Reads the hive again after our own commit replaced it.
LONG fresh(W32Hive *hive) {
  if (!hive->stale) {
    return ERROR_SUCCESS;
  }
  struct stat st;
  bool stamped = ::stat(hive->path.c_str(), &st) == 0;
  std::string why;
  int err = 0;
  HiveFile *h = hive_file_open(hive->path, &why, &err);
  if (h == nullptr) {
    return refuse(hive->path, err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB,
                  "cannot read the hive it saved: " + why);
  }
  hive_file_close(hive->h);
  hive->h = h;
  hive->stale = false;
  hive->edits.clear();
  hive->nodes.clear();
  struct stat again;
  hive->opened = stamped && ::stat(hive->path.c_str(), &again) == 0 &&
                         W32FileStamp::of(st).same(W32FileStamp::of(again))
                     ? W32FileStamp::of(st)
                     : W32FileStamp();
  return ERROR_SUCCESS;
}

// A save that failed with errno ERR, told.
LONG save_failed(const std::string &path, int err) {
  return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                std::string("cannot save the hive: ") + std::strerror(err));
}

const LONG kNotInPlace = -1;

// The commit by our own writer: a copy of the file with the values' cells
// written over, freed or added, and the keys added, in a new bin.
// kNotInPlace when it cannot be made so (the file is no longer the one
// read, or a layout the writer cannot vouch for).
LONG commit_own(W32Hive *hive, const Plan &plan, const struct stat &st) {
  const std::string &path = hive->path;
  if (!hive->opened.same(W32FileStamp::of(st))) {
    return kNotInPlace;
  }
  int src = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (src < 0) {
    return kNotInPlace;
  }
  struct stat now;
  unsigned char block[0x200];
  uint64_t time = hive_time_now();
  Writer writer(src, st.st_size, hive->h, time);
  bool ok = ::fstat(src, &now) == 0 && hive->opened.same(W32FileStamp::of(now)) && writer.start() &&
            hive_pread_all(src, block, sizeof block, 0);
  for (const KeyPlan &k : plan.keys) {
    ok = ok && writer.key(k);
  }
  for (const NewKeys &n : plan.added) {
    ok = ok && writer.add(n);
  }
  if (!ok) {
    ::close(src);
    return kNotInPlace;
  }
  // The copy of the file with the writes, the base block last.
  int err = replace_file(path, [&](int fd) {
    if (!writer.write(fd, block)) {
      return false;
    }
    hive_stamp_base_block(block, time);
    return hive_pwrite_all(fd, block, sizeof block, 0);
  });
  ::close(src);
  return err == 0 ? ERROR_SUCCESS : save_failed(path, err);
}

std::string joined(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &p : parts) {
    out += (out.empty() ? "" : "\\") + p;
  }
  return out;
}

bool ascii(const std::string &s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Why a change our own writer could not make may not go to hivex either:
// what hivex would write that Windows of the hive's version misreads.
// Empty when hivex writes it right.
std::string not_for_hivex(W32Hive *hive, const Plan &plan) {
  uint32_t minor = hive_file_minor(hive->h);
  std::string head = "cannot save the changes to ";
  std::string tail = ": the hive's layout there is not one this store writes, and ";
  for (const KeyEdit &e : hive->edits) {
    if (e.created && minor < regf::kMinorHashLeaf) {
      return head + "the new key " + joined(e.parts) + tail + "hivex would write an lh list, " +
             "which a hive of format 1." + std::to_string(minor) + " does not have";
    }
    for (const std::string &part : e.parts) {
      if (e.created && !ascii(part)) {
        return head + "the new key " + joined(e.parts) + tail +
               "hivex would not hash its name as Windows does";
      }
    }
  }
  if (minor < regf::kMinorBigData) {
    return std::string();
  }
  for (const KeyPlan &k : plan.keys) {
    for (const std::vector<RawValue> *values : {&k.before, &k.edit->values}) {
      for (const RawValue &v : *values) {
        if (v.data.size() > regf::kMaxCellData) {
          return head + joined(k.edit->parts) + tail + "hivex would write its value \"" + v.name +
                 "\" (" + std::to_string(v.data.size()) + " bytes) in one cell, where Windows " +
                 "reads a db record";
        }
      }
    }
  }
  return std::string();
}

// In the forked copy: every edit made through hivex, then hivex's commit
// into the scratch file. 0, or an errno.
int apply_and_commit(W32Hive *hive, const char *scratch) {
  // The process reads the hive mapped, read-only; hivex writes only to a
  // handle of its own, opened for writing.
  hive_h *h = hivex_open(hive->path.c_str(), HIVEX_OPEN_WRITE);
  if (h == nullptr) {
    return errno != 0 ? errno : EIO;
  }
  for (const KeyEdit &e : hive->edits) {
    hive_node_h at = hivex_root(h);
    for (const std::string &name : e.parts) {
      LONG err = ERROR_SUCCESS;
      hive_node_h next = at == 0 ? 0 : child_named(h, at, name, &err);
      if (next == 0 && err == ERROR_SUCCESS) {
        next = hivex_node_add_child(h, at, name.c_str());
      }
      if (next == 0) {
        return errno != 0 ? errno : EIO;
      }
      at = next;
    }
    if (!e.values_touched) {
      continue;
    }
    std::vector<RawValue> before;
    if (!e.created && node_values(h, at, &before) == ERROR_SUCCESS &&
        before.size() == e.values.size()) {
      bool same = true;
      for (const RawValue &b : before) {
        const RawValue *now = nullptr;
        for (const RawValue &v : e.values) {
          now = w32_same_name_utf8(v.name, b.name) ? &v : now;
        }
        same = same && now != nullptr && same_value(*now, b);
      }
      if (same) {
        continue; // writing the list again would only grow the hive
      }
    }
    std::vector<RawValue> values = e.values;
    std::vector<hive_set_value> set(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].unread) {
        return EIO; // it would be lost
      }

      values[i].name.push_back('\0');
      set[i].key = &values[i].name[0];
      set_type(&set[i], values[i].type);
      set[i].len = values[i].data.size();
      set[i].value = &values[i].data[0];
    }
    if (hivex_node_set_values(h, at, set.size(), set.data(), 0) != 0) {
      return errno != 0 ? errno : EIO;
    }
  }
  return hivex_commit(h, scratch, 0) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// The commit through hivex, in one protected step. hivex commits to a
// path, not to an open file: it writes a scratch file of its own (named as
// the save's scratch files are, so one a killed save leaves is known as
// stale), which is then copied into the file that replaces the hive.
LONG commit_through_hivex(W32Hive *hive) {
  const std::string &path = hive->path;
  std::string scratch = path + W32_SCRATCH_MARK + "XXXXXX";
  int fd = ::mkostemp(&scratch[0], O_CLOEXEC);
  if (fd < 0) {
    return save_failed(path, errno);
  }
  int status = 0;
  bool survived = in_child([&] { return apply_and_commit(hive, scratch.c_str()); }, &status);
  struct stat st;
  if (survived && status == 0 && ::fstat(fd, &st) != 0) {
    status = errno;
  }
  int err = 0;
  if (survived && status == 0) {
    err = replace_file(path, [&](int to) { return hive_copy_file(fd, to, st.st_size); });
  }
  ::close(fd);
  ::unlink(scratch.c_str());
  if (!survived) {
    if (!hive->told_damaged) {
      w32_store_error(W32_STORE_HIVE, path, "hivex cannot change this hive (it is damaged)");
    }
    hive->told_damaged = true;
    return ERROR_BADDB;
  }
  if (status == 0) {
    status = err;
  }
  return status == 0 ? ERROR_SUCCESS : save_failed(path, status);
}

// The key's values as they are now, the hive read again first if our own
// commit replaced it.
LONG values_now(W32Hive *hive, const std::string &path, std::vector<RawValue> *values) {
  LONG rc = fresh(hive);
  return rc == ERROR_SUCCESS ? current_values(hive, path, values) : rc;
}

// A value's data as the A calls give it: strings in the 8-bit code page.
void data_for_caller(const RawValue &v, std::vector<BYTE> *data) {
  std::string raw =
      is_string_type(v.type) ? w32_utf16le_to_cp1252(v.data.data(), v.data.size()) : v.data;
  data->assign(raw.begin(), raw.end());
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
  if (!regular) {
    return refuse(given, ERROR_CANTREAD, "not a regular file");
  }
  if (got < 4 || std::memcmp(base, "regf", 4) != 0) {
    return refuse(given, ERROR_BADDB, "not a registry hive (it does not start with \"regf\")");
  }
  // hivex opens a dirty hive without a word and its commit marks it clean,
  // so the base block is checked here first.
  if (got == static_cast<ssize_t>(sizeof base) && std::memcmp(base + 4, base + 8, 4) != 0) {
    return refuse(given, ERROR_BADDB,
                  "Windows did not close this hive cleanly (its two sequence numbers "
                  "differ); its log files would have to be replayed first");
  }
  bool write = (flags & W32_HIVE_WRITE) != 0;
  if (write && !writable(path, st)) {
    // No line of ours: 5 says it, and the program that asked says where
    // (the installers' own line), as for a read-only registry file.
    return ERROR_ACCESS_DENIED;
  }
  std::string why;
  int err = 0;
  HiveFile *h = hive_file_open(path, &why, &err);
  if (h == nullptr) {
    if (err == ENOMEM) {
      return refuse(given, ERROR_NOT_ENOUGH_MEMORY, "out of memory opening the hive");
    }
    return refuse(given, ERROR_BADDB, "cannot open it as a hive: " + why);
  }
  W32Hive *hive = new W32Hive;
  hive->h = h;
  hive->path = path;
  hive->write = write;
  hive->control_sets = (flags & W32_HIVE_CONTROL_SETS) != 0;
  hive->own_writer_only = (flags & W32_HIVE_OWN_WRITER) != 0;
  // Data is written in place only into the very file hivex read.
  struct stat after;
  if (::stat(path.c_str(), &after) == 0 && W32FileStamp::of(st).same(W32FileStamp::of(after))) {
    hive->opened = W32FileStamp::of(st);
  }
  *out = hive;
  return ERROR_SUCCESS;
}

void w32_hive_close(W32Hive *hive) {
  if (hive == nullptr) {
    return;
  }
  hive_file_close(hive->h);
  delete hive;
}

LONG w32_hive_allow_write(W32Hive *hive) {
  struct stat st;
  if (::stat(hive->path.c_str(), &st) != 0 || !writable(hive->path, st)) {
    return ERROR_ACCESS_DENIED; // no line, as at the open
  }
  hive->write = true;
  return ERROR_SUCCESS;
}

const std::string &w32_hive_path(const W32Hive *hive) {
  return hive->path;
}

bool w32_hive_changed(const W32Hive *hive) {
  W32Hive *self = const_cast<W32Hive *>(hive);
  Plan plan;
  // A hive that cannot be read to tell counts as changed: the commit says why.
  return !self->stale && (plan_of(self, &plan) != ERROR_SUCCESS || plan.any());
}

LONG w32_hive_key_exists(W32Hive *hive, const std::string &path) {
  LONG rc = fresh(hive);
  std::vector<std::string> parts;
  if (rc == ERROR_SUCCESS) {
    rc = parse_path(hive, path, false, &parts);
  }
  return rc == ERROR_SUCCESS ? key_exists(hive, parts) : rc;
}

LONG w32_hive_create_key(W32Hive *hive, const std::string &path, bool *created) {
  if (created != nullptr) {
    *created = false;
  }
  if (!hive->write) {
    return ERROR_ACCESS_DENIED;
  }
  LONG rc = fresh(hive);
  std::vector<std::string> parts;
  if (rc == ERROR_SUCCESS) {
    rc = parse_path(hive, path, true, &parts);
  }
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  rc = key_exists(hive, parts);
  if (rc != ERROR_FILE_NOT_FOUND) {
    return rc;
  }
  KeyEdit e;
  e.parts = parts;
  e.created = true;
  hive->edits.push_back(std::move(e));
  if (created != nullptr) {
    *created = true;
  }
  return ERROR_SUCCESS;
}

namespace {

// One value of the key as it is now (2 when it has none so named), read
// without the data of the others: a query costs the same beside big values.
LONG value_now(W32Hive *hive, const std::string &path, const std::string &name, RawValue *out) {
  LONG rc = fresh(hive);
  std::vector<std::string> parts;
  if (rc == ERROR_SUCCESS) {
    rc = parse_path(hive, path, false, &parts);
  }
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  const KeyEdit *e = find_edit(hive, parts);
  if (e != nullptr && e->values_touched) {
    for (const RawValue &v : e->values) {
      if (w32_same_name_utf8(v.name, name)) {
        *out = v;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }
  rc = key_exists(hive, parts);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  hive_node_h node;
  rc = base_node(hive, parts, &node);
  if (rc != ERROR_SUCCESS) {
    return rc; // 2: created since, without values yet
  }
  // Every name is read, as a read of all the values would: one that
  // cannot be fails the query.
  std::vector<hive_value_h> all;
  if (!values_of(hive->h, node, &all)) {
    return read_error();
  }
  hive_value_h found = 0;
  for (hive_value_h v : all) {
    std::string got;
    if (!value_name(hive->h, v, &got)) {
      return read_error();
    }
    if (found == 0 && w32_same_name_utf8(got, name)) {
      found = v;
      out->name = got;
    }
  }
  if (found == 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!read_value(hive->h, found, &out->type, &out->data)) {
    if (errno == ENOMEM) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    out->unread = true;
  }
  return ERROR_SUCCESS;
}

} // namespace

LONG w32_hive_query_value(W32Hive *hive, const std::string &path, const std::string &name,
                          DWORD *type, std::vector<BYTE> *data) {
  RawValue found;
  LONG rc = value_now(hive, path, w32_cp1252_to_utf8(name), &found);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  const RawValue *v = &found;
  if (v->unread) {
    return ERROR_BADDB;
  }
  *type = v->type;
  data_for_caller(*v, data);
  return ERROR_SUCCESS;
}

namespace {

// The edit of an existing key whose values are to change.
LONG value_edit(W32Hive *hive, const std::string &path, KeyEdit **e) {
  if (!hive->write) {
    return ERROR_ACCESS_DENIED;
  }
  LONG rc = fresh(hive);
  std::vector<std::string> parts;
  if (rc == ERROR_SUCCESS) {
    rc = parse_path(hive, path, false, &parts);
  }
  if (rc == ERROR_SUCCESS) {
    rc = key_exists(hive, parts);
  }
  return rc == ERROR_SUCCESS ? touch(hive, parts, e) : rc;
}

} // namespace

LONG w32_hive_set_value(W32Hive *hive, const std::string &path, const std::string &name, DWORD type,
                        const BYTE *data, size_t size) {
  KeyEdit *e = nullptr;
  LONG rc = value_edit(hive, path, &e);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  std::string bytes(reinterpret_cast<const char *>(data), data == nullptr ? 0 : size);
  if (is_string_type(type)) {
    bytes = w32_cp1252_to_utf16le(bytes.data(), bytes.size());
  }
  std::string key = w32_cp1252_to_utf8(name);
  // An existing value keeps its spelling and its place.
  RawValue *v = find_raw(e->values, key);
  if (v == nullptr) {
    e->values.push_back(RawValue());
    v = &e->values.back();
    v->name = key;
  }
  v->type = type;
  v->data = std::move(bytes);
  v->unread = false; // data that could not be read is replaced, not lost
  return ERROR_SUCCESS;
}

LONG w32_hive_delete_value(W32Hive *hive, const std::string &path, const std::string &name) {
  KeyEdit *e = nullptr;
  LONG rc = value_edit(hive, path, &e);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  std::string key = w32_cp1252_to_utf8(name);
  for (auto it = e->values.begin(); it != e->values.end(); ++it) {
    if (w32_same_name_utf8(it->name, key)) {
      e->values.erase(it);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG w32_hive_enum_value(W32Hive *hive, const std::string &path, DWORD index, std::string *name,
                         DWORD *type, std::vector<BYTE> *data) {
  std::vector<RawValue> values;
  LONG rc = values_now(hive, path, &values);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  if (index >= values.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  const RawValue &v = values[index];
  if (v.unread) {
    return ERROR_BADDB;
  }
  // A name cut at an embedded NUL, as hivex gives it.
  *name = w32_utf8_to_cp1252(v.name.substr(0, ::strnlen(v.name.c_str(), v.name.size())));
  *type = v.type;
  data_for_caller(v, data);
  return ERROR_SUCCESS;
}

LONG w32_hive_commit(W32Hive *hive) {
  if (hive->stale) {
    return ERROR_SUCCESS; // nothing since the last commit
  }
  Plan plan;
  LONG rc = plan_of(hive, &plan);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  if (!plan.any()) {
    return ERROR_SUCCESS;
  }
  struct stat st;
  if (::stat(hive->path.c_str(), &st) != 0) {
    return save_failed(hive->path, errno);
  }
  rc = commit_own(hive, plan, st);
  if (rc == kNotInPlace) {
    std::string why =
        hive->own_writer_only
            ? "cannot save the changes: the hive's layout is not one this store writes"
            : not_for_hivex(hive, plan);
    rc = why.empty() ? commit_through_hivex(hive) : refuse(hive->path, ERROR_BADDB, why);
  }
  if (rc == ERROR_SUCCESS) {
    hive->stale = true; // read again at the next use
  }
  return rc;
}
