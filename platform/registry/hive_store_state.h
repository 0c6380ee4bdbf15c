// What the hive store's files share: the store's state, and the reading
// calls over the two readers.
#ifndef W32_HIVE_STORE_STATE_H
#define W32_HIVE_STORE_STATE_H

#include "hive_log.h"
#include "hive_read.h"
#include "hive_store.h"
#include "hive_write.h"
#include "reg_names.h"
#include "store_errors.h"
#include "store_files.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <hivex.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

struct W32Hive {
  HiveFile *h = nullptr;
  std::string path;
  bool write = false;
  bool control_sets = false;
  bool own_writer_only = false; // W32_HIVE_OWN_WRITER
  bool beneath = false;         // W32_HIVE_BENEATH
  bool as_found = false;        // dirty, read as the file stands: never written
  bool told_control_set = false;
  bool told_damaged = false;
  // The hive as opened is no longer the file (our own commit replaced
  // it): read again before the next use.
  bool stale = false;
  W32FileStamp opened; // which file was read
  // The control set CurrentControlSet stands for in H, once found: every
  // path asked for starts with it.
  std::string control_set;
  // Its base block when it was read: every save changes it (a save in
  // place keeps the file's stamp but for its time, which may not tell).
  unsigned char seen[512] = {0};
  // How the last commit wrote a hive that it replaced, for the installers'
  // line; empty for a save in place.
  std::string saved_how;
  std::vector<KeyEdit> edits;
  std::vector<std::pair<std::vector<std::string>, hive_node_h>> nodes; // found by path
};

