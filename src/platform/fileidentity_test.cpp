#include "platform/fileidentity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

struct FileIdentityTest : ScratchDir {
  // What LIB.ZKB is now, as a load sees it.
  FileIdentity Now() const {
    FileRec f;
    AssignFile(f, "LIB.ZKB");
    FileIdentity id;
    EXPECT_EQ(OpenExisting(f, FileMode::Input), 0);
    EXPECT_EQ(IdentityOfOpenFile(f, id), 0);
    CloseFile(f);
    return id;
  }
};

// Another program changes LIB.ZKB after it was read: before the save
// starts, or while the save is under way (at the flush that begins its
// commit, or at the exclusive link of a library that must be new). The
// save writes nothing and tells kChangedOnDisk; the file stays as the other
// program left it, and nothing of the save is left beside it.
TEST_F(FileIdentityTest, ASaveNeverReplacesAFileThatChangedSinceItWasRead) {
  struct Case {
    const char* What;
    bool Existed;  // LIB.ZKB held "old" when it was read; else it was missing
    std::function<void()> Change;
    const char* Left;  // what LIB.ZKB holds afterwards; nullptr: missing
  };
  // The current directory is the scratch directory.
  const auto write = [](const char* name, const char* text) {
    std::ofstream(name, std::ios::binary) << text;
  };
  const Case cases[] = {
      {"rewritten in place", true, [&] { write("LIB.ZKB", "other!"); }, "other!"},
      {"its modification time set", true,
       [] {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
         ASSERT_EQ(::utimensat(AT_FDCWD, "LIB.ZKB", times, 0), 0);
       },
       "old"},
      {"replaced", true,
       [&] {
         write("OTHER", "new");
         ASSERT_EQ(std::rename("OTHER", "LIB.ZKB"), 0);
       },
       "new"},
      {"removed", true, [] { ASSERT_EQ(::unlink("LIB.ZKB"), 0); }, nullptr},
      {"created", false, [&] { write("LIB.ZKB", "theirs"); }, "theirs"},
  };
  struct Moment {
    const char* What;
    OsOp Op;  // Count_: before the save starts
    std::size_t Nth;
  } const moments[] = {
      {"before the save", OsOp::Count_, 0},
      {"at the commit", OsOp::Fsync, 1},
      {"at the link of a new library", OsOp::Linkat, 1},
  };
  for (const Case& c : cases) {
    for (const Moment& m : moments) {
      // The exclusive link is the commit of a new library only.
      if (m.Op == OsOp::Linkat && c.Existed) continue;
      SCOPED_TRACE(std::string(c.What) + ", " + m.What);
      for (const std::string& name : Entries()) std::filesystem::remove(At(name));
      OsClearFaults();
      if (c.Existed) Put("LIB.ZKB", "old");
      FileIdentity seen = c.Existed ? Now() : FileIdentity::Absent();
      if (m.Op == OsOp::Count_) {
        c.Change();
      } else {
        OsActBeforeNth(m.Op, m.Nth, c.Change);
      }
      EXPECT_EQ(SaveChecked("LIB.ZKB", "mine", seen), kChangedOnDisk);
      if (c.Left != nullptr) {
        EXPECT_EQ(Get("LIB.ZKB"), c.Left);
        EXPECT_EQ(Entries(), std::set<std::string>{"LIB.ZKB"});
      } else {
        EXPECT_EQ(Entries(), std::set<std::string>{});
      }
    }
  }
}

// A save of the file as it was read goes through and gives the identity of
// the file it wrote: the next save from it goes through too, while one from
// the identity read before (the other pane of the same file) is refused.
TEST_F(FileIdentityTest, ASaveTakesTheIdentityOfTheFileItWrote) {
  Put("LIB.ZKB", "old");
  const FileIdentity read = Now();
  FileIdentity seen = read;
  ASSERT_EQ(SaveChecked("LIB.ZKB", "first", seen), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "first");
  EXPECT_EQ(seen, Now());
  EXPECT_NE(seen, read);
  FileIdentity other = read;
  EXPECT_EQ(SaveChecked("LIB.ZKB", "other pane", other), kChangedOnDisk);
  EXPECT_EQ(SaveChecked("LIB.ZKB", "second", seen), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "second");
  // Whatever is there: the user chose to replace it.
  FileIdentity any;
  EXPECT_EQ(SaveChecked("LIB.ZKB", "any", any), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "any");
  EXPECT_EQ(Entries(), std::set<std::string>{"LIB.ZKB"});
}

// Deleting an emptied pane's file checks it the same way; a file that is
// gone already is what was asked for.
TEST_F(FileIdentityTest, ADeleteChecksTheFileToo) {
  Put("LIB.ZKB", "old");
  const FileIdentity read = Now();
  Put("LIB.ZKB", "changed");
  EXPECT_EQ(DeleteFileChecked("LIB.ZKB", read), kChangedOnDisk);
  EXPECT_EQ(Get("LIB.ZKB"), "changed");
  EXPECT_EQ(DeleteFileChecked("LIB.ZKB", Now()), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{});
  EXPECT_EQ(DeleteFileChecked("LIB.ZKB", read), kFileNotFound);
}

// The second descriptor of a checked save cannot be had: the save fails
// and the old file stays. The identity of the written file cannot be had
// after its commit: the save stands, and any later checked save of it counts
// the file as changed rather than replacing it unasked.
TEST_F(FileIdentityTest, WhatTheCheckCannotHaveFailsSafe) {
  Put("LIB.ZKB", "old");
  FileIdentity seen = Now();
  OsClearFaults();
  OsFailNth(OsOp::Dup, 1, EMFILE);
  EXPECT_EQ(SaveChecked("LIB.ZKB", "new", seen), kTooManyOpen);
  EXPECT_EQ(Get("LIB.ZKB"), "old");
  EXPECT_EQ(Entries(), std::set<std::string>{"LIB.ZKB"});

  // The last look at a file in a save is the one at what it wrote.
  OsClearFaults();
  FileIdentity probe = seen;
  ASSERT_EQ(SaveChecked("LIB.ZKB", "new", probe), 0);
  const std::size_t looks = OsCallCount(OsOp::Stat);
  seen = probe;
  OsClearFaults();
  OsFailNth(OsOp::Stat, looks, EIO);
  ASSERT_EQ(SaveChecked("LIB.ZKB", "newer", seen), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "newer");
  EXPECT_EQ(seen.Is, FileIdentity::State::Unsure);
  EXPECT_EQ(SaveChecked("LIB.ZKB", "newest", seen), kChangedOnDisk);
  EXPECT_EQ(Get("LIB.ZKB"), "newer");
}

}  // namespace
