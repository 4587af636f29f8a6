#include "platform/files.h"

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "platform/aliases.h"
#include "platform/cp437.h"
#include "platform/dirsearch.h"
#include "platform/fileidentity_host.h"
#include "platform/hostdir.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"
#include "platform/process.h"

namespace {

// ---- host paths -----------------------------------------------------------

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  }
  return true;
}

std::string JoinHost(const std::vector<std::string>& comps, std::size_t count) {
  if (count == 0) return "/";
  std::string p;
  for (std::size_t i = 0; i < count; ++i) {
    p += '/';
    p += comps[i];
  }
  return p;
}

// The directory part of a host path ("/" for entries of the root).
std::string HostDirOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HostJoin(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The components of a host path, empty ones dropped.
std::vector<std::string> HostComponents(const std::string& path) {
  std::vector<std::string> comps;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) comps.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return comps;
}

// A single trailing dot only says "no extension": "NAME." is NAME. A host
// entry whose name really ends in a dot is reached through its alias.
void DropTrailingDot(std::string& comp) {
  if (comp.size() >= 2 && comp.back() == '.' && comp[comp.size() - 2] != '.') comp.pop_back();
}

// The host entry of directory `dir` that the component `comp` names. A valid
// 8.3 name (in any case) names the entry seen under it, as the directory
// search lists it: the entry spelled so in upper case, else the one whose
// lower- or mixed-case name or alias it is. Any other name, which can only
// be a directory on the way, names the entry spelled exactly so, else the
// first in byte order that equals it ignoring the case of a-z. Nothing
// matching leaves `comp` as given, the spelling of a new file. A directory
// that exists but cannot be listed gives an errno instead of a guess, since
// the guess could put a second file beside an existing one.
int MatchComponent(const std::string& dir, const std::string& comp, std::string& host) {
  host = comp;
  const std::string upper = UpperCopy(comp);
  const bool dosName = IsValidDosName(upper);
  if (dosName && upper.find('~') == std::string::npos) {
    // No alias holds a '~' that this name lacks, so it names the first of
    // its own spellings, which a few lookups find.
    std::string found;
    const int err = FirstSpelling(dir, upper, 0, found);
    if (err == 0) host = std::move(found);
    if (err != kReadTheDirectory) return 0;
  } else {
    struct stat st {};
    if (kOs.Lstat(HostJoin(dir, dosName ? upper : comp).c_str(), &st) == 0) {
      if (dosName) host = upper;
      return 0;
    }
  }
  std::vector<HostEntry> entries;
  if (int err = ListHostDir(dir, entries); err != 0) return err == ENOENT || err == ENOTDIR ? 0 : err;
  for (const HostEntry& e : entries) {
    if (dosName ? e.Dos == upper : SameIgnoringCase(e.Host, comp)) {
      host = e.Host;
      break;
    }
  }
  return 0;
}

// The host components of the current directory `cwd` and the DOS names they
// are seen under. Worked out once for each current directory, so that the DOS form of
// the current directory stays the same for the whole run even when entries
// beside its directories come and go. False when there is no current
// directory, or when its host path holds a '\', which no DOS name can.
bool CurrentDirForms(const std::string& cwd, std::vector<std::string>& host, std::vector<std::string>& dos) {
  static std::string cachedPath;
  static std::vector<std::string> cachedDos;
  if (cwd.empty() || cwd[0] != '/' || cwd.find('\\') != std::string::npos) return false;
  host = HostComponents(cwd);
  if (cwd == cachedPath && cachedDos.size() == host.size()) {
    dos = cachedDos;
    return true;
  }
  dos.clear();
  bool complete = true;
  for (std::size_t i = 0; i < host.size(); ++i) {
    std::string name;
    if (DosNameOfEntry(JoinHost(host, i), host[i], name) != 0) {
      // A directory on the way that cannot be listed: its entry's first
      // choice of a name, which names inside the current directory do not
      // depend on. Such a form is not kept, so a later call can do better.
      const std::string upper = UpperCopy(host[i]);
      name = IsValidDosName(upper) ? upper : AliasCandidate(host[i], 0);
      complete = false;
    }
    dos.push_back(std::move(name));
  }
  if (complete) {
    cachedPath = cwd;
    cachedDos = dos;
  }
  return true;
}

// ---- error numbers ----------------------------------------------------------

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpen = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNoMemory = 8;
constexpr int kInvalidDrive = 15;
constexpr int kReadFault = 100;
constexpr int kWriteFault = 101;
constexpr int kFileNotOpen = 103;

bool IsDir(const std::string& path) {
  struct stat st {};
  return kOs.Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is 2 when the directory of the file exists, else 3.
int MissingError(const std::string& path) { return IsDir(HostDirOf(path)) ? kFileNotFound : kPathNotFound; }

// The DOS number of an errno that `call` met while finding, opening,
// creating or deleting `path`. Each of these mappings records the failure
// (osfailure.h), so the report can say which call failed where.
int NameErrorNumber(int err, const std::string& path);

int NameError(const char* call, int err, const std::string& path) {
  NoteOsFailure(call, err, path);
  return NameErrorNumber(err, path);
}

// The mapping itself, for an errno that was recorded where it was met.
int NameErrorNumber(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return MissingError(path);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpen;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNoMemory;
    case EIO: return kReadFault;
    default: return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, ...
  }
}

int WriteError(const char* call, int err, const std::string& path) {
  NoteOsFailure(call, err, path);
  if (err == EBADF) return kInvalidHandle;
  if (err == EACCES || err == EPERM || err == EROFS) return kAccessDenied;
  return kWriteFault;
}

int ReadError(const char* call, int err, const std::string& path) {
  NoteOsFailure(call, err, path);
  if (err == EBADF) return kInvalidHandle;
  return kReadFault;
}

// A refusal of the file layer's own (a read-only file, a directory where a
// file is wanted): no failure of the system is behind it, so none is told.
int Refused() {
  ForgetOsFailure();
  return kAccessDenied;
}

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// A flush or a commit step that met a full disk is one; anything else is a
// write error.
int CommitError(const char* call, int err, const std::string& path) {
  if (IsDiskFull(err)) {
    NoteOsFailure(call, err, path);
    return kFlushDiskFull;
  }
  return WriteError(call, err, path);
}

// The owner-write bit is the read-only attribute; it is checked here because
// root would pass the host's own check.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// ---- replacing files --------------------------------------------------------
//
// A new file is written as a temporary in its target's directory and takes
// the target's place only at the commit. Where the file system allows it the
// temporary has no name (O_TMPFILE) until the commit links it in, so a
// process killed while writing leaves nothing behind. The names that remain
// (the fallback temporary, the moment of the commit between naming and
// renaming, the old file kept until the directory is flushed) are
// ".zkmshift-PID-RANDOM.tmp" and ".old": a later save in the same directory
// removes those whose process has ended.

constexpr std::string_view kTempPrefix = ".zkmshift-";

