#include "platform/oscalls.h"

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/oscalls_table.h"

namespace {

struct Fault {
  OsOp Op;
  std::size_t At;       // the call number (since the last clear) it hits
  bool Short;           // true: transfer ShortBytes; false: fail with Err
  int Err;
  std::size_t ShortBytes;
};

std::vector<Fault>& Faults() {
  static std::vector<Fault> faults;
  return faults;
}

std::size_t g_counts[static_cast<int>(OsOp::Count_)] = {};

// Counts one call of op and tells what, if anything, was injected for it.
// Returns the fault that hits this call, or nullptr.
const Fault* Enter(OsOp op) {
  std::size_t n = ++g_counts[static_cast<int>(op)];
  for (const Fault& f : Faults()) {
    if (f.Op == op && f.At == n) return &f;
  }
  return nullptr;
}

// For calls without a transfer: true (errno set) when an injected failure
// hits this call.
bool Fails(OsOp op) {
  const Fault* f = Enter(op);
  if (f == nullptr || f->Short) return false;
  errno = f->Err;
  return true;
}

int DoOpen(const char* path, int flags, mode_t mode) {
  if (Fails(OsOp::Open)) return -1;
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t DoRead(int fd, void* buf, std::size_t n) {
  const Fault* f = Enter(OsOp::Read);
  if (f != nullptr && !f->Short) {
    errno = f->Err;
    return -1;
  }
  if (f != nullptr && f->ShortBytes < n) n = f->ShortBytes;
  return ::read(fd, buf, n);
}

ssize_t DoWrite(int fd, const void* buf, std::size_t n) {
  const Fault* f = Enter(OsOp::Write);
  if (f != nullptr && !f->Short) {
    errno = f->Err;
    return -1;
  }
  if (f != nullptr && f->ShortBytes < n) n = f->ShortBytes;
  return ::write(fd, buf, n);
}

int DoFsync(int fd) {
  if (Fails(OsOp::Fsync)) return -1;
  return ::fsync(fd);
}

int DoRename(const char* from, const char* to) {
  if (Fails(OsOp::Rename)) return -1;
  return ::rename(from, to);
}

int DoUnlink(const char* path) {
  if (Fails(OsOp::Unlink)) return -1;
  return ::unlink(path);
}

int DoLink(const char* from, const char* to) {
  if (Fails(OsOp::Link)) return -1;
  return ::link(from, to);
}

int DoStat(const char* path, struct stat* st) {
  if (Fails(OsOp::Stat)) return -1;
  return ::stat(path, st);
}

int DoLstat(const char* path, struct stat* st) {
  if (Fails(OsOp::Stat)) return -1;
  return ::lstat(path, st);
}

int DoFstat(int fd, struct stat* st) {
  if (Fails(OsOp::Stat)) return -1;
  return ::fstat(fd, st);
}

DIR* DoOpendir(const char* path) {
  if (Fails(OsOp::Opendir)) return nullptr;
  return ::opendir(path);
}

struct dirent* DoReaddir(DIR* dir) { return ::readdir(dir); }
int DoClosedir(DIR* dir) { return ::closedir(dir); }

int DoStatvfs(const char* path, struct statvfs* st) {
  if (Fails(OsOp::Statvfs)) return -1;
  return ::statvfs(path, st);
}

int DoClose(int fd) {
  if (Fails(OsOp::Close)) {
    // The descriptor is released all the same, as a real failing close does.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return ::close(fd);
}

int DoFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int DoFchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
off_t DoLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

ssize_t DoReadlink(const char* path, char* buf, std::size_t size) {
  return ::readlink(path, buf, size);
}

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

mode_t DoCurrentUmask() {
  mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

uid_t DoGeteuid() { return ::geteuid(); }
gid_t DoGetegid() { return ::getegid(); }

}  // namespace

const OsTable kOs = {
    DoOpen,   DoRead,    DoWrite,    DoFsync,  DoRename, DoUnlink, DoLink,
    DoStat,   DoLstat,   DoFstat,    DoOpendir, DoReaddir, DoClosedir, DoStatvfs,
    DoClose,  DoFchmod,  DoFchown,   DoLseek,  DoReadlink, DoGetcwd, DoCurrentUmask,
    DoGeteuid, DoGetegid,
};

void OsFailNth(OsOp op, std::size_t n, int err) {
  if (n == 0) return;
  Faults().push_back({op, g_counts[static_cast<int>(op)] + n, false, err, 0});
}

void OsShortNth(OsOp op, std::size_t n, std::size_t bytes) {
  if (n == 0) return;
  Faults().push_back({op, g_counts[static_cast<int>(op)] + n, true, 0, bytes});
}

std::size_t OsCallCount(OsOp op) { return g_counts[static_cast<int>(op)]; }

void OsClearFaults() {
  Faults().clear();
  for (std::size_t& c : g_counts) c = 0;
}
