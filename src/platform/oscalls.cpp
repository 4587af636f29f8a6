#include "platform/oscalls_table.h"

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>

#include <cerrno>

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

// What the first child of StartHolder tells its parent, whose memory it
// shares.
struct HolderStart {
  int PipeRead;
  int PipeWrite;
  pid_t Pid;
  int Err;
};

// A fork as the system call alone: in a child that shares its parent's
// memory, the C library's fork would do its bookkeeping in the parent's.
long RawFork() {
#ifdef SYS_fork
  return ::syscall(SYS_fork);
#else
  return ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
#endif
}

// The first child runs on its own small stack in its parent's memory while
// the parent waits (as after vfork), so that no copy of the parent's memory
// is made for it: it makes the holder, which has memory of its own, tells
// its id and ends. Not instrumented: it runs on a stack the sanitizer does
// not know.
__attribute__((no_sanitize("address"))) int StartHolderChild(void* arg) {
  auto* s = static_cast<HolderStart*>(arg);
  const long pid = RawFork();
  if (pid == 0) {
    ::close(s->PipeWrite);
    char byte;
    while (::read(s->PipeRead, &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  s->Err = pid < 0 ? errno : 0;
  s->Pid = static_cast<pid_t>(pid);
  ::_exit(0);
}

pid_t DoStartHolder(int held, int pipeRead, int pipeWrite) {
  (void)held;  // inherited, as every descriptor is
  HolderStart s{pipeRead, pipeWrite, -1, 0};
  alignas(64) char stack[32 * 1024];
  const pid_t child = ::clone(StartHolderChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &s);
  if (child < 0) return -1;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (s.Pid < 0) {
    errno = s.Err;
    return -1;
  }
  return s.Pid;
}

int DoFlock(int fd, int op) { return ::flock(fd, op); }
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
    DoOpen,         DoRead,     DoWrite,        DoFsync,      DoStartWriteback, DoRename,
    DoUnlink,       DoLink,     DoLinkat,       DoRenameat2,  DoStat,           DoLstat,
    DoFstat,        DoOpendir,  DoReaddir,      DoClosedir,   DoStatvfs,        DoClose,
    DoFchmod,       DoFchown,   DoLseek,        DoLlistxattr, DoLgetxattr,      DoFsetxattr,
    DoFremovexattr, DoReadlink, DoGetcwd,       DoKill,       DoPipe,           DoStartHolder,
    DoFlock,        DoDup,      DoCurrentUmask, DoGeteuid,    DoGetegid,        DoGetpid,
};

}  // namespace

const OsTable& kOs = g_table;
OsTable& OsTableForTests() { return g_table; }