std::string RandomSuffix() {
  static std::random_device rd;
  static std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  std::uint64_t v = gen() ^ ((static_cast<std::uint64_t>(rd()) << 32) | rd());
  static const char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    s[i] = kHex[v & 15];
    v >>= 4;
  }
  return s;
}

// Where this process's id means something: the boot of the host and the
// process-id namespace, as a short tag. A process of another host sharing
// the directory, of another container, or of an earlier boot has an id
// that this process cannot check, so its files are never judged.
const std::string& ProcessSpace() {
  static const std::string tag = [] {
    std::string text;
    const int fd = kOs.Open("/proc/sys/kernel/random/boot_id", O_RDONLY, 0);
    if (fd >= 0) {
      char buf[64];
      const ssize_t n = kOs.Read(fd, buf, sizeof buf);
      if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
      kOs.Close(fd);
    }
    char ns[64];
    const ssize_t n = kOs.Readlink("/proc/self/ns/pid", ns, sizeof ns);
    if (n > 0) text.append(ns, static_cast<std::size_t>(n));
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    static const char kHex[] = "0123456789abcdef";
    std::string hex(8, '0');
    for (std::size_t i = 0; i < 8; ++i) hex[7 - i] = kHex[(h >> (4 * i)) & 15];
    return hex;
  }();
  return tag;
}

// ".zkmshift-SPACE-PID-RANDOM.tmp" (or ".old").
std::string TempName(const std::string& dir, const char* kind) {
  return HostJoin(dir, std::string(kTempPrefix) + ProcessSpace() + "-" + std::to_string(kOs.Getpid()) + "-" +
                           RandomSuffix() + kind);
}

bool AllHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The process of this space that made a temporary, from its name; 0 for any
// other name. `isOld` tells an old file kept during a commit from a new one.
pid_t TempOwner(std::string_view name, bool& isOld) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return 0;
  name.remove_prefix(kTempPrefix.size());
  const std::string& space = ProcessSpace();
  if (name.size() <= space.size() || name.substr(0, space.size()) != space || name[space.size()] != '-')
    return 0;
  name.remove_prefix(space.size() + 1);
  std::size_t digits = 0;
  long long pid = 0;
  while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || pid <= 0 || name.size() != digits + 1 + 16 + 4 || name[digits] != '-') return 0;
  if (!AllHex(name.substr(digits + 1, 16))) return 0;
  const std::string_view kind = name.substr(digits + 17);
  if (kind != ".tmp" && kind != ".old") return 0;
  isOld = kind == ".old";
  return static_cast<pid_t>(pid);
}

// Only a process that is certainly gone has ended: one that exists (even if
// another user's, or a later process that got the same number) may still be
// writing, so its files stay.
bool HasEnded(pid_t pid) { return kOs.Kill(pid, 0) != 0 && errno == ESRCH; }

// Sweeping a directory for leftovers means reading all of it. A directory
// of many entries is therefore swept again only after some saves into it,
// their number growing with its size: else extracting the units of a large
// library one file each would read a directory of thousands of files for
// every one of them, a time that grows with the square of their count. A
// small directory is swept at every save.
struct Sweep {
  std::string Dir;
  std::size_t SavesUntilNext = 0;  // saves into Dir that skip the sweep
};
std::vector<Sweep> g_sweeps;
constexpr std::size_t kEntriesPerSkippedSweep = 256;

Sweep* SweepOf(const std::string& dir) {
  for (Sweep& s : g_sweeps) {
    if (s.Dir == dir) return &s;
  }
  return nullptr;
}

// A name of ours that could not be removed from `dir`: the next save there
// sweeps.
void SweepAgain(const std::string& dir) {
  if (Sweep* s = SweepOf(dir)) s->SavesUntilNext = 0;
}

// Removes what ended runs left in `dir`. This process has no commit under
// way while it starts a save, so an old file of its own is a leftover too;
// its own temporaries may belong to a file still being written and stay.
// Best effort: a failure here does not stop the save. True when it removed
// a name of a file that has another (an old file's second name).
bool RemoveStaleTemps(const std::string& dir) {
  Sweep* sweep = SweepOf(dir);
  if (sweep != nullptr && sweep->SavesUntilNext > 0) {
    --sweep->SavesUntilNext;
    return false;
  }
  DIR* d = kOs.Opendir(dir.c_str());
  if (d == nullptr) return false;
  const pid_t self = kOs.Getpid();
  std::vector<std::string> stale;
  std::size_t entries = 0;
  while (struct dirent* e = kOs.Readdir(d)) {
    ++entries;
    bool isOld = false;
    const pid_t owner = TempOwner(e->d_name, isOld);
    if (owner == 0) continue;
    if (owner == self ? isOld : HasEnded(owner)) stale.push_back(HostJoin(dir, e->d_name));
  }
  kOs.Closedir(d);
  bool allGone = true;
  bool oldNames = false;
  for (const std::string& path : stale) {
    if (kOs.Unlink(path.c_str()) != 0 && errno != ENOENT) {
      allGone = false;
    } else {
      oldNames = oldNames || path.ends_with(".old");
    }
  }
  const std::size_t skip = allGone ? entries / kEntriesPerSkippedSweep : 0;
  if (sweep == nullptr && skip > 0) {
    g_sweeps.push_back({dir, skip});
  } else if (sweep != nullptr) {
    sweep->SavesUntilNext = skip;
  }
  return oldNames;
}

// ---- letting a large file go ----

// A file is let go by a process of its own from this many allocated bytes
// on: below it, freeing the file costs less than starting that process.
constexpr off_t kLetGoBytes = off_t{4} << 20;

// Whether removing the name of the file `st` frees a large file.
bool FreesALargeFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_blocks * off_t{512} >= kLetGoBytes;
}

// Drops fd, the last reference to a file without a name, in a short-lived
// process that nobody waits for. The process that drops a file waits until
// its blocks are freed, and a file system that trims the blocks it frees
// (mounted with discard and no journal to do it later) waits for the
// device: about half a millisecond a megabyte, more than the rest of a save
// of a large library. The library is complete and in place by then, so the
// program need not wait. Where no process can be had, the file is dropped
// here.
void DropDetached(int fd) {
  // The holder drops the last reference: it waits for the end of the pipe,
  // which comes once the program's own copies of both are closed.
  int pipe[2];
  if (kOs.Pipe(pipe) != 0) {
    kOs.Close(fd);
    return;
  }
  // The holder runs none of the program's signal handlers: a handler would
  // restore the terminal, or remove names of a save, under the program's
  // feet.
  sigset_t all;
  sigset_t old;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  (void)kOs.StartHolder(fd, pipe[0], pipe[1]);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  kOs.Close(fd);
  kOs.Close(pipe[1]);
  kOs.Close(pipe[0]);
}

