// The hive store's changes: paths resolved in the hive as opened, the
// edits beside it, the change plan a commit judges against it, and the
// commit by our own writer.
#include "cp1252.h"
#include "hive_layout.h"
#include "hive_store_state.h"
#include "regf_layout.h"
#include "replace_file.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace hive_store {

namespace {

// Key names are limited to 255 characters in a hive.
const size_t kMaxKeyName = 255;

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

} // namespace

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
    if (i == 0 && hive->control_sets && !hive->control_set.empty() &&
        w32_same_name_utf8(name, "CurrentControlSet")) {
      name = hive->control_set;
    } else if (i == 0 && hive->control_sets && w32_same_name_utf8(name, "CurrentControlSet")) {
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
      name = hive->control_set = set;
    }
    parts->push_back(name);
  }
  return ERROR_SUCCESS;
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

// Reads the hive again after our own commit wrote it.
LONG fresh(W32Hive *hive) {
  if (!hive->stale) {
    return ERROR_SUCCESS;
  }
  struct stat st;
  bool stamped = ::stat(hive->path.c_str(), &st) == 0;
  std::string why;
  int err = 0;
  // Under the shared lock, as at the open: never a save in place half made.
  int fd = ::open(hive->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  // The map holds the open file, and with it the lock, past the close:
  // released by hand, or the next save of this process waits for itself.
  auto release = [fd] {
    if (fd >= 0) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  };
  HiveFile *h = fd >= 0 ? hive_file_open_fd(fd, &why, &err) : nullptr;
  if (fd < 0) {
    err = errno;
    why = std::strerror(err);
  }
  size_t size = 0;
  const unsigned char *base = h == nullptr ? nullptr : hive_file_map(h, &size);
  unsigned char seen[sizeof hive->seen] = {0};
  if (base != nullptr) {
    std::memcpy(seen, base, sizeof seen);
  }
  if (base != nullptr && hive_log::needs_recovery(base, size)) {
    // A save whose pages did not all reach the hive: its log has them.
    hive_file_close(h);
    std::string image;
    LONG rc = recover_dirty(hive->path, hive->path, hive->beneath, &image);
    if (rc != ERROR_SUCCESS) {
      release();
      return rc;
    }
    h = image.empty() ? nullptr : hive_file_open_image(std::move(image), &why);
  }
  release();
  if (h == nullptr) {
    return refuse(hive->path, err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB,
                  "cannot read the hive it saved: " + why);
  }
  hive_file_close(hive->h);
  hive->h = h;
  hive->control_set.clear();
  hive->stale = false;
  hive->edits.clear();
  hive->nodes.clear();
  std::memcpy(hive->seen, seen, sizeof seen);
  struct stat again;
  hive->opened = stamped && ::stat(hive->path.c_str(), &again) == 0 &&
                         W32FileStamp::of(st).same(W32FileStamp::of(again))
                     ? W32FileStamp::of(st)
                     : W32FileStamp();
  return ERROR_SUCCESS;
}

namespace {

// Whether H (null: it could not be opened) holds what the commit made:
// the same control set, every key edited there, its values as set.
bool holds_the_edits(const W32Hive *hive, HiveFile *h, bool ok) {
  if (ok && hive->control_sets) {
    std::string was_why, now_why;
    ok = control_set_name(hive->h, &was_why) == control_set_name(h, &now_why);
  }
  for (const KeyEdit &e : hive->edits) {
    hive_node_h node = ok ? hive_file_root(h) : 0;
    LONG rc = ERROR_SUCCESS;
    for (size_t i = 0; i < e.parts.size() && node != 0; ++i) {
      node = child_named(h, node, e.parts[i], &rc);
    }
    std::vector<RawValue> now;
    ok = node != 0 && (!e.values_touched ||
                       (node_values(h, node, &now) == ERROR_SUCCESS && same_values(e.values, now)));
  }
  hive_file_close(h);
  return ok;
}

} // namespace

// The writer checks the cells it writes over, but in a damaged hive another
// record may lie inside one of them, and it is overwritten unseen; hivex's
// result is read back the same way.
bool reads_back(const W32Hive *hive, int fd, size_t *end) {
  std::string why;
  int err = 0;
  HiveFile *h = hive_file_open_fd(fd, &why, &err);
  bool ok = h != nullptr;
  if (ok) {
    // Our writer's bins are those walked before plus its own new one, and
    // the file ends with them; hivex's (END asked) are walked whole.
    size_t size = 0;
    const unsigned char *image = hive_file_map(h, &size);
    ok = std::memcmp(image + 4, image + 8, 4) == 0 &&
         (end != nullptr ? hive_layout_sound_fd(fd, size, &why)
                         : hive_layout_declared(image, size) && hive_layout_end(image) == size);
    if (ok && end != nullptr) {
      *end = hive_layout_end(image);
    }
  }
  return holds_the_edits(hive, h, ok);
}

bool reads_back_image(const W32Hive *hive, const unsigned char *image, size_t size) {
  std::string why;
  HiveFile *h = hive_file_open_view(image, size, &why);
  bool ok = h != nullptr && std::memcmp(image + 4, image + 8, 4) == 0 &&
            hive_layout_declared(image, size) && hive_layout_end(image) == size;
  return holds_the_edits(hive, h, ok);
}

namespace {

// The hive as our writer makes it, in memory, for a save in place: the
// file mapped privately, so that only the pages written become the
// process's own (a large hive is neither read nor copied whole), with room
// after it for the new bin; or a copy of a hive held in memory.
class NewImage {
public:
  NewImage() = default;
  NewImage(const NewImage &) = delete;
  NewImage &operator=(const NewImage &) = delete;
  ~NewImage() {
    if (map_ != nullptr) {
      ::munmap(map_, mapped_);
    }
  }
  // The first FROM_FILE bytes of FD (a multiple of the page size), then
  // zeros up to SIZE.
  bool map(int fd, size_t from_file, size_t size) {
    long page = ::sysconf(_SC_PAGESIZE);
    mapped_ = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
              static_cast<size_t>(page);
    void *all =
        ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (all == MAP_FAILED) {
      return false;
    }
    map_ = static_cast<unsigned char *>(all);
    if (from_file % static_cast<size_t>(page) != 0 ||
        ::mmap(map_, from_file, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) ==
            MAP_FAILED) {
      return false;
    }
    bytes_ = map_;
    size_ = size;
    return true;
  }
  // A copy of the first FROM bytes of IMAGE, then zeros up to SIZE.
  bool copy(const unsigned char *image, size_t from, size_t size) {
    copy_.assign(reinterpret_cast<const char *>(image), from);
    copy_.resize(size, '\0');
    bytes_ = reinterpret_cast<unsigned char *>(&copy_[0]);
    size_ = size;
    return true;
  }
  unsigned char *bytes() { return bytes_; }
  size_t size() const { return size_; }

private:
  unsigned char *map_ = nullptr;
  size_t mapped_ = 0;
  std::string copy_;
  unsigned char *bytes_ = nullptr;
  size_t size_ = 0;
};

// Our writer's changes saved in place (hive_store_save.cpp): the hive as
// written made in memory and read back before anything is written.
LONG own_in_place(W32Hive *hive, Writer &writer, unsigned char *block, const SaveWay &way, int src,
                  const unsigned char *image, size_t end) {
  NewImage out;
  size_t size = writer.written_size();
  bool made = src >= 0 ? out.map(src, end, size) : out.copy(image, end, size);
  if (!made) {
    return save_failed(hive->path, errno != 0 ? errno : ENOMEM);
  }
  if (!writer.write_image(out.bytes(), size, block)) {
    return kNotInPlace;
  }
  std::memcpy(out.bytes(), block, 0x200);
  stamp_for_log(way, out.bytes());
  if (!reads_back_image(hive, out.bytes(), size)) {
    return kNotInPlace;
  }
  std::vector<uint32_t> pages;
  writer.pages(&pages);
  return save_in_place(hive, way, out.bytes(), out.bytes(), size, &pages);
}

} // namespace

// The commit by our own writer: the values' cells written over, freed or
// added, and the keys added, in a new bin; in place after its log when the
// hive has log files beside it, else in a copy of the file (or of the hive
// as recovered from its logs) that replaces it. kNotInPlace when it cannot
// be made so (the file is no longer the one read, or a layout the writer
// cannot vouch for).
LONG commit_own(W32Hive *hive, const Plan &plan, const struct stat &st) {
  const std::string &path = hive->path;
  if (!hive->opened.same(W32FileStamp::of(st)) || !is_current(hive)) {
    return kNotInPlace;
  }
  size_t size = 0;
  const unsigned char *image = hive_file_map(hive->h, &size);
  bool in_memory = hive_file_in_memory(hive->h);
  int src = in_memory ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!in_memory && src < 0) {
    return kNotInPlace;
  }
  struct stat now;
  unsigned char block[0x200];
  uint64_t time = hive_time_now();
  Writer writer(src, in_memory ? static_cast<off_t>(size) : st.st_size, hive->h, time);
  bool ok = in_memory || (::fstat(src, &now) == 0 && hive->opened.same(W32FileStamp::of(now)));
  ok = ok && writer.start();
  if (in_memory) {
    std::memcpy(block, image, sizeof block);
  } else {
    ok = ok && hive_pread_all(src, block, sizeof block, 0);
  }
  // Before any writer runs: the bins of the hive read, walked whole.
  std::string why;
  if (ok && !(in_memory ? hive_layout_sound(image, size, &why)
                        : hive_layout_sound_fd(src, static_cast<size_t>(now.st_size), &why))) {
    if (src >= 0) {
      ::close(src);
    }
    return refuse(path, ERROR_BADDB, "cannot save the changes: " + why);
  }
  for (const KeyPlan &k : plan.keys) {
    ok = ok && writer.key(k);
  }
  for (const NewKeys &n : plan.added) {
    ok = ok && writer.add(n);
  }
  SaveWay way;
  LONG rc = ok ? save_way(hive, time, &way) : kNotInPlace;
  if (rc == ERROR_SUCCESS && way.logged) {
    rc = own_in_place(hive, writer, block, way, src, image, hive_layout_end(image));
  }
  if (rc != ERROR_SUCCESS || way.logged) {
    if (src >= 0) {
      ::close(src);
    }
    return rc;
  }
  // The copy of the file with the writes, the base block last, read back
  // before it replaces the hive; it takes the old file's attributes.
  bool unsound = false;
  std::string carried;
  auto contents = [&](int fd) {
    if (!writer.write(fd, block)) {
      return false;
    }
    hive_stamp_base_block(block, time);
    if (!hive_pwrite_all(fd, block, sizeof block, 0)) {
      return false;
    }
    unsound = !reads_back(hive, fd);
    carried = unsound ? std::string() : carry_attributes(path, fd);
    return !unsound;
  };
  bool replaced = false;
  int err = replace_file(path, contents, nullptr, &replaced);
  if (src >= 0) {
    ::close(src);
  }
  if (unsound) {
    return kNotInPlace;
  }
  if (replaced) {
    hive->saved_how = replaced_how(way, carried);
  }
  return replace_result(path, err, replaced);
}

} // namespace hive_store
