// The library lock: runs of the program that change one library take
// turns, so that none of them saves over what another has just saved.
//
// A run holds an exclusive advisory lock (flock) from before it reads the
// library until after its save has committed; the kernel ends the lock with
// the process, so a killed run leaves nothing behind. An existing library is
// locked itself, through the one descriptor that the load then reads: opened
// read-write where the file may be written, so that the lock is the one
// flock(1) takes and one that an NFS client carries to its server. Since a
// save puts a new file in place of the old, the name must still reach the
// locked file once the lock is had, or the lock is taken again on the file
// that replaced it; a save takes its new file into the lock before that file
// takes the name. A library that does not exist yet is covered by a lock on
// its directory, for as long as it is missing.
//
// A waiter waits for as long as it takes, however many others go first: it
// never goes on without the lock. Waiters queue in the library's directory
// (shared byte-range locks, one ticket each), so that the turns go round
// about in the order the waiters came; a waiter that is stopped keeps no
// other from a lock that nobody holds. A run started under its caller's lock of
// the library (`flock LIBRARY command` leaves the command a descriptor that
// holds it) works under that lock instead of waiting for itself; runs that
// one caller starts side by side take turns among themselves by the lock of
// the library's directory. The
// caller's lock covers the file it was taken on only: a save makes a new
// file, which the run's own lock covers until the run ends.
#pragma once

#include <string_view>

// Told once, when the lock has been waited for about a second; `name` is
// the library's DOS name as given.
using LockWaitNotice = void (*)(std::string_view name);

// A way out of the wait, for a user who would rather not wait. While the
// lock is held by another process, the wait asks it from the first refused
// try on and again at least every 50 ms; true ends the wait at once, without
// the lock. It may also end the process itself: nothing is held that the
// process must give back.
using LockGiveUp = bool (*)();

enum class LockResult {
  // The lock is held: this process's own, or the caller's (above).
  Held,
  // No lock is needed: the library is read-only or no file at all (the load
  // or the save refuses it), or its directory does not exist (a save there
  // can only create the library, which it does only if it is still missing).
  Unneeded,
  // The file system gives no lock (flock refused: ENOLCK, EOPNOTSUPP, ...),
  // or the caller holds the library's lock shared: the run must save
  // nothing. The reason is the pending OS failure (osfailure.h).
  NoLock,
  // The library, or its directory, could not be opened or looked at (the
  // reason is the pending OS failure): the load that follows reports it; a
  // run whose load succeeds all the same must save nothing.
  Failed,
  // The give-up hook ended the wait; no lock is held.
  GivenUp,
};

// Takes the lock of the library `name` (a DOS name), waiting for as long as
// another process holds it, or until `giveUp` (if given) says so; a lock
// this process holds is given up first.
LockResult LockLibrary(std::string_view name, LockWaitNotice notice, LockGiveUp giveUp = nullptr);
// Gives up the lock and the files taken into it. Never fails.
void UnlockLibrary();
// Whether this process holds a library lock.
bool HoldsLibraryLock();

// Used by the file services; private to platform/.
//
// While the lock holds an existing library, the library as it was locked is
// what a load reads: OpenExisting for Input of the locked library's host
// path opens the locked file itself (a second descriptor of the lock's open
// file, set at its start), whatever the name reaches meanwhile, so that a
// name replaced between the lock and the load is never read unlocked. A save
// of the library opens it so (OpenExisting) to read the units it keeps from
// the old file while it writes the new one. Once a save's new file has
// joined the lock (below), the name is opened as any other.
//
// A new descriptor of the locked library when `path` is its host path (the
// caller owns it), -1 with errno 0 when the lock holds no library of that
// path, -1 with errno set when the descriptor cannot be had.
int OpenLockedLibrary(const char* path);
// Takes the descriptor into the library lock, if this process holds one:
// locked, it stays open until the lock is given up. False when there is no
// lock to join (the caller keeps the descriptor).
bool JoinLibraryLock(int fd);
