// Test helper: a fresh directory under /tmp that the test works in (it is the
// current directory while the test runs) and that is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/dospaths.h"
#include "platform/oscalls_testing.h"
#include "tools/hostfs_testing.h"

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    OsClearFaults();
    // Each test is a run of its own: no drive letter of another.
    ForgetDosFormsForTests();
    dir_ = NewScratchDir("zp", "/tmp").string();
    ASSERT_FALSE(dir_.empty());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    OsClearFaults();
    ::umask(oldMask_);
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Host path of a name inside the scratch directory.
  std::string At(const std::string& rel) const { return dir_ + "/" + rel; }

  void Put(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(At(rel)).parent_path());
    std::ofstream(At(rel), std::ios::binary) << content;
    ::chmod(At(rel).c_str(), mode);
  }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(At(rel)); }

  std::string Get(const std::string& rel) const {
    std::ifstream in(At(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  mode_t ModeOf(const std::string& rel) const {
    struct stat st {};
    if (::lstat(At(rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // The host names in a directory of the scratch area.
  std::set<std::string> Entries(const std::string& rel = ".") const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(At(rel))) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  // The scratch directory as DOS spells it: "C:\TMP\ZKPF...".
  std::string DosDir() const {
    std::string d = "C:";
    for (char c : dir_) d += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d;
  }

  std::string dir_;
  std::filesystem::path old_;
  mode_t oldMask_ = 022;
};
