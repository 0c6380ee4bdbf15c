// How a commit writes the hive. A hive with log files beside it (every
// Windows installation's) is written as Windows writes it: the pages that
// change into a log, synced; the base block marked dirty, synced; the pages
// in place, synced; the base block clean, synced (hive_log.h's plan says
// which log, which format, which sequence number and time). The file keeps
// its inode, its links, its security descriptor and attributes; cut at any
// point, it is the old hive, or a dirty one that its log makes the new.
// A hive recovered from its logs is first written as recovered, in place,
// its logs untouched (cut then, they give the same hive again), so that
// the save's own log may be written over them. A hive without logs is
// written whole to a new file that replaces it, which takes the old one's
// extended attributes.
#include "hive_log.h"
#include "hive_store_state.h"
#include "regf_layout.h"
#include "winpath.h"

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace hive_store {

namespace {

using hive_log::kPage;
using regf::kBins;
using regf::put_le32;

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

int sync_data(int fd) {
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// The file NAME of the folder DIR opened to write, only a regular file and
// never through a symbolic link; -1 with errno.
int open_to_write(int dir, const std::string &name, struct stat *st) {
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode))) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Runs of the 4,096-byte pages at PAGES (offsets from the first bin,
// ascending) of IMAGE written to FD; 0 or an errno.
int write_pages(int fd, const unsigned char *image, const std::vector<uint32_t> &pages) {
  for (size_t i = 0; i < pages.size();) {
    size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + kPage) {
      ++j;
    }
    size_t at = kBins + pages[i];
    if (!hive_pwrite_all(fd, image + at, (j - i) * kPage, static_cast<off_t>(at))) {
      return errno != 0 ? errno : EIO;
    }
    i = j;
  }
  return 0;
}

// The hive recovered from its logs (IMAGE, SIZE bytes) written over the
// dirty file FD in place: every page that differs, synced, then its base
// block, clean, synced. The logs stay: cut before the base block, the file
// is still dirty and they give this image again. 0 or an errno.
int write_recovered(int fd, const unsigned char *image, size_t size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return errno;
  }
  size_t disk = static_cast<size_t>(st.st_size);
  std::vector<uint32_t> differ;
  std::vector<unsigned char> piece(1 << 20);
  for (size_t at = kBins; at < size; at += piece.size()) {
    size_t n = std::min(piece.size(), size - at);
    size_t have = at >= disk ? 0 : std::min(n, disk - at);
    if (have > 0 && !hive_pread_all(fd, piece.data(), have, static_cast<off_t>(at))) {
      return errno != 0 ? errno : EIO;
    }
    for (size_t p = 0; p < n; p += kPage) {
      if (p + kPage > have || std::memcmp(piece.data() + p, image + at + p, kPage) != 0) {
        differ.push_back(static_cast<uint32_t>(at + p - kBins));
      }
    }
  }
  int err = write_pages(fd, image, differ);
  if (err == 0) {
    err = sync_data(fd);
  }
  if (err == 0 && !hive_pwrite_all(fd, image, kBins, 0)) {
    err = errno != 0 ? errno : EIO;
  }
  return err != 0 ? err : sync_data(fd);
}

} // namespace

SaveWay::~SaveWay() {
  if (dir >= 0) {
    ::close(dir);
  }
}

