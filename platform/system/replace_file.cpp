#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

// The errno of a failed step; EIO for a failure that left none.
int failure(int err) {
  return err != 0 ? err : EIO;
}

#ifdef _WIN32

// Opens a new scratch file beside path; -1 with errno set when none can be made.
int open_scratch(const std::string &path, std::string *scratch) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::minstd_rand pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    *scratch = path + W32_SCRATCH_MARK;
    for (int i = 0; i < 6; ++i) {
      *scratch += kChars[pick() % (sizeof kChars - 1)];
    }
    int fd =
        ::_open(scratch->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Only the read-only attribute is a mode on Windows, and a file that has
// it was refused before: the new file is writable like the old one.
int finish(const std::string &path, const std::string &scratch, int fd, bool written,
           struct stat *status, bool *replaced) {
  bool ok = written && ::_commit(fd) == 0;
  int err = errno;
  ok = ::_close(fd) == 0 && ok;
  if (ok && !::MoveFileExA(scratch.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  }
  if (!ok) {
    std::remove(scratch.c_str());
    return failure(err);
  }
  *replaced = true;
  if (status != nullptr && ::stat(path.c_str(), status) != 0) {
    *status = {};
  }
  return 0;
}

// Symbolic links are not followed on Windows (the kit tool's Windows build
// is the only caller there).
std::string target_of(const std::string &path, int *err) {
  *err = 0;
  return path;
}

// A file with the read-only attribute is refused, as it is on POSIX.
int check_writable(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IWRITE) == 0) {
    return EACCES;
  }
  return 0;
}

#else

int open_scratch(const std::string &path, std::string *scratch) {
  *scratch = path + W32_SCRATCH_MARK + "XXXXXX";
  int fd = ::mkstemp(&(*scratch)[0]);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return fd;
}

// The folder of a path ("." for a bare name, "/" for the root's files).
std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The file that path names: its symbolic links followed one by one, so
// that a link to a file not made yet leads to that file. Folders on the
// way need no resolving: the scratch file and the rename stay in the
// target's own folder.
std::string target_of(const std::string &path, int *err) {
  *err = 0;
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return at;
    }
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    ssize_t n = ::readlink(at.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) {
      *err = n < 0 ? errno : EIO;
      return path;
    }
    link.resize(static_cast<size_t>(n));
    at = link[0] == '/' || at.find('/') == std::string::npos ? link : dir_of(at) + "/" + link;
  }
  *err = ELOOP;
  return path;
}

// Root may write anything, so the mode bits decide as they do for the
// installers' registry files: the file and its folder each need a write
// bit, and the calling user's permission.
int check_writable(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if ((st.st_mode & 0222) == 0) {
      return EACCES;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return errno;
    }
  }
  std::string dir = dir_of(path);
  if (::stat(dir.c_str(), &st) != 0) {
    return errno;
  }
  if ((st.st_mode & 0222) == 0) {
    return EACCES;
  }
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Makes the rename durable. A folder that cannot be opened for reading
// (write and search permission only) or a file system that cannot sync
// folders (EINVAL) is passed over; any other failure is the caller's to
// know.
int sync_folder(const std::string &path) {
  int dfd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    return errno == EACCES ? 0 : failure(errno);
  }
  int err = ::fsync(dfd) == 0 || errno == EINVAL ? 0 : failure(errno);
  ::close(dfd);
  return err;
}

int finish(const std::string &path, const std::string &scratch, int fd, bool written,
           struct stat *status, bool *replaced) {
  struct stat st;
  bool ok = written && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(scratch.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(scratch.c_str());
    return failure(err);
  }
  *replaced = true;
  if (status != nullptr) {
    *status = st;
  }
  return sync_folder(path);
}

#endif

} // namespace

bool replace_file_write_all(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
#ifdef _WIN32
    unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    int n = ::_write(fd, p, chunk);
#else
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
#endif
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int replace_file(const std::string &path, const replace_file_writer &write, struct stat *written,
                 bool *replaced) {
  bool done = false;
  replaced = replaced != nullptr ? replaced : &done;
  *replaced = false;
  int err = 0;
  const std::string target = target_of(path, &err);
  if (err == 0) {
    err = check_writable(target);
  }
  if (err != 0) {
    return err;
  }
  std::string scratch;
  int fd = open_scratch(target, &scratch);
  if (fd < 0) {
    return failure(errno);
  }
#ifndef _WIN32
  // The old file's mode and, where we may, its owner (an installer run as
  // root must not take a file away from its user).
  struct stat old;
  mode_t mode;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)!::fchown(fd, old.st_uid, old.st_gid); // not permitted for others: keep ours
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    err = errno;
    ::close(fd);
    ::unlink(scratch.c_str());
    return failure(err);
  }
#endif
  errno = 0;
  bool ok = write(fd);
  return finish(target, scratch, fd, ok, written, replaced);
}

#ifdef _WIN32

void replace_file_remove_stale(const std::string &, long) {}

#else

void replace_file_remove_stale(const std::string &path, long min_age) {
  // A save through a symbolic link writes in its target's folder.
  std::string target = path;
  if (char *real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  size_t slash = target.rfind('/');
  std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + W32_SCRATCH_MARK;
  DIR *d = ::opendir(dir_of(target).c_str());
  if (d == nullptr) {
    return;
  }
  // Each name is looked at and removed in the folder as opened, so a folder
  // swapped meanwhile cannot lead the removal elsewhere.
  int dfd = ::dirfd(d);
  const time_t now = std::time(nullptr);
  while (const dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    bool pattern = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      char c = name[i];
      pattern =
          pattern && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    // Only what mkstemp could have made: a regular file with one link.
    struct stat st;
    if (pattern && ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_nlink == 1 && (min_age <= 0 || now - st.st_mtime >= min_age)) {
      ::unlinkat(dfd, name.c_str(), 0);
    }
  }
  ::closedir(d);
}

#endif

int replace_file(const std::string &path, const std::string &bytes, struct stat *written,
                 bool *replaced) {
  return replace_file(
      path, [&](int fd) { return replace_file_write_all(fd, bytes.data(), bytes.size()); }, written,
      replaced);
}
