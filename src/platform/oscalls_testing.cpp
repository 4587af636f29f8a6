#include <cerrno>
#include <climits>
#include <type_traits>
#include <vector>

#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"

namespace {

struct Fault {
  OsOp Op;
  std::size_t At;  // the call number (since the last clear) it hits
  bool Short;      // true: transfer ShortBytes; false: fail with Err
  int Err;
  std::size_t ShortBytes;
};

std::vector<Fault>& Faults() {
  static std::vector<Fault> faults;
  return faults;
}

struct Action {
  OsOp Op;
  std::size_t At;
  std::function<void()> Act;
};

std::vector<Action>& Actions() {
  static std::vector<Action> actions;
  return actions;
}

std::size_t g_counts[static_cast<int>(OsOp::Count_)] = {};

// The plain calls, saved when the wrappers take their place.
OsTable g_real;

// Counts one call of op and tells what, if anything, was injected for it.
const Fault* Enter(OsOp op) {
  std::size_t n = ++g_counts[static_cast<int>(op)];
  for (Action& a : Actions()) {
    if (a.Op == op && a.At == n && a.Act) {
      // Taken out first: it runs once, and may itself add actions.
      std::function<void()> act = std::move(a.Act);
      a.Act = nullptr;
      act();
      break;
    }
  }
  for (const Fault& f : Faults()) {
    if (f.Op == op && f.At == n) return &f;
  }
  return nullptr;
}

// What a failing call returns: -1, a null pointer, false; a query that
// cannot fail answers the injected value instead.
template <typename R>
R FailValue(int err) {
  if constexpr (std::is_same_v<R, bool>) {
    errno = err;
    return false;
  } else if constexpr (std::is_pointer_v<R>) {
    errno = err;
    return nullptr;
  } else if constexpr (std::is_signed_v<R>) {
    errno = err;
    return -1;
  } else {
    return static_cast<R>(err);
  }
}

// The generic wrapper: counts the call and fails it when a fault says so.
template <OsOp Op, auto Member>
struct Wrap;

template <OsOp Op, typename R, typename... A, R (*OsTable::*Member)(A...)>
struct Wrap<Op, Member> {
  static R Call(A... args) {
    const Fault* f = Enter(Op);
    if (f != nullptr && !f->Short) return FailValue<R>(f->Err);
    return (g_real.*Member)(args...);
  }
};

// Reads and writes may also come up short.
template <OsOp Op, typename Buf, ssize_t (*OsTable::*Member)(int, Buf, std::size_t)>
ssize_t Transfer(int fd, Buf buf, std::size_t n) {
  const Fault* f = Enter(Op);
  if (f != nullptr && !f->Short) return FailValue<ssize_t>(f->Err);
  if (f != nullptr && f->ShortBytes < n) n = f->ShortBytes;
  return (g_real.*Member)(fd, buf, n);
}

// A failing close still releases the descriptor, as a real one does.
int FaultyClose(int fd) {
  const Fault* f = Enter(OsOp::Close);
  if (f != nullptr && !f->Short) {
    g_real.Close(fd);
    errno = f->Err;
    return -1;
  }
  return g_real.Close(fd);
}

int FaultyClosedir(DIR* dir) {
  const Fault* f = Enter(OsOp::Closedir);
  if (f != nullptr && !f->Short) {
    g_real.Closedir(dir);
    errno = f->Err;
    return -1;
  }
  return g_real.Closedir(dir);
}

// The process id is a query like the ids of the user: the injected value is
// the answer ("running as another process").
pid_t FaultyGetpid() {
  const Fault* f = Enter(OsOp::Getpid);
  if (f != nullptr && !f->Short) return static_cast<pid_t>(f->Err);
  return g_real.Getpid();
}

// The three stat calls share one counter.
template <int (*OsTable::*Member)(const char*, struct stat*)>
int FaultyPathStat(const char* path, struct stat* st) {
  return Wrap<OsOp::Stat, Member>::Call(path, st);
}

bool Install() {
  OsTable& t = OsTableForTests();
  g_real = t;
  t.Open = Wrap<OsOp::Open, &OsTable::Open>::Call;
  t.Read = Transfer<OsOp::Read, void*, &OsTable::Read>;
  t.Write = Transfer<OsOp::Write, const void*, &OsTable::Write>;
  t.Fsync = Wrap<OsOp::Fsync, &OsTable::Fsync>::Call;
  t.StartWriteback = Wrap<OsOp::StartWriteback, &OsTable::StartWriteback>::Call;
  t.Rename = Wrap<OsOp::Rename, &OsTable::Rename>::Call;
  t.Unlink = Wrap<OsOp::Unlink, &OsTable::Unlink>::Call;
  t.Link = Wrap<OsOp::Link, &OsTable::Link>::Call;
  t.Linkat = Wrap<OsOp::Linkat, &OsTable::Linkat>::Call;
  t.Renameat2 = Wrap<OsOp::Renameat2, &OsTable::Renameat2>::Call;
  t.Stat = FaultyPathStat<&OsTable::Stat>;
  t.Lstat = FaultyPathStat<&OsTable::Lstat>;
  t.Fstat = Wrap<OsOp::Stat, &OsTable::Fstat>::Call;
  t.Opendir = Wrap<OsOp::Opendir, &OsTable::Opendir>::Call;
  t.Readdir = Wrap<OsOp::Readdir, &OsTable::Readdir>::Call;
  t.Closedir = FaultyClosedir;
  t.Statvfs = Wrap<OsOp::Statvfs, &OsTable::Statvfs>::Call;
  t.Close = FaultyClose;
  t.Fchmod = Wrap<OsOp::Fchmod, &OsTable::Fchmod>::Call;
  t.Fchown = Wrap<OsOp::Fchown, &OsTable::Fchown>::Call;
  t.Lseek = Wrap<OsOp::Lseek, &OsTable::Lseek>::Call;
  t.Llistxattr = Wrap<OsOp::Listxattr, &OsTable::Llistxattr>::Call;
  t.Lgetxattr = Wrap<OsOp::Getxattr, &OsTable::Lgetxattr>::Call;
  t.Fsetxattr = Wrap<OsOp::Setxattr, &OsTable::Fsetxattr>::Call;
  t.Fremovexattr = Wrap<OsOp::Removexattr, &OsTable::Fremovexattr>::Call;
  t.Readlink = Wrap<OsOp::Readlink, &OsTable::Readlink>::Call;
  t.Getcwd = Wrap<OsOp::Getcwd, &OsTable::Getcwd>::Call;
  t.Kill = Wrap<OsOp::Kill, &OsTable::Kill>::Call;
  t.Pipe = Wrap<OsOp::Pipe, &OsTable::Pipe>::Call;
  t.StartHolder = Wrap<OsOp::StartHolder, &OsTable::StartHolder>::Call;
  t.CloseRange = Wrap<OsOp::CloseRange, &OsTable::CloseRange>::Call;
  t.Flock = Wrap<OsOp::Flock, &OsTable::Flock>::Call;
  t.FlockWait = Wrap<OsOp::FlockWait, &OsTable::FlockWait>::Call;
  t.RangeLock = Wrap<OsOp::RangeLock, &OsTable::RangeLock>::Call;
  t.Dup = Wrap<OsOp::Dup, &OsTable::Dup>::Call;
  t.CurrentUmask = Wrap<OsOp::CurrentUmask, &OsTable::CurrentUmask>::Call;
  t.Geteuid = Wrap<OsOp::Geteuid, &OsTable::Geteuid>::Call;
  t.Getegid = Wrap<OsOp::Getegid, &OsTable::Getegid>::Call;
  t.Getpid = FaultyGetpid;
  return true;
}

// The wrappers are in place before any test runs.
const bool g_installed = Install();

}  // namespace

