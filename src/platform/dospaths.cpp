#include "platform/dospaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <vector>

#include "platform/aliases.h"
#include "platform/cp437.h"
#include "platform/doserrors.h"
#include "platform/dosnames.h"
#include "platform/drives.h"
#include "platform/hostdir.h"
#include "platform/hostpaths.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

// The longest name a pane's file may have.
constexpr std::size_t kTypedMax = 79;

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  }
  return true;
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
  if (dosName && upper.find('~') == std::string::npos) {
    // No alias holds a '~' that this name lacks, so it names the first of
    // its own spellings, which a few lookups find.
    std::string found;
    const int err = FirstSpelling(dir, upper, 0, found);
    if (err == 0) host = std::move(found);
    if (err != kReadTheDirectory) return 0;
  } else {
    struct stat st {};
    if (kOs.Lstat(HostJoin(dir, dosName ? upper : comp).c_str(), &st) == 0) {
      if (dosName) host = upper;
      return 0;
    }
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
  // A path beyond PATH_MAX (which the C library can still give) cannot be
  // used by the calls that files need.
  if (cwd.empty() || cwd[0] != '/' || cwd.size() >= PATH_MAX || cwd.find('\\') != std::string::npos)
    return false;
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

// The DOS form of the directory made of the first `count` components of
// `host`, whose DOS names are `dos`: the drive of its nearest root and the
// names below that root. Walking down from the host root, a directory whose
// form from the root above it would be longer than kDosDirMax is the root of
// a drive of its own, and so is a directory that has a letter already
// (which it keeps, whatever happens to the names above it). Only the
// nearest root needs a letter: false when it has none and none is left.
bool FormWithDrives(const std::vector<std::string>& host, const std::vector<std::string>& dos,
                    std::size_t count, std::string& form) {
  std::string path;
  std::string rootPath = "/";
  std::size_t rootAt = 0;  // the components of the nearest root
  std::size_t size = 3;    // "C:\" and the names below the root
  for (std::size_t i = 0; i < count; ++i) {
    path += '/';
    path += host[i];
    const std::size_t grown = size + (i > rootAt ? 1 : 0) + dos[i].size();
    if (grown > kDosDirMax || HasDriveLetter(path)) {
      rootAt = i + 1;
      rootPath = path;
      size = 3;
    } else {
      size = grown;
    }
  }
  const char letter = DriveLetterOf(rootPath);
  if (letter == 0) return false;
  form.assign(1, letter);
  form += ":\\";
  for (std::size_t i = rootAt; i < count; ++i) {
    if (i > rootAt) form += '\\';
    form += dos[i];
  }
  return true;
}

// The DOS names of directories off the current directory's path, once
// worked out in full: a directory keeps its name, and so its drive, for the
// whole run, and a deep one is not looked up again at every use.
std::map<std::string, std::string>& KnownDirNames() {
  static std::map<std::string, std::string> names;
  return names;
}

// A name being resolved one component at a time: the host components so far,
// and the current directory's own components with their DOS names.
struct NameWalk {
  std::vector<std::string> Comps;
  bool HaveCwd = false;
  std::vector<std::string> CwdHost;
  std::vector<std::string> CwdDos;
};

// The letter of the current directory's drive; C when there is none.
char CwdDrive(const NameWalk& w) {
  std::string form;
  if (!w.HaveCwd || !FormWithDrives(w.CwdHost, w.CwdDos, w.CwdHost.size(), form)) return 'C';
  return form[0];
}

// Starts a walk at the root of drive `drive` (0: the current drive) when
// `absolute`, otherwise at the current directory, or at the root of a drive
// other than the current directory's. False when the current directory is
// needed and cannot be had, or the drive is not there.
bool StartWalk(NameWalk& w, char drive, bool absolute) {
  std::string cwd;
  if (!kOs.Getcwd(cwd)) {
    if (!absolute) NoteOsFailure("getcwd", errno, "");
    if (!absolute) return false;
    const std::string root = DriveRoot(drive == 0 ? 'C' : drive);
    w.Comps = HostComponents(root);
    return !root.empty();
  }
  w.HaveCwd = CurrentDirForms(cwd, w.CwdHost, w.CwdDos);
  const char cwdDrive = CwdDrive(w);
  if (!absolute && (drive == 0 || drive == cwdDrive)) {
    w.Comps = HostComponents(cwd);
    return true;
  }
  const std::string root = DriveRoot(drive == 0 ? cwdDrive : drive);
  w.Comps = HostComponents(root);
  return !root.empty();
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
  // The listing recorded its own failure.
  if (int err = MatchComponent(dir, comp, host); err != 0) return NameErrorNumber(err, HostJoin(dir, comp));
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

// The DOS name of the directory made of the first `count + 1` components
// of `comps`, for the DOS form of a directory below it: on the current
// directory's path the name it has there, else the one it was given before,
// else its entry's own. A directory that is not there is named as spelled
// when that is a DOS name, and has no name otherwise (""): an alias of
// nothing could be another entry's. One whose parent cannot be listed gets
// its first choice, which is not kept.
std::string DosNameOfDir(const NameWalk& w, const std::vector<std::string>& comps, std::size_t count) {
  const bool onCwd =
      w.HaveCwd && count < w.CwdHost.size() &&
      std::equal(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(count + 1), w.CwdHost.begin());
  if (onCwd) return w.CwdDos[count];
  const std::string path = JoinHost(comps, count + 1);
  const auto known = KnownDirNames().find(path);
  if (known != KnownDirNames().end()) return known->second;
  std::string dos;
  const int err = DosNameOfEntry(JoinHost(comps, count), comps[count], dos);
  if (err == 0) {
    KnownDirNames().emplace(path, dos);
    return dos;
  }
  const std::string upper = UpperCopy(comps[count]);
  if (IsValidDosName(upper)) return upper;
  return err == ENOENT ? std::string() : AliasCandidate(comps[count], 0);
}

// The DOS form of the host directory whose first `count` components are
// `comps`; false when one of them has no DOS name or the drive no letter.
bool FormOfHostComps(const NameWalk& w, const std::vector<std::string>& comps, std::size_t count,
                     std::string& form) {
  std::vector<std::string> dos;
  dos.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    dos.push_back(DosNameOfDir(w, comps, i));
    if (dos.back().empty()) return false;
  }
  return FormWithDrives(comps, dos, count, form);
}

// ResolveDosName proper, which leaves a pending OS failure alone.
int ResolveName(std::string_view name, std::string& hostPath);

// Whether an entry exists; `unknown` is set when the question failed, as
// "missing" is then no answer.
bool Exists(const std::string& path, bool& unknown) {
  struct stat st {};
  if (kOs.Lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) unknown = true;
  return false;
}

// The existing entry of host directory `dir` that a typed last component
// names, or "". With TypedExt::Default a component with a dot names the
// entry spelled so, one without names `comp` + "." + ext; with
// TypedExt::Replace the component's own extension gives way to ext. The
// extension that the program supplies may be in any case. `unknown` as for
// Exists.
std::string TypedFileEntry(const std::string& dir, const std::string& comp, std::string_view ext,
                           TypedExt how, bool& unknown) {
  if (how == TypedExt::Default && comp.find('.') != std::string::npos) {
    return Exists(HostJoin(dir, comp), unknown) ? comp : std::string();
  }
  std::vector<std::string> bases{comp};
  const std::size_t dot = comp.rfind('.');
  if (how == TypedExt::Replace && dot != std::string::npos && dot > 0) bases.push_back(comp.substr(0, dot));
  // The entries that a base names differ only in the case of the
  // extension's a-z: the few spellings are looked up one by one, in the byte
  // order in which the listing below would meet them. A lookup that fails
  // otherwise than with "no such entry" only means that the listing decides.
  const std::string upperExt = UpperCopy(ext);
  bool listing = false;
  for (const std::string& base : bases) {
    std::string found;
    const int err = FirstSpelling(dir, base + "." + upperExt, base.size() + 1, found);
    if (err == 0) return found;
    if (err == kReadTheDirectory) {
      listing = true;
      break;
    }
  }
  if (!listing) return "";
  std::vector<HostEntry> entries;
  if (int err = ListHostDir(dir, entries); err != 0) {
    if (err != ENOENT && err != ENOTDIR) unknown = true;
    return "";
  }
  for (const std::string& base : bases) {
    for (const HostEntry& e : entries) {
      if (e.Host.size() == base.size() + 1 + ext.size() && e.Host.compare(0, base.size(), base) == 0 &&
          e.Host[base.size()] == '.' &&
          SameIgnoringCase(std::string_view(e.Host).substr(base.size() + 1), ext)) {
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

// The size of the name the caller makes of a typed name `dos`: with the
// extension added where the last part has none (Default), or in place of
// its own (Replace).
std::size_t SizeWithExt(const std::string& dos, std::string_view ext, TypedExt how) {
  const std::size_t cut = dos.find_last_of("\\/:");
  const std::string_view last = std::string_view(dos).substr(cut == std::string::npos ? 0 : cut + 1);
  const std::size_t dot = last.find('.');
  if (how == TypedExt::Default)
    return dot == std::string_view::npos && !last.empty() ? dos.size() + 1 + ext.size() : dos.size();
  return dos.size() - (dot == std::string_view::npos ? 0 : last.size() - dot) + 1 + ext.size();
}

// The drive letter a name begins with ("D:..."), upper-cased; 0 for none.
char DriveOfName(std::string_view name) { return name.size() >= 2 && name[1] == ':' ? UpperAZ(name[0]) : 0; }

int ResolveName(std::string_view name, std::string& hostPath) {
  if (name.find('\0') != std::string_view::npos) return kPathNotFound;
  std::string_view rest = name;
  const char drive = DriveOfName(name);
  if (drive != 0) {
    if (DriveRoot(drive).empty()) return kInvalidDrive;
    rest.remove_prefix(2);
  }
  NameWalk w;
  if (!StartWalk(w, drive, !rest.empty() && IsSep(rest[0]))) return kPathNotFound;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string comp(rest.substr(i, j - i));
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // Above a drive's root lies its parent, as the host tree has it.
      if (!w.Comps.empty()) w.Comps.pop_back();
      continue;
    }
    DropTrailingDot(comp);
    if (int err = StepInto(w, comp); err != 0) return err;
  }
  hostPath = JoinHost(w.Comps, w.Comps.size());
  return 0;
}

}  // namespace

int ResolveDosName(std::string_view name, std::string& hostPath) {
  ForgetOsFailure();
  return ResolveName(name, hostPath);
}

bool DosFormOfHostDir(const std::string& dir, std::string& dos) {
  if (dir.empty() || dir[0] != '/') return false;
  NameWalk w;
  std::string cwd;
  if (kOs.Getcwd(cwd)) w.HaveCwd = CurrentDirForms(cwd, w.CwdHost, w.CwdDos);
  const std::vector<std::string> comps = HostComponents(dir);
  return FormOfHostComps(w, comps, comps.size(), dos);
}

bool CanonicalDosDir(std::string_view dir, std::string& dos) {
  std::string host;
  return ResolveName(dir, host) == 0 && DosFormOfHostDir(host, dos);
}

namespace {

// DosFormOfTyped proper. With `dirOnly` the name is wanted only if it is an
// existing directory: one that is not stops before its drive is sought, as
// a letter given to a file or to nothing would be lost to the run.
bool FormOfTyped(std::string_view typed, std::string_view ext, TypedExt how, bool dirOnly, std::string& dos,
                 std::string& refused) {
  dos = std::string(typed);
  refused.clear();
  if (typed.empty() || typed.find('\0') != std::string_view::npos) return true;
  std::string_view rest = typed;
  std::string out;
  const char drive = DriveOfName(typed);
  if (drive != 0) {
    // A drive the run does not have names nothing; the services say so
    // when it is used.
    if (DriveRoot(drive).empty()) return true;
    out = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && IsSep(rest[0]);
  NameWalk w;
  // A typed path from '/' is the host's, from the root of drive C:.
  if (!StartWalk(w, drive == 0 && absolute ? 'C' : drive, absolute)) return true;
  if (drive == 0 && absolute && CwdDrive(w) != 'C') out = "C:";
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
  bool pattern = false;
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
      pattern = true;
      break;
    }
    const std::string dir = JoinHost(w.Comps, w.Comps.size());
    // The entry spelled exactly as typed...
    bool unknown = false;
    std::string found = last ? TypedFileEntry(dir, comp, ext, how, unknown)
                             : (Exists(HostJoin(dir, comp), unknown) ? comp : std::string());
    // ... which a failed look-up leaves open: the name stays as typed, and
    // using it tells what failed, instead of a refusal for no DOS name. A
    // name too long to be kept as typed goes on with the entry as spelled.
    if (unknown) {
      if (SizeWithExt(dos, ext, how) <= kTypedMax) return true;
      found = comp;
    }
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
  // A name too long for a pane's file name is given from the drive of its
  // directory instead, so that nothing of it is cut.
  if (SizeWithExt(out, ext, how) > kTypedMax) {
    if (dirOnly && !IsDir(JoinHost(w.Comps, w.Comps.size()))) {
      dos.clear();
      return false;
    }
    const bool file = !parts.empty() && !endsInSep && parts.back() != "." && parts.back() != "..";
    const std::size_t dirCount = w.Comps.size() - (file && !pattern ? 1 : 0);
    std::string form;
    if (FormOfHostComps(w, w.Comps, dirCount, form)) {
      if (file || endsInSep) {
        if (form.back() != '\\') form += '\\';
        if (file) form += outParts.back();
      }
      out = std::move(form);
    }
  }
  dos = std::move(out);
  return true;
}

}  // namespace

bool DosFormOfTyped(std::string_view typed, std::string_view ext, TypedExt how, std::string& dos,
                    std::string& refused) {
  return FormOfTyped(typed, ext, how, false, dos, refused);
}

bool TypedDirectory(std::string_view typed, std::string& dos) {
  if (typed.empty() || typed.find_first_of("*?") != std::string_view::npos) return false;
  std::string withSep(typed);
  if (!IsSep(withSep.back()) && withSep.back() != ':') withSep += '\\';
  std::string refused, host;
  if (!FormOfTyped(withSep, "", TypedExt::Default, true, dos, refused)) return false;
  return ResolveName(dos, host) == 0 && IsDir(host);
}

std::string CurrentDosDir() {
  std::string cwd;
  std::vector<std::string> host, dos;
  std::string form;
  if (!kOs.Getcwd(cwd) || !CurrentDirForms(cwd, host, dos) || !FormWithDrives(host, dos, host.size(), form))
    return "";
  return form;
}

bool CurrentDirHoldsBackslash() {
  std::string cwd;
  return kOs.Getcwd(cwd) && cwd.find('\\') != std::string::npos;
}

void ForgetDosFormsForTests() {
  KnownDirNames().clear();
  ForgetDrivesForTests();
}