LONG save_way(W32Hive *hive, uint64_t now, SaveWay *way) {
  const std::string &path = hive->path;
  size_t slash = path.rfind('/');
  way->leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string where;
  way->dir = hive->beneath ? w32_windows_open_folder(path, &way->leaf, &where)
                           : ::open(w32_dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (way->dir < 0 && !where.empty()) {
    return refuse(path, ERROR_CANTWRITE, where);
  }
  if (way->dir < 0) {
    // A folder that may be written but not read: its logs cannot be seen.
    way->note =
        "its folder cannot be read for log files (" + std::string(std::strerror(errno)) + ")";
    return ERROR_SUCCESS;
  }
  std::string why;
  if (!hive_log::read_logs(way->dir, way->leaf, &way->logs, &why)) {
    way->note = "its log files cannot be used (" + why + ")";
    return ERROR_SUCCESS;
  }
  size_t size = 0;
  const unsigned char *base = hive_file_map(hive->h, &size);
  switch (hive_log::plan_log(base, way->logs, now, &way->plan, &why)) {
  case hive_log::PlanResult::kNoLog:
    way->note = "the hive has no log files beside it";
    return ERROR_SUCCESS;
  case hive_log::PlanResult::kRefused:
    return refuse(path, ERROR_BADDB, "cannot save the changes: " + why);
  case hive_log::PlanResult::kPlanned:
    break;
  }
  const hive_log::LogFile &log = hive_log::log_at(way->logs, way->plan.slot);
  struct stat st;
  if (::fstatat(way->dir, log.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      (st.st_mode & 0222) == 0) {
    way->note = "its log file " + log.name + " is read-only";
    return ERROR_SUCCESS;
  }
  way->logged = true;
  return ERROR_SUCCESS;
}

void stamp_for_log(const SaveWay &way, unsigned char *block) {
  put_le32(block + hive_log::kSeq1At, way.plan.seq);
  put_le32(block + hive_log::kSeq2At, way.plan.seq);
  put_le32(block + hive_log::kTimeAt, static_cast<uint32_t>(way.plan.time));
  put_le32(block + hive_log::kTimeAt + 4, static_cast<uint32_t>(way.plan.time >> 32));
  put_le32(block + hive_log::kTypeAt, hive_log::kTypePrimary);
  hive_log::stamp_checksum(block);
}

LONG save_in_place(W32Hive *hive, const SaveWay &way, const unsigned char *block,
                   const unsigned char *image, size_t size, const std::vector<uint32_t> *pages) {
  const std::string &path = hive->path;
  struct stat st;
  Fd fd(open_to_write(way.dir, way.leaf, &st));
  if (fd.fd < 0) {
    return save_failed(path, errno);
  }
  if (!hive->opened.same(W32FileStamp::of(st))) {
    return refuse(path, ERROR_CANTWRITE,
                  "cannot save the changes: the hive was replaced while they were made");
  }
  size_t was_size = 0;
  const unsigned char *was = hive_file_map(hive->h, &was_size);
  if (hive_file_in_memory(hive->h)) {
    int err = write_recovered(fd.fd, was, was_size);
    if (err != 0) {
      return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                    std::string("cannot save the hive: writing it as recovered from its logs: ") +
                        std::strerror(err) +
                        " (its logs are as they were, and still give the hive as recovered)");
    }
  }
  // The pages that differ from the hive as it is on disk.
  std::vector<uint32_t> all, dirty;
  if (pages == nullptr) {
    for (size_t at = 0; at + kBins < size; at += kPage) {
      all.push_back(static_cast<uint32_t>(at));
    }
    pages = &all;
  }
  for (uint32_t p : *pages) {
    size_t at = kBins + p;
    if (at + kPage > was_size || std::memcmp(image + at, was + at, kPage) != 0) {
      dirty.push_back(p);
    }
  }
  uint32_t bins = static_cast<uint32_t>(size - kBins);
  std::string log = hive_log::save_log(way.plan, block, image + kBins, bins, dirty);
  const std::string &name = hive_log::log_at(way.logs, way.plan.slot).name;
  struct stat lst;
  Fd lfd(open_to_write(way.dir, name, &lst));
  int err = lfd.fd < 0                                            ? errno
            : !hive_pwrite_all(lfd.fd, log.data(), log.size(), 0) ? (errno != 0 ? errno : EIO)
                                                                  : sync_data(lfd.fd);
  if (err != 0) {
    return refuse(path, w32_errno_code(err, ERROR_CANTWRITE),
                  "cannot save the hive: its log " + name +
                      " cannot be written: " + std::strerror(err));
  }
  // Marked dirty: from here on its log gives the new hive.
  unsigned char mark[hive_log::kSector];
  std::memcpy(mark, block, sizeof mark);
  put_le32(mark + hive_log::kSeq2At, way.plan.seq - 1);
  hive_log::stamp_checksum(mark);
  if (!hive_pwrite_all(fd.fd, mark, sizeof mark, 0)) {
    err = errno != 0 ? errno : EIO;
  }
  if (err == 0) {
    err = sync_data(fd.fd);
  }
  if (err != 0) {
    return save_failed(path, err);
  }
  err = write_pages(fd.fd, image, dirty);
  if (err == 0) {
    err = sync_data(fd.fd);
  }
  if (err == 0 && !hive_pwrite_all(fd.fd, block, kBins, 0)) {
    err = errno != 0 ? errno : EIO;
  }
  if (err == 0) {
    err = sync_data(fd.fd);
  }
  if (err != 0) {
    // The log is whole and the hive marked: the save is made, and Windows
    // (or the next run here) applies the log.
    w32_store_error(W32_STORE_HIVE, path,
                    "changes saved in its log " + name + ", but the hive itself could not be " +
                        "written (" + std::strerror(err) + "): Windows applies the log when it " +
                        "next loads the hive, and so does this kit");
  }
  return ERROR_SUCCESS;
}

std::string carry_attributes(const std::string &path, int to) {
  Fd from(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (from.fd < 0) {
    return std::string("its extended attributes could not be read: ") + std::strerror(errno);
  }
  // ntfs-3g does not list the security descriptor and the attributes.
  std::vector<std::string> names = {"system.ntfs_acl", "system.ntfs_attrib"};
  std::string list;
  ssize_t n = ::flistxattr(from.fd, nullptr, 0);
  if (n > 0) {
    list.resize(static_cast<size_t>(n));
    n = ::flistxattr(from.fd, &list[0], list.size());
    list.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  for (size_t at = 0; at < list.size();) {
    std::string name = list.c_str() + at;
    at += name.size() + 1;
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  std::string failed;
  for (const std::string &name : names) {
    ssize_t len = ::fgetxattr(from.fd, name.c_str(), nullptr, 0);
    if (len < 0) {
      continue; // it has none of that name
    }
    std::string value(static_cast<size_t>(len), '\0');
    len = ::fgetxattr(from.fd, name.c_str(), &value[0], value.size());
    if (len < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(len), 0) != 0) {
      failed += (failed.empty() ? "" : ", ") + name + " (" + std::strerror(errno) + ")";
    }
  }
  return failed.empty() ? std::string() : "but for " + failed;
}

std::string replaced_how(const SaveWay &way, const std::string &carried) {
  return way.note + ", so a new file replaced it, with the old one's extended attributes" +
         (carried.empty() ? "" : " " + carried);
}

bool is_current(const W32Hive *hive) {
  size_t size = 0;
  const unsigned char *map = hive_file_map(hive->h, &size);
  if (!hive_file_in_memory(hive->h)) {
    // After what was read through the mapping: a page another process
    // wrote there is seen only after its mark in the base block.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::memcmp(map, hive->seen, sizeof hive->seen) == 0;
  }
  unsigned char now[sizeof hive->seen] = {0};
  Fd fd(::open(hive->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ssize_t got = 0;
  if (fd.fd >= 0) {
    do {
      got = ::pread(fd.fd, now, sizeof now, 0);
    } while (got < 0 && errno == EINTR);
  }
  return got >= 0 && fd.fd >= 0 && std::memcmp(now, hive->seen, sizeof now) == 0;
}

} // namespace hive_store
