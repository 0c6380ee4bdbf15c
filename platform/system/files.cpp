// The programs open "<system dir>\\NAME" as on Windows. Programs linked
// with our layer have their fopen calls routed here (-Wl,--wrap=fopen),
// where a backslash becomes the '/' separator, and a file below the
// Windows folder of an offline installation (W32_WINDOWS_DIR) is found
// without regard to case, as Windows would find it, and beneath it: a
// link that leads out of it is not followed (the file cannot be opened,
// errno EXDEV), nor is a name that two files share but for case (ENOTUNIQ).
// A path written the Windows way must name a regular file: a FIFO, a device
// or a directory there counts as a file that cannot be opened, and opening
// it never blocks.
#include "winpath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
FILE *__wrap_fopen(const char *path, const char *mode);
}

namespace {

// The open(2) flags of an fopen mode ("r", "wb", "a+", ...); -1 when the
// mode is not one fopen takes.
int open_flags(const char *mode) {
  int flags;
  switch (mode[0]) {
  case 'r':
    flags = 0;
    break;
  case 'w':
    flags = O_CREAT | O_TRUNC;
    break;
  case 'a':
    flags = O_CREAT | O_APPEND;
    break;
  default:
    return -1;
  }
  bool plus = std::strchr(mode + 1, '+') != nullptr;
  if (plus) {
    flags |= O_RDWR;
  } else {
    flags |= mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  }
  if (std::strchr(mode + 1, 'x') != nullptr) {
    flags |= O_EXCL;
  }
  return flags | O_CLOEXEC;
}

// open() of a program's file: below the Windows folder from the folder
// the resolution reached, the name itself never followed (links inside
// were followed by the resolution), and anything but a regular file left
// unopened; elsewhere as named.
int open_file(const std::string &p, int flags) {
  if (w32_windows_dir().empty() || !w32_windows_holds(p)) {
    return ::open(p.c_str(), flags, 0666);
  }
  std::string leaf, why;
  int folder = w32_windows_open_folder(p, &leaf, &why);
  if (folder < 0) {
    return -1;
  }
  struct stat st {};
  int fd = -1;
  if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    fd = ::openat(folder, leaf.c_str(), flags | O_NOFOLLOW, 0666);
  }
  int err = errno;
  ::close(folder);
  errno = err;
  return fd;
}

} // namespace

FILE *__wrap_fopen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) {
    return __real_fopen(path, mode);
  }
  std::string p(path);
  bool windows_path = p.find('\\') != std::string::npos;
  for (char &c : p) {
    if (c == '\\') {
      c = '/';
    }
  }
  W32WindowsPath found = w32_windows_lookup(p);
  if (!found.refused.empty()) {
    errno = found.err;
    return nullptr;
  }
  p = found.path;
  if (!windows_path) {
    return __real_fopen(p.c_str(), mode);
  }
  int flags = open_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; a
  // regular file ignores the flag. Truncation (mode "w") only acts on a
  // regular file, and a directory fails to open for writing.
  int fd = open_file(p, flags | O_NONBLOCK);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
    ::close(fd);
    return nullptr;
  }
  FILE *f = ::fdopen(fd, mode);
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}