// unlink(path), where st is what lstat said of it. The last name of a large
// file is removed while a descriptor still holds the file, which is then
// dropped by a process of its own (DropDetached).
int UnlinkLettingGo(const char* path, const struct stat& st) {
  if (!FreesALargeFile(st)) return kOs.Unlink(path);
  const int fd = kOs.Open(path, O_PATH | O_NOFOLLOW, 0);
  struct stat held {};
  if (fd < 0 || kOs.Fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino ||
      !FreesALargeFile(held)) {
    if (fd >= 0) kOs.Close(fd);
    return kOs.Unlink(path);
  }
  if (kOs.Unlink(path) != 0) {
    const int err = errno;
    kOs.Close(fd);
    errno = err;
    return -1;
  }
  DropDetached(fd);
  return 0;
}

// Names of ours that exist only while a save runs (a named temporary, the
// old file's second name). They are kept in fixed storage, so that an exit
// step can remove them when the program ends in the middle of a save (no
// memory left, a signal) without asking for memory itself.
constexpr int kLiveNames = 4;
char g_liveNames[kLiveNames][PATH_MAX];

void RemoveLiveNames() {
  for (char* name : g_liveNames) {
    if (name[0] != '\0') kOs.Unlink(name);
    name[0] = '\0';
  }
}

// Notes a name before it is made, so that no moment passes in which it
// exists and nobody would remove it. A name too long to keep is left to the
// next save's clean-up.
void NoteLiveName(const std::string& path) {
  static bool registered = false;
  if (!registered) {
    AddExitStep(RemoveLiveNames);
    registered = true;
  }
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (char* name : g_liveNames) {
    if (name[0] == '\0') {
      std::memcpy(name, path.c_str(), path.size() + 1);
      return;
    }
  }
}

// The name is gone, or has become the target's: it must not be removed.
void ForgetLiveName(const std::string& path) {
  for (char* name : g_liveNames) {
    if (name[0] != '\0' && path == name) name[0] = '\0';
  }
}

// Removes a name of ours, trying twice; a name that stays is removed by a
// later save once this process has ended. With `st`, what lstat said of
// the file, the last name of a large file lets it go (UnlinkLettingGo).
void RemoveName(const std::string& path, const struct stat* st = nullptr) {
  auto unlink = [&path, st] {
    return st != nullptr ? UnlinkLettingGo(path.c_str(), *st) : kOs.Unlink(path.c_str());
  };
  if (unlink() != 0 && errno != ENOENT && unlink() != 0 && errno != ENOENT) SweepAgain(HostDirOf(path));
  ForgetLiveName(path);
}

// A new, empty, private file named in `dir`; its name goes to `path`.
// Returns the descriptor, or -1 with errno set.
int CreateNamedTemp(const std::string& dir, std::string& path) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    path = TempName(dir, ".tmp");
    NoteLiveName(path);
    int fd = kOs.Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) return fd;
    const int err = errno;
    ForgetLiveName(path);
    errno = err;
    if (err != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The name through which an unnamed file can be linked in by its owner.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new, empty, private file in `dir`, unnamed where the host allows it
// (`path` empty) and named otherwise. Returns the descriptor, or -1 with
// errno set.
int CreateTemp(const std::string& dir, std::string& path) {
  path.clear();
  int fd = kOs.Open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd >= 0) {
    // Linking it in needs /proc; without it the file could never be named.
    struct stat st {};
    if (kOs.Stat(ProcFdPath(fd).c_str(), &st) == 0) return fd;
    kOs.Close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR) {
    // EISDIR: a kernel that does not know O_TMPFILE.
    return -1;
  }
  return CreateNamedTemp(dir, path);
}

// Follows `path` through symbolic links to the name that really holds the
// file (which need not exist yet). Returns 0 or a DOS error.
int FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (kOs.Lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return 0;
      return NameError("lstat", errno, path);
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    std::string dest(4096, '\0');
    ssize_t n = kOs.Readlink(path.c_str(), dest.data(), dest.size());
    if (n < 0) return NameError("readlink", errno, path);
    if (n == 0 || static_cast<std::size_t>(n) >= dest.size()) return kPathNotFound;
    dest.resize(static_cast<std::size_t>(n));
    path = dest[0] == '/' ? dest : HostJoin(HostDirOf(path), dest);
  }
  return kPathNotFound;
}

// ---- buffered transfers -----------------------------------------------------

// A read of at least this many bytes past the read-ahead goes straight into
// the caller's memory.
constexpr std::size_t kDirectReadFrom = 16 * 1024;

// Large enough that a library of many small units moves in few calls, small
// beside the library itself.
constexpr std::uint32_t kTransferBuffer = 256 * 1024;

// A freshly opened file: nothing buffered, at position 0; size -1 when it is
// to be asked of the system once it is needed.
void StartTransfers(FileRec& f, std::int64_t size) {
  f.Buf.reset();
  f.BufCap = 0;
  f.BufLen = 0;
  f.BufAt = 0;
  f.BufWriting = false;
  f.WriteFailed = false;
  f.Kept = nullptr;
  f.KeptLen = 0;
  f.Sent = 0;
  f.WritebackFrom = 0;
  f.Pos = 0;
  f.Size = size;
}

// The buffer is made at the first transfer. Without memory for it the file
// still works, each transfer going straight to the system (and asking for
// the buffer again).
void EnsureBuffer(FileRec& f) {
  if (f.Buf != nullptr) return;
  f.Buf.reset(new (std::nothrow) std::uint8_t[kTransferBuffer]);
  f.BufCap = f.Buf != nullptr ? kTransferBuffer : 0;
}

enum class WriteOutcome { Done, DiskFull, Error };

// A replacing file is flushed when it is closed, and a flush that starts
// the disk on every byte of a large file waits for all of them. Each
// mebibyte written is sent on to the disk at once instead, while the rest
// is being written: the flush then waits for the last ones only. Only
// advice: a failure here is met again, and told, by the flush.
constexpr std::int64_t kWritebackStep = 1024 * 1024;

void WritebackStep(FileRec& f, std::size_t put) {
  if (!f.Replacing) return;
  f.Sent += static_cast<std::int64_t>(put);
  if (f.Sent - f.WritebackFrom < kWritebackStep) return;
  (void)kOs.StartWriteback(f.Handle, static_cast<off_t>(f.WritebackFrom),
                           static_cast<off_t>(f.Sent - f.WritebackFrom));
  f.WritebackFrom = f.Sent;
}

