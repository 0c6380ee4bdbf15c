// The hive store's side of recovery: a hive Windows did not close cleanly
// is read as recovered from its logs (hive_log.h), in memory. Nothing is
// written: the files stay as they are until a change is saved, and the
// save writes the recovered hive whole and clean.
#include "hive_log.h"
#include "hive_store_state.h"
#include "regf_layout.h"
#include "winpath.h"

#include <algorithm>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace hive_store {

namespace {

// For each hive, the file whose recovery was last told, so that it is told
// once a process however often the hive is opened again.
std::vector<std::pair<std::string, W32FileStamp>> g_told;

// The whole file at PATH into *bytes (the recovery makes its image in
// them: a dirty hive is copied once); 0 or an errno.
int read_whole(const std::string &path, std::string *bytes, W32FileStamp *stamp) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  struct stat st;
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  *stamp = W32FileStamp::of(st);
  bytes->resize(static_cast<size_t>(st.st_size));
  err = hive_pread_all(fd, &(*bytes)[0], bytes->size(), 0) ? 0 : (errno != 0 ? errno : EIO);
  ::close(fd);
  return err;
}

} // namespace

LONG recover_dirty(const std::string &given, const std::string &path, bool beneath,
                   std::string *image) {
  image->clear();
  std::string hive;
  W32FileStamp stamp;
  int err = 0;
  try {
    err = read_whole(path, &hive, &stamp);
  } catch (const std::bad_alloc &) {
    err = ENOMEM;
  }
  if (err != 0) {
    return refuse(given, w32_errno_code(err, ERROR_CANTREAD),
                  std::string("cannot read the hive: ") + std::strerror(err));
  }
  // The two sequence numbers differ (else only the checksum is wrong).
  bool torn =
      hive.size() >= 12 && hive.compare(hive_log::kSeq1At, 4, hive, hive_log::kSeq2At, 4) != 0;
  std::string state = torn ? "Windows did not close this hive cleanly (its two sequence numbers "
                             "differ)"
                           : "the checksum of its base block is wrong";
  // Below the Windows folder the logs' folder is reached as the hive was,
  // without a link that leads outside.
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1), where;
  int dir_fd = beneath ? w32_windows_open_folder(path, &name, &where)
                       : ::open(w32_dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    return refuse(given, ERROR_BADDB,
                  state + ", and its folder cannot be read for its logs: " +
                      (where.empty() ? std::string(std::strerror(errno)) : where));
  }
  hive_log::Logs logs;
  std::string why;
  bool read = hive_log::read_logs(dir_fd, name, &logs, &why);
  ::close(dir_fd);
  if (!read) {
    return refuse(given, ERROR_BADDB, state + ", and its logs cannot be read: " + why);
  }
  // A broken base block: an old-format log applies by the first bin's copy
  // of the time, which the image keeps as the file has it, so that the
  // image written in place, page by page, leaves that log applying until
  // its base block is written.
  std::string first_time;
  if (!hive_log::base_block(reinterpret_cast<const unsigned char *>(hive.data()), hive.size())
           .whole &&
      hive.size() >= regf::kBins + 0x20) {
    first_time = hive.substr(regf::kBins + hive_log::kBinTimeAt, 8);
  }
  hive_log::Recovery done;
  hive_log::Result result;
  try {
    result = hive_log::recover_in_place(&hive, logs, &done, &why);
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
  auto told =
      std::find_if(g_told.begin(), g_told.end(),
                   [&](const std::pair<std::string, W32FileStamp> &t) { return t.first == path; });
  if (told == g_told.end()) {
    told = g_told.insert(g_told.end(), {path, W32FileStamp()});
  }
  if (!told->second.same(stamp)) {
    told->second = stamp;
    w32_store_error(W32_STORE_HIVE, given,
                    "recovered in memory from its logs, as Windows would: " + done.summary +
                        "; the hive and its logs stay as they are until a change is saved");
  }
  if (!first_time.empty() && done.image.size() >= regf::kBins + 0x20 &&
      done.image.compare(regf::kBins, 4, "hbin") == 0) {
    done.image.replace(regf::kBins + hive_log::kBinTimeAt, 8, first_time);
  }
  *image = std::move(done.image);
  return ERROR_SUCCESS;
}

} // namespace hive_store
