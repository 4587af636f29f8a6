#include "platform/hostdir.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/aliases.h"
#include "platform/dirsearch.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

bool IsPlainDosName(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         IsValidDosName(name);
}

}  // namespace

int ListHostDir(const std::string& dir, std::vector<HostEntry>& entries, int* readError) {
  entries.clear();
  if (readError != nullptr) *readError = 0;
  DIR* d = kOs.Opendir(dir.c_str());
  if (d == nullptr) {
    // Recorded for the report; a directory that is not there is an answer
    // (the callers take it as "missing"), not a failure.
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) NoteOsFailure("opendir", err, dir);
    return err;
  }
  std::vector<std::string> names;
  int err = 0;
  try {
    for (;;) {
      errno = 0;
      struct dirent* e = kOs.Readdir(d);
      if (e == nullptr) {
        err = errno;
        if (err != 0) NoteOsFailure("readdir", err, dir);
        break;
      }
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
  } catch (const std::bad_alloc&) {
    // A refused allocation goes on to the caller, the directory given back.
    kOs.Closedir(d);
    throw;
  }
  kOs.Closedir(d);
  if (err != 0) {
    if (readError == nullptr) return err;
    *readError = err;
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> dos = DosNamesOf(names);
  entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({std::move(names[i]), std::move(dos[i])});
  return 0;
}

int DosNameOfEntry(const std::string& dir, const std::string& name, std::string& dos) {
  dos.clear();
  // An upper-case valid name comes first in byte order among the spellings
  // that differ from it only in case, so it always keeps itself.
  if (IsPlainDosName(name)) {
    dos = name;
    return 0;
  }
  std::vector<HostEntry> entries;
  if (int err = ListHostDir(dir, entries); err != 0) return err;
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const HostEntry& e, const std::string& n) { return e.Host < n; });
  if (it == entries.end() || it->Host != name || it->Dos.empty()) return ENOENT;
  dos = it->Dos;
  return 0;
}
