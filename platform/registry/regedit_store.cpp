// The REGEDIT4 text file as a registry store. The parsed file stays in the
// process while the file under the lock is the same file (device, inode,
// size, modification time); a save takes the exclusive lock, reads the file
// again when another process has replaced it, applies this process's
// changes and renames a synced scratch file over it, so a crash leaves
// either the old or the new file whole.
#include "cp1252.h"
#include "reg_store.h"
#include "store_errors.h"
#include "store_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A large file is held in memory with its index (about three times the
// file's size), and faulting that memory in 4 KiB pages took half of a run
// (more on a virtual machine). Once per process, reserve that much of the
// heap and ask for huge pages there: the blocks are then carved from it.
// Only a hint: where the kernel or the allocator does not follow it,
// nothing changes.
const size_t kHugeHeapFrom = 1u << 20;

void prepare_heap_for(size_t file_size) {
  static bool done = false;
  if (done || file_size < kHugeHeapFrom) {
    return;
  }
  done = true;
  const size_t huge = 2u << 20;
  // The allocator takes blocks above 32 MiB from mappings of their own
  // whatever it is told, so the reserve is made of smaller blocks, which
  // it takes from the heap and, once freed, keeps there.
  const size_t piece = 16u << 20;
  size_t want = file_size * 4;
  if (want > (512u << 20)) {
    want = 512u << 20;
  }
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(piece + huge));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * want));
  void *pieces[32];
  size_t count = 0;
  for (size_t got = 0; got < want && count < 32; got += piece) {
    void *block = std::malloc(piece);
    if (block == nullptr) {
      break;
    }
    pieces[count++] = block;
    uintptr_t from = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(block) + piece) & ~(huge - 1);
    if (to > from) {
      ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
  }
  while (count > 0) {
    std::free(pieces[--count]);
  }
}

// Holds flock on the lock file "<file>.lock" for as long as it lives. A
// save creates the lock file and removes it before letting go, so nothing
// is left beside the registry; whoever waited on a removed lock file takes
// the lock again on the one the name holds now.
class FileLock {
public:
  FileLock() = default;
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock() {
    if (fd_ < 0) {
      return;
    }
    if (exclusive_) {
      ::unlink(name_.c_str()); // still ours: nobody else holds it
    }
    ::close(fd_); // releases the lock
  }

  // Shared lock for reading, exclusive for a save. A reader takes the lock
  // only while a lock file exists, and never makes one: saves rename whole
  // files into place, so it never sees a half-written one. Opened without
  // blocking, whatever the lock file is.
  LONG acquire(const std::string &registry, bool exclusive) {
    name_ = registry + ".lock";
    exclusive_ = exclusive;
    for (int tries = 0; tries < 100; ++tries) {
      fd_ = exclusive ? ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666)
                      : ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) {
        return exclusive ? w32_errno_code(errno, ERROR_CANTWRITE) : ERROR_SUCCESS;
      }
      int rc;
      do {
        rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
      } while (rc != 0 && errno == EINTR);
      struct stat held, named;
      if (rc == 0 && ::fstat(fd_, &held) == 0 && ::stat(name_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        return ERROR_SUCCESS;
      }
      ::close(fd_);
      fd_ = -1;
      if (rc != 0) {
        break;
      }
    }
    return exclusive ? ERROR_CANTWRITE : ERROR_SUCCESS;
  }

private:
  int fd_ = -1;
  bool exclusive_ = false;
  std::string name_;
};

// Which file a view was read from, and its mode.
struct Identity {
  bool exists = false;
  W32FileStamp stamp;
  mode_t mode = 0;

  static Identity of(const struct stat &st) {
    Identity id;
    id.exists = true;
    id.stamp = W32FileStamp::of(st);
    id.mode = st.st_mode;
    return id;
  }
  bool same_file(const Identity &o) const {
    return exists == o.exists && (!exists || stamp.same(o.stamp));
  }
};

void make_parent_dirs(const std::string &path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') {
      std::string dir = path.substr(0, i);
      ::mkdir(dir.c_str(), 0777);
    }
  }
}

