/*
 * Maps drive letters to host directories and back through one process-wide list, where a root's
 * index is its letter's distance from D, so roots are only appended or all cleared together.
 */
#include "platform/drives.h"

#include <vector>

namespace {

constexpr char kFirstDeep = 'D';
constexpr char kLast = 'Z';

// The roots of D:, E:, ... in the order their letters were given.
std::vector<std::string>& Roots() {
  static std::vector<std::string> roots;
  return roots;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string DriveRoot(char letter) {
  const char l = Upper(letter);
  if (l == 'C') return "/";
  // Also keeps the subtraction below from going negative; A and B end here.
  if (l < kFirstDeep || l > kLast) return "";
  const auto i = static_cast<std::size_t>(l - kFirstDeep);
  return i < Roots().size() ? Roots()[i] : std::string();
}

char DriveLetterOf(const std::string& root) {
  if (root == "/") return 'C';
  std::vector<std::string>& roots = Roots();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (roots[i] == root) return static_cast<char>(kFirstDeep + i);
  }
  // 'Z' - 'D' is 22, so 23 roots fill the list; roots already listed have returned above.
  if (roots.size() > static_cast<std::size_t>(kLast - kFirstDeep)) return 0;
  roots.push_back(root);
  return static_cast<char>(kFirstDeep + roots.size() - 1);
}

bool HasDriveLetter(const std::string& dir) {
  for (const std::string& r : Roots()) {
    if (r == dir) return true;
  }
  return false;
}

void ForgetDrivesForTests() { Roots().clear(); }
