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

// The components of a '\'-separated path, empty ones dropped.
void AppendComponents(std::string_view path, std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view comp = path.substr(start, end - start);
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != ".") {
      parts.emplace_back(comp);
    }
    start = end + 1;
  }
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

// The full name as FullFileName builds it, before its directory is cut.
std::string ExpandedName(std::string_view name) {
  std::string s = UpperStr(name.substr(0, kFileNameMax));
  for (char& c : s) {
    if (c == '/') c = '\\';
  }

  const std::string cur = CurrentDosDir();  // "C:\" or "C:\DIR\SUB"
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
    return s;
  }

  std::vector<std::string> parts;
  if (!relative) {
    rest.remove_prefix(1);
  } else if (!cur.empty() && drive == cur[0]) {
    // Relative to the current directory; another drive has only its root.
    AppendComponents(std::string_view(cur).substr(cur.size() > 3 ? 3 : cur.size()), parts);
  }
  AppendComponents(rest, parts);

  std::string full(1, drive);
  full += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full += '\\';
    full += parts[i];
  }
  // A name that ends in a separator names a directory and keeps it; so does
  // an empty name (or a bare drive), which stands for the current directory.
  if (!parts.empty() && (rest.empty() || rest.back() == '\\')) full += '\\';
  return full;
}

}  // namespace

std::string FullFileName(std::string_view name) {
  PathParts p = SplitPath(ExpandedName(name));
  if (p.Dir.size() > kFullDirMax) p.Dir.resize(kFullDirMax);
  return p.Dir + p.Name + p.Ext;
}

bool FullFileNameFits(std::string_view name) {
  if (name.size() > kFileNameMax) return false;
  const std::string full = ExpandedName(name);
  const std::size_t cut = full.find_last_of("\\:");
  const std::size_t dirSize = cut == std::string::npos ? 0 : cut + 1;
  return dirSize <= kFullDirMax;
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
