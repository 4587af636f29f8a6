#include "platform/filelock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dospaths.h"
#include "platform/hostpaths.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

// The locked library (or its directory) first, then the files that saves
// under the lock wrote. A run saves its library once, an interactive save
// gives the lock up after each save: a few places are enough, and holding
// the lock asks for no memory.
constexpr int kHeldMax = 4;
int g_held[kHeldMax];
int g_heldCount = 0;
// Whether the lock is this process's or its caller's (g_held then holds
// the library's descriptor, unlocked, for the load).
bool g_byCaller = false;
// The host path of the locked library while the load may still read it
// through g_held[0]; empty for a directory, and once a save's new file has
// joined the lock.
std::string g_libraryPath;

// After how long the wait is told, and how often a wait that may be given
// up asks whether it should go on.
constexpr int kNoticeAfterMs = 1000;
constexpr int kGiveUpEveryMs = 50;

using Clock = std::chrono::steady_clock;

// The queue of the writers that wait for one library, so that they get
// their turns in the order they came: each holds a shared byte-range lock
// on one byte of its own (its ticket, one above the highest held when it
// came) in a range of the library's directory that the library's name
// picks. Only the first two in the queue wait for the library's lock in the
// kernel (which hands it on in no order); the others look every few
// milliseconds whether they have moved up. The queue orders only: the
// library's lock is what keeps the writers apart, and where the directory
// takes no such lock the writers wait without a queue. Each ticket ends
// with its process.
struct Queue {
  int Dir = -1;
  off_t Base = 0;
  off_t Ticket = 0;
};
constexpr off_t kTickets = off_t{1} << 32;
constexpr int kQueueLookMs = 5;
constexpr int kProbeEveryLooks = 20;

struct Waiting {
  std::string_view Name;
  LockWaitNotice Notice = nullptr;
  LockGiveUp GiveUp = nullptr;
  std::string Dir;
  std::string File;  // the library's name in Dir
  Queue Line;
  bool Queued = false;  // tried to join (Line.Dir < 0: no queue here)
  Clock::time_point Since{};
  // The time that waits which ran out have taken: at least that much has
  // passed, whatever the clock says.
  int TimedOutMs = 0;
  bool Waited = false;
  bool Told = false;
};

enum class Take { Held, ByCaller, NoLock, GivenUp };

int WaitedMs(const Waiting& w) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.Since).count();
  return std::max(w.TimedOutMs, static_cast<int>(std::min<long long>(since, kNoticeAfterMs)));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The caller's hold of the file of `fd`, through a descriptor this process
// inherited: 'W' exclusive, 'R' shared, 0 none (or none that can be seen:
// the kernel tells the flags and locks of each descriptor in /proc). An
// inherited descriptor is one that survived the exec, so it is not
// close-on-exec; every descriptor this program opens is.
char CallerHold(int fd) {
  struct stat own {};
  if (kOs.Fstat(fd, &own) != 0) return 0;
  DIR* d = kOs.Opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  char hold = 0;
  while (hold != 'W') {
    errno = 0;
    struct dirent* e = kOs.Readdir(d);
    if (e == nullptr) break;
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    struct stat st {};
    if (end == e->d_name || *end != '\0' || n == fd || kOs.Fstat(static_cast<int>(n), &st) != 0 ||
        !SameFile(st, own))
      continue;
    const std::string info = "/proc/self/fdinfo/" + std::string(e->d_name);
    const int in = kOs.Open(info.c_str(), O_RDONLY, 0);
    if (in < 0) continue;
    char buf[1024];
    const ssize_t got = kOs.Read(in, buf, sizeof buf - 1);
    kOs.Close(in);
    if (got <= 0) continue;
    buf[got] = '\0';
    // "flags:\t0100002", in octal.
    const char* flags = std::strstr(buf, "flags:");
    if (flags == nullptr || (std::strtoul(flags + 6, nullptr, 8) & O_CLOEXEC) != 0) continue;
    // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"
    for (const char* line = std::strstr(buf, "lock:"); line != nullptr;
         line = std::strstr(line + 1, "lock:")) {
      const char* eol = std::strchr(line, '\n');
      const std::string_view l(line,
                               eol == nullptr ? std::strlen(line) : static_cast<std::size_t>(eol - line));
      if (l.find(" FLOCK ") == std::string_view::npos) continue;
      if (l.find(" WRITE ") != std::string_view::npos) hold = 'W';
      if (l.find(" READ ") != std::string_view::npos && hold == 0) hold = 'R';
    }
  }
  kOs.Closedir(d);
  return hold;
}

