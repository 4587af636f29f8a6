/*
 * Turns stat results into comparable identities and decides by them whether a checked save may go
 * ahead. Both the file first seen and the one written pass through the same conversion, so they
 * compare field by field. No state is kept here between calls.
 */
#include "platform/fileidentity.h"

#include <cerrno>

#include "platform/doserrors.h"
#include "platform/filelock.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity id;
  id.Is = FileIdentity::State::Present;
  id.Device = static_cast<std::uint64_t>(st.st_dev);
  id.Inode = static_cast<std::uint64_t>(st.st_ino);
  id.Size = static_cast<std::int64_t>(st.st_size);
  id.ModifiedSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.ModifiedNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  id.ChangedSec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  id.ChangedNsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return id;
}

int CheckSeen(const FileIdentity& seen, bool exists, const struct stat& st) {
  switch (seen.Is) {
    case FileIdentity::State::Any: return 0;
    case FileIdentity::State::Absent: return exists ? kChangedOnDisk : 0;
    case FileIdentity::State::Present: return exists && IdentityOfStat(st) == seen ? 0 : kChangedOnDisk;
    // Refused even when the target is gone.
    case FileIdentity::State::Unsure: break;
  }
  return kChangedOnDisk;
}

void RenewSeen(const std::string& target, const FileIdentity& seen, FileIdentity& renewed) {
  struct stat st {};
  if (seen.Is != FileIdentity::State::Present || kOs.Stat(target.c_str(), &st) != 0) return;
  FileIdentity now = IdentityOfStat(st);
  const FileIdentity changedOnly = now;
  // Borrowing the old change time leaves every other field to decide: seen at 100 and now 105,
  // `renewed` gets 105 if the rest match, else stays untouched.
  now.ChangedSec = seen.ChangedSec;
  now.ChangedNsec = seen.ChangedNsec;
  if (now == seen) renewed = changedOnly;
}

int HoldWrittenFile(int fd, const std::string& target, int& held, bool& byLock) {
  held = kOs.Dup(fd);
  if (held < 0) {
    const int err = errno;
    NoteOsFailure("dup", err, target);
    return err == EMFILE || err == ENFILE ? kTooManyOpen : kWriteFault;
  }
  // The duplicate shares fd's open file description, so a lock taken through it outlasts closing
  // fd.
  byLock = JoinLibraryLock(held);
  return 0;
}

FileIdentity IdentityOfHeld(int held) {
  struct stat st {};
  // Asks the descriptor, since the name may already reach another file.
  if (kOs.Fstat(held, &st) == 0) return IdentityOfStat(st);
  FileIdentity unsure;
  unsure.Is = FileIdentity::State::Unsure;
  return unsure;
}
