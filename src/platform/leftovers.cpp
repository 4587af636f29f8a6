#include "platform/leftovers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "platform/filerelease.h"
#include "platform/hostpaths.h"
#include "platform/oscalls_table.h"
#include "platform/process.h"

namespace {

constexpr std::string_view kTempPrefix = ".zkmshift-";

std::string RandomSuffix() {
  static std::random_device rd;
  static std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  std::uint64_t v = gen() ^ ((static_cast<std::uint64_t>(rd()) << 32) | rd());
  static const char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    s[i] = kHex[v & 15];
    v >>= 4;
  }
  return s;
}

// Where this process's id means something: the boot of the host and the
// process-id namespace, as a short tag. A process of another host sharing
// the directory, of another container, or of an earlier boot has an id
// that this process cannot check, so its files are never judged.
const std::string& ProcessSpace() {
  static const std::string tag = [] {
    std::string text;
    const int fd = kOs.Open("/proc/sys/kernel/random/boot_id", O_RDONLY, 0);
    if (fd >= 0) {
      char buf[64];
      const ssize_t n = kOs.Read(fd, buf, sizeof buf);
      if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
      kOs.Close(fd);
    }
    char ns[64];
    const ssize_t n = kOs.Readlink("/proc/self/ns/pid", ns, sizeof ns);
    if (n > 0) text.append(ns, static_cast<std::size_t>(n));
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    static const char kHex[] = "0123456789abcdef";
    std::string hex(8, '0');
    for (std::size_t i = 0; i < 8; ++i) hex[7 - i] = kHex[(h >> (4 * i)) & 15];
    return hex;
  }();
  return tag;
}

bool AllHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The process of this space that made a temporary, from its name; 0 for any
// other name. `isOld` tells an old file kept during a commit from a new one.
pid_t TempOwner(std::string_view name, bool& isOld) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return 0;
  name.remove_prefix(kTempPrefix.size());
  const std::string& space = ProcessSpace();
  if (name.size() <= space.size() || name.substr(0, space.size()) != space || name[space.size()] != '-')
    return 0;
  name.remove_prefix(space.size() + 1);
  std::size_t digits = 0;
  long long pid = 0;
  while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || pid <= 0 || name.size() != digits + 1 + 16 + 4 || name[digits] != '-') return 0;
  if (!AllHex(name.substr(digits + 1, 16))) return 0;
  const std::string_view kind = name.substr(digits + 17);
  if (kind != ".tmp" && kind != ".old") return 0;
  isOld = kind == ".old";
  return static_cast<pid_t>(pid);
}

// Only a process that is certainly gone has ended: one that exists (even if
// another user's, or a later process that got the same number) may still be
// writing, so its files stay.
bool HasEnded(pid_t pid) { return kOs.Kill(pid, 0) != 0 && errno == ESRCH; }

// Sweeping a directory for leftovers means reading all of it. A directory
// of many entries is therefore swept again only after some saves into it,
// their number growing with its size: else extracting the units of a large
// library one file each would read a directory of thousands of files for
// every one of them, a time that grows with the square of their count. A
// small directory is swept at every save.
struct Sweep {
  std::string Dir;
  std::size_t SavesUntilNext = 0;  // saves into Dir that skip the sweep
};
std::vector<Sweep> g_sweeps;
constexpr std::size_t kEntriesPerSkippedSweep = 256;

Sweep* SweepOf(const std::string& dir) {
  for (Sweep& s : g_sweeps) {
    if (s.Dir == dir) return &s;
  }
  return nullptr;
}

// A name of ours that could not be removed from `dir`: the next save there
// sweeps.
void SweepAgain(const std::string& dir) {
  if (Sweep* s = SweepOf(dir)) s->SavesUntilNext = 0;
}

// Names of ours that exist only while a save runs (a named temporary, the
// old file's second name). They are kept in fixed storage, so that an exit
// step can remove them when the program ends in the middle of a save (no
// memory left, a signal) without asking for memory itself.
constexpr int kLiveNames = 4;
char g_liveNames[kLiveNames][PATH_MAX];

void RemoveLiveNames() {
  for (char* name : g_liveNames) {
    if (name[0] != '\0') kOs.Unlink(name);
    name[0] = '\0';
  }
}

}  // namespace

std::string TempName(const std::string& dir, const char* kind) {
  return HostJoin(dir, std::string(kTempPrefix) + ProcessSpace() + "-" + std::to_string(kOs.Getpid()) + "-" +
                           RandomSuffix() + kind);
}

bool RemoveStaleTemps(const std::string& dir) {
  Sweep* sweep = SweepOf(dir);
  if (sweep != nullptr && sweep->SavesUntilNext > 0) {
    --sweep->SavesUntilNext;
    return false;
  }
  DIR* d = kOs.Opendir(dir.c_str());
  if (d == nullptr) return false;
  const pid_t self = kOs.Getpid();
  std::vector<std::string> stale;
  std::size_t entries = 0;
  while (struct dirent* e = kOs.Readdir(d)) {
    ++entries;
    bool isOld = false;
    const pid_t owner = TempOwner(e->d_name, isOld);
    if (owner == 0) continue;
    if (owner == self ? isOld : HasEnded(owner)) stale.push_back(HostJoin(dir, e->d_name));
  }
  kOs.Closedir(d);
  bool allGone = true;
  bool oldNames = false;
  for (const std::string& path : stale) {
    if (kOs.Unlink(path.c_str()) != 0 && errno != ENOENT) {
      allGone = false;
    } else {
      oldNames = oldNames || path.ends_with(".old");
    }
  }
  const std::size_t skip = allGone ? entries / kEntriesPerSkippedSweep : 0;
  if (sweep == nullptr && skip > 0) {
    g_sweeps.push_back({dir, skip});
  } else if (sweep != nullptr) {
    sweep->SavesUntilNext = skip;
  }
  return oldNames;
}

void NoteLiveName(const std::string& path) {
  static bool registered = false;
  if (!registered) {
    AddExitStep(RemoveLiveNames);
    registered = true;
  }
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (char* name : g_liveNames) {
    if (name[0] == '\0') {
      std::memcpy(name, path.c_str(), path.size() + 1);
      return;
    }
  }
}

void ForgetLiveName(const std::string& path) {
  for (char* name : g_liveNames) {
    if (name[0] != '\0' && path == name) name[0] = '\0';
  }
}

void RemoveName(const std::string& path, const struct stat* st) {
  auto unlink = [&path, st] {
    return st != nullptr ? UnlinkLettingGo(path.c_str(), *st) : kOs.Unlink(path.c_str());
  };
  if (unlink() != 0 && errno != ENOENT && unlink() != 0 && errno != ENOENT) SweepAgain(HostDirOf(path));
  ForgetLiveName(path);
}
