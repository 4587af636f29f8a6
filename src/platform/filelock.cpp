#include "platform/filelock.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dospaths.h"
#include "platform/hostpaths.h"
#include "platform/oscalls_table.h"

namespace {

// The locked library (or its directory) first, then the files that saves
// under the lock wrote. A run saves its library once, an interactive save
// gives the lock up after each save: a few places are enough, and holding
// the lock asks for no memory.
constexpr int kHeldMax = 4;
int g_held[kHeldMax];
int g_heldCount = 0;

// How often a lock held by another process is asked for again, and after
// how long the wait is told.
constexpr int kPollMs = 20;
constexpr int kNoticeAfterMs = 1000;
// A name that reaches another file after every lock is given up on after
// so many: something other than this program keeps replacing it.
constexpr int kMaxTries = 100;

struct Waiting {
  std::string_view Name;
  LockWaitNotice Notice;
  LockGiveUp GiveUp;
  int WaitedMs = 0;
  bool Told = false;
  bool GivenUp = false;
};

// Locks fd for this process, waiting while another holds it. False when the
// file system refuses the lock (ENOLCK, EOPNOTSUPP, EINVAL, ...) or the
// wait was given up (w.GivenUp).
bool TakeLock(int fd, Waiting& w) {
  for (;;) {
    // A wait that can be given up never blocks: it keeps polling.
    if (w.Told && w.GiveUp == nullptr) {
      // Told once; from now on the wait is the system's own.
      if (kOs.Flock(fd, LOCK_EX) == 0) return true;
      if (errno == EINTR) continue;
      return false;
    }
    if (kOs.Flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (w.GiveUp != nullptr && w.GiveUp()) {
      w.GivenUp = true;
      return false;
    }
    if (w.WaitedMs >= kNoticeAfterMs && !w.Told) {
      w.Told = true;
      if (w.Notice != nullptr) w.Notice(w.Name);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    w.WaitedMs += kPollMs;
  }
}

void Keep(int fd) { g_held[g_heldCount++] = fd; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Try { Held, Again, GiveUp, GivenUp };

// An existing library: its own file, which must still be the one the name
// reaches once it is locked.
Try LockFile(const std::string& path, Waiting& w) {
  // Not blocking on a fifo put in its place meanwhile.
  const int fd = kOs.Open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return errno == ENOENT ? Try::Again : Try::GiveUp;
  if (!TakeLock(fd, w)) {
    kOs.Close(fd);
    return w.GivenUp ? Try::GivenUp : Try::GiveUp;
  }
  struct stat locked {
  }, now{};
  if (kOs.Fstat(fd, &locked) == 0 && kOs.Stat(path.c_str(), &now) == 0 && SameFile(locked, now)) {
    Keep(fd);
    return Try::Held;
  }
  kOs.Close(fd);
  return Try::Again;
}

// A library that does not exist: its directory, while the name stays
// missing.
Try LockDirectory(const std::string& path, Waiting& w) {
  const int fd = kOs.Open(HostDirOf(path).c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Try::GiveUp;
  if (!TakeLock(fd, w)) {
    kOs.Close(fd);
    return w.GivenUp ? Try::GivenUp : Try::GiveUp;
  }
  struct stat now {};
  if (kOs.Stat(path.c_str(), &now) != 0 && errno == ENOENT) {
    Keep(fd);
    return Try::Held;
  }
  kOs.Close(fd);
  return Try::Again;
}

}  // namespace

LockResult LockLibrary(std::string_view name, LockWaitNotice notice, LockGiveUp giveUp) {
  UnlockLibrary();
  std::string path;
  if (ResolveDosName(name, path) != 0) return LockResult::Done;
  Waiting w{name, notice, giveUp};
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    struct stat st {};
    Try t = Try::GiveUp;
    if (kOs.Stat(path.c_str(), &st) == 0) {
      // Anything but a file is refused by the load that follows.
      if (!S_ISREG(st.st_mode)) return LockResult::Done;
      t = LockFile(path, w);
    } else if (errno == ENOENT) {
      t = LockDirectory(path, w);
    }
    if (t == Try::GivenUp) return LockResult::GivenUp;
    if (t != Try::Again) return LockResult::Done;
  }
  return LockResult::Done;
}

void UnlockLibrary() {
  for (int i = 0; i < g_heldCount; ++i) kOs.Close(g_held[i]);
  g_heldCount = 0;
}

bool HoldsLibraryLock() { return g_heldCount > 0; }

bool JoinLibraryLock(int fd) {
  if (g_heldCount == 0 || g_heldCount == kHeldMax) return false;
  // A file that has no name yet: nobody else can hold it.
  if (kOs.Flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  Keep(fd);
  return true;
}