// A ticket held in [from, to) of the queue's directory: its place in `at`.
bool TicketIn(const Queue& q, off_t from, off_t to, off_t& at) {
  if (from >= to) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = from;
  fl.l_len = to - from;
  if (kOs.RangeLock(q.Dir, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return false;
  at = fl.l_start;
  return true;
}

void LeaveQueue(Waiting& w) {
  if (w.Line.Dir >= 0) kOs.Close(w.Line.Dir);
  w.Line.Dir = -1;
}

// Takes a ticket behind every one held; without a queue where the
// directory cannot be opened or takes no byte-range lock.
void JoinQueue(Waiting& w) {
  w.Queued = true;
  Queue& q = w.Line;
  q.Dir = kOs.Open(w.Dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (q.Dir < 0) return;
  std::uint32_t h = 2166136261u;  // FNV-1a of the name picks the range
  for (unsigned char c : w.File) h = (h ^ c) * 16777619u;
  q.Base = (static_cast<off_t>(h & 0x3fffffff) + 1) * kTickets;
  // Each look finds some held ticket above the last one found: the last
  // is the highest.
  off_t at = 0, from = q.Base;
  q.Ticket = 0;
  while (TicketIn(q, from, q.Base + kTickets - 1, at)) {
    q.Ticket = at - q.Base + 1;
    from = at + 1;
  }
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = q.Base + q.Ticket;
  fl.l_len = 1;
  if (kOs.RangeLock(q.Dir, F_OFD_SETLK, &fl) != 0) LeaveQueue(w);
}

// How many of the tickets before this one are held, up to 2.
int Ahead(const Queue& q) {
  off_t at = 0, other = 0;
  const off_t mine = q.Base + q.Ticket;
  if (!TicketIn(q, q.Base, mine, at)) return 0;
  return TicketIn(q, q.Base, at, other) || TicketIn(q, at + 1, mine, other) ? 2 : 1;
}

void TellIfDue(Waiting& w) {
  if (!w.Told && WaitedMs(w) >= kNoticeAfterMs) {
    w.Told = true;
    if (w.Notice != nullptr) w.Notice(w.Name);
  }
}

enum class Step { Front, Probe, GivenUp };

// Waits until at most one writer that came earlier is still waiting
// (Front), or until it is time to try the lock all the same (Probe): those
// ahead may be stopped, and must not keep the lock from the others when
// nobody holds it.
Step WaitInQueue(Waiting& w) {
  if (!w.Queued) JoinQueue(w);
  for (int looks = 0; w.Line.Dir >= 0 && Ahead(w.Line) > 1; ++looks) {
    if (w.GiveUp != nullptr && w.GiveUp()) return Step::GivenUp;
    if (looks == kProbeEveryLooks) return Step::Probe;
    std::this_thread::sleep_for(std::chrono::milliseconds(kQueueLookMs));
    TellIfDue(w);
  }
  return Step::Front;
}

void StartWaiting(Waiting& w) {
  if (!w.Waited) {
    w.Waited = true;
    w.Since = Clock::now();
  }
}

// Waits in the kernel until fd is locked for this process; the wait is cut
// only to tell it, and to ask the give-up hook.
Take WaitInKernel(int fd, const std::string& path, Waiting& w) {
  for (;;) {
    if (w.GiveUp != nullptr && w.GiveUp()) return Take::GivenUp;
    int ms = -1;
    if (!w.Told) ms = std::max(1, kNoticeAfterMs - WaitedMs(w));
    if (w.GiveUp != nullptr && (ms < 0 || ms > kGiveUpEveryMs)) ms = kGiveUpEveryMs;
    const int r = kOs.FlockWait(fd, ms);
    if (r == 0) return Take::Held;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      NoteOsFailure("flock", errno, path);
      return Take::NoLock;
    }
    if (errno == EWOULDBLOCK && ms > 0) w.TimedOutMs += ms;
    TellIfDue(w);
  }
}

// Locks fd for this process, waiting while another holds it: in the queue,
// then in the kernel, so that the lock goes to the next as soon as it is
// let go; the kernel's wait is cut only to tell it, and to ask the give-up
// hook.
Take TakeLock(int fd, const std::string& path, Waiting& w) {
  int r = kOs.Flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR) r = kOs.Flock(fd, LOCK_EX | LOCK_NB);
  if (r == 0) return Take::Held;
  if (errno != EWOULDBLOCK) {
    NoteOsFailure("flock", errno, path);
    return Take::NoLock;
  }
  switch (CallerHold(fd)) {
    case 'W': return Take::ByCaller;
    case 'R':
      // Waiting for it would be waiting for the caller, which waits for
      // this run.
      NoteOsFailure("flock", EDEADLK, path);
      return Take::NoLock;
    default: break;
  }
  StartWaiting(w);
  for (;;) {
    const Step step = WaitInQueue(w);
    if (step == Step::GivenUp) return Take::GivenUp;
    if (step == Step::Front) break;
    r = kOs.Flock(fd, LOCK_EX | LOCK_NB);
    if (r == 0) return Take::Held;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      NoteOsFailure("flock", errno, path);
      return Take::NoLock;
    }
  }
  return WaitInKernel(fd, path, w);
}

