// Fault injection for the file layer, linked into test programs only. Every
// operating-system call that the file services make goes through one table
// (oscalls_table.h, private to platform/); linking this puts a counting
// wrapper in front of every entry, so a test can make the Nth call of a kind
// fail or come up short.
#pragma once

#include <cstddef>
#include <functional>

// One kind per entry of the table, except that the three stat calls count
// together as Stat.
enum class OsOp {
  Open,  // open() and creat-like calls
  Read,
  Write,
  Fsync,           // fsync() of files and directories
  StartWriteback,  // sync_file_range(), a replacing file's bytes on their way
  Rename,
  Unlink,
  Link,       // link(), used to keep the old file while a save commits
  Linkat,     // linkat(), naming an unnamed temporary file
  Renameat2,  // renameat2(), the rename that never replaces
  Stat,       // stat/lstat/fstat
  Opendir,
  Readdir,  // one call per directory entry read
  Closedir,
  Statvfs,
  Close,
  Fchmod,
  Fchown,
  Lseek,
  Listxattr,    // llistxattr(), the old file's attribute names
  Getxattr,     // lgetxattr(), one attribute of the old file
  Setxattr,     // fsetxattr(), one attribute of the new file
  Removexattr,  // fremovexattr(), an attribute the new file must not keep
  Readlink,
  Getcwd,
  Kill,  // kill(pid, 0): does that process exist
  Pipe,
  StartHolder,  // a process of its own holds a large file let go
  CloseRange,   // close_range(), in that process
  Flock,        // flock(), the lock that runs on one library take turns by
  FlockWait,    // flock(LOCK_EX) that waits, for a time or for good
  RangeLock,    // fcntl() byte-range locks: the queue of the lock's waiters
  Dup,          // a second descriptor of an open file
  // Four queries that the system answers without failing: for them the
  // injected `err` is the answer (a mask, or an id: "running as another user").
  CurrentUmask,
  Geteuid,
  Getegid,
  Getpid,  // names the temporaries of this process
  Count_
};

// A short name of the kind ("open", "readdir", ...), for test messages.
const char* OsOpName(OsOp op);

// The nth call of op from now (1 = the next) fails with errno `err` (a
// failing close or closedir still releases what it was given).
void OsFailNth(OsOp op, std::size_t n, int err);
// The nth read or write from now transfers only `bytes` bytes (less than
// asked) and reports success.
void OsShortNth(OsOp op, std::size_t n, std::size_t bytes);
// Just before the nth call of op from now (1 = the next), `act` runs: a
// test makes another program's change to a file at an exact point of a
// save. The call itself then goes on (or fails, when a fault says so).
void OsActBeforeNth(OsOp op, std::size_t n, std::function<void()> act);
// Calls of op made since the last OsClearFaults.
std::size_t OsCallCount(OsOp op);
// Removes every injected fault and zeroes the counters.
void OsClearFaults();