namespace hive_store {

// A read from the hive that failed: memory, or a hive hivex finds broken.
inline LONG read_error() {
  return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
}

// The same reading calls over the two readers: ours, over the file as
// opened, and hivex's, which the forked copy uses for the hive it changes.
// A name that cannot be given back whole (not convertible, or with a NUL
// in it) fails; failures leave errno for read_error().
// Ours: a false result is a damaged hive.
inline bool ours(bool ok) {
  errno = ok ? 0 : EINVAL;
  return ok;
}
inline bool whole(const std::string &name) {
  return name.find('\0') == std::string::npos;
}
inline bool children(const HiveFile *h, hive_node_h node, std::vector<hive_node_h> *out) {
  return ours(hive_file_children(h, node, out));
}
inline bool node_name(const HiveFile *h, hive_node_h node, std::string *name) {
  return ours(hive_file_node_name(h, node, name)) && whole(*name);
}
inline bool values_of(const HiveFile *h, hive_node_h node, std::vector<hive_value_h> *out) {
  return ours(hive_file_values(h, node, out));
}
inline bool value_name(const HiveFile *h, hive_value_h v, std::string *name) {
  return ours(hive_file_value_name(h, v, name)) && whole(*name);
}

// hivex's (hive_store_hivex.cpp).
bool children(hive_h *h, hive_node_h node, std::vector<hive_node_h> *out);
bool node_name(hive_h *h, hive_node_h node, std::string *name);
bool values_of(hive_h *h, hive_node_h node, std::vector<hive_value_h> *out);
bool value_name(hive_h *h, hive_value_h v, std::string *name);
bool read_value(hive_h *h, hive_value_h v, DWORD *type, std::string *raw);
inline bool read_value(const HiveFile *h, hive_value_h v, DWORD *type, std::string *raw) {
  uint32_t t = 0;
  if (!ours(hive_file_value_data(h, v, &t, raw))) {
    return false;
  }
  *type = t;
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

// The error is kept for the registry calls to print.
inline LONG refuse(const std::string &path, LONG code, const std::string &why) {
  w32_store_error(W32_STORE_HIVE, path, why);
  return code;
}

// A save that failed with errno ERR, told.
inline LONG save_failed(const std::string &path, int err) {
  return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                std::string("cannot save the hive: ") + std::strerror(err));
}

// What replacing the hive gave: after the rename a failed sync of the
// folder leaves the new hive in place, so the save happened and says so.
inline LONG replace_result(const std::string &path, int err, bool replaced) {
  if (err != 0 && replaced) {
    w32_store_saved_unsynced(W32_STORE_HIVE, path, err);
    return ERROR_SUCCESS;
  }
  return err == 0 ? ERROR_SUCCESS : save_failed(path, err);
}

const LONG kNotInPlace = -1;

// The hive as opened plus the edits, and the change plan
// (hive_store_plan.cpp).
LONG parse_path(W32Hive *hive, const std::string &path, bool create,
                std::vector<std::string> *parts);
LONG base_node(W32Hive *hive, const std::vector<std::string> &parts, hive_node_h *node);
KeyEdit *find_edit(W32Hive *hive, const std::vector<std::string> &parts);
LONG key_exists(W32Hive *hive, const std::vector<std::string> &parts);
RawValue *find_raw(std::vector<RawValue> &values, const std::string &name);
LONG touch(W32Hive *hive, const std::vector<std::string> &parts, KeyEdit **out);
LONG current_values(W32Hive *hive, const std::string &path, std::vector<RawValue> *out);
LONG plan_of(W32Hive *hive, Plan *plan);
LONG fresh(W32Hive *hive);
LONG commit_own(W32Hive *hive, const Plan &plan, const struct stat &st);
// Whether the written file FD reads back as the next open will read it:
// clean, the same control set, every key edited there, its values as set,
// and a sound layout: with END (hivex's result) its bins walked whole and
// *end where they end, else (our writer's) ending where its base block
// says.
bool reads_back(const W32Hive *hive, int fd, size_t *end = nullptr);
// The same for our writer's result in memory, SIZE bytes at IMAGE (its
// bins those walked before plus its own new one, ending where it ends).
bool reads_back_image(const W32Hive *hive, const unsigned char *image, size_t size);

// A hive that needs recovery (hive_log::needs_recovery) read as recovered
// from its logs into *image (hive_store_recover.cpp). Empty without logs
// when only its base block's checksum is wrong: the reader says so.
LONG recover_dirty(const std::string &given, const std::string &path, bool beneath,
                   std::string *image);

// Whether the hive as read is the file as it is now: its base block as
// it was (the file's stamp is the caller's to compare).
bool is_current(const W32Hive *hive);

// How a commit writes the hive (hive_store_save.cpp): in place after its
// log when the hive has log files beside it that may be written, else
// through a new file that replaces it.
struct SaveWay {
  bool logged = false;
  int dir = -1;     // the hive's folder, reached as the hive was
  std::string leaf; // the hive's name there
  hive_log::Logs logs;
  hive_log::LogPlan plan;
  std::string note; // not logged: why, for the installers' line
  SaveWay() = default;
  SaveWay(const SaveWay &) = delete;
  SaveWay &operator=(const SaveWay &) = delete;
  ~SaveWay();
};
// Chooses, reading the logs beside the hive; a refusal is told.
LONG save_way(W32Hive *hive, uint64_t now, SaveWay *way);
// The base block BLOCK (4,096 bytes) with the save's sequence numbers and
// time, clean.
void stamp_for_log(const SaveWay &way, unsigned char *block);
// The hive written in place as IMAGE (SIZE bytes; its base block BLOCK,
// stamped), its log first. PAGES: the only pages of the bins that may
// differ from the hive as read (offsets from the first bin); null: any.
LONG save_in_place(W32Hive *hive, const SaveWay &way, const unsigned char *block,
                   const unsigned char *image, size_t size, const std::vector<uint32_t> *pages);
// The extended attributes of the file at PATH given to the new file TO (on
// ntfs-3g its security descriptor and attributes among them). Empty, or
// which could not be given and why ("but for NAME (REASON)").
std::string carry_attributes(const std::string &path, int to);
// The line of a hive replaced whole: why not in place, and the attributes.
std::string replaced_how(const SaveWay &way, const std::string &carried);

// The fallback through hivex (hive_store_hivex.cpp).
std::string not_for_hivex(W32Hive *hive, const Plan &plan);
LONG commit_through_hivex(W32Hive *hive);

} // namespace hive_store

#endif