// By name, so that no two kinds can trade names unseen (a kind left out is
// a warning of the switch).
const char* OsOpName(OsOp op) {
  switch (op) {
    case OsOp::Open: return "open";
    case OsOp::Read: return "read";
    case OsOp::Write: return "write";
    case OsOp::Fsync: return "fsync";
    case OsOp::StartWriteback: return "sync_file_range";
    case OsOp::Rename: return "rename";
    case OsOp::Unlink: return "unlink";
    case OsOp::Link: return "link";
    case OsOp::Linkat: return "linkat";
    case OsOp::Renameat2: return "renameat2";
    case OsOp::Stat: return "stat";
    case OsOp::Opendir: return "opendir";
    case OsOp::Readdir: return "readdir";
    case OsOp::Closedir: return "closedir";
    case OsOp::Statvfs: return "statvfs";
    case OsOp::Close: return "close";
    case OsOp::Fchmod: return "fchmod";
    case OsOp::Fchown: return "fchown";
    case OsOp::Lseek: return "lseek";
    case OsOp::Listxattr: return "llistxattr";
    case OsOp::Getxattr: return "lgetxattr";
    case OsOp::Setxattr: return "fsetxattr";
    case OsOp::Removexattr: return "fremovexattr";
    case OsOp::Readlink: return "readlink";
    case OsOp::Getcwd: return "getcwd";
    case OsOp::Kill: return "kill";
    case OsOp::Pipe: return "pipe";
    case OsOp::StartHolder: return "start holder";
    case OsOp::CloseRange: return "close_range";
    case OsOp::Flock: return "flock";
    case OsOp::FlockWait: return "flock wait";
    case OsOp::RangeLock: return "range lock";
    case OsOp::Dup: return "dup";
    case OsOp::CurrentUmask: return "umask";
    case OsOp::Geteuid: return "geteuid";
    case OsOp::Getegid: return "getegid";
    case OsOp::Getpid: return "getpid";
    case OsOp::Count_: break;
  }
  return "?";
}

void OsFailNth(OsOp op, std::size_t n, int err) {
  if (n == 0) return;
  Faults().push_back({op, g_counts[static_cast<int>(op)] + n, false, err, 0});
}

void OsShortNth(OsOp op, std::size_t n, std::size_t bytes) {
  if (n == 0) return;
  Faults().push_back({op, g_counts[static_cast<int>(op)] + n, true, 0, bytes});
}

void OsActBeforeNth(OsOp op, std::size_t n, std::function<void()> act) {
  if (n == 0) return;
  Actions().push_back({op, g_counts[static_cast<int>(op)] + n, std::move(act)});
}

std::size_t OsCallCount(OsOp op) {
  (void)g_installed;
  return g_counts[static_cast<int>(op)];
}

void OsClearFaults() {
  Faults().clear();
  Actions().clear();
  for (std::size_t& c : g_counts) c = 0;
}
