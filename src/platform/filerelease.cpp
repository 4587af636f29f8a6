#include "platform/filerelease.h"

#include <signal.h>

#include <cerrno>

#include "platform/oscalls_table.h"

namespace {

// A file is let go by a process of its own from this many allocated bytes
// on: below it, freeing the file costs less than starting that process.
constexpr off_t kLetGoBytes = off_t{4} << 20;

// Whether removing the name of the file `st` frees a large file.
bool FreesALargeFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_blocks * off_t{512} >= kLetGoBytes;
}

// Drops fd, the last reference to a file without a name, in a short-lived
// process that nobody waits for. The process that drops a file waits until
// its blocks are freed, and a file system that trims the blocks it frees
// (mounted with discard and no journal to do it later) waits for the
// device: about half a millisecond a megabyte, more than the rest of a save
// of a large library. The library is complete and in place by then, so the
// program need not wait. Where no process can be had, the file is dropped
// here.
void DropDetached(int fd) {
  // The holder drops the last reference: it waits for the end of the pipe,
  // which comes once the program's own copies of both are closed.
  int pipe[2];
  if (kOs.Pipe(pipe) != 0) {
    kOs.Close(fd);
    return;
  }
  // The holder runs none of the program's signal handlers: a handler would
  // restore the terminal, or remove names of a save, under the program's
  // feet. Every signal stays blocked until it has put the defaults back.
  sigset_t all;
  sigset_t old;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  (void)kOs.StartHolder(fd, pipe[0], pipe[1]);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  kOs.Close(fd);
  kOs.Close(pipe[1]);
  kOs.Close(pipe[0]);
}

}  // namespace

int UnlinkLettingGo(const char* path, const struct stat& st) {
  if (!FreesALargeFile(st)) return kOs.Unlink(path);
  const int fd = kOs.Open(path, O_PATH | O_NOFOLLOW, 0);
  struct stat held {};
  if (fd < 0 || kOs.Fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino ||
      !FreesALargeFile(held)) {
    if (fd >= 0) kOs.Close(fd);
    return kOs.Unlink(path);
  }
  if (kOs.Unlink(path) != 0) {
    const int err = errno;
    kOs.Close(fd);
    errno = err;
    return -1;
  }
  DropDetached(fd);
  return 0;
}
