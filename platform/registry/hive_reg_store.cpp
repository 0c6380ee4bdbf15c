// Registry hives as the store beneath the registry calls: one hive mounted
// at HKEY_LOCAL_MACHINE\SYSTEM (W32_REGISTRY naming a "regf" file), or the
// SYSTEM and SOFTWARE hives of an offline Windows folder (W32_WINDOWS_DIR).
// Keys outside the mounted hives do not exist. The hives stay open while
// their files are the same files; a save locks each changed hive, opens it
// again when another process has replaced it, applies this process's
// changes in order and commits it (scratch file, fsync, rename); a save
// whose changes leave the hive as it is writes nothing.
#include "ascii.h"
#include "hive_store.h"
#include "reg_store.h"
#include "store_errors.h"
#include "store_files.h"
#include "winpath.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An exclusive flock on the hive file itself (no lock file is added to
// the installation). A save replaces the file, so the lock is taken again
// until it is held on the file the path names.
class HiveLock {
public:
  HiveLock() = default;
  HiveLock(const HiveLock &) = delete;
  HiveLock &operator=(const HiveLock &) = delete;
  ~HiveLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  LONG acquire(const std::string &path) {
    for (int tries = 0; tries < 100; ++tries) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) {
        return ERROR_CANTWRITE;
      }
      int rc;
      do {
        rc = ::flock(fd_, LOCK_EX);
      } while (rc != 0 && errno == EINTR);
      struct stat held, named;
      if (rc == 0 && ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        return ERROR_SUCCESS;
      }
      ::close(fd_);
      fd_ = -1;
    }
    return ERROR_CANTWRITE;
  }

private:
  int fd_ = -1;
};

struct Mount {
  std::string prefix; // "HKEY_LOCAL_MACHINE\\SYSTEM"
  std::string path;   // the hive file
  int flags;          // W32_HIVE_CONTROL_SETS or 0
  W32Hive *hive = nullptr;
  bool write = false;
  W32FileStamp id;
  LONG failed = ERROR_SUCCESS; // refusal of the file with failed_id
  W32FileStamp failed_id;
  long current = -1; // Select\Current when the hive was last opened, for messages
};

// Select\Current of a SYSTEM hive; -1 when it has none.
long select_current(W32Hive *hive) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (w32_hive_query_value(hive, "Select", "Current", &type, &data) != ERROR_SUCCESS ||
      type != REG_DWORD || data.size() != 4) {
    return -1;
  }
  return static_cast<long>(static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                           static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24);
}

bool same_prefix(const std::string &path, const std::string &prefix) {
  if (path.size() < prefix.size()) {
    return false;
  }
  if (!ascii_same_blind(path.substr(0, prefix.size()), prefix)) {
    return false;
  }
  return path.size() == prefix.size() || path[prefix.size()] == '\\';
}

class HiveStore : public W32RegStore {
public:
  HiveStore(std::string name, std::vector<Mount> mounts)
      : name_(std::move(name)), mounts_(std::move(mounts)) {}
  ~HiveStore() override {
    for (Mount &m : mounts_) {
      w32_hive_close(m.hive);
    }
  }

  const std::string &name() const override { return name_; }
  const char *kind() const override { return W32_STORE_HIVE; }

  LONG refresh(const std::vector<W32RegChange> &pending) override {
    pending_ = &pending;
    for (Mount &m : mounts_) {
      LONG rc = load(m, m.write, pending);
      if (rc != ERROR_SUCCESS) {
        return rc;
      }
    }
    return ERROR_SUCCESS;
  }

  bool file_exists() const override { return !mounts_.empty(); }