void Keep(int fd) { g_held[g_heldCount++] = fd; }

enum class Try { Held, Again, Unneeded, NoLock, Failed, GivenUp };

Try FromTake(Take t, int fd) {
  switch (t) {
    case Take::Held: return Try::Held;
    case Take::ByCaller: g_byCaller = true; return Try::Held;
    case Take::NoLock: break;
    case Take::GivenUp: kOs.Close(fd); return Try::GivenUp;
  }
  kOs.Close(fd);
  return Try::NoLock;
}

// Runs that one caller starts side by side (`flock LIB sh -c 'A & B &'`, a
// parallel build under a lock) all find the caller's lock of the library,
// which keeps out everyone but them: they take turns among themselves
// through the lock of the library's directory (the one that covers the
// library while it does not exist), held as long as the library's. `held`
// is its descriptor, or -1 where the directory takes no lock, or the caller
// holds it too: the run then works under the caller's lock alone.
Try TakeTurnsUnderCaller(Waiting& w, int& held) {
  held = -1;
  const int fd = kOs.Open(w.Dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Try::Held;
  int r = kOs.Flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR) r = kOs.Flock(fd, LOCK_EX | LOCK_NB);
  Take t = r == 0 ? Take::Held : Take::NoLock;
  if (r != 0 && errno == EWOULDBLOCK && CallerHold(fd) == 0) {
    StartWaiting(w);
    t = WaitInKernel(fd, w.Dir, w);
  }
  if (t == Take::Held) {
    held = fd;
    return Try::Held;
  }
  kOs.Close(fd);
  if (t == Take::GivenUp) return Try::GivenUp;
  // No turns to be had here: what the wait noted is no failure of the run.
  ForgetOsFailure();
  return Try::Held;
}

