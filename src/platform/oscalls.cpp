#include "platform/oscalls_table.h"

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

int DoOpen(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t DoRead(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t DoWrite(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
int DoFsync(int fd) { return ::fsync(fd); }
int DoStartWriteback(int fd, off_t offset, off_t bytes) {
  return ::sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE);
}
int DoRename(const char* from, const char* to) { return ::rename(from, to); }
int DoUnlink(const char* path) { return ::unlink(path); }
int DoLink(const char* from, const char* to) { return ::link(from, to); }
int DoLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return ::linkat(fromDir, from, toDir, to, flags);
}
int DoRenameat2(const char* from, const char* to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int DoStat(const char* path, struct stat* st) { return ::stat(path, st); }
int DoLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int DoFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
DIR* DoOpendir(const char* path) { return ::opendir(path); }
struct dirent* DoReaddir(DIR* dir) {
  return ::readdir(dir);
}
int DoClosedir(DIR* dir) { return ::closedir(dir); }
int DoStatvfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
int DoClose(int fd) { return ::close(fd); }
int DoFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int DoFchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
off_t DoLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
ssize_t DoLlistxattr(const char* path, char* list, std::size_t size) {
  return ::llistxattr(path, list, size);
}
ssize_t DoLgetxattr(const char* path, const char* name, void* value, std::size_t size) {
  return ::lgetxattr(path, name, value, size);
}
int DoFsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int DoFremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }

ssize_t DoReadlink(const char* path, char* buf, std::size_t size) { return ::readlink(path, buf, size); }

bool DoGetcwd(std::string& dir) {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      dir = buf;
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

int DoKill(pid_t pid, int sig) { return ::kill(pid, sig); }
int DoPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

int DoCloseRange(unsigned first, unsigned last, unsigned flags) { return ::close_range(first, last, flags); }

// In the holder: closes every descriptor but a and b. close_range does it in
// a few calls; where it is missing or refused (kernels before 5.9, a seccomp
// filter that answers ENOSYS or EPERM, any error), the descriptors that /proc
// lists are closed one by one, and without /proc every number below the
// process's limit.
void CloseAllBut(int a, int b) {
  if (a > b) std::swap(a, b);
  bool closed = true;
  if (a > 0 && kOs.CloseRange(0, static_cast<unsigned>(a - 1), 0) != 0) closed = false;
  if (b > a + 1 && kOs.CloseRange(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0) != 0)
    closed = false;
  if (kOs.CloseRange(static_cast<unsigned>(b + 1), ~0u, 0) != 0) closed = false;
  if (closed) return;
  if (DIR* dir = kOs.Opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    // The kernel lists the descriptors in order of their numbers, so closing
    // one does not move the listing past another.
    for (;;) {
      errno = 0;
      const struct dirent* e = kOs.Readdir(dir);
      if (e == nullptr) break;
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0') continue;  // "." and ".."
      if (fd != a && fd != b && fd != own) kOs.Close(static_cast<int>(fd));
    }
    const bool listedAll = errno == 0;
    kOs.Closedir(dir);
    if (listedAll) return;
  }
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0) limit = 1 << 20;
  for (long fd = 0; fd < limit; ++fd) {
    if (fd != a && fd != b) kOs.Close(static_cast<int>(fd));
  }
}

struct HolderArgs {
  int Held, PipeRead, PipeWrite;
};

// The first child: makes the holder and ends (by returning, which ends a
// child of clone), telling by its exit status whether the holder could be
// made.
int MakeHolder(void* arg) {
  const auto& a = *static_cast<const HolderArgs*>(arg);
  const int held = a.Held, pipeRead = a.PipeRead, pipeWrite = a.PipeWrite;
  {
    const pid_t holder = ::fork();
    if (holder == 0) {
      // Its own copy of the pipe's write end would keep it waiting forever.
      kOs.Close(pipeWrite);
      // Any signal ends it as its own end would: either way the file is
      // dropped. None of the program's handlers is kept, nor its mask.
      for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // The holder keeps the file and the pipe's reading end only: any other
      // descriptor would keep open what the program had open (the library's
      // lock, the terminal, a pipe to the next command of a shell) until the
      // file's blocks are freed.
      CloseAllBut(held, pipeRead);
      char byte;
      while (::read(pipeRead, &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    return holder < 0 ? errno : 0;
  }
}

// The first child's stack: it runs in the program's memory while the
// program waits (a few calls deep; the sanitizers' builds take more).
alignas(64) char g_firstChildStack[256 * 1024];

// The holder is the child of a child that ends at once, so that nobody has
// to wait for it: the program waits here for that first child only, which
// tells by its exit status whether the holder could be made. Both start
// with every signal blocked, so that none of the program's handlers runs in
// them. The first child shares the program's memory and the program waits
// until it has ended (CLONE_VFORK), so that only the holder's fork copies the
// program's page tables: a copy and its teardown cost a quarter of a
// millisecond with the few mebibytes of a batch save's records.
int DoStartHolder(int held, int pipeRead, int pipeWrite) {
  HolderArgs args{held, pipeRead, pipeWrite};
  const pid_t child = ::clone(MakeHolder, g_firstChildStack + sizeof g_firstChildStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = WIFEXITED(status) ? WEXITSTATUS(status) : EAGAIN;
    return -1;
  }
  return 0;
}

int DoFlock(int fd, int op) { return ::flock(fd, op); }

// A blocking flock is ended at its time by an alarm whose handler does
// nothing but interrupt it. The alarm rings again every 20 ms after its
// first time, so that one that rang just before the flock began still
// ends the wait. Nothing else in the program uses the alarm.
void OnAlarm(int) {}

long long NowMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int DoFlockWait(int fd, int ms) {
  int r;
  if (ms < 0) {
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  if (ms == 0) return ::flock(fd, LOCK_EX | LOCK_NB);
  struct sigaction sa {}, before{};
  sa.sa_handler = OnAlarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the flock returns EINTR
  ::sigaction(SIGALRM, &sa, &before);
  sigset_t alarm, mask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm, &mask);
  struct itimerval timer {};
  timer.it_value.tv_sec = ms / 1000;
  timer.it_value.tv_usec = (ms % 1000) * 1000;
  timer.it_interval.tv_usec = 20000;
  const long long until = NowMs() + ms;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  for (;;) {
    r = ::flock(fd, LOCK_EX);
    if (r == 0 || errno != EINTR) break;
    if (NowMs() >= until) {
      r = -1;
      errno = EWOULDBLOCK;
      break;
    }
  }
  const int err = errno;
  const struct itimerval off {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  errno = err;
  return r;
}
int DoRangeLock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }
int DoDup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

mode_t DoCurrentUmask() {
  mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

uid_t DoGeteuid() { return ::geteuid(); }
gid_t DoGetegid() { return ::getegid(); }
pid_t DoGetpid() { return ::getpid(); }

OsTable g_table = {
    .Open = DoOpen,
    .Read = DoRead,
    .Write = DoWrite,
    .Fsync = DoFsync,
    .StartWriteback = DoStartWriteback,
    .Rename = DoRename,
    .Unlink = DoUnlink,
    .Link = DoLink,
    .Linkat = DoLinkat,
    .Renameat2 = DoRenameat2,
    .Stat = DoStat,
    .Lstat = DoLstat,
    .Fstat = DoFstat,
    .Opendir = DoOpendir,
    .Readdir = DoReaddir,
    .Closedir = DoClosedir,
    .Statvfs = DoStatvfs,
    .Close = DoClose,
    .Fchmod = DoFchmod,
    .Fchown = DoFchown,
    .Lseek = DoLseek,
    .Llistxattr = DoLlistxattr,
    .Lgetxattr = DoLgetxattr,
    .Fsetxattr = DoFsetxattr,
    .Fremovexattr = DoFremovexattr,
    .Readlink = DoReadlink,
    .Getcwd = DoGetcwd,
    .Kill = DoKill,
    .Pipe = DoPipe,
    .StartHolder = DoStartHolder,
    .CloseRange = DoCloseRange,
    .Flock = DoFlock,
    .FlockWait = DoFlockWait,
    .RangeLock = DoRangeLock,
    .Dup = DoDup,
    .CurrentUmask = DoCurrentUmask,
    .Geteuid = DoGeteuid,
    .Getegid = DoGetegid,
    .Getpid = DoGetpid,
};

}  // namespace

const OsTable& kOs = g_table;
OsTable& OsTableForTests() { return g_table; }