// Reads the whole file straight into *bytes, sized from fstat; a file
// that grew meanwhile is read on to its end.
LONG read_all(int fd, size_t size_hint, std::string *bytes) {
  bytes->resize(size_hint);
  size_t got = 0;
  char more[65536];
  for (;;) {
    bool in_place = got < bytes->size();
    ssize_t n =
        in_place ? ::read(fd, &(*bytes)[got], bytes->size() - got) : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return w32_errno_code(errno, ERROR_CANTREAD);
    }
    if (n == 0) {
      break;
    }
    if (!in_place) {
      if (got + static_cast<size_t>(n) > W32_REGFILE_MAX_FILE) {
        return ERROR_BADDB; // grew past the limit while we read
      }
      bytes->append(more, static_cast<size_t>(n));
    }
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  return ERROR_SUCCESS;
}

// Root ignores permissions, so the mode bits decide: the file needs a
// write bit, and so does its folder, which the calling user must also be
// allowed to write (the save creates and renames a file there).
bool folder_writable(const std::string &path) {
  std::string dir = w32_dir_of(path);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    return true; // made at the save
  }
  return (st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0;
}

class RegeditStore : public W32RegStore {
public:
  explicit RegeditStore(std::string path) : path_(std::move(path)), target_(resolve(path_)) {}

  const std::string &name() const override { return path_; }

  LONG refresh(const std::vector<W32RegChange> &pending) override {
    target_ = resolve(path_);
    FileLock lock;
    LONG rc = lock.acquire(target_, false);
    if (rc != ERROR_SUCCESS) {
      return rc;
    }
    return load(pending);
  }

  bool file_exists() const override { return id_.exists; }

  LONG check_writable() const override {
    if (id_.exists && (id_.mode & 0222) == 0) {
      return ERROR_ACCESS_DENIED;
    }
    return folder_writable(target_) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }

  bool key_exists(const std::string &path) const override {
    return w32_regfile_key_exists(view_, path);
  }

  const std::vector<W32RegValue> *values(const std::string &path) override {
    W32RegKey *key = w32_regfile_find_key(view_, path);
    return key == nullptr ? nullptr : &key->values;
  }

  LONG subkeys(const std::string &path, std::vector<std::string> *names) override {
    if (!w32_regfile_key_exists(view_, path) && path.find('\\') != std::string::npos) {
      return ERROR_FILE_NOT_FOUND;
    }
    *names = w32_regfile_subkeys(view_, path);
    return ERROR_SUCCESS;
  }

  LONG apply(const W32RegChange &change) override {
    remember(change.key);
    w32_regfile_apply(view_, change);
    return ERROR_SUCCESS;
  }

