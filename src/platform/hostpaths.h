// Host paths as the file layer builds and takes them apart, and the two
// questions it asks of a host entry's status. Private to platform/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct stat;

// "/" followed by the first `count` components joined by '/' ("/" for none).
std::string JoinHost(const std::vector<std::string>& comps, std::size_t count);
// The directory part of a host path ("/" for entries of the root, "." for a
// path without a '/').
std::string HostDirOf(const std::string& path);
// `name` inside directory `dir`.
std::string HostJoin(const std::string& dir, const std::string& name);
// The components of a host path, empty ones dropped.
std::vector<std::string> HostComponents(const std::string& path);
// Whether `path` names a directory (through links).
bool IsDir(const std::string& path);
// The owner-write bit is the read-only attribute; it is checked by the file
// layer itself because root would pass the host's own check.
bool IsReadOnly(const struct stat& st);