// Writes n bytes (never 0: callers send nothing empty) of f in one call. A
// full disk or a short count is DiskFull (a short count on a regular file
// means the disk is full); err gets the DOS number of any other failure.
WriteOutcome WriteOut(FileRec& f, const std::uint8_t* bytes, std::size_t n, std::size_t& put, int& err) {
  put = 0;
  ssize_t r;
  do {
    r = kOs.Write(f.Handle, bytes, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (IsDiskFull(errno)) {
      NoteOsFailure("write", errno, f.HostPath);
      return WriteOutcome::DiskFull;
    }
    err = WriteError("write", errno, f.HostPath);
    return WriteOutcome::Error;
  }
  put = static_cast<std::size_t>(r);
  WritebackStep(f, put);
  return put < n ? WriteOutcome::DiskFull : WriteOutcome::Done;
}

// Sends the gathered bytes. On a full disk the file is marked so that
// nothing more is written; the gathered bytes are dropped either way.
WriteOutcome FlushGathered(FileRec& f, int& err) {
  if (!f.BufWriting || f.BufLen == 0) return WriteOutcome::Done;
  std::size_t put = 0;
  WriteOutcome out = WriteOut(f, f.Buf.get(), f.BufLen, put, err);
  f.BufLen = 0;
  if (out != WriteOutcome::Done) f.WriteFailed = true;
  return out;
}

// Adds n bytes to the gathered ones, sending the buffer each time it fills;
// `taken` counts the bytes gathered or sent. Without a buffer the bytes go
// out in one system write.
WriteOutcome Gather(FileRec& f, const std::uint8_t* in, std::size_t n, std::size_t& taken, int& err) {
  taken = 0;
  if (f.BufCap == 0) {
    WriteOutcome out = WriteOut(f, in, n, taken, err);
    if (out == WriteOutcome::DiskFull) f.WriteFailed = true;
    return out;
  }
  while (taken < n) {
    std::size_t room = std::min<std::size_t>(n - taken, f.BufCap - f.BufLen);
    std::memcpy(f.Buf.get() + f.BufLen, in + taken, room);
    f.BufLen += static_cast<std::uint32_t>(room);
    taken += room;
    if (f.BufLen == f.BufCap) {
      WriteOutcome out = FlushGathered(f, err);
      if (out != WriteOutcome::Done) return out;
    }
  }
  return WriteOutcome::Done;
}

// Kept bytes shorter than this are gathered: a system write of their own
// would cost more than the copy.
constexpr std::size_t kKeptWriteFrom = 64 * 1024;
constexpr std::size_t kKeptWritePiece = 1024 * 1024;

// Sends the kept bytes on: a long run in place, after the gathered bytes
// that come before it; a short one into the buffer.
WriteOutcome SendKept(FileRec& f, int& err) {
  if (f.KeptLen == 0) return WriteOutcome::Done;
  const std::uint8_t* kept = f.Kept;
  const std::size_t len = f.KeptLen;
  f.Kept = nullptr;
  f.KeptLen = 0;
  std::size_t put = 0;
  if (len < kKeptWriteFrom) return Gather(f, kept, len, put, err);
  WriteOutcome out = FlushGathered(f, err);
  // In pieces of at most a mebibyte: a single write of many megabytes was
  // measured to take up to four times as long as the same bytes in pieces.
  for (std::size_t at = 0; out == WriteOutcome::Done && at < len; at += put) {
    out = WriteOut(f, kept + at, std::min(len - at, kKeptWritePiece), put, err);
  }
  if (out != WriteOutcome::Done) f.WriteFailed = true;
  return out;
}

// Every byte written so far goes to the system: the kept ones, then what
// is gathered (kept bytes that were gathered come before the gathered ones
// of later calls, in file order).
WriteOutcome FlushWrites(FileRec& f, int& err) {
  WriteOutcome out = SendKept(f, err);
  if (out != WriteOutcome::Done) return out;
  return FlushGathered(f, err);
}

// Read-ahead that the caller has not taken yet lies beyond the position
// the system holds for the caller: go back to the caller's position before
// writing there.
int DropReadAhead(FileRec& f) {
  if (f.BufWriting) return 0;
  if (f.BufAt < f.BufLen && kOs.Lseek(f.Handle, static_cast<off_t>(f.Pos), SEEK_SET) < 0) {
    return WriteError("lseek", errno, f.HostPath);
  }
  f.BufLen = 0;
  f.BufAt = 0;
  return 0;
}

// Before a file is closed: the gathered bytes go out. Returns 0, or what
// CloseFile returns for a failed flush (the file is then abandoned).
int FlushBeforeClose(FileRec& f) {
  int err = 0;
  WriteOutcome out = FlushWrites(f, err);
  if (out == WriteOutcome::Done && !f.WriteFailed) return 0;
  const bool replacing = f.Replacing;
  AbandonFile(f);
  if (out == WriteOutcome::Error) return err;
  return replacing ? kFlushDiskFull : kWriteFault;
}

void ForgetHandle(FileRec& f) {
  StartTransfers(f, -1);
  f.Handle = -1;
  f.Mode = FileMode::Closed;
  f.Replacing = false;
  f.MustBeNew = false;
  f.Checked = false;
  f.TempPath.clear();
  f.TargetPath.clear();
  f.HostPath.clear();
}

// Closes a file that is still open before it is opened anew.
void CloseBeforeReopen(FileRec& f) {
  if (f.Mode == FileMode::Closed) return;
  if (f.Replacing) {
    AbandonFile(f);
  } else {
    kOs.Close(f.Handle);
    ForgetHandle(f);
  }
}

// One commit of a replacing file, step by step (CommitReplacing). Each step
// returns 0 or the DOS error (or kFlushDiskFull) that ends the commit; the
// record says what is left to undo.
struct Commit {
  int Fd = -1;             // the new file, until it is closed
  std::string Temp;        // its temporary name; empty while it has none
  std::string Target;      // the host path it goes to
  std::string Dir;         // the target's directory
  bool MustBeNew = false;  // the target must not exist
  bool Existed = false;    // there is an old file
  struct stat Old {};      // and this is it
  int DirFd = -1;
  std::string Backup;    // a second name of the old file, kept until the directory is flushed
  bool InPlace = false;  // the new file holds the target's name
  // A checked save: what the target must still be, and a second
  // descriptor of the new file, which the library lock may keep.
  bool Checked = false;
  FileIdentity Seen;
  int Held = -1;
  bool HeldByLock = false;
};

int FlushNewFile(Commit& c) {
  if (kOs.Fsync(c.Fd) == 0) return 0;
  return CommitError("fsync", errno, c.Target);
}

// Looks at what the new file replaces. A target that has become read-only,
// or something other than a file, or (for a file that must be new) that has
// appeared at all, is kept.
int CheckTarget(Commit& c) {
  c.Existed = kOs.Stat(c.Target.c_str(), &c.Old) == 0;
  // Whether there is an old file to keep must be known.
  if (!c.Existed && errno != ENOENT) return NameError("stat", errno, c.Target);
  if (c.Existed && c.MustBeNew) return c.Checked ? kChangedOnDisk : NameError("create", EEXIST, c.Target);
  if (c.Existed && (IsReadOnly(c.Old) || !S_ISREG(c.Old.st_mode))) return Refused();
  return c.Checked ? CheckSeen(c.Seen, c.Existed, c.Old) : 0;
}

// The old file's permission bits, and its owner where the process may set
// it; a new file gets 0666 less the umask.
int TakeOverModes(Commit& c) {
  const mode_t mode = c.Existed ? (c.Old.st_mode & 07777) : (0666 & ~kOs.CurrentUmask());
  if (c.Existed && (c.Old.st_uid != kOs.Geteuid() || c.Old.st_gid != kOs.Getegid())) {
    // Only where the process may: the owner first, else at least the group.
    if (kOs.Fchown(c.Fd, c.Old.st_uid, c.Old.st_gid) != 0) {
      kOs.Fchown(c.Fd, static_cast<uid_t>(-1), c.Old.st_gid);
    }
  }
  if (kOs.Fchmod(c.Fd, mode) == 0) return 0;
  return WriteError("fchmod", errno, c.Target);
}

// A file that must be new met one that appeared under its name: for a
// save of a file that was seen missing, the file changed on disk.
int NewNameError(const Commit& c, const char* call, int err, const std::string& name) {
  if (err == EEXIST && c.MustBeNew && c.Checked) return kChangedOnDisk;
  return CommitError(call, err, name);
}

// An unnamed new file gets its name: the target itself when it must be new
// (a link never replaces, so a file that appeared meanwhile is kept), else a
// temporary one for the rename.
int NameNewFile(Commit& c) {
  if (!c.Temp.empty()) return 0;
  std::string name = c.MustBeNew ? c.Target : TempName(c.Dir, ".tmp");
  if (!c.MustBeNew) NoteLiveName(name);
  if (kOs.Linkat(AT_FDCWD, ProcFdPath(c.Fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int err = errno;
    ForgetLiveName(name);
    return NewNameError(c, "linkat", err, name);
  }
  // From the link on nothing may ask for memory before the record knows the
  // name (a move does not), or a refusal would leave the name behind.
  if (c.MustBeNew) {
    c.InPlace = true;
  } else {
    c.Temp = std::move(name);
  }
  return 0;
}

int CloseNewFile(Commit& c) {
  const int fd = c.Fd;
  c.Fd = -1;
  if (kOs.Close(fd) == 0) return 0;
  return CommitError("close", errno, c.Target);
}

int OpenDirectory(Commit& c) {
  c.DirFd = kOs.Open(c.Dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (c.DirFd >= 0) return 0;
  return NameError("open", errno, c.Dir);
}

// Whether this process could remove a second name of the old file again.
// In a sticky directory only the owner of a file (or of the directory) may
// remove it; a name that could not be removed would stay for good.
bool CanRemoveOldName(const Commit& c) {
  struct stat dir {};
  if (kOs.Stat(c.Dir.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = kOs.Geteuid();
  return self == 0 || self == c.Old.st_uid || self == dir.st_uid;
}

// Keeps the old file reachable until the new one is safely in place. Where
// the file system has no hard links (or the name could not be removed
// again) the save goes on without that net.
void KeepOldFile(Commit& c) {
  if (!c.Existed || !CanRemoveOldName(c)) return;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string backup = TempName(c.Dir, ".old");
    NoteLiveName(backup);
    if (kOs.Link(c.Target.c_str(), backup.c_str()) == 0) {
      c.Backup = std::move(backup);
      return;
    }
    const int err = errno;
    ForgetLiveName(backup);
    if (err != EEXIST) return;
  }
}

// The new file takes the target's name: a rename over the old file, or,
// for a file that must be new, a rename that never replaces (a link and an
// unlink where the file system has no such rename).
int PutInPlace(Commit& c) {
  if (c.InPlace) return 0;
  if (!c.MustBeNew) {
    if (kOs.Rename(c.Temp.c_str(), c.Target.c_str()) != 0) return CommitError("rename", errno, c.Target);
  } else if (kOs.Renameat2(c.Temp.c_str(), c.Target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return NewNameError(c, "rename", errno, c.Target);
    if (kOs.Link(c.Temp.c_str(), c.Target.c_str()) != 0) return NewNameError(c, "link", errno, c.Target);
    RemoveName(c.Temp);
  }
  ForgetLiveName(c.Temp);
  c.Temp.clear();
  c.InPlace = true;
  return 0;
}

// Flushes the directory, so the new name is on disk. When that fails the
// name may not be: the old file is put back (or the new one removed when
// there was none) before the failure is reported.
int FlushDirectory(Commit& c) {
  if (kOs.Fsync(c.DirFd) == 0) return 0;
  const int err = CommitError("fsync", errno, c.Dir);
  if (!c.Backup.empty()) {
    if (kOs.Rename(c.Backup.c_str(), c.Target.c_str()) == 0) {
      ForgetLiveName(c.Backup);
      c.Backup.clear();
    }
  } else if (!c.Existed) {
    kOs.Unlink(c.Target.c_str());
  }
  kOs.Fsync(c.DirFd);
  return err;
}

// Whatever the commit leaves when it ends, successful or not: the new file's
// descriptor and temporary name, the old file's second name, the directory.
void EndCommit(Commit& c) {
  if (c.Fd >= 0) kOs.Close(c.Fd);
  if (!c.Temp.empty()) RemoveName(c.Temp);
  // Once the new file is in place the second name is the old file's last.
  if (!c.Backup.empty()) RemoveName(c.Backup, c.InPlace ? &c.Old : nullptr);
  if (c.DirFd >= 0) kOs.Close(c.DirFd);
  if (c.Held >= 0 && !c.HeldByLock) kOs.Close(c.Held);
}

// The last steps of a replacing file: flushed, given the target's
// permissions, named, renamed over the target, and the directory flushed.
// Any failure leaves the target as it was and nothing new beside it.
int CommitReplacing(FileRec& f) {
  Commit c;
  c.Fd = f.Handle;
  c.Temp = f.TempPath;
  c.Target = f.TargetPath;
  c.Dir = HostDirOf(c.Target);
  c.MustBeNew = f.MustBeNew;
  c.Checked = f.Checked;
  c.Seen = f.Seen;
  ForgetHandle(f);
  // The clean-up runs however the commit ends, a refused allocation in one
  // of its steps included, so no name of ours is left behind.
  struct Ender {
    Commit& C;
    ~Ender() { EndCommit(C); }
  } ender{c};

  int err = FlushNewFile(c);
  if (err == 0) err = CheckTarget(c);
  if (err == 0 && c.Checked) err = HoldWrittenFile(c.Fd, c.Target, c.Held, c.HeldByLock);
  if (err == 0) err = TakeOverModes(c);
  if (err == 0) err = NameNewFile(c);
  if (err == 0) err = CloseNewFile(c);
  if (err == 0) err = OpenDirectory(c);
  if (err == 0) KeepOldFile(c);
  if (err == 0) err = PutInPlace(c);
  if (err == 0) err = FlushDirectory(c);
  if (err == 0 && c.Checked) f.Seen = IdentityOfHeld(c.Held);
  return err;
}

// Whether the last component of a DOS name is an 8.3 file name (after the
// trailing-dot rule, upper-cased). The directory search lists nothing else,
// so a file named otherwise must not be reachable by opening, replacing,
// deleting or comparing either: a file that the search cannot see but a save
// could replace would be lost. Directories on the way may be named anyhow.
bool EndsInDosFileName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  std::size_t cut = name.find_last_of("\\/");
  std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (last.size() >= 2 && last.back() == '.' && last[last.size() - 2] != '.') last.pop_back();
  for (char& c : last) c = UpperAZ(c);
  return IsValidDosName(last);
}

}  // namespace

// ---- names -------------------------------------------------------------------

namespace {

// A name being resolved one component at a time: the host components so far,
// and the current directory's own components with their DOS names.
struct NameWalk {
  std::vector<std::string> Comps;
  bool HaveCwd = false;
  std::vector<std::string> CwdHost;
  std::vector<std::string> CwdDos;
};

// Starts a walk at the root (absolute) or at the current directory. False
// when the current directory is needed and cannot be had.
bool StartWalk(NameWalk& w, bool absolute) {
  std::string cwd;
  if (!kOs.Getcwd(cwd)) {
    if (!absolute) NoteOsFailure("getcwd", errno, "");
    return absolute;
  }
  w.HaveCwd = CurrentDirForms(cwd, w.CwdHost, w.CwdDos);
  if (!absolute) w.Comps = HostComponents(cwd);
  return true;
}

// Whether the walk stands on the current directory's own path, at a
// directory whose next component there is the next of the current directory.
bool OnCwdPath(const NameWalk& w) {
  const std::size_t n = w.Comps.size();
  return w.HaveCwd && n < w.CwdHost.size() && std::equal(w.Comps.begin(), w.Comps.end(), w.CwdHost.begin());
}

// Steps into the component `comp` (its trailing dot dropped). On the current
// directory's path, the DOS name of its next component is that component
// itself, whatever else the directory holds: so a name inside the current
// directory never reaches a sibling spelled alike, and one whose directories
// cannot be listed still resolves. Returns 0 or a DOS error.
int StepInto(NameWalk& w, const std::string& comp) {
  const std::size_t n = w.Comps.size();
  if (OnCwdPath(w) && SameIgnoringCase(comp, w.CwdDos[n])) {
    w.Comps.push_back(w.CwdHost[n]);
    return 0;
  }
  const std::string dir = JoinHost(w.Comps, n);
  std::string host;
  // The listing recorded its own failure.
  if (int err = MatchComponent(dir, comp, host); err != 0) return NameErrorNumber(err, HostJoin(dir, comp));
  w.Comps.push_back(std::move(host));
  return 0;
}

// The DOS name of the existing entry `host` that the walk is about to step
// into. When its directory cannot be listed, the entry's first choice.
std::string DosNameOfStep(const NameWalk& w, const std::string& host) {
  const std::size_t n = w.Comps.size();
  if (OnCwdPath(w) && host == w.CwdHost[n]) return w.CwdDos[n];
  std::string dos;
  if (DosNameOfEntry(JoinHost(w.Comps, n), host, dos) == 0) return dos;
  const std::string upper = UpperCopy(host);
  return IsValidDosName(upper) ? upper : AliasCandidate(host, 0);
}

// Whether an entry exists; `unknown` is set when the question failed, as
// "missing" is then no answer.
bool Exists(const std::string& path, bool& unknown) {
  struct stat st {};
  if (kOs.Lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) unknown = true;
  return false;
}

// The existing entry of host directory `dir` that a typed last component
// names, or "". With TypedExt::Default a component with a dot names the
// entry spelled so, one without names `comp` + "." + ext; with
// TypedExt::Replace the component's own extension gives way to ext. The
// extension that the program supplies may be in any case. `unknown` as for
// Exists.
std::string TypedFileEntry(const std::string& dir, const std::string& comp, std::string_view ext,
                           TypedExt how, bool& unknown) {
  if (how == TypedExt::Default && comp.find('.') != std::string::npos) {
    return Exists(HostJoin(dir, comp), unknown) ? comp : std::string();
  }
  std::vector<std::string> bases{comp};
  const std::size_t dot = comp.rfind('.');
  if (how == TypedExt::Replace && dot != std::string::npos && dot > 0) bases.push_back(comp.substr(0, dot));
  // The entries that a base names differ only in the case of the
  // extension's a-z: the few spellings are looked up one by one, in the byte
  // order in which the listing below would meet them. A lookup that fails
  // otherwise than with "no such entry" only means that the listing decides.
  const std::string upperExt = UpperCopy(ext);
  bool listing = false;
  for (const std::string& base : bases) {
    std::string found;
    const int err = FirstSpelling(dir, base + "." + upperExt, base.size() + 1, found);
    if (err == 0) return found;
    if (err == kReadTheDirectory) {
      listing = true;
      break;
    }
  }
  if (!listing) return "";
  std::vector<HostEntry> entries;
  if (int err = ListHostDir(dir, entries); err != 0) {
    if (err != ENOENT && err != ENOTDIR) unknown = true;
    return "";
  }
  for (const std::string& base : bases) {
    for (const HostEntry& e : entries) {
      if (e.Host.size() == base.size() + 1 + ext.size() && e.Host.compare(0, base.size(), base) == 0 &&
          e.Host[base.size()] == '.' &&
          SameIgnoringCase(std::string_view(e.Host).substr(base.size() + 1), ext)) {
        return e.Host;
      }
    }
  }
  return "";
}

// Whether a typed last component that names no entry is a DOS name: the name
// a file of that spelling would get, cut by nothing.
bool TypedLastIsDosName(const std::string& comp, TypedExt how) {
  std::string c = comp;
  if (how == TypedExt::Replace) {
    // Only the name counts: its extension is replaced.
    c = c.substr(0, c.find('.'));
    if (c.empty()) return true;
  }
  DropTrailingDot(c);
  return IsValidDosName(UpperCopy(c));
}

}  // namespace

int ResolveDosName(std::string_view name, std::string& hostPath) {
  ForgetOsFailure();
  if (name.find('\0') != std::string_view::npos) return kPathNotFound;
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (UpperAZ(rest[0]) != 'C') return kInvalidDrive;
    rest.remove_prefix(2);
  }
  NameWalk w;
  if (!StartWalk(w, !rest.empty() && IsSep(rest[0]))) return kPathNotFound;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string comp(rest.substr(i, j - i));
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!w.Comps.empty()) w.Comps.pop_back();
      continue;
    }
    DropTrailingDot(comp);
    if (int err = StepInto(w, comp); err != 0) return err;
  }
  hostPath = JoinHost(w.Comps, w.Comps.size());
  return 0;
}