// An existing library: its own file, which must still be the one the name
// reaches once it is locked. The descriptor is the one the load reads.
Try LockFile(const std::string& path, Waiting& w) {
  // Read-write, as the lock's holder on a network file system must be; a
  // file that may be replaced but not written (another user's, in a
  // directory of ours) is locked through a descriptor for reading. A fifo
  // put in its place meanwhile is not waited on.
  int fd = kOs.Open(path.c_str(), O_RDWR, 0);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
    fd = kOs.Open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return Try::Again;
    NoteOsFailure("open", errno, path);
    return Try::Failed;
  }
  struct stat locked {};
  if (kOs.Fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
    kOs.Close(fd);
    return Try::Unneeded;
  }
  const Try t = FromTake(TakeLock(fd, path, w), fd);
  if (t != Try::Held) return t;
  int turns = -1;
  if (g_byCaller) {
    const Try s = TakeTurnsUnderCaller(w, turns);
    if (s != Try::Held) {
      kOs.Close(fd);
      g_byCaller = false;
      return s;
    }
  }
  struct stat now {};
  if (kOs.Stat(path.c_str(), &now) == 0 && SameFile(locked, now)) {
    Keep(fd);
    if (turns >= 0) Keep(turns);
    g_libraryPath = path;
    return Try::Held;
  }
  kOs.Close(fd);
  if (turns >= 0) kOs.Close(turns);
  g_byCaller = false;
  return Try::Again;
}

// A library that does not exist: its directory, while the name stays
// missing.
Try LockDirectory(const std::string& path, Waiting& w) {
  const std::string dir = HostDirOf(path);
  const int fd = kOs.Open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Try::Unneeded;
    NoteOsFailure("open", errno, dir);
    return Try::Failed;
  }
  const Try t = FromTake(TakeLock(fd, dir, w), fd);
  if (t != Try::Held) return t;
  struct stat now {};
  if (kOs.Stat(path.c_str(), &now) != 0 && errno == ENOENT) {
    Keep(fd);
    return Try::Held;
  }
  kOs.Close(fd);
  g_byCaller = false;
  return Try::Again;
}

LockResult LockAt(const std::string& path, Waiting& w);

}  // namespace

LockResult LockLibrary(std::string_view name, LockWaitNotice notice, LockGiveUp giveUp) {
  UnlockLibrary();
  std::string path;
  if (ResolveDosName(name, path) != 0) return LockResult::Unneeded;
  Waiting w;
  w.Name = name;
  w.Notice = notice;
  w.GiveUp = giveUp;
  w.Dir = HostDirOf(path);
  w.File = path.substr(path.rfind('/') + 1);
  const LockResult r = LockAt(path, w);
  // The turn has come, or the wait is over: the place in the queue goes.
  LeaveQueue(w);
  return r;
}

namespace {

LockResult LockAt(const std::string& path, Waiting& w) {
  // Every pass that finds the name moved on has seen another run's save
  // go through; the wait goes on for as long as others are ahead.
  for (;;) {
    struct stat st {};
    Try t = Try::Failed;
    if (kOs.Stat(path.c_str(), &st) == 0) {
      // Anything but a file is refused by the load that follows, and a
      // read-only library is never replaced.
      if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return LockResult::Unneeded;
      t = LockFile(path, w);
    } else if (errno == ENOENT) {
      t = LockDirectory(path, w);
    } else if (errno == ENOTDIR) {
      return LockResult::Unneeded;
    } else {
      NoteOsFailure("stat", errno, path);
    }
    switch (t) {
      case Try::Again: continue;
      case Try::Held: return LockResult::Held;
      case Try::Unneeded: return LockResult::Unneeded;
      case Try::NoLock: return LockResult::NoLock;
      case Try::Failed: return LockResult::Failed;
      case Try::GivenUp: return LockResult::GivenUp;
    }
  }
}

}  // namespace

void UnlockLibrary() {
  for (int i = 0; i < g_heldCount; ++i) kOs.Close(g_held[i]);
  g_heldCount = 0;
  g_byCaller = false;
  g_libraryPath.clear();
}

bool HoldsLibraryLock() { return g_heldCount > 0; }

int OpenLockedLibrary(const char* path) {
  if (g_libraryPath.empty() || g_libraryPath != path) {
    errno = 0;
    return -1;
  }
  const int fd = kOs.Dup(g_held[0]);
  if (fd < 0) return -1;
  if (kOs.Lseek(fd, 0, SEEK_SET) != 0) {
    const int err = errno;
    kOs.Close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool JoinLibraryLock(int fd) {
  if (g_heldCount == 0 || g_heldCount == kHeldMax) return false;
  // A file that has no name yet: nobody else can hold it.
  if (kOs.Flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  Keep(fd);
  g_libraryPath.clear();
  return true;
}
