// Fault injection for the file layer. Every operating-system call that the
// file services make goes through one table (see oscalls_table.h, private to
// platform/); tests use this interface to make the Nth call of a kind fail
// or come up short.
#pragma once

#include <cstddef>

enum class OsOp {
  Open,     // open() and creat-like calls
  Read,
  Write,
  Fsync,    // fsync() of files and directories
  Rename,
  Unlink,
  Link,     // link(), used to keep the old file while a save commits
  Stat,     // stat/lstat/fstat
  Opendir,  // directory listing
  Statvfs,
  Close,
  Count_
};

// The nth call of op from now (1 = the next) fails with errno `err`.
void OsFailNth(OsOp op, std::size_t n, int err);
// The nth read or write from now transfers only `bytes` bytes (less than
// asked) and reports success.
void OsShortNth(OsOp op, std::size_t n, std::size_t bytes);
// Calls of op made since the last OsClearFaults.
std::size_t OsCallCount(OsOp op);
// Removes every injected fault and zeroes the counters.
void OsClearFaults();
