// A fresh, short-named directory for a test to work in. Short, because the
// DOS form of the current directory must stay well within the length a
// pane's file name may have.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>

// Creates and returns root/<prefix><6 hex digits>, a name no other test holds.
inline std::filesystem::path NewScratchDir(const char* prefix,
                                           const std::filesystem::path& root =
                                               std::filesystem::temp_directory_path()) {
  std::random_device rd;
  std::filesystem::path dir;
  do {
    char name[24];
    std::snprintf(name, sizeof name, "%s%06x", prefix, rd() & 0xFFFFFFu);
    dir = root / name;
  } while (!std::filesystem::create_directory(dir));
  return dir;
}
