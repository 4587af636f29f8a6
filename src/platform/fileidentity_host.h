// The identity checks and the library lock as the file layer's commit uses
// them. Private to platform/.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/fileidentity.h"

FileIdentity IdentityOfStat(const struct stat& st);
// 0 when the target, there (`st`) or not, is still what `seen` says;
// kChangedOnDisk otherwise.
int CheckSeen(const FileIdentity& seen, bool exists, const struct stat& st);

// `renewed` becomes what the file at `target` is now, when it differs
// from `seen` in its change time only.
void RenewSeen(const std::string& target, const FileIdentity& seen, FileIdentity& renewed);

// Before the new file of a checked save takes its name: a second
// descriptor of it in `held`, which the library lock keeps (`byLock`) when
// this process holds one, so that the lock goes on to the file that
// replaces the library. 0, or the DOS error of a failed commit.
int HoldWrittenFile(int fd, const std::string& target, int& held, bool& byLock);
// The identity of the file written, from its held descriptor; Unsure when
// the system cannot tell it.
FileIdentity IdentityOfHeld(int held);

// Takes the descriptor into the library lock, if this process holds one:
// locked, it stays open until the lock is given up. False when there is no
// lock to join (the caller keeps the descriptor).
bool JoinLibraryLock(int fd);
