// A hive's logs, found beside it: only regular files, opened relative to
// the hive's folder without following links, and never waited on.
#include "ascii.h"
#include "hive_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hive_log {

namespace {

// Larger logs than this are not read (a hive's logs hold at most its own
// size in pages; Windows keeps hives well below it).
const off_t kMaxLog = off_t(1) << 30;

// The log NAME of DIR_FD into *f; false with *why.
bool read_one(int dir_fd, const std::string &name, LogFile *f, std::string *why) {
  f->name = name;
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *why = name + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = name + ": it is a symbolic link, not a log";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = name + ": not a regular file";
    return false;
  }
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = name + ": cannot be opened: " + std::strerror(errno);
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    *why = name + ": not a regular file";
  } else if (st.st_size > kMaxLog) {
    ok = false;
    *why = name + ": larger than 1 GiB";
  } else {
    f->bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < f->bytes.size()) {
      ssize_t n = ::pread(fd, &f->bytes[done], f->bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      ok = n > 0;
      done += ok ? static_cast<size_t>(n) : 0;
    }
    if (!ok) {
      *why = name + ": cannot be read: " + std::strerror(errno != 0 ? errno : EIO);
    }
  }
  ::close(fd);
  f->found = ok;
  return ok;
}

} // namespace

bool read_logs(int dir_fd, const std::string &hive, Logs *logs, std::string *why) {
  const char *const suffixes[] = {".LOG", ".LOG1", ".LOG2"};
  LogFile *slots[] = {&logs->log, &logs->log1, &logs->log2};
  std::vector<std::string> names[3];
  for (int i = 0; i < 3; ++i) {
    *slots[i] = LogFile();
    slots[i]->name = hive + suffixes[i];
  }
  int d = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = d < 0 ? nullptr : ::fdopendir(d);
  if (dir == nullptr) {
    *why = "its folder cannot be read: " + std::string(std::strerror(errno));
    if (d >= 0) {
      ::close(d);
    }
    return false;
  }
  while (const dirent *e = ::readdir(dir)) {
    for (int i = 0; i < 3; ++i) {
      if (ascii_same_blind(e->d_name, slots[i]->name)) {
        names[i].push_back(e->d_name);
      }
    }
  }
  ::closedir(dir);
  for (int i = 0; i < 3; ++i) {
    if (names[i].size() > 1) {
      std::sort(names[i].begin(), names[i].end());
      *why = names[i][0] + " and " + names[i][1] +
             ": two logs whose names differ only in case; which one Windows would read is not "
             "known";
      return false;
    }
    if (names[i].size() == 1 && !read_one(dir_fd, names[i][0], slots[i], why)) {
      return false;
    }
  }
  return true;
}

} // namespace hive_log
