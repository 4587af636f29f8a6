#include "platform/replacing.h"

#include <stdio.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/doserrors.h"
#include "platform/fileattrs.h"
#include "platform/fileidentity.h"
#include "platform/hostpaths.h"
#include "platform/leftovers.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

// A flush or a commit step that met a full disk is one; anything else is a
// write error.
int CommitError(const char* call, int err, const std::string& path) {
  if (IsDiskFull(err)) {
    NoteOsFailure(call, err, path);
    return kFlushDiskFull;
  }
  return WriteError(call, err, path);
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
  bool Done = false;     // every step succeeded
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

// The old file's permission bits, its owner where the process may set it,
// and its extended attributes and ACLs where it may copy them; a new file
// gets what any new file of its directory gets (its default ACL, else 0666
// less the umask).
int TakeOverModes(Commit& c) {
  mode_t mode = c.Existed ? (c.Old.st_mode & 07777) : NewFileModes(c.Dir, c.Fd, kOs.CurrentUmask());
  if (c.Existed && (c.Old.st_uid != kOs.Geteuid() || c.Old.st_gid != kOs.Getegid())) {
    // Only where the process may: the owner first, else at least the group.
    if (kOs.Fchown(c.Fd, c.Old.st_uid, c.Old.st_gid) != 0) {
      kOs.Fchown(c.Fd, static_cast<uid_t>(-1), c.Old.st_gid);
    }
  }
  // After the owner, who may set them; before the mode, which sets an ACL's
  // mask.
  if (c.Existed) mode = CarryAttributes(c.Target, c.Fd, mode);
  if (kOs.Fchmod(c.Fd, mode) == 0) return 0;
  return WriteError("fchmod", errno, c.Target);
}

// A file that must be new met one that appeared under its name: for a
// checked save, of a file that was seen missing, the file changed on disk.
int NewNameError(const Commit& c, const char* call, int err, const std::string& name) {
  if (err == EEXIST && c.MustBeNew && c.Checked) return kChangedOnDisk;
  return CommitError(call, err, name);
}

int OpenDirectory(Commit& c) {
  if (c.DirFd >= 0) return 0;
  c.DirFd = kOs.Open(c.Dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (c.DirFd >= 0) return 0;
  return NameError("open", errno, c.Dir);
}

// A fresh name of ours of the kind ".tmp" or ".old" beside the target. A
// directory whose path leaves no room for it within PATH_MAX (the target's
// own name is shorter) is reached through its descriptor instead, whose
// path is short: the name is the same entry of the same directory.
int NameBesideTarget(Commit& c, const char* kind, std::string& name) {
  name = TempName(c.Dir, kind);
  if (name.size() < PATH_MAX) return 0;
  if (int err = OpenDirectory(c); err != 0) return err;
  name = TempName(ProcFdPath(c.DirFd), kind);
  return 0;
}

// An unnamed new file gets its name: the target itself when it must be new
// (a link never replaces, so a file that appeared meanwhile is kept), else a
// temporary one for the rename.
int NameNewFile(Commit& c) {
  if (!c.Temp.empty()) return 0;
  std::string name = c.Target;
  if (!c.MustBeNew) {
    if (int err = NameBesideTarget(c, ".tmp", name); err != 0) return err;
  }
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
    std::string backup;
    if (NameBesideTarget(c, ".old", backup) != 0) return;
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

// A failed commit of a file that did not exist before leaves no file: a
// new file that already took the target's name gives it up again. False
// when the name stays.
bool WithdrawNewFile(Commit& c) {
  if (!c.InPlace || c.Existed) return true;
  if (kOs.Unlink(c.Target.c_str()) != 0) return false;
  c.InPlace = false;
  if (c.DirFd >= 0) kOs.Fsync(c.DirFd);
  return true;
}

// Flushes the directory, so the new name is on disk. A directory that does
// not support flushing (EINVAL, as some network and FUSE file systems
// answer) has done all it can. When the flush fails the name may not be on
// disk: the old file is put back (or the new one removed when there was
// none) before the failure is reported. Where that cannot be done the new
// file stands, and the save is done: it is not reported as failed, but as
// one that may not survive a crash.
int FlushDirectory(Commit& c) {
  if (kOs.Fsync(c.DirFd) == 0 || errno == EINVAL) {
    c.Done = true;
    return 0;
  }
  const int flushErr = errno;
  if (!c.Backup.empty() && kOs.Rename(c.Backup.c_str(), c.Target.c_str()) == 0) {
    ForgetLiveName(c.Backup);
    c.Backup.clear();
    c.InPlace = false;
    kOs.Fsync(c.DirFd);
    return CommitError("fsync", flushErr, c.Dir);
  }
  if (!c.Existed && WithdrawNewFile(c)) return CommitError("fsync", flushErr, c.Dir);
  NoteUnflushedCommit("fsync", flushErr, c.Dir);
  c.Done = true;
  return 0;
}

// Whatever the commit leaves when it ends, successful or not: the new file's
// descriptor and temporary name, the old file's second name, the directory.
void EndCommit(Commit& c) {
  if (c.Fd >= 0) kOs.Close(c.Fd);
  if (!c.Done) WithdrawNewFile(c);
  if (!c.Temp.empty()) RemoveName(c.Temp);
  // Once the new file is in place the second name is the old file's last.
  if (!c.Backup.empty()) RemoveName(c.Backup, c.InPlace ? &c.Old : nullptr);
  if (c.DirFd >= 0) kOs.Close(c.DirFd);
  if (c.Held >= 0 && !c.HeldByLock) kOs.Close(c.Held);
}

}  // namespace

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

int CommitReplacing(int fd, std::string temp, std::string target, bool mustBeNew, FileIdentity* seen) {
  ForgetUnflushedCommit();
  Commit c;
  c.Fd = fd;
  c.Temp = std::move(temp);
  c.Target = std::move(target);
  c.MustBeNew = mustBeNew;
  c.Checked = seen != nullptr;
  if (c.Checked) c.Seen = *seen;
  // The clean-up runs however the commit ends, a refused allocation in one
  // of its steps included, so no name of ours is left behind.
  struct Ender {
    Commit& C;
    ~Ender() { EndCommit(C); }
  } ender{c};
  c.Dir = HostDirOf(c.Target);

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
  // A new file that took its name before a later step failed (its close, the
  // directory's open) gives the name up again. Where it cannot, it stands,
  // flushed but its name maybe not: the save is done, and noted as one that
  // may not survive a crash.
  if (err != 0 && c.InPlace && !c.Existed && !WithdrawNewFile(c)) {
    OsFailure why;
    if (TakeOsFailure(why)) NoteUnflushedCommit(why.Call, why.Err, why.Path);
    c.Done = true;
    err = 0;
  }
  if (err == 0 && c.Checked) *seen = IdentityOfHeld(c.Held);
  return err;
}
