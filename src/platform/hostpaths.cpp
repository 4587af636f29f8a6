/*
 * Builds and splits host paths purely as text, leaving "." and ".." as they stand; only IsDir asks
 * the system.
 */
#include "platform/hostpaths.h"

#include "platform/oscalls_table.h"

std::string JoinHost(const std::vector<std::string>& comps, std::size_t count) {
  if (count == 0) return "/";
  std::string p;
  // `count` must not exceed comps.size(): the index is unchecked.
  for (std::size_t i = 0; i < count; ++i) {
    p += '/';
    p += comps[i];
  }
  return p;
}

std::string HostDirOf(const std::string& path) {
  // A trailing '/' counts: "/a/b/" gives "/a/b".
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HostJoin(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::vector<std::string> HostComponents(const std::string& path) {
  std::vector<std::string> comps;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    // A leading or doubled '/' makes j equal i, so "/a//b" yields "a" and "b".
    if (j > i) comps.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return comps;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  // A failed stat, whatever its errno, also answers false.
  return kOs.Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }
