#include "platform/hostdir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/aliases.h"
#include "platform/cp437.h"
#include "platform/dosnames.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

bool IsPlainDosName(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         IsValidDosName(name);
}

// Whether `count` spellings are looked up one by one rather than the
// directory read. Up to 256 always: that takes a fraction of a millisecond,
// and which calls a name costs then depends on the name alone. Beyond, when
// the directory is large enough that reading it costs more: a lookup costs
// about what reading an entry does, and an entry takes some 32 bytes of a
// directory's size on the common file systems.
bool FewerThanEntries(const std::string& dir, std::size_t count) {
  if (count <= 256) return true;
  struct stat st {};
  if (kOs.Stat(dir.c_str(), &st) != 0 || st.st_size <= 0) return false;
  return count <= static_cast<std::size_t>(st.st_size) / 32;
}

}  // namespace

int FirstSpelling(const std::string& dir, std::string_view name, std::size_t from, std::string& found) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  const std::size_t base = path.size();
  path += name;
  std::vector<std::size_t> letters;
  for (std::size_t i = from; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') letters.push_back(base + i);
  }
  constexpr std::size_t kMaxLetters = 20;
  if (letters.size() > kMaxLetters || !FewerThanEntries(dir, std::size_t{1} << letters.size())) {
    return kReadTheDirectory;
  }
  // Spelling k puts letter j in lower case when bit (n-1-j) of k is set: as k
  // counts up, the spellings come in byte order, upper case before lower.
  const std::size_t n = letters.size();
  for (std::size_t k = 0; k < (std::size_t{1} << n); ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      const char up = name[letters[j] - base];
      path[letters[j]] = (k >> (n - 1 - j)) & 1 ? static_cast<char>(up - 'A' + 'a') : up;
    }
    struct stat st {};
    if (kOs.Lstat(path.c_str(), &st) == 0) {
      found = path.substr(base);
      return 0;
    }
    if (errno != ENOENT) return kReadTheDirectory;
  }
  return ENOENT;
}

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
  // Any other spelling of a valid name is seen under it unless a spelling
  // before it exists. A '~' could be another entry's alias: only the
  // listing tells.
  std::string upper = UpperCopy(name);
  if (IsValidDosName(upper) && upper.find('~') == std::string::npos) {
    std::string first;
    const int err = FirstSpelling(dir, upper, 0, first);
    if (err == ENOENT) return ENOENT;
    if (err == 0 && first == name) {
      dos = std::move(upper);
      return 0;
    }
  }
  std::vector<HostEntry> entries;
  if (int err = ListHostDir(dir, entries); err != 0) return err;
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const HostEntry& e, const std::string& n) { return e.Host < n; });
  if (it == entries.end() || it->Host != name || it->Dos.empty()) return ENOENT;
  dos = it->Dos;
  return 0;
}
