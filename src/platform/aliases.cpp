#include "platform/aliases.h"

#include <cstdint>
#include <unordered_set>

#include "platform/cp437.h"
#include "platform/dosnames.h"

namespace {

constexpr std::size_t kPrefixMax = 4;
constexpr std::size_t kExtMax = 3;
constexpr std::size_t kTagSize = 3;
// How many candidates an entry tries before it is left without a name: far
// more than the entries that can share a prefix and an extension in practice.
constexpr unsigned kCandidates = 4096;

// Up to `max` characters of s that a DOS name may hold, upper-cased.
std::string ValidChars(std::string_view s, std::size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() == max) break;
    const char u = UpperAZ(c);
    if (IsDosNameChar(u)) out += u;
  }
  return out;
}

// The name without its last extension, and that extension. A leading dot
// (a hidden entry) starts no extension.
void SplitLastExt(std::string_view host, std::string_view& stem, std::string_view& ext) {
  const std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    stem = host;
    ext = {};
  } else {
    stem = host.substr(0, dot);
    ext = host.substr(dot + 1);
  }
}

std::uint64_t Hash(std::string_view s, unsigned k) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // Spread the bits (splitmix64's finaliser), a different stream per k.
  h += 0x9e3779b97f4a7c15ull * (static_cast<std::uint64_t>(k) + 1);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

}  // namespace

std::string AliasCandidate(std::string_view host, unsigned k) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string_view stem, ext;
  SplitLastExt(host, stem, ext);
  std::uint64_t h = Hash(stem, k);
  std::string tag(kTagSize, '0');
  for (std::size_t i = 0; i < kTagSize; ++i) {
    tag[i] = kDigits[h % 36];
    h /= 36;
  }
  std::string alias = ValidChars(stem, kPrefixMax) + "~" + tag;
  const std::string e = ValidChars(ext, kExtMax);
  if (!e.empty()) alias += "." + e;
  return alias;
}

std::vector<std::string> DosNamesOf(const std::vector<std::string>& hosts) {
  std::vector<std::string> dos(hosts.size());
  // Plain names first: each upper-cased valid name goes to the first entry in
  // byte order that has it.
  std::unordered_set<std::string> taken;
  taken.reserve(hosts.size() * 2);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    std::string upper = UpperCopy(hosts[i]);
    if (IsValidDosName(upper) && taken.insert(upper).second) dos[i] = std::move(upper);
  }
  // Then the aliases, in byte order of the host names.
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (!dos[i].empty()) continue;
    for (unsigned k = 0; k < kCandidates; ++k) {
      std::string c = AliasCandidate(hosts[i], k);
      if (taken.insert(c).second) {
        dos[i] = std::move(c);
        break;
      }
    }
  }
  return dos;
}
