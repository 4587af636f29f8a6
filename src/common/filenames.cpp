#include "common/filenames.h"

#include <vector>

#include "common/strings.h"
#include "platform/dirsearch.h"
#include "platform/doserrors.h"
#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

constexpr std::size_t kDirMax = 67;
constexpr std::size_t kFullDirMax = 63;
constexpr std::size_t kNameMax = 8;
constexpr std::size_t kExtMax = 4;
constexpr std::size_t kFileNameMax = 79;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The components of a '\\'-separated path, "." and ".." kept, empty ones
// dropped.
void AppendComponents(std::string_view path, std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view comp = path.substr(start, end - start);
    if (!comp.empty()) parts.emplace_back(comp);
    start = end + 1;
  }
}

std::string Joined(char drive, const std::vector<std::string>& parts, std::size_t count) {
  std::string full(1, drive);
  full += ":\\";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) full += '\\';
    full += parts[i];
  }
  return full;
}

}  // namespace

PathParts SplitPath(std::string_view path) {
  PathParts p;
  std::size_t cut = path.find_last_of("\\/:");
  std::string_view rest = path;
  if (cut != std::string_view::npos) {
    p.Dir = std::string(path.substr(0, cut + 1).substr(0, kDirMax));
    rest = path.substr(cut + 1);
  }
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) {
    p.Name = std::string(rest.substr(0, kNameMax));
  } else {
    p.Name = std::string(rest.substr(0, dot).substr(0, kNameMax));
    p.Ext = std::string(rest.substr(dot).substr(0, kExtMax));
  }
  return p;
}

namespace {

// The full name as FullFileName builds it, before its directory is cut;
// false when that directory has no DOS form that fits.
bool ExpandedName(std::string_view name, std::string& full) {
  std::string s = UpperStr(name.substr(0, kFileNameMax));
  for (char& c : s) {
    if (c == '/') c = '\\';
  }

  const std::string cur = CurrentDosDir();  // "C:\", "C:\DIR\SUB" or "D:\SUB"
  char drive = cur.empty() ? 'C' : cur[0];
  std::string_view rest = s;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    drive = rest[0];
    rest.remove_prefix(2);
  }

  const bool relative = rest.empty() || rest[0] != '\\';
  if (relative && cur.empty() && drive == 'C') {
    // The current directory is gone: a relative name is left relative, so
    // the file services refuse it instead of finding it at the root.
    full = s;
    return true;
  }

  // The name's components from the drive's root: relative to the current
  // directory, or on another drive from its root.
  std::vector<std::string> given;
  if (relative && !cur.empty() && drive == cur[0]) AppendComponents(std::string_view(cur).substr(3), given);
  AppendComponents(rest, given);
  // A name that ends in a separator names a directory and keeps it; so does
  // an empty name (or a bare drive), which stands for the current directory.
  const bool endsInSep = rest.empty() || rest.back() == '\\';

  std::vector<std::string> parts;
  bool aboveRoot = false;  // a ".." at the root of a deep directory's drive
  for (const std::string& comp : given) {
    if (comp == "..") {
      if (!parts.empty())
        parts.pop_back();
      else if (drive != 'C')
        aboveRoot = true;
    } else if (comp != "." && !aboveRoot) {
      parts.push_back(comp);
    }
  }
  if (!aboveRoot) {
    full = Joined(drive, parts, parts.size());
    if (!parts.empty() && endsInSep) full += '\\';
    const std::size_t cut = full.find_last_of("\\:");
    if (cut + 1 <= kFullDirMax) return true;
  }
  // The directory is too deep to be named from this drive, or lies above
  // its root: it is named from the drive of its own nearest root.
  const bool file = !given.empty() && !endsInSep && given.back() != "." && given.back() != "..";
  std::string dir;
  if (!CanonicalDosDir(Joined(drive, given, given.size() - (file ? 1 : 0)), dir)) {
    if (aboveRoot) full = Joined(drive, parts, parts.size());
    return false;
  }
  full = dir;
  if ((file || endsInSep) && full.back() != '\\') full += '\\';
  if (file) full += given.back();
  return true;
}

}  // namespace

std::string FullFileName(std::string_view name) {
  std::string full;
  ExpandedName(name, full);
  PathParts p = SplitPath(full);
  if (p.Dir.size() > kFullDirMax) p.Dir.resize(kFullDirMax);
  return p.Dir + p.Name + p.Ext;
}

bool FullFileNameFits(std::string_view name) {
  std::string full;
  return name.size() <= kFileNameMax && ExpandedName(name, full);
}

std::string NameAndExt(std::string_view path) {
  PathParts p = SplitPath(path);
  return p.Name + p.Ext;
}

std::string StripExt(std::string_view path) {
  PathParts p = SplitPath(path);
  return p.Dir + p.Name;
}

std::string DefaultExt(std::string_view path, std::string_view ext) {
  if (StripExt(path) != path) return Cut255(std::string(path));
  std::string r(path);
  r += '.';
  r += ext;
  return Cut255(std::move(r));
}

FileCheck FileExists(std::string_view name) {
  SearchRec s;
  const int err = FindFirst(name, 0, s);
  if (err == 0) return FileFound;
  // Nothing matched; that means missing only when the search saw everything.
  if (s.Failure == 0 && (err == kFileNotFound || err == kPathNotFound || err == kNoMoreFiles))
    return FileMissing;
  return err == kNoMemory || s.Failure == kNoMemory ? FileNoMemory : FileUnknown;
}

void EraseFile(std::string_view name) {
  FileRec f;
  AssignFile(f, name);
  if (OpenExisting(f, FileMode::InOut) != 0) return;
  IoCheck(CloseFile(f));
  IoCheck(DeleteFileName(name));
}
