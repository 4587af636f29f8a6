// The library lock: runs of the program that change one library take
// turns, so that none of them saves over what another has just saved.
//
// A run holds an exclusive advisory lock (flock) from before it reads the
// library until after its save has committed; the kernel ends the lock with
// the process, so a killed run leaves nothing behind. An existing library is
// locked itself; since a save puts a new file in its place, the name must
// still reach the locked file once the lock is had, or the lock is taken
// again on the file that replaced it. A save takes its new file into the
// lock before that file takes the name. A library that does not exist yet
// is covered by a lock on its directory, for as long as it is missing.
// `flock LIBRARY command` takes the same lock, so a script can hold a
// library too.
#pragma once

#include <string_view>

// Told once, when the lock has been waited for about a second; `name` is
// the library's DOS name as given.
using LockWaitNotice = void (*)(std::string_view name);

// A way out of the wait, for a user who would rather not wait. While the
// lock is held by another process, the wait asks it from the first refused
// try on and again at least every 50 ms (it never sleeps longer between two
// asks, nor blocks in the system for longer); true ends the wait at once,
// without the lock. It may also end the process itself (a termination signal
// that arrived meanwhile): nothing is held that the process must give back.
using LockGiveUp = bool (*)();

enum class LockResult {
  // The wait is over: the lock is held, or none can be had here (below).
  Done,
  // The give-up hook ended the wait; no lock is held.
  GivenUp,
};

// Takes the lock of the library `name` (a DOS name), waiting for as long as
// another process holds it, or until `giveUp` (if given) says so; a lock
// this process holds is given up first. Where the lock cannot be had (a
// file system that refuses advisory locks, a file that cannot be opened, a
// name that does not resolve) it returns Done without one, silently: the
// save's own check of the file still guards it.
LockResult LockLibrary(std::string_view name, LockWaitNotice notice, LockGiveUp giveUp = nullptr);
// Gives up the lock and the files taken into it. Never fails.
void UnlockLibrary();
// Whether this process holds a library lock.
bool HoldsLibraryLock();

// Used by the commit of a checked save; private to platform/.
//
// Takes the descriptor into the library lock, if this process holds one:
// locked, it stays open until the lock is given up. False when there is no
// lock to join (the caller keeps the descriptor).
bool JoinLibraryLock(int fd);
