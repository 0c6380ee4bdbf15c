// The hive store's side of recovery: a hive Windows did not close cleanly
// is read as recovered from its logs (hive_log.h), in memory. Nothing is
// written: the files stay as they are until a change is saved, and the
// save writes the recovered hive whole and clean.
#include "hive_log.h"
#include "hive_store_state.h"
#include "regf_layout.h"

#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace hive_store {

namespace {

// The files whose recovery was told, so that it is told once a process
// however often the hive is opened again.
std::vector<W32FileStamp> g_told;

// The hive's bytes, mapped read-only for as long as this lives.
class Mapped {
public:
  Mapped(const Mapped &) = delete;
  Mapped &operator=(const Mapped &) = delete;
  explicit Mapped(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      err_ = errno != 0 ? errno : EINVAL;
    } else if (st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
      void *p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      err_ = p == MAP_FAILED ? errno : 0;
      map_ = p == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(p);
      stamp_ = W32FileStamp::of(st);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ~Mapped() {
    if (map_ != nullptr) {
      ::munmap(const_cast<unsigned char *>(map_), size_);
    }
  }
  const unsigned char *map() const { return map_; }
  size_t size() const { return size_; }
  int err() const { return err_; }
  const W32FileStamp &stamp() const { return stamp_; }

private:
  const unsigned char *map_ = nullptr;
  size_t size_ = 0;
  int err_ = 0;
  W32FileStamp stamp_;
};

} // namespace

LONG recover_dirty(const std::string &given, const std::string &path, std::string *image) {
  image->clear();
  Mapped hive(path);
  if (hive.err() != 0) {
    return refuse(given, w32_errno_code(hive.err(), ERROR_CANTREAD),
                  std::string("cannot read the hive: ") + std::strerror(hive.err()));
  }
  bool torn = hive.size() >= 12 && regf::le32(hive.map() + hive_log::kSeq1At) !=
                                       regf::le32(hive.map() + hive_log::kSeq2At);
  std::string state = torn ? "Windows did not close this hive cleanly (its two sequence numbers "
                             "differ)"
                           : "the checksum of its base block is wrong";
  size_t slash = path.rfind('/');
  std::string dir = w32_dir_of(path),
              name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    return refuse(given, ERROR_BADDB,
                  state + ", and its folder cannot be read for its logs: " + std::strerror(errno));
  }
  hive_log::Logs logs;
  std::string why;
  bool read = hive_log::read_logs(dir_fd, name, &logs, &why);
  ::close(dir_fd);
  if (!read) {
    return refuse(given, ERROR_BADDB, state + ", and its logs cannot be read: " + why);
  }
  hive_log::Recovery done;
  hive_log::Result result;
  try {
    result = hive_log::recover(hive.map(), hive.size(), logs, &done, &why);
  } catch (const std::bad_alloc &) {
    return refuse(given, ERROR_NOT_ENOUGH_MEMORY,
                  "out of memory recovering the hive from its logs");
  }
  if (result == hive_log::Result::kNoLog) {
    // As before there were logs to read: the reader says what is wrong
    // with a broken base block.
    return torn ? refuse(given, ERROR_BADDB,
                         state + "; its log files would have to be replayed first")
                : ERROR_SUCCESS;
  }
  if (result == hive_log::Result::kRefused) {
    return refuse(given, ERROR_BADDB, state + ", and its logs cannot be applied: " + why);
  }
  bool told = false;
  for (const W32FileStamp &s : g_told) {
    told = told || s.same(hive.stamp());
  }
  if (!told) {
    g_told.push_back(hive.stamp());
    w32_store_error(W32_STORE_HIVE, given,
                    "recovered in memory from its logs, as Windows would: " + done.summary +
                        "; the hive and its logs stay as they are until a change is saved");
  }
  *image = std::move(done.image);
  return ERROR_SUCCESS;
}

} // namespace hive_store
