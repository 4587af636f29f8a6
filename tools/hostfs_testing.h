// A fresh, short-named directory for a test or a benchmark to work in, made
// by mkdtemp so that no two runs, in one process or in parallel ones, can
// ever share one. Short, because the DOS form of the current directory must
// stay well within the length a pane's file name may have; with a prefix
// of two characters the name is an 8.3 name, seen as itself upper-cased
// rather than through an alias.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// Creates and returns root/<prefix><6 characters>, a directory no other run
// holds; the empty path when it cannot be made.
inline std::filesystem::path NewScratchDir(
    const char* prefix, const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
  std::string tmpl = (root / prefix).string() + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// Descriptors the process holds, to see that what a test ran released what
// it opened.
inline std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}
