// File helpers shared by the two registry stores (the REGEDIT4 file and
// the hive), so both map errors alike and name their scratch files alike.
#ifndef W32_STORE_FILES_H
#define W32_STORE_FILES_H

#include "replace_file.h"
#include "store_errors.h"
#include "w32_layer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The Win32 error for an errno of a file call; fallback for the rest.
inline LONG w32_errno_code(int err, LONG fallback) {
  switch (err) {
  case ENOENT:
  case ENOTDIR:
    return ERROR_FILE_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EROFS:
    return ERROR_ACCESS_DENIED;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  default:
    return fallback;
  }
}

// What a file that is not a regular file is, for messages.
inline const char *w32_file_kind(const struct stat &st) {
  switch (st.st_mode & S_IFMT) {
  case S_IFIFO:
    return "it is a FIFO";
  case S_IFDIR:
    return "it is a folder";
  case S_IFCHR:
    return "it is a character device";
  case S_IFBLK:
    return "it is a block device";
  case S_IFSOCK:
    return "it is a socket";
  default:
    return "it is not a file";
  }
}

// Which file was read: a file replaced or changed since differs.
struct W32FileStamp {
  bool valid = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime = {0, 0};
  static W32FileStamp of(const struct stat &st) {
    W32FileStamp s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
  }
  bool same(const W32FileStamp &o) const {
    return valid && o.valid && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// The stamp of the file at path; false when there is none.
inline bool w32_file_stamp(const std::string &path, W32FileStamp *stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return false;
  }
  *stamp = W32FileStamp::of(st);
  return true;
}

// The folder of a path ("." for a bare name, "/" for the root's files).
inline std::string w32_dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Whether the file and its folder may be written, by their mode bits (root
// ignores permissions) and by access() for everyone else.
inline bool w32_file_writable(const std::string &path, const struct stat &st) {
  std::string dir = w32_dir_of(path);
  struct stat dst;
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0 &&
         ::stat(dir.c_str(), &dst) == 0 && (dst.st_mode & 0222) != 0 &&
         ::access(dir.c_str(), W_OK) == 0;
}

// A sync of the folder that fails after the rename: the file already holds
// the new contents, so the save happened (and reports success), but the
// rename may not survive a power cut, which the user is told.
inline void w32_store_saved_unsynced(const char *store, const std::string &file, int err) {
  w32_store_error(store, file,
                  std::string("changes saved, but the folder could not be synced to disk (") +
                      std::strerror(err) +
                      "): the change is in the file but may not survive a power cut");
}

// A save killed between making its scratch file and renaming it leaves the
// file behind. Only called under the exclusive lock, when no other save is
// under way: every scratch file of this registry is then stale. Only what
// this program could have made is removed, in the folder of the file a save
// replaces (replace_file's rule, shared with the kit tool).
inline void w32_remove_stale_scratch(const std::string &path) {
  replace_file_remove_stale(path);
}

#endif