  LONG save(const std::vector<W32RegChange> &pending) override {
    target_ = resolve(path_);
    if (!id_.exists) {
      make_parent_dirs(target_);
    }
    FileLock lock;
    LONG rc = lock.acquire(target_, true);
    if (rc == ERROR_SUCCESS) {
      rc = load(pending); // a no-op while the file is the one the view came from
    }
    if (rc == ERROR_SUCCESS) {
      rc = check_writable();
    }
    if (rc == ERROR_SUCCESS) {
      w32_remove_stale_scratch(target_);
      // A value set to what it held, or deleted and set again as it was,
      // is no change: the file keeps its bytes, inode and time.
      if (!id_.exists || changed()) {
        rc = write();
      }
      before_.clear();
    }
    if (rc != ERROR_SUCCESS) {
      loaded_ = false; // the view holds changes the file does not
    }
    return rc;
  }

private:
  // Under a lock: makes the view the file plus pending, reading the file
  // only when it is not the one the view came from.
  LONG load(const std::vector<W32RegChange> &pending) {
    struct stat st;
    Identity now;
    if (::stat(target_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        return refuse(Identity::of(st), ERROR_CANTREAD, "not a regular file");
      }
      now = Identity::of(st);
    } else if (errno != ENOENT) {
      return w32_errno_code(errno, ERROR_CANTREAD);
    }
    if (loaded_ && now.same_file(id_)) {
      id_ = now; // the mode or owner may have changed
      return ERROR_SUCCESS;
    }
    if (failed_ != ERROR_SUCCESS && now.exists && now.same_file(failed_id_)) {
      return failed_; // told once already
    }

    W32RegText file;
    utf16_now_ = false;
    if (!now.exists) {
      file.header = W32_REGEDIT4_HEADER;
    } else {
      // Never block on what was put there since the stat.
      int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        return errno == ENOENT ? load(pending) : w32_errno_code(errno, ERROR_CANTREAD);
      }
      std::string bytes;
      LONG rc = ::fstat(fd, &st) == 0 ? ERROR_SUCCESS : ERROR_CANTREAD;
      if (rc == ERROR_SUCCESS) {
        now = Identity::of(st);
        if (!S_ISREG(st.st_mode)) {
          ::close(fd);
          return refuse(now, ERROR_CANTREAD, "not a regular file");
        }
        if (static_cast<size_t>(st.st_size) > W32_REGFILE_MAX_FILE) {
          ::close(fd);
          return refuse(now, ERROR_BADDB, "file larger than 256 MiB");
        }
        prepare_heap_for(static_cast<size_t>(st.st_size));
        rc = read_all(fd, static_cast<size_t>(st.st_size), &bytes);
      }
      ::close(fd);
      if (rc == ERROR_BADDB) {
        return refuse(now, rc, "file larger than 256 MiB");
      }
      if (rc != ERROR_SUCCESS) {
        return rc;
      }
      bool utf16 = bytes.size() >= 2 && bytes.compare(0, 2, "\xff\xfe") == 0;
      utf16_now_ = utf16;
      if (utf16) {
        std::string why;
        if (!from_utf16(&bytes, &why)) {
          return refuse(now, ERROR_BADDB, why);
        }
      }
      W32RegParseError error{0, {}};
      if (!w32_regfile_parse(std::move(bytes), &file, &error)) {
        std::string why = error.line == 0
                              ? error.message
                              : "line " + std::to_string(error.line) + ": " + error.message;
        return refuse(now, ERROR_BADDB, why);
      }
    }
    utf16_ = now.exists && utf16_now_;
    view_ = std::move(file);
    before_.clear();
    for (const W32RegChange &c : pending) {
      remember(c.key);
      w32_regfile_apply(view_, c);
    }
    id_ = now;
    loaded_ = true;
    failed_ = ERROR_SUCCESS;
    return ERROR_SUCCESS;
  }

  // Keeps a key as the file has it before this process first changes it.
  void remember(const std::string &path) {
    for (const Before &b : before_) {
      if (w32_regfile_same_name(b.path, path)) {
        return;
      }
    }
    W32RegKey *key = w32_regfile_find_key(view_, path);
    before_.push_back(Before{path, key != nullptr, key != nullptr ? key->values : NoValues()});
  }

  // Whether the view differs from the file in a key this process changed:
  // a section added, or a value added, removed, respelled or given other
  // data. The order of the values does not count.
  bool changed() {
    for (const Before &b : before_) {
      W32RegKey *key = w32_regfile_find_key(view_, b.path);
      if ((key != nullptr) != b.exists) {
        return true;
      }
      if (key == nullptr) {
        continue;
      }
      if (key->values.size() != b.values.size()) {
        return true;
      }
      for (const W32RegValue &old : b.values) {
        const W32RegValue *now = w32_regfile_find_value(*key, old.name);
        if (now == nullptr || now->name != old.name || now->type != old.type ||
            now->data != old.data) {
          return true;
        }
      }
    }
    return false;
  }

  // A file the store cannot use: one error per file met.
  LONG refuse(const Identity &id, LONG code, const std::string &why) {
    if (failed_ == ERROR_SUCCESS || !id.same_file(failed_id_)) {
      w32_store_error(W32_STORE_REGFILE, path_, why);
    }
    failed_ = code;
    failed_id_ = id;
    loaded_ = false;
    return code;
  }

  // Replaces the file with the view (see replace_file: scratch file beside
  // it, synced, renamed over it; its mode and owner kept).
  LONG write() {
    // The file goes out piece by piece, most of it straight from the bytes
    // it was read from.
    bool too_large = false;
    auto contents = [&](int fd) {
      size_t total = 0;
      auto put = [&](const char *bytes, size_t size) {
        total += size;
        too_large = total > W32_REGFILE_MAX_FILE;
        return !too_large && replace_file_write_all(fd, bytes, size);
      };
      if (!utf16_) {
        return w32_regfile_write(view_, put);
      }
      std::string bytes = to_utf16(w32_regfile_serialize(view_));
      return put(bytes.data(), bytes.size());
    };
    struct stat st;
    bool replaced = false;
    int err = replace_file(target_, contents, &st, &replaced);
    if (err != 0 && replaced) {
      w32_store_saved_unsynced(W32_STORE_REGFILE, path_, err); // saved all the same
      err = 0;
    }
    if (err != 0) {
      if (too_large) {
        w32_store_error(W32_STORE_REGFILE, path_, "not saved, it would be larger than 256 MiB");
        return ERROR_CANTWRITE;
      }
      return w32_errno_code(err, ERROR_CANTWRITE);
    }
    id_ = Identity::of(st); // the view is now the file
    return ERROR_SUCCESS;
  }

  // A symbolic link is followed, so a save replaces its target rather
  // than the link.
  static std::string resolve(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      return path;
    }
    std::string target(real);
    std::free(real);
    return target;
  }

  // A UTF-16LE file (regedit's default export, "Windows Registry Editor
  // Version 5.00") is read as the 8-bit text of the A calls, Windows-1252,
  // and written back in UTF-16LE with its byte order mark. A character
  // with no Windows-1252 form could not be written back: such a file is
  // refused.
  static bool from_utf16(std::string *bytes, std::string *why) {
    if (bytes->size() % 2 != 0) {
      *why = "UTF-16 file with an odd number of bytes";
      return false;
    }
    std::string text;
    text.reserve(bytes->size() / 2);
    for (size_t i = 2; i < bytes->size(); i += 2) {
      uint16_t unit = static_cast<uint16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                            static_cast<unsigned char>((*bytes)[i + 1]) << 8);
      unsigned char c = w32_cp1252_from_code_point(unit);
      if (w32_cp1252_to_unit(c) != unit || (unit >= 0xD800 && unit <= 0xDFFF)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "character U+%04X has no Windows-1252 form",
                      static_cast<unsigned>(unit));
        *why = buf;
        return false;
      }
      text += static_cast<char>(c);
    }
    bytes->swap(text);
    return true;
  }

  static std::string to_utf16(const std::string &text) {
    return std::string("\xff\xfe") + w32_cp1252_to_utf16le(text.data(), text.size());
  }

  std::string path_;   // as named by W32_REGISTRY
  std::string target_; // the file it is now
  W32RegText view_;
  Identity id_;
  bool loaded_ = false;
  bool utf16_ = false;          // the file is in UTF-16LE
  bool utf16_now_ = false;      // the file being read is
  LONG failed_ = ERROR_SUCCESS; // the last refusal, for failed_id_
  Identity failed_id_;
  // The keys this process changed, as the file has them.
  struct Before {
    std::string path;
    bool exists; // a section of its own
    std::vector<W32RegValue> values;
  };
  using NoValues = std::vector<W32RegValue>;
  std::vector<Before> before_;
};

} // namespace

void w32_regfile_apply(W32RegText &file, const W32RegChange &change) {
  switch (change.kind) {
  case W32RegChange::kCreateKey:
    w32_regfile_add_key(file, change.key, nullptr);
    break;
  case W32RegChange::kSetValue: {
    W32RegKey &key = w32_regfile_add_key(file, change.key, nullptr);
    w32_regfile_set_value(key, change.name, change.type, change.data.data(), change.data.size());
    break;
  }
  case W32RegChange::kDeleteValue:
    if (W32RegKey *key = w32_regfile_find_key(file, change.key)) {
      w32_regfile_delete_value(*key, change.name);
    }
    break;
  }
}

std::unique_ptr<W32RegStore> w32_regedit_store(const std::string &path) {
  return std::unique_ptr<W32RegStore>(new RegeditStore(path));
}
