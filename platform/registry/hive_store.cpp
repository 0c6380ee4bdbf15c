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
#include "hive_layout.h"
#include "hive_log.h"
#include "hive_store_state.h"
#include "w32_regfile.h"
#include "winpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace hive_store;

namespace {

bool is_string_type(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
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

// A hive Windows did not close cleanly (its two sequence numbers differ)
// is refused, unless the caller only reads and asked to read it as the
// file stands (W32_HIVE_AS_FOUND): reading cannot lose what its logs hold,
// and the line says that it is not seen. The one place that decides.
bool dirty_read_as_found(const std::string &given, int flags) {
  if ((flags & W32_HIVE_AS_FOUND) == 0 || (flags & W32_HIVE_WRITE) != 0) {
    return false;
  }
  w32_store_error(W32_STORE_HIVE, given,
                  "Windows did not close this hive cleanly (its two sequence numbers differ); "
                  "read as the file stands: what its log files hold is not seen");
  return true;
}

} // namespace

LONG w32_hive_open(const std::string &given, int flags, W32Hive **out) {
  *out = nullptr;
  bool beneath = (flags & W32_HIVE_BENEATH) != 0;
  std::string refused = beneath ? w32_windows_refusal(given) : std::string();
  if (!refused.empty()) {
    return refuse(given, ERROR_CANTREAD, refused);
  }
  // Below the Windows folder the path was just found to stay inside it.
  std::string path = given;
  if (char *real = beneath ? nullptr : ::realpath(given.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  // Never block, never open a device: what is not a regular file is
  // refused before anything is read, and says what it is.
  struct stat st;
  int fd = ::stat(path.c_str(), &st) != 0 ? -1
           : S_ISREG(st.st_mode)          ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                          : -2;
  if (fd == -1) {
    int err = errno;
    return refuse(given, w32_errno_code(err, ERROR_CANTREAD),
                  std::string("cannot open the hive: ") + std::strerror(err));
  }
  // Held open, under a shared lock, while the hive is opened: a save in
  // place (which holds the exclusive one) is never read half made, base
  // block and all. A caller that holds the exclusive lock says so.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  } held{fd};
  unsigned char base[hive_log::kSector] = {0};
  ssize_t got = 0;
  bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && (flags & W32_HIVE_LOCKED) == 0) {
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  if (regular) {
    do {
      got = ::pread(fd, base, sizeof base, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (!regular) {
    return refuse(given, ERROR_CANTREAD, std::string("not a regular file: ") + w32_file_kind(st));
  }
  if (got < 4 || std::memcmp(base, "regf", 4) != 0) {
    return refuse(given, ERROR_BADDB, "not a registry hive (it does not start with \"regf\")");
  }
  // A hive Windows did not close cleanly is read as recovered from its
  // logs, in memory (hive_log.h); a clean one opens no log. (hivex would
  // open it without a word, and its commit would mark it clean.) A program
  // that only reads may take it as the file stands when its logs cannot be
  // used: the refusal's line says why.
  std::string recovered;
  bool as_found = false;
  if (hive_log::needs_recovery(base, static_cast<size_t>(got))) {
    LONG rc = recover_dirty(given, path, beneath, &recovered);
    as_found = rc == ERROR_BADDB && dirty_read_as_found(given, flags);
    if (rc != ERROR_SUCCESS && !as_found) {
      return rc;
    }
  }
  bool write = (flags & W32_HIVE_WRITE) != 0;
  if (write && !w32_file_writable(path, st)) {
    // No line of ours: 5 says it, and the program that asked says where
    // (the installers' own line), as for a read-only registry file.
    return ERROR_ACCESS_DENIED;
  }
  std::string why;
  int err = 0;
  bool in_memory = !recovered.empty();
  HiveFile *h = in_memory ? hive_file_open_image(std::move(recovered), &why)
                          : hive_file_open(path, &why, &err);
  if (h == nullptr) {
    if (err == ENOMEM) {
      return refuse(given, ERROR_NOT_ENOUGH_MEMORY, "out of memory opening the hive");
    }
    return refuse(given, ERROR_BADDB,
                  std::string("cannot open it as a hive") +
                      (in_memory ? " as recovered from its logs: " : ": ") + why);
  }
  // What the base block declares of the image that will be read: a hive
  // cut short is refused here, also to readers; its bins are walked
  // before a commit writes.
  size_t size = 0;
  const unsigned char *image = hive_file_map(h, &size);
  if (!hive_layout_declared(image, size)) {
    hive_layout_sound(image, size, &why);
    hive_file_close(h);
    return refuse(given, ERROR_BADDB, why);
  }
  W32Hive *hive = new W32Hive;
  hive->h = h;
  hive->path = path;
  hive->write = write;
  hive->control_sets = (flags & W32_HIVE_CONTROL_SETS) != 0;
  hive->own_writer_only = (flags & W32_HIVE_OWN_WRITER) != 0;
  hive->beneath = beneath;
  hive->as_found = as_found;
  std::memcpy(hive->seen, base, sizeof hive->seen);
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
  if (hive->as_found || ::stat(hive->path.c_str(), &st) != 0 ||
      !w32_file_writable(hive->path, st)) {
    return ERROR_ACCESS_DENIED; // no line, as at the open
  }
  hive->write = true;
  return ERROR_SUCCESS;
}

const std::string &w32_hive_path(const W32Hive *hive) {
  return hive->path;
}

bool w32_hive_current(const W32Hive *hive) {
  return hive->stale || is_current(hive);
}

const std::string &w32_hive_saved_how(const W32Hive *hive) {
  return hive->saved_how;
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
  hive->saved_how.clear();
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
  // The scratch file and the rename go where the path leads now.
  std::string refused = hive->beneath ? w32_windows_refusal(hive->path) : std::string();
  if (!refused.empty()) {
    return refuse(hive->path, ERROR_CANTWRITE, refused);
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

LONG w32_hive_subkeys(W32Hive *hive, const std::string &path, std::vector<std::string> *names) {
  names->clear();
  LONG rc = fresh(hive);
  std::vector<std::string> parts;
  if (rc == ERROR_SUCCESS) {
    rc = parse_path(hive, path, false, &parts);
  }
  if (rc == ERROR_SUCCESS) {
    rc = key_exists(hive, parts);
  }
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  std::vector<std::string> found; // UTF-8
  hive_node_h node;
  rc = base_node(hive, parts, &node);
  if (rc == ERROR_SUCCESS) {
    std::vector<hive_node_h> all;
    if (!children(hive->h, node, &all)) {
      return read_error();
    }
    // A subkey whose name cannot be read is passed over, as a lookup
    // passes it over.
    for (hive_node_h child : all) {
      std::string name;
      if (node_name(hive->h, child, &name)) {
        found.push_back(std::move(name));
      } else if (errno == ENOMEM) {
        return ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  } else if (rc != ERROR_FILE_NOT_FOUND) {
    return rc; // 2: the key was created since
  }
  // Keys created below it: each edit names the whole path of a new key.
  for (const KeyEdit &e : hive->edits) {
    if (!e.created || e.parts.size() <= parts.size()) {
      continue;
    }
    bool below = true;
    for (size_t i = 0; below && i < parts.size(); ++i) {
      below = w32_same_name_utf8(parts[i], e.parts[i]);
    }
    const std::string &name = e.parts[parts.size()];
    for (size_t i = 0; below && i < found.size(); ++i) {
      below = !w32_same_name_utf8(found[i], name);
    }
    if (below) {
      found.push_back(name);
    }
  }
  for (const std::string &name : found) {
    names->push_back(w32_utf8_to_cp1252(name));
  }
  return ERROR_SUCCESS;
}
