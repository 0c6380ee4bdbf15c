#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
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

// Only the read-only attribute is a mode on Windows: a file that had it
// keeps it.
int finish(const std::string &path, const std::string &scratch, int fd, bool written,
           struct stat *status) {
  bool ok = written && ::_commit(fd) == 0;
  int err = errno;
  ok = ::_close(fd) == 0 && ok;
  struct stat old;
  if (ok && ::stat(path.c_str(), &old) == 0 && (old.st_mode & _S_IWRITE) == 0) {
    ::_chmod(scratch.c_str(), _S_IREAD);
  }
  if (ok && !::MoveFileExA(scratch.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  }
  if (!ok) {
    ::_chmod(scratch.c_str(), _S_IREAD | _S_IWRITE);
    std::remove(scratch.c_str());
    return failure(err);
  }
  if (status != nullptr && ::stat(path.c_str(), status) != 0) {
    *status = {};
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

int finish(const std::string &path, const std::string &scratch, int fd, bool written,
           struct stat *status) {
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
  // Make the rename itself durable.
  int dfd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (status != nullptr) {
    *status = st;
  }
  return 0;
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

int replace_file(const std::string &path, const replace_file_writer &write, struct stat *written) {
  std::string scratch;
  int fd = open_scratch(path, &scratch);
  if (fd < 0) {
    return failure(errno);
  }
#ifndef _WIN32
  // The old file's mode and, where we may, its owner (an installer run as
  // root must not take a file away from its user).
  struct stat old;
  mode_t mode;
  if (::stat(path.c_str(), &old) == 0) {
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
    int err = errno;
    ::close(fd);
    ::unlink(scratch.c_str());
    return failure(err);
  }
#endif
  errno = 0;
  bool ok = write(fd);
  return finish(path, scratch, fd, ok, written);
}

int replace_file(const std::string &path, const std::string &bytes, struct stat *written) {
  return replace_file(
      path, [&](int fd) { return replace_file_write_all(fd, bytes.data(), bytes.size()); },
      written);
}
