// Test helpers of the file services: a save and a read the way the store
// makes them, and a scratch directory with a library to replace.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

inline constexpr int kShortWrite = 1000;  // Save's own code for a short write

// Writes `data` into the new file f in chunks of 4 bytes, as the store
// does, and commits it; an error or a short write abandons it.
inline int WriteAndClose(FileRec& f, const std::string& data) {
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(4, data.size() - i));
    std::uint16_t done = 0;
    const int err = WriteFile(f, data.data() + i, n, done);
    if (err != 0 || done < n) {
      AbandonFile(f);
      return err != 0 ? err : kShortWrite;
    }
  }
  return CloseFile(f);
}

// Saves `data` under `name` the way the store does: create, write in chunks
// of 4 bytes, and abandon the new file on an error or a short write.
inline int Save(const std::string& name, const std::string& data) {
  FileRec f;
  AssignFile(f, name);
  if (int err = CreateReplacing(f); err != 0) return err;
  return WriteAndClose(f, data);
}

// As Save, for a pane's save checked against what it saw of the file
// (`seen`), which becomes the identity of the file written.
inline int SaveChecked(const std::string& name, const std::string& data, FileIdentity& seen) {
  FileRec f;
  AssignFile(f, name);
  if (int err = CreateReplacingChecked(f, seen); err != 0) return err;
  const int err = WriteAndClose(f, data);
  if (err == 0) seen = f.Seen;
  return err;
}

inline std::string ReadAll(const std::string& name, int& err) {
  FileRec f;
  AssignFile(f, name);
  err = OpenExisting(f, FileMode::Input);
  if (err != 0) return "";
  std::string out;
  char buf[3];
  for (;;) {
    std::uint16_t done = 0;
    err = ReadFile(f, buf, sizeof buf, done);
    if (err != 0 || done == 0) break;
    out.append(buf, done);
  }
  int closeErr = CloseFile(f);
  if (err == 0) err = closeErr;
  return out;
}

struct FilesTest : ScratchDir {
  // f opened to replace LIB.ZKB, which holds "old".
  void OpenToReplaceOld(FileRec& f) const {
    Put("lib.zkb", "old");
    AssignFile(f, "LIB.ZKB");
    ASSERT_EQ(CreateReplacing(f), 0);
  }
  // A failed replacement: the old file as it was, and nothing beside it.
  void ExpectOldFileAlone() const {
    EXPECT_EQ(Get("lib.zkb"), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  }
};
