// The one table of operating-system calls made by the file layer (files,
// directory search, free space). Every call goes through kOs, which counts it
// and applies the faults that tests inject through oscalls.h. Private to
// platform/.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

struct OsTable {
  // Counted as OsOp::Open. mode is used with O_CREAT only.
  int (*Open)(const char* path, int flags, mode_t mode);
  // Counted as OsOp::Read / OsOp::Write; both may be made to fail or come up
  // short.
  ssize_t (*Read)(int fd, void* buf, std::size_t n);
  ssize_t (*Write)(int fd, const void* buf, std::size_t n);
  int (*Fsync)(int fd);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
  int (*Link)(const char* from, const char* to);
  // The three are counted together as OsOp::Stat.
  int (*Stat)(const char* path, struct stat* st);
  int (*Lstat)(const char* path, struct stat* st);
  int (*Fstat)(int fd, struct stat* st);
  DIR* (*Opendir)(const char* path);
  // Not counted: a listing is one Opendir.
  struct dirent* (*Readdir)(DIR* dir);
  int (*Closedir)(DIR* dir);
  int (*Statvfs)(const char* path, struct statvfs* st);
  int (*Close)(int fd);
  // Not counted and never failed on purpose.
  int (*Fchmod)(int fd, mode_t mode);
  int (*Fchown)(int fd, uid_t uid, gid_t gid);
  off_t (*Lseek)(int fd, off_t offset, int whence);
  ssize_t (*Readlink)(const char* path, char* buf, std::size_t size);
  // The current directory; false when it cannot be had.
  bool (*Getcwd)(std::string& dir);
  // The process's file-creation mask, read without changing it.
  mode_t (*CurrentUmask)();
  uid_t (*Geteuid)();
  gid_t (*Getegid)();
};

extern const OsTable kOs;
