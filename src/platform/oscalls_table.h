// The one table of operating-system calls made by the file layer (files,
// directory search, free space). Every call goes through kOs. The product's
// table holds the plain calls; a test program links the fault wrappers
// (oscalls_testing.h), which put counting, failing versions of every entry in its
// place. Private to platform/.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <string>

struct OsTable {
  // mode is used with O_CREAT only.
  int (*Open)(const char* path, int flags, mode_t mode);
  ssize_t (*Read)(int fd, void* buf, std::size_t n);
  ssize_t (*Write)(int fd, const void* buf, std::size_t n);
  int (*Fsync)(int fd);
  // sync_file_range(SYNC_FILE_RANGE_WRITE): starts writing the range to
  // the disk without waiting for it.
  int (*StartWriteback)(int fd, off_t offset, off_t bytes);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
  int (*Link)(const char* from, const char* to);
  // linkat(): gives a name to a file made unnamed (O_TMPFILE); never
  // replaces an existing name.
  int (*Linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
  // renameat2() on names relative to the current directory; flags 0 or
  // RENAME_NOREPLACE (an existing `to` is refused with EEXIST).
  int (*Renameat2)(const char* from, const char* to, unsigned flags);
  int (*Stat)(const char* path, struct stat* st);
  int (*Lstat)(const char* path, struct stat* st);
  int (*Fstat)(int fd, struct stat* st);
  DIR* (*Opendir)(const char* path);
  // nullptr at the end of the directory with errno untouched, or on an
  // error with errno set: callers clear errno before each call.
  struct dirent* (*Readdir)(DIR* dir);
  int (*Closedir)(DIR* dir);
  int (*Statvfs)(const char* path, struct statvfs* st);
  int (*Close)(int fd);
  int (*Fchmod)(int fd, mode_t mode);
  int (*Fchown)(int fd, uid_t uid, gid_t gid);
  off_t (*Lseek)(int fd, off_t offset, int whence);
  // The extended attributes (POSIX ACLs among them) that a save carries
  // from the old file to the new one: the old file's read by path, never
  // following a last symbolic link; the new file's set and removed through
  // its descriptor.
  ssize_t (*Llistxattr)(const char* path, char* list, std::size_t size);
  ssize_t (*Lgetxattr)(const char* path, const char* name, void* value, std::size_t size);
  int (*Fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*Fremovexattr)(int fd, const char* name);
  ssize_t (*Readlink)(const char* path, char* buf, std::size_t size);
  // The current directory; false (errno set) when it cannot be had.
  bool (*Getcwd)(std::string& dir);
  // The process's file-creation mask, read without changing it.
  // kill(): with signal 0 it asks whether the process exists.
  int (*Kill)(pid_t pid, int sig);
  // pipe2(O_CLOEXEC).
  int (*Pipe)(int fds[2]);
  // Starts a process that nobody waits for, holding `held` and `pipeRead`
  // and no other descriptor (it closes `pipeWrite` and the rest itself)
  // until it meets the end of `pipeRead` (every copy of `pipeWrite` closed)
  // and ends; any signal that ends a process ends it too. 0, or -1 with
  // errno set. A large file that is let go is freed by it.
  int (*StartHolder)(int held, int pipeRead, int pipeWrite);
  // close_range(): closes the descriptors first to last (made in the holder).
  int (*CloseRange)(unsigned first, unsigned last, unsigned flags);
  // flock(): LOCK_EX, LOCK_EX | LOCK_NB or LOCK_UN.
  int (*Flock)(int fd, int op);
  // flock(LOCK_EX), waiting at most `ms` milliseconds for another holder to
  // let go (ms < 0: for as long as it takes): 0 when locked; -1 with
  // EWOULDBLOCK when the time ran out; -1 with errno when refused.
  int (*FlockWait)(int fd, int ms);
  // fcntl(F_OFD_SETLK) or fcntl(F_OFD_GETLK): a byte-range lock of the
  // open file, or what would stand in its way.
  int (*RangeLock)(int fd, int cmd, struct flock* fl);
  // fcntl(F_DUPFD_CLOEXEC): a second descriptor of the same open file.
  int (*Dup)(int fd);
  mode_t (*CurrentUmask)();
  uid_t (*Geteuid)();
  gid_t (*Getegid)();
  pid_t (*Getpid)();
};

// The table in use. Read-only to the file layer; only the fault wrappers of
// the tests replace its entries (OsTableForTests).
extern const OsTable& kOs;
OsTable& OsTableForTests();
