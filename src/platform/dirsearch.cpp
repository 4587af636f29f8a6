#include "platform/dirsearch.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "platform/cp437.h"
#include "platform/doserrors.h"
#include "platform/dosnames.h"
#include "platform/dospaths.h"
#include "platform/hostdir.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

void Fill(SearchRec& s) {
  const SearchRec::Found& m = s.Matches[s.NextMatch++];
  s.Name = m.Name;
  s.Attr = m.Attr;
  s.Size = m.Size;
}

// Whether an entry with attributes `attr` is found by a search with `mask`:
// directories, hidden and system entries only when their bits are asked.
bool Wanted(std::uint8_t attr, std::uint8_t mask) {
  constexpr std::uint8_t kSpecial = faHidden | faSysFile | faDirectory;
  return (attr & kSpecial & ~mask) == 0;
}

// Whether the last component of a pattern holds only what a DOS name may
// hold, besides '.' and the wildcards. The match pads name and extension
// with blanks, so "U1 .ZKM" would otherwise find U1.ZKM, a file that opening
// "U1 .ZKM" does not reach.
bool IsDosPattern(std::string_view pattern) {
  return std::all_of(pattern.begin(), pattern.end(),
                     [](char c) { return c == '.' || c == '*' || c == '?' || IsDosNameChar(UpperAZ(c)); });
}

}  // namespace

namespace {

// Adds the entry `host` of directory `dir`, seen under `dos`, to the
// matches when it is a file or directory that the attributes ask for.
void AddMatch(SearchRec& s, const std::string& dir, const std::string& host, const std::string& dos,
              std::uint8_t attr) {
  struct stat st {};
  std::string full = dir == "/" ? "/" + host : dir + "/" + host;
  if (kOs.Stat(full.c_str(), &st) != 0) {
    // An entry that went away (or a link to nothing) is no file; one that
    // cannot be looked at may be one.
    if (const int err = errno; err != ENOENT) {
      NoteOsFailure("stat", err, full);
      s.Failure = ListError(err);
    }
    return;
  }
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a = faDirectory;
  else if (S_ISREG(st.st_mode))
    a = faArchive;
  else
    return;  // sockets, fifos and devices are not files to DOS
  if ((st.st_mode & S_IWUSR) == 0) a |= faReadOnly;
  if (host[0] == '.') a |= faHidden;
  if (!Wanted(a, attr)) return;
  constexpr off_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int32_t size =
      S_ISREG(st.st_mode) ? static_cast<std::int32_t>(st.st_size > kMax ? kMax : st.st_size) : 0;
  s.Matches.push_back({dos, a, size});
}

// A pattern without wildcards that is a valid name finds at most the entry
// that opening the name reaches: the first of its spellings, which a few
// lookups find without reading a directory of perhaps many thousands of
// entries. False when the directory must be read instead (a '~' could be
// another entry's alias; a lookup failed; the directory may be missing).
bool SearchOneName(const std::string& dir, std::string_view namePart, std::uint8_t attr, SearchRec& s) {
  if (namePart.find_first_of("*?") != std::string_view::npos) return false;
  const std::string upper = UpperCopy(namePart);
  if (!IsValidDosName(upper) || upper.find('~') != std::string::npos) return false;
  std::string host;
  const int err = FirstSpelling(dir, upper, 0, host);
  if (err == 0) {
    AddMatch(s, dir, host, upper, attr);
    return true;
  }
  // No such entry, in a directory that is there.
  struct stat st {};
  return err == ENOENT && kOs.Stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// FindFirst proper; the strings and containers of its listing may throw
// std::bad_alloc.
int Search(std::string_view pattern, std::uint8_t attr, SearchRec& s) {
  s.Matches.clear();
  s.NextMatch = 0;
  s.Name = "";
  s.Attr = 0;
  s.Size = 0;
  s.Failure = 0;

  std::size_t cut = pattern.find_last_of("\\/:");
  std::string_view dirPart = cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1);
  std::string_view namePart = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);

  std::string dir;
  if (int err = ResolveDosName(dirPart, dir); err != 0) {
    // A drive or directory that is not there; anything else is a failure.
    return err == kInvalidDrive ? kPathNotFound : err;
  }
  if (SearchOneName(dir, namePart, attr, s)) {
    if (s.Matches.empty()) return kNoMoreFiles;
    Fill(s);
    return 0;
  }
  // The entries with the names they are seen under, as opening resolves
  // them. A failing read ends the listing; what was read so far is kept.
  std::vector<HostEntry> entries;
  int readError = 0;
  if (int err = ListHostDir(dir, entries, &readError); err != 0) return ListError(err);
  if (!IsDosPattern(namePart)) return kNoMoreFiles;
  if (readError != 0) s.Failure = ListError(readError);

  if (dir != "/" && (attr & faDirectory) != 0) {
    for (const char* dot : {".", ".."}) {
      if (WildMatch(namePart, dot)) s.Matches.push_back({dot, faDirectory, 0});
    }
  }

  for (const HostEntry& e : entries) {
    if (!e.Dos.empty() && WildMatch(namePart, e.Dos)) AddMatch(s, dir, e.Host, e.Dos, attr);
  }

  if (s.Matches.empty()) return kNoMoreFiles;
  Fill(s);
  return 0;
}

}  // namespace

int FindFirst(std::string_view pattern, std::uint8_t attr, SearchRec& s) {
  try {
    return Search(pattern, attr, s);
  } catch (const std::bad_alloc&) {
    // Without its whole listing the search knows nothing: neither a match
    // nor that there is none.
    s.Matches.clear();
    s.NextMatch = 0;
    return kNoMemory;
  }
}

int FindNext(SearchRec& s) {
  if (s.NextMatch >= s.Matches.size()) return kNoMoreFiles;
  Fill(s);
  return 0;
}
