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
// descriptor, opened for writing in binary mode; on POSIX systems for
// reading too, so a writer may read back what it wrote). False on failure,
// with errno set where the failure has one.
using replace_file_writer = std::function<bool(int fd)>;

// Replaces path with what write puts into the scratch file.
//
// A symbolic link at path is followed to the file it names (also through
// a chain of links, and to a file that does not exist yet): the link stays
// and its target is replaced, as an editor writes through a link. The
// target keeps its permission bits and, on POSIX systems, its owner where
// we may set it; a new file gets 0666 less the umask.
//
// A file without any write permission bit, or one in a folder without
// any, is refused with EACCES before anything is written, also for root
// (whose access() says yes to everything); so is a file or folder the
// caller may not write. On failure the scratch file is removed and the
// target is left as it was.
//
// Returns 0, or the errno of the step that failed (EIO when it had none).
// After the rename, a failed sync of the folder (which makes the rename
// durable) is reported too: the target then already holds the new
// contents, but they may not survive a crash; *replaced, when given, says
// whether the target was replaced. written, when given, receives the new
// file's status.
int replace_file(const std::string &path, const replace_file_writer &write,
                 struct stat *written = nullptr, bool *replaced = nullptr);

// The same for contents already in memory.
int replace_file(const std::string &path, const std::string &bytes, struct stat *written = nullptr,
                 bool *replaced = nullptr);

// Removes the scratch files that replaces of path killed before their
// rename left beside it (in the folder of the file a symbolic link at path
// names): regular files of one link named after it + W32_SCRATCH_MARK + six
// letters or digits (the names replace_file makes), and of those only the
// ones not changed for min_age seconds. 0 takes them all, for a caller
// that holds a lock under which no other replace of path can run. Nothing
// else is touched; on Windows nothing is removed.
void replace_file_remove_stale(const std::string &path, long min_age = 0);

// Writes all of size bytes to fd, going on after short writes.
bool replace_file_write_all(int fd, const void *data, std::size_t size);

#endif
