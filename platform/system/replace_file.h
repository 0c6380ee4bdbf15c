// Replacing a file so that a reader sees the old file or the new one, never
// a part: a scratch file beside the target, opened exclusively, written,
// synced, renamed over the target, and the rename made durable. Used by the
// registry stores and the kit tool; it needs nothing but the C library.
#ifndef REPLACE_FILE_H
#define REPLACE_FILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <sys/stat.h>

// The scratch file is "<file>" + W32_SCRATCH_MARK + six letters or digits,
// so a scratch file left by a killed save is known as stale.
inline constexpr char W32_SCRATCH_MARK[] = ".~";

// Puts the contents of the file into the open scratch file (a C library
// descriptor, opened for writing in binary mode). False on failure, with
// errno set where the failure has one.
using replace_file_writer = std::function<bool(int fd)>;

// Replaces path with what write puts into the scratch file. The old file's
// permission bits are kept, and on POSIX systems its owner too where we may
// set it; a new file gets 0666 less the umask. A symbolic link at path is
// replaced, not followed: resolve it first to replace its target. On
// failure the scratch file is removed and path is left as it was.
// Returns 0, or the errno of the step that failed (EIO when it had none).
// written, when given, receives the new file's status.
int replace_file(const std::string &path, const replace_file_writer &write,
                 struct stat *written = nullptr);

// The same for contents already in memory.
int replace_file(const std::string &path, const std::string &bytes, struct stat *written = nullptr);

// Writes all of size bytes to fd, going on after short writes.
bool replace_file_write_all(int fd, const void *data, std::size_t size);

#endif