bool DosFormOfTyped(std::string_view typed, std::string_view ext, TypedExt how, std::string& dos,
                    std::string& refused) {
  dos = std::string(typed);
  refused.clear();
  if (typed.empty() || typed.find('\0') != std::string_view::npos) return true;
  std::string_view rest = typed;
  std::string out;
  if (rest.size() >= 2 && rest[1] == ':') {
    // Another drive names nothing; the services say so when it is used.
    if (UpperAZ(rest[0]) != 'C') return true;
    out = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && IsSep(rest[0]);
  NameWalk w;
  if (!StartWalk(w, absolute)) return true;
  if (absolute) out += '\\';
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    if (j > i) parts.emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }
  const bool endsInSep = !rest.empty() && IsSep(rest.back());

  std::vector<std::string> outParts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& comp = parts[i];
    const bool last = i + 1 == parts.size() && !endsInSep;
    if (comp == "." || comp == "..") {
      if (comp == ".." && !w.Comps.empty()) w.Comps.pop_back();
      outParts.push_back(comp);
      continue;
    }
    if (last && comp.find_first_of("*?") != std::string::npos) {
      outParts.push_back(comp);  // a pattern: matched by the search
      break;
    }
    const std::string dir = JoinHost(w.Comps, w.Comps.size());
    // The entry spelled exactly as typed...
    bool unknown = false;
    std::string found = last ? TypedFileEntry(dir, comp, ext, how, unknown)
                             : (Exists(HostJoin(dir, comp), unknown) ? comp : std::string());
    // ... which a failed look-up leaves open: the name stays as typed, and
    // using it tells what failed, instead of a refusal for no DOS name.
    if (unknown) return true;
    std::string named;
    if (last && !found.empty() && found[0] == '.') {
      // A hidden file is not there for the existence check, so a pane would
      // take it for a new file and its save would replace it.
      refused = comp;
      dos.clear();
      return false;
    }
    if (!found.empty()) {
      named = DosNameOfStep(w, found);
      w.Comps.push_back(found);
      // The entry has no extension: the dot keeps one from being added.
      if (last && how == TypedExt::Default && named.find('.') == std::string::npos) named += '.';
    } else {
      // ... else the component as a DOS name, which must be one: anything
      // else would be cut into the name of some other file.
      std::string c = comp;
      DropTrailingDot(c);
      const bool isDos = last ? TypedLastIsDosName(comp, how) : IsValidDosName(UpperCopy(c));
      if (!isDos) {
        refused = comp;
        dos.clear();
        return false;
      }
      if (StepInto(w, c) != 0) w.Comps.push_back(c);
      named = comp;
    }
    outParts.push_back(std::move(named));
  }
  for (std::size_t i = 0; i < outParts.size(); ++i) {
    if (i > 0) out += '\\';
    out += outParts[i];
  }
  if (endsInSep && !outParts.empty()) out += '\\';
  dos = std::move(out);
  return true;
}

