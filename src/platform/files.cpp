#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "platform/aliases.h"
#include "platform/dirsearch.h"
#include "platform/hostdir.h"
#include "platform/oscalls_table.h"

namespace {

// ---- host paths -----------------------------------------------------------

bool IsSep(char c) { return c == '\\' || c == '/'; }

char UpperAZ(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

std::string UpperCopy(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = UpperAZ(c);
  return u;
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
  struct stat st {};
  if (kOs.Lstat(HostJoin(dir, dosName ? upper : comp).c_str(), &st) == 0) {
    if (dosName) host = upper;
    return 0;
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
int MissingError(const std::string& path) {
  return IsDir(HostDirOf(path)) ? kFileNotFound : kPathNotFound;
}

// The DOS number of an errno met while finding, opening, creating or
// deleting `path`.
int NameError(int err, const std::string& path) {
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

int WriteError(int err) {
  if (err == EBADF) return kInvalidHandle;
  if (err == EACCES || err == EPERM || err == EROFS) return kAccessDenied;
  return kWriteFault;
}

int ReadError(int err) {
  if (err == EBADF) return kInvalidHandle;
  return kReadFault;
}

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The owner-write bit is the read-only attribute; it is checked here because
// root would pass the host's own check.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// ---- replacing files --------------------------------------------------------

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

// A new, empty, private file in `dir`; its name goes to `path`. Returns the
// descriptor, or -1 with errno set.
int CreateTemp(const std::string& dir, const char* kind, std::string& path) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    path = HostJoin(dir, ".zkmshift-" + RandomSuffix() + kind);
    int fd = kOs.Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Follows `path` through symbolic links to the name that really holds the
// file (which need not exist yet). Returns 0 or a DOS error.
int FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (kOs.Lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return 0;
      return NameError(errno, path);
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    std::string dest(4096, '\0');
    ssize_t n = kOs.Readlink(path.c_str(), dest.data(), dest.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= dest.size()) return kPathNotFound;
    dest.resize(static_cast<std::size_t>(n));
    path = dest[0] == '/' ? dest : HostJoin(HostDirOf(path), dest);
  }
  return kPathNotFound;
}

// ---- buffered transfers -----------------------------------------------------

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
  f.Pos = 0;
  f.Size = size;
}

// The buffer is made at the first transfer. Without memory for it the file
// still works, each transfer going straight to the system.
void EnsureBuffer(FileRec& f) {
  if (f.Buf != nullptr || f.BufCap != 0) return;
  f.Buf.reset(new (std::nothrow) std::uint8_t[kTransferBuffer]);
  f.BufCap = f.Buf != nullptr ? kTransferBuffer : 0;
}

enum class WriteOutcome { Done, DiskFull, Error };

// Writes n bytes in one call. A full disk or a short count is DiskFull (a
// short count on a regular file means the disk is full); err gets the DOS
// number of any other failure.
WriteOutcome WriteOut(int fd, const std::uint8_t* bytes, std::size_t n, std::size_t& put, int& err) {
  put = 0;
  if (n == 0) return WriteOutcome::Done;
  ssize_t r;
  do {
    r = kOs.Write(fd, bytes, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (IsDiskFull(errno)) return WriteOutcome::DiskFull;
    err = WriteError(errno);
    return WriteOutcome::Error;
  }
  put = static_cast<std::size_t>(r);
  return put < n ? WriteOutcome::DiskFull : WriteOutcome::Done;
}

// Sends the gathered bytes. On a full disk the file is marked so that
// nothing more is written; the gathered bytes are dropped either way.
WriteOutcome FlushWrites(FileRec& f, int& err) {
  if (!f.BufWriting || f.BufLen == 0) return WriteOutcome::Done;
  std::size_t put = 0;
  WriteOutcome out = WriteOut(f.Handle, f.Buf.get(), f.BufLen, put, err);
  f.BufLen = 0;
  if (out != WriteOutcome::Done) f.WriteFailed = true;
  return out;
}

// Read-ahead that the caller has not taken yet lies beyond the position
// the system holds for the caller: go back to the caller's position before
// writing there.
int DropReadAhead(FileRec& f) {
  if (f.BufWriting) return 0;
  if (f.BufAt < f.BufLen && kOs.Lseek(f.Handle, static_cast<off_t>(f.Pos), SEEK_SET) < 0) {
    return WriteError(errno);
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
  f.TempPath.clear();
  f.TargetPath.clear();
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

// The last steps of a replacing file: the temporary file is flushed, given
// the target's permissions and renamed over it, and the directory is flushed.
// The old file is kept under a second temporary name until the directory
// flush has succeeded, so that every failure can put it back.
int CommitReplacing(FileRec& f) {
  const std::string temp = f.TempPath;
  const std::string target = f.TargetPath;
  const std::string dir = HostDirOf(target);
  const int fd = f.Handle;
  ForgetHandle(f);

  auto fail = [&](int code) {
    kOs.Unlink(temp.c_str());
    return code;
  };

  if (kOs.Fsync(fd) != 0) {
    int err = errno;
    kOs.Close(fd);
    return fail(err == ENOSPC || err == EDQUOT ? kFlushDiskFull : kWriteFault);
  }

  struct stat old {};
  bool existed = kOs.Stat(target.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) {
    // Whether there is an old file to keep is not known: stop here.
    int err = errno;
    kOs.Close(fd);
    return fail(NameError(err, target));
  }
  if (existed && (IsReadOnly(old) || !S_ISREG(old.st_mode))) {
    kOs.Close(fd);
    return fail(kAccessDenied);
  }
  mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~kOs.CurrentUmask());
  if (existed && (old.st_uid != kOs.Geteuid() || old.st_gid != kOs.Getegid())) {
    // Only where the process may: the owner first, else at least the group.
    if (kOs.Fchown(fd, old.st_uid, old.st_gid) != 0) kOs.Fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (kOs.Fchmod(fd, mode) != 0) {
    int err = errno;
    kOs.Close(fd);
    return fail(WriteError(err));
  }
  if (kOs.Close(fd) != 0) {
    int err = errno;
    return fail(IsDiskFull(err) ? kFlushDiskFull : WriteError(err));
  }

  int dirFd = kOs.Open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (dirFd < 0) return fail(NameError(errno, target));

  // Keep the old file reachable until the new one is safely in place. Where
  // the file system has no hard links the save goes on without that net.
  std::string backup;
  bool haveBackup = false;
  if (existed) {
    for (int attempt = 0; attempt < 32 && !haveBackup; ++attempt) {
      backup = HostJoin(dir, ".zkmshift-" + RandomSuffix() + ".old");
      if (kOs.Link(target.c_str(), backup.c_str()) == 0) haveBackup = true;
      else if (errno != EEXIST) break;
    }
  }

  if (kOs.Rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (haveBackup) kOs.Unlink(backup.c_str());
    kOs.Close(dirFd);
    return fail(IsDiskFull(err) ? kFlushDiskFull : WriteError(err));
  }

  if (kOs.Fsync(dirFd) != 0) {
    int err = errno;
    // The new file is in place but its name may not be on disk: put the old
    // file back (or remove the new one when there was none).
    if (haveBackup) {
      kOs.Rename(backup.c_str(), target.c_str());
    } else if (!existed) {
      kOs.Unlink(target.c_str());
    }
    kOs.Fsync(dirFd);
    kOs.Close(dirFd);
    return err == ENOSPC || err == EDQUOT ? kFlushDiskFull : kWriteFault;
  }
  kOs.Close(dirFd);
  if (haveBackup) kOs.Unlink(backup.c_str());
  return 0;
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
  if (!kOs.Getcwd(cwd)) return absolute;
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
  if (int err = MatchComponent(dir, comp, host); err != 0) return NameError(err, HostJoin(dir, comp));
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

bool Exists(const std::string& path) {
  struct stat st {};
  return kOs.Lstat(path.c_str(), &st) == 0;
}

// The existing entry of host directory `dir` that a typed last component
// names, or "". With TypedExt::Default a component with a dot names the
// entry spelled so, one without names `comp` + "." + ext; with
// TypedExt::Replace the component's own extension gives way to ext. The
// extension that the program supplies may be in any case.
std::string TypedFileEntry(const std::string& dir, const std::string& comp, std::string_view ext, TypedExt how) {
  if (how == TypedExt::Default && comp.find('.') != std::string::npos) {
    return Exists(HostJoin(dir, comp)) ? comp : std::string();
  }
  std::vector<std::string> bases{comp};
  const std::size_t dot = comp.rfind('.');
  if (how == TypedExt::Replace && dot != std::string::npos && dot > 0) bases.push_back(comp.substr(0, dot));
  std::vector<HostEntry> entries;
  if (ListHostDir(dir, entries) != 0) return "";
  for (const std::string& base : bases) {
    for (const HostEntry& e : entries) {
      if (e.Host.size() == base.size() + 1 + ext.size() && e.Host.compare(0, base.size(), base) == 0 &&
          e.Host[base.size()] == '.' && SameIgnoringCase(std::string_view(e.Host).substr(base.size() + 1), ext)) {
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
    std::string found = last ? TypedFileEntry(dir, comp, ext, how)
                             : (Exists(HostJoin(dir, comp)) ? comp : std::string());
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
  struct stat sa {}, sb {};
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
  unsigned long long frsize = vs.f_frsize != 0 ? vs.f_frsize : vs.f_bsize;
  unsigned long long avail = vs.f_bavail;
  constexpr unsigned long long kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (frsize != 0 && avail > kMax / frsize) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(avail * frsize);
}

// ---- file variables ------------------------------------------------------------

void AssignFile(FileRec& f, std::string_view name) { f.Name = name; }

int OpenExisting(FileRec& f, FileMode mode) {
  CloseBeforeReopen(f);
  if (mode == FileMode::Closed) return kInvalidHandle;
  if (f.Name.empty()) return kFileNotFound;
  std::string path;
  if (int err = ResolveDosName(f.Name.view(), path); err != 0) return err;
  if (!EndsInDosFileName(f.Name.view())) return MissingError(path);
  struct stat st {};
  if (kOs.Stat(path.c_str(), &st) != 0) return NameError(errno, path);
  // Directories, devices, fifos and sockets are not files to DOS.
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (mode == FileMode::InOut && IsReadOnly(st)) return kAccessDenied;
  int fd = kOs.Open(path.c_str(), mode == FileMode::InOut ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return NameError(errno, path);
  f.Handle = fd;
  f.Mode = mode;
  f.Replacing = false;
  StartTransfers(f, -1);
  return 0;
}

int CreateReplacing(FileRec& f) {
  CloseBeforeReopen(f);
  if (f.Name.empty()) return kPathNotFound;
  std::string target;
  if (int err = ResolveDosName(f.Name.view(), target); err != 0) return err;
  // A name that no DOS file can have cannot be made either; "path not found"
  // is what DOS itself answers when asked to create one.
  if (!EndsInDosFileName(f.Name.view())) return kPathNotFound;
  if (int err = FollowLinks(target); err != 0) return err;
  struct stat st {};
  if (kOs.Stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return kAccessDenied;
  } else if (errno != ENOENT) {
    return NameError(errno, target);
  } else if (!IsDir(HostDirOf(target))) {
    return kPathNotFound;
  }
  std::string temp;
  int fd = CreateTemp(HostDirOf(target), ".tmp", temp);
  if (fd < 0) return NameError(errno, target);
  f.Handle = fd;
  f.Mode = FileMode::InOut;
  f.Replacing = true;
  f.TempPath = temp;
  f.TargetPath = target;
  StartTransfers(f, 0);
  return 0;
}

int ReadFile(FileRec& f, void* buffer, std::uint16_t n, std::uint16_t& done) {
  done = 0;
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
    // there is no buffer, otherwise a whole buffer ahead.
    const bool direct = f.BufCap == 0;
    std::uint8_t* into = direct ? out + got : f.Buf.get();
    std::size_t ask = direct ? n - got : f.BufCap;
    ssize_t r;
    do {
      r = kOs.Read(f.Handle, into, ask);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      f.Pos += static_cast<std::int64_t>(got);
      return ReadError(errno);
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

int WriteFile(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done) {
  done = 0;
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (f.Mode == FileMode::Input) return kAccessDenied;
  if (n == 0 || f.WriteFailed) return 0;
  if (int err = DropReadAhead(f); err != 0) return err;
  f.BufWriting = true;
  EnsureBuffer(f);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t taken = 0;
  int err = 0;
  if (f.BufCap == 0) {
    WriteOutcome out = WriteOut(f.Handle, in, n, taken, err);
    if (out == WriteOutcome::Error) return err;
    if (out == WriteOutcome::DiskFull) f.WriteFailed = true;
  } else {
    while (taken < n) {
      std::size_t room = std::min<std::size_t>(n - taken, f.BufCap - f.BufLen);
      std::memcpy(f.Buf.get() + f.BufLen, in + taken, room);
      f.BufLen += static_cast<std::uint32_t>(room);
      taken += room;
      if (f.BufLen == f.BufCap) {
        WriteOutcome out = FlushWrites(f, err);
        if (out == WriteOutcome::Error) return err;
        if (out == WriteOutcome::DiskFull) {
          // What this call gathered went with the failed flush.
          taken = 0;
          break;
        }
      }
    }
  }
  f.Pos += static_cast<std::int64_t>(taken);
  if (f.Size >= 0 && f.Pos > f.Size) f.Size = f.Pos;
  done = static_cast<std::uint16_t>(taken);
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
    if (kOs.Fstat(f.Handle, &st) != 0) return ReadError(errno);
    f.Size = std::max<std::int64_t>(st.st_size, f.Pos);
  }
  size = f.Size;
  return 0;
}

}  // namespace

int FileSizeOf(FileRec& f, std::int32_t& size) {
  size = 0;
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  std::int64_t s = 0;
  if (int err = KnownSize(f, s); err != 0) return err;
  size = Clamp32(s);
  return 0;
}

int FilePosOf(FileRec& f, std::int32_t& pos) {
  pos = 0;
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
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (int err = FlushBeforeClose(f); err != 0) return err;
  if (f.Replacing) return CommitReplacing(f);
  FileMode mode = f.Mode;
  int fd = f.Handle;
  ForgetHandle(f);
  if (kOs.Close(fd) != 0) {
    return mode == FileMode::InOut ? WriteError(errno) : ReadError(errno);
  }
  return 0;
}

void AbandonFile(FileRec& f) {
  if (f.Mode == FileMode::Closed) return;
  kOs.Close(f.Handle);
  if (f.Replacing) kOs.Unlink(f.TempPath.c_str());
  ForgetHandle(f);
}

int DeleteFileName(std::string_view name) {
  std::string path;
  if (int err = ResolveDosName(name, path); err != 0) return err;
  if (!EndsInDosFileName(name)) return MissingError(path);
  // The file is where a save would write it: at the end of a chain of links,
  // which stay behind. A link whose destination is gone names no file.
  if (int err = FollowLinks(path); err != 0) return err;
  struct stat st {};
  if (kOs.Lstat(path.c_str(), &st) != 0) return NameError(errno, path);
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return kAccessDenied;
  if (kOs.Unlink(path.c_str()) != 0) return NameError(errno, path);
  return 0;
}
