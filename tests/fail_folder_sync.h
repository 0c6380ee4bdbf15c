// A test program's own fsync, standing in for the C library's: while
// g_fail_folder_sync is set, syncing a folder fails with EIO (the failure
// after a rename that a save must still count as made). Include it in one
// file of a test program only, since it defines the function.
#ifndef TESTS_FAIL_FOLDER_SYNC_H
#define TESTS_FAIL_FOLDER_SYNC_H

#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static bool g_fail_folder_sync = false;

extern "C" int fsync(int fd) {
  struct stat st;
  if (g_fail_folder_sync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

#endif