std::string CurrentDosDir() {
  std::string cwd;
  std::vector<std::string> host, dos;
  if (!kOs.Getcwd(cwd) || !CurrentDirForms(cwd, host, dos)) return "";
  std::string form = "C:\\";
  for (std::size_t i = 0; i < dos.size(); ++i) {
    if (i > 0) form += '\\';
    form += dos[i];
  }
  return form;
}

bool CurrentDirHoldsBackslash() {
  std::string cwd;
  return kOs.Getcwd(cwd) && cwd.find('\\') != std::string::npos;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa, pb;
  if (!EndsInDosFileName(a) || !EndsInDosFileName(b)) return false;
  if (ResolveDosName(a, pa) != 0 || ResolveDosName(b, pb) != 0) return false;
  struct stat sa {
  }, sb{};
  if (kOs.Stat(pa.c_str(), &sa) != 0 || kOs.Stat(pb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::int64_t DiskFreeFor(std::string_view name) {
  std::string path;
  if (ResolveDosName(name, path) != 0) return -1;
  struct statvfs vs {};
  if (kOs.Statvfs(path.c_str(), &vs) != 0) {
    if (errno != ENOENT || kOs.Statvfs(HostDirOf(path).c_str(), &vs) != 0) return -1;
  }
  // The C library already puts the block size where a file system gives no
  // fragment size; a file system of its own (FUSE) may still answer 0, or
  // counts too large for 64 bits.
  unsigned long long frsize = vs.f_frsize;
  unsigned long long avail = vs.f_bavail;
  constexpr unsigned long long kMax =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (frsize != 0 && avail > kMax / frsize) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(avail * frsize);
}

// ---- file variables ------------------------------------------------------------

void AssignFile(FileRec& f, std::string_view name) { f.Name = name; }

int OpenExisting(FileRec& f, FileMode mode) {
  CloseBeforeReopen(f);
  ForgetOsFailure();
  if (mode == FileMode::Closed) return kInvalidHandle;
  if (f.Name.empty()) return kFileNotFound;
  std::string path;
  if (int err = ResolveDosName(f.Name.view(), path); err != 0) return err;
  if (!EndsInDosFileName(f.Name.view())) return MissingError(path);
  struct stat st {};
  if (kOs.Stat(path.c_str(), &st) != 0) return NameError("stat", errno, path);
  // Directories, devices, fifos and sockets are not files to DOS.
  if (!S_ISREG(st.st_mode)) return Refused();
  if (mode == FileMode::InOut && IsReadOnly(st)) return Refused();
  int fd = kOs.Open(path.c_str(), mode == FileMode::InOut ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return NameError("open", errno, path);
  f.Handle = fd;
  f.Mode = mode;
  f.Replacing = false;
  StartTransfers(f, -1);
  f.HostPath = path;
  return 0;
}

namespace {

int StartReplacing(FileRec& f, bool mustBeNew, const FileIdentity* seen = nullptr) {
  CloseBeforeReopen(f);
  f.Seen = seen != nullptr ? *seen : FileIdentity{};
  ForgetOsFailure();
  if (f.Name.empty()) return kPathNotFound;
  std::string target;
  if (int err = ResolveDosName(f.Name.view(), target); err != 0) return err;
  // A name that no DOS file can have cannot be made either; "path not found"
  // is what DOS itself answers when asked to create one.
  if (!EndsInDosFileName(f.Name.view())) return kPathNotFound;
  if (int err = FollowLinks(target); err != 0) return err;
  struct stat st {};
  const bool exists = kOs.Stat(target.c_str(), &st) == 0;
  if (exists) {
    // A checked save of a file that was missing: one has appeared.
    if (mustBeNew) return seen != nullptr ? kChangedOnDisk : NameError("create", EEXIST, target);
    if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return Refused();
  } else if (errno != ENOENT) {
    return NameError("stat", errno, target);
  } else if (!IsDir(HostDirOf(target))) {
    NoteOsFailure("open", ENOENT, HostDirOf(target));
    return kPathNotFound;
  }
  if (seen != nullptr && CheckSeen(*seen, exists, st) != 0) return kChangedOnDisk;
  const std::string dir = HostDirOf(target);
  // Removing an ended save's second name of the target changes the
  // target's change time, and only that: what was seen still holds.
  if (RemoveStaleTemps(dir) && seen != nullptr && exists) RenewSeen(target, *seen, f.Seen);
  std::string temp;
  int fd = CreateTemp(dir, temp);
  if (fd < 0) return NameError("open", errno, temp.empty() ? dir : temp);
  f.Handle = fd;
  f.Mode = FileMode::InOut;
  f.Replacing = true;
  f.MustBeNew = mustBeNew;
  f.TempPath = temp;
  f.TargetPath = target;
  if (seen != nullptr) f.Checked = true;
  StartTransfers(f, 0);
  f.HostPath = target;
  return 0;
}

}  // namespace

int CreateReplacing(FileRec& f) { return StartReplacing(f, false); }
int CreateNewFile(FileRec& f) { return StartReplacing(f, true); }
int CreateReplacingChecked(FileRec& f, const FileIdentity& seen) {
  return StartReplacing(f, seen.Is == FileIdentity::State::Absent, &seen);
}

int ReadFile(FileRec& f, void* buffer, std::uint16_t n, std::uint16_t& done) {
  done = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (n == 0) return 0;
  if (f.BufWriting) {
    int err = 0;
    if (FlushWrites(f, err) == WriteOutcome::Error) return err;
    f.BufWriting = false;
  }
  EnsureBuffer(f);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t got = std::min<std::size_t>(n, f.BufLen - f.BufAt);
  if (got > 0) std::memcpy(out, f.Buf.get() + f.BufAt, got);
  f.BufAt += static_cast<std::uint32_t>(got);
  if (got < n) {
    // One system read for the rest: straight into the caller's memory when
    // there is no buffer or the rest is large (a library read in one go
    // then moves without a copy), otherwise a whole buffer ahead.
    const bool direct = f.BufCap == 0 || n - got >= kDirectReadFrom;
    if (direct) {
      f.BufLen = 0;
      f.BufAt = 0;
    }
    std::uint8_t* into = direct ? out + got : f.Buf.get();
    std::size_t ask = direct ? n - got : f.BufCap;
    ssize_t r;
    do {
      r = kOs.Read(f.Handle, into, ask);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      f.Pos += static_cast<std::int64_t>(got);
      return ReadError("read", errno, f.HostPath);
    }
    if (direct) {
      got += static_cast<std::size_t>(r);
    } else {
      f.BufLen = static_cast<std::uint32_t>(r);
      std::size_t more = std::min<std::size_t>(n - got, f.BufLen);
      std::memcpy(out + got, f.Buf.get(), more);
      f.BufAt = static_cast<std::uint32_t>(more);
      got += more;
    }
  }
  f.Pos += static_cast<std::int64_t>(got);
  done = static_cast<std::uint16_t>(got);
  return 0;
}

namespace {

// What WriteFile and WriteFileKept check and prepare before taking bytes;
// false with `result` set when the call ends there.
bool StartWrite(FileRec& f, std::uint16_t n, int& result) {
  result = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) {
    result = kFileNotOpen;
    return false;
  }
  if (f.Mode == FileMode::Input) {
    result = kAccessDenied;
    return false;
  }
  if (n == 0 || f.WriteFailed) return false;
  if (result = DropReadAhead(f); result != 0) return false;
  f.BufWriting = true;
  EnsureBuffer(f);
  return true;
}

void Advance(FileRec& f, std::size_t taken, std::uint16_t& done) {
  f.Pos += static_cast<std::int64_t>(taken);
  if (f.Size >= 0 && f.Pos > f.Size) f.Size = f.Pos;
  done = static_cast<std::uint16_t>(taken);
}

}  // namespace

int WriteFile(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done) {
  done = 0;
  int err = 0;
  if (!StartWrite(f, n, err)) return err;
  // Kept bytes come first in the file.
  WriteOutcome out = SendKept(f, err);
  std::size_t taken = 0;
  if (out == WriteOutcome::Done) out = Gather(f, static_cast<const std::uint8_t*>(buffer), n, taken, err);
  if (out == WriteOutcome::Error) return err;
  // On a full disk what this call gathered went with the failed flush;
  // written straight, the system said how much of it went out.
  if (out == WriteOutcome::DiskFull && f.BufCap != 0) taken = 0;
  Advance(f, taken, done);
  return 0;
}

int WriteFileKept(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // Bytes that follow on from the kept run only make it longer: the file is
  // open for writing then, and nothing has failed (a failure ends the run).
  if (f.KeptLen != 0 && f.Kept + f.KeptLen == in && !f.WriteFailed) {
    ForgetOsFailure();
    f.KeptLen += n;
    Advance(f, n, done);
    return 0;
  }
  done = 0;
  int err = 0;
  if (!StartWrite(f, n, err)) return err;
  // The kept run ends here; it goes on before these bytes are kept.
  WriteOutcome out = SendKept(f, err);
  if (out == WriteOutcome::Error) return err;
  if (out == WriteOutcome::DiskFull) return 0;
  f.Kept = in;
  f.KeptLen = n;
  Advance(f, n, done);
  return 0;
}

namespace {

constexpr std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// The file's size, asked of the system the first time only.
int KnownSize(FileRec& f, std::int64_t& size) {
  if (f.Size < 0) {
    struct stat st {};
    if (kOs.Fstat(f.Handle, &st) != 0) return ReadError("fstat", errno, f.HostPath);
    f.Size = std::max<std::int64_t>(st.st_size, f.Pos);
  }
  size = f.Size;
  return 0;
}

}  // namespace

int FileSizeOf(FileRec& f, std::int32_t& size) {
  size = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  std::int64_t s = 0;
  if (int err = KnownSize(f, s); err != 0) return err;
  size = Clamp32(s);
  return 0;
}

int FilePosOf(FileRec& f, std::int32_t& pos) {
  pos = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  pos = Clamp32(f.Pos);
  return 0;
}

int FileEof(FileRec& f, bool& eof) {
  eof = true;
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  std::int64_t size = 0;
  if (int err = KnownSize(f, size); err != 0) return err;
  eof = f.Pos >= size;
  return 0;
}

int CloseFile(FileRec& f) {
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (int err = FlushBeforeClose(f); err != 0) return err;
  if (f.Replacing) return CommitReplacing(f);
  FileMode mode = f.Mode;
  int fd = f.Handle;
  const std::string path = f.HostPath;
  ForgetHandle(f);
  if (kOs.Close(fd) != 0) {
    return mode == FileMode::InOut ? WriteError("close", errno, path) : ReadError("close", errno, path);
  }
  return 0;
}

void AbandonFile(FileRec& f) {
  if (f.Mode == FileMode::Closed) return;
  kOs.Close(f.Handle);
  if (f.Replacing && !f.TempPath.empty()) RemoveName(f.TempPath);
  ForgetHandle(f);
}

int DeleteFileName(std::string_view name) { return DeleteFileChecked(name, FileIdentity{}); }

int DeleteFileChecked(std::string_view name, const FileIdentity& seen) {
  std::string path;
  if (int err = ResolveDosName(name, path); err != 0) return err;
  if (!EndsInDosFileName(name)) return MissingError(path);
  // The file is where a save would write it: at the end of a chain of links,
  // which stay behind. A link whose destination is gone names no file.
  if (int err = FollowLinks(path); err != 0) return err;
  struct stat st {};
  if (kOs.Lstat(path.c_str(), &st) != 0) return NameError("lstat", errno, path);
  if (int err = CheckSeen(seen, true, st); err != 0) return err;
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Refused();
  if (UnlinkLettingGo(path.c_str(), st) != 0) return NameError("unlink", errno, path);
  return 0;
}