  LONG check_writable() const override {
    // Reopened for writing, which checks the mode bits of each hive and of
    // its folder; the changes so far were made with it open for writing.
    // One open for writing is asked again: it may have been made read-only
    // since.
    HiveStore *self = const_cast<HiveStore *>(this);
    for (Mount &m : self->mounts_) {
      LONG rc = !m.write            ? self->load(m, true, {})
                : m.hive != nullptr ? w32_hive_allow_write(m.hive)
                                    : ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) {
        return rc;
      }
    }
    return ERROR_SUCCESS;
  }

  bool key_exists(const std::string &path) const override {
    if (w32_regfile_same_name(path, "HKEY_LOCAL_MACHINE")) {
      return !mounts_.empty();
    }
    std::string rel;
    Mount *m = mount_of(path, &rel);
    HiveStore *self = const_cast<HiveStore *>(this);
    return m != nullptr && m->hive != nullptr && self->steady(*m, [&] {
      return m->hive == nullptr ? 2 : w32_hive_key_exists(m->hive, rel);
    }) == 0;
  }

  const std::vector<W32RegValue> *values(const std::string &path) override {
    std::string rel;
    Mount *m = mount_of(path, &rel);
    if (m == nullptr || m->hive == nullptr) {
      return nullptr;
    }
    return steady(*m, [&]() -> const std::vector<W32RegValue> * {
      if (m->hive == nullptr || w32_hive_key_exists(m->hive, rel) != 0) {
        return nullptr;
      }
      listed_.clear();
      for (DWORD i = 0;; ++i) {
        W32RegValue v;
        if (w32_hive_enum_value(m->hive, rel, i, &v.name, &v.type, &v.data) != ERROR_SUCCESS) {
          break;
        }
        listed_.push_back(std::move(v));
      }
      return &listed_;
    });
  }

  LONG subkeys(const std::string &path, std::vector<std::string> *names) override {
    names->clear();
    if (w32_regfile_same_name(path, "HKEY_LOCAL_MACHINE")) {
      // The hives mounted there, by the last component of their prefix.
      for (const Mount &m : mounts_) {
        if (m.hive != nullptr) {
          names->push_back(m.prefix.substr(m.prefix.rfind('\\') + 1));
        }
      }
      return mounts_.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    }
    std::string rel;
    Mount *m = mount_of(path, &rel);
    if (m == nullptr || m->hive == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    return steady(*m, [&]() -> LONG {
      return m->hive == nullptr ? ERROR_FILE_NOT_FOUND : w32_hive_subkeys(m->hive, rel, names);
    });
  }

  LONG apply(const W32RegChange &change) override {
    std::string rel;
    Mount *m = mount_of(change.key, &rel);
    if (m == nullptr || m->hive == nullptr) {
      return ERROR_FILE_NOT_FOUND; // nothing is made outside the hives
    }
    // Made again on the hive read again (with the changes before it) when
    // another process wrote it under this one.
    return steady(*m, [&]() -> LONG {
      return m->hive == nullptr ? ERROR_FILE_NOT_FOUND : apply_to(*m, rel, change);
    });
  }

  LONG save(const std::vector<W32RegChange> &pending) override {
    LONG result = ERROR_SUCCESS;
    notes_.clear();
    for (Mount &m : mounts_) {
      bool touched = false;
      std::string rel;
      for (const W32RegChange &c : pending) {
        touched = touched || mount_of(c.key, &rel) == &m;
      }
      if (!touched) {
        continue;
      }
      // Nothing is locked, cleaned up or replaced through a link that now
      // leads out of the Windows folder.
      std::string refused =
          (m.flags & W32_HIVE_BENEATH) != 0 ? w32_windows_refusal(m.path) : std::string();
      if (!refused.empty()) {
        w32_store_error(W32_STORE_HIVE, m.path, refused);
      }
      HiveLock lock;
      LONG rc = refused.empty() ? lock.acquire(m.path) : ERROR_CANTWRITE;
      if (rc == ERROR_SUCCESS) {
        w32_remove_stale_scratch(m.path);  // of a save that was killed
        rc = load(m, true, pending, true); // opened again only when replaced
      }
      if (rc == ERROR_SUCCESS) {
        rc = w32_hive_allow_write(m.hive); // not made read-only since
      }
      if (rc == ERROR_ACCESS_DENIED) {
        // Why the save failed; at an open the program that asked says it.
        w32_store_error(W32_STORE_HIVE, m.path, "the hive or its folder is read-only");
      }

      if (rc == ERROR_SUCCESS) {
        rc = w32_hive_commit(m.hive);
      }
      if (rc == ERROR_SUCCESS) {
        w32_file_stamp(m.path, &m.id);
        if (!w32_hive_saved_how(m.hive).empty()) {
          notes_.push_back(w32_hive_saved_how(m.hive));
        }
      }
      if (rc != ERROR_SUCCESS && result == ERROR_SUCCESS) {
        result = rc;
      }
    }
    if (result != ERROR_SUCCESS) {
      // Drop what was not saved: the files are read again at the next call.
      for (Mount &m : mounts_) {
        w32_hive_close(m.hive);
        m.hive = nullptr;
      }
    }
    return result;
  }

  std::vector<std::string> save_notes() const override { return notes_; }

  W32KeyPlace place(const std::string &path) const override {
    W32KeyPlace p;
    p.path = path;
    p.store = kind();
    std::string rel;
    const Mount *m = mount_of(path, &rel);
    if (m == nullptr) {
      return p;
    }
    p.file = m->path;
    if (m->current < 0 || m->current > 999) {
      return p;
    }
    char set[32];
    std::snprintf(set, sizeof set, "ControlSet%03ld", m->current);
    p.control_set = set;
    p.select_current = m->current;
    // The first component below the mount is the one CurrentControlSet
    // stands in.
    size_t end = rel.find('\\');
    std::string first = rel.substr(0, end);
    if (w32_regfile_same_name(first, "CurrentControlSet")) {
      p.path = m->prefix + "\\" + set + (end == std::string::npos ? "" : rel.substr(end));
    }
    return p;
  }

private:
  // A read made again while the hive was written in place under it by
  // another process (its mapping shows the pages as they are written):
  // until the hive as read is the file as it is.
  template <class Read> auto steady(Mount &m, Read read) -> decltype(read()) {
    auto result = read();
    for (int tries = 0; tries < 20 && m.hive != nullptr && !w32_hive_current(m.hive); ++tries) {
      m.id = W32FileStamp();
      if (load(m, m.write, pending_ != nullptr ? *pending_ : std::vector<W32RegChange>()) !=
          ERROR_SUCCESS) {
        break;
      }
      result = read();
    }
    return result;
  }

  Mount *mount_of(const std::string &path, std::string *rel) const {
    for (const Mount &m : mounts_) {
      if (same_prefix(path, m.prefix)) {
        *rel = path.size() == m.prefix.size() ? std::string() : path.substr(m.prefix.size() + 1);
        return const_cast<Mount *>(&m);
      }
    }
    return nullptr;
  }

  LONG apply_to(Mount &m, const std::string &rel, const W32RegChange &c) {
    switch (c.kind) {
    case W32RegChange::kCreateKey:
      return w32_hive_create_key(m.hive, rel, nullptr);
    case W32RegChange::kSetValue:
      return w32_hive_set_value(m.hive, rel, c.name, c.type, c.data.data(), c.data.size());
    case W32RegChange::kDeleteValue: {
      LONG rc = w32_hive_delete_value(m.hive, rel, c.name);
      return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    }
    return ERROR_INVALID_PARAMETER;
  }

  // Makes the mount's hive the file as it is now plus this process's
  // changes to it, opening it again only when it was replaced or when it
  // must now be open for writing.
  LONG load(Mount &m, bool write, const std::vector<W32RegChange> &pending, bool locked = false) {
    W32FileStamp now;
    bool exists = w32_file_stamp(m.path, &now);
    bool same = m.hive != nullptr && exists && now.same(m.id) && w32_hive_current(m.hive);
    if (same && (m.write || !write)) {
      return ERROR_SUCCESS;
    }
    if (same) {
      // The same file, now to be written: no need to read it again.
      LONG rc = w32_hive_allow_write(m.hive);
      if (rc == ERROR_SUCCESS) {
        m.write = true;
      }
      return rc;
    }
    if (m.failed != ERROR_SUCCESS && exists && now.same(m.failed_id) && !write) {
      return m.failed; // told once already
    }
    w32_hive_close(m.hive);
    m.hive = nullptr;
    W32Hive *h = nullptr;
    LONG rc = w32_hive_open(
        m.path, m.flags | (write ? W32_HIVE_WRITE : 0) | (locked ? W32_HIVE_LOCKED : 0), &h);
    if (rc != ERROR_SUCCESS) {
      m.failed = rc;
      m.failed_id = now;
      return rc;
    }
    m.hive = h;
    m.current = (m.flags & W32_HIVE_CONTROL_SETS) != 0 ? select_current(h) : -1;
    m.write = write;
    m.id = now;
    m.failed = ERROR_SUCCESS;
    std::string rel;
    for (const W32RegChange &c : pending) {
      if (mount_of(c.key, &rel) == &m) {
        apply_to(m, rel, c); // a change that no longer fits is dropped
      }
    }
    return ERROR_SUCCESS;
  }

  std::string name_;
  std::vector<Mount> mounts_;
  std::vector<W32RegValue> listed_;
  const std::vector<W32RegChange> *pending_ = nullptr; // of the last refresh
  std::vector<std::string> notes_;                     // of the last save
};

} // namespace

std::unique_ptr<W32RegStore> w32_hive_store(const std::string &name, const std::string &system_hive,
                                            const std::string &software_hive, int open_flags) {
  std::vector<Mount> mounts;
  if (!system_hive.empty()) {
    Mount m;
    m.prefix = "HKEY_LOCAL_MACHINE\\SYSTEM";
    m.path = system_hive;
    m.flags = W32_HIVE_CONTROL_SETS | open_flags;
    mounts.push_back(m);
  }
  if (!software_hive.empty()) {
    Mount m;
    m.prefix = "HKEY_LOCAL_MACHINE\\SOFTWARE";
    m.path = software_hive;
    m.flags = open_flags;
    mounts.push_back(m);
  }
  return std::unique_ptr<W32RegStore>(new HiveStore(name, std::move(mounts)));
}
