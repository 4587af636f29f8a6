#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/aliases.h"
#include "platform/dospaths.h"
#include "platform/files_testing.h"
#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/process.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

TEST_F(FilesTest, OpenInOutWritesInPlaceUnderTheExistingName) {
  Put("lib.zkb", "abcdef");
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  std::uint16_t done = 0;
  EXPECT_EQ(WriteFile(f, "XY", 2, done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("lib.zkb"), "XYcdef");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

TEST_F(FilesTest, ErrorsBecomeDosNumbers) {
  Put("file.zkm", "x");
  Put("ro.zkm", "x", 0444);
  MakeDir("dir");
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0644), 0);
  struct Case {
    const char* Name;
    FileMode Mode;
    int Want;
  } cases[] = {
      {"MISSING.ZKM", FileMode::Input, 2},
      {"NODIR\\FILE.ZKM", FileMode::Input, 3},
      {"FILE.ZKM\\X.ZKM", FileMode::Input, 3},  // a file used as a directory
      {"DIR", FileMode::Input, 5},
      {"PIPE", FileMode::Input, 5},  // would block forever on a fifo
      {"RO.ZKM", FileMode::InOut, 5},
      {"RO.ZKM", FileMode::Input, 0},
      {"", FileMode::Input, 2},
  };
  for (const Case& c : cases) {
    FileRec f;
    AssignFile(f, c.Name);
    EXPECT_EQ(OpenExisting(f, c.Mode), c.Want) << c.Name;
    EXPECT_EQ(f.Mode, c.Want == 0 ? c.Mode : FileMode::Closed) << c.Name;
    AbandonFile(f);
  }

  struct CreateCase {
    const char* Name;
    int Want;
  } creates[] = {{"NODIR\\NEW.ZKM", 3}, {"DIR", 5}, {"PIPE", 5}, {"RO.ZKM", 5}};
  for (const CreateCase& c : creates) {
    FileRec f;
    AssignFile(f, c.Name);
    EXPECT_EQ(CreateReplacing(f), c.Want) << c.Name;
    EXPECT_EQ(f.Mode, FileMode::Closed) << c.Name;
  }

  struct DeleteCase {
    const char* Name;
    int Want;
  } deletes[] = {{"MISSING.ZKM", 2}, {"NODIR\\X", 3}, {"DIR", 5}, {"RO.ZKM", 5}};
  for (const DeleteCase& c : deletes) EXPECT_EQ(DeleteFileName(c.Name), c.Want) << c.Name;
  EXPECT_TRUE(std::filesystem::exists(At("dir")));
  EXPECT_EQ(Get("ro.zkm"), "x");
}

TEST_F(FilesTest, ReadOnlyFilesAreProtectedForEveryUser) {
  // Run as root this is the case that matters: the host would let root write.
  Put("ro.zkb", "old", 0444);
  FileRec f;
  AssignFile(f, "RO.ZKB");
  EXPECT_EQ(OpenExisting(f, FileMode::InOut), 5);
  EXPECT_EQ(Save("RO.ZKB", "new"), 5);
  EXPECT_EQ(DeleteFileName("RO.ZKB"), 5);
  int err = -1;
  EXPECT_EQ(ReadAll("RO.ZKB", err), "old");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"ro.zkb"});
}

TEST_F(FilesTest, DeleteRemovesTheResolvedFile) {
  Put("Unit.Zkm", "x");
  Put("keep.zkm", "y");
  EXPECT_EQ(DeleteFileName("UNIT.ZKM"), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"keep.zkm"});
  OsFailNth(OsOp::Unlink, 1, EACCES);
  EXPECT_EQ(DeleteFileName("KEEP.ZKM"), 5);
  EXPECT_EQ(Entries(), std::set<std::string>{"keep.zkm"});
}

// The directory search lists only files with an 8.3 name, so a name whose
// last part is none (a blank, a '+', too long, two dots) reaches no file
// either: an existing host file of that name is neither read, replaced,
// deleted nor compared. Directories on the way may be named anyhow.
TEST_F(FilesTest, NameWhoseLastPartIsNoDosNameReachesNoFile) {
  const std::vector<std::string> hostFiles = {"my lib.zkb", "a+b.zkm", "u1.zkm",         "lib .zkb",
                                              "lib.zkb",    "u2 ",     "longname12.zkm", "two.dots.zkm"};
  for (const std::string& h : hostFiles) Put(h, "keep " + h);
  struct Case {
    const char* Name;
    int Missing;  // from opening and deleting
  } cases[] = {
      {"MY LIB.ZKB", 2},   {"my lib.zkb", 2}, {"A+B.ZKM", 2}, {"U1 .ZKM", 2},
      {"U1.ZKM ", 2},      {"LIB .ZKB", 2},   {"U2 ", 2},     {"LONGNAME12.ZKM", 2},
      {"TWO.DOTS.ZKM", 2}, {"NODIR\\A B", 3}, {"SUB\\", 2},   {"..", 2},
  };
  MakeDir("sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (FileMode mode : {FileMode::Input, FileMode::InOut}) {
      FileRec f;
      AssignFile(f, c.Name);
      EXPECT_EQ(OpenExisting(f, mode), c.Missing);
      EXPECT_EQ(f.Mode, FileMode::Closed);
    }
    EXPECT_EQ(Save(c.Name, "replaced"), 3);
    EXPECT_EQ(DeleteFileName(c.Name), c.Missing);
    EXPECT_FALSE(SameFile(c.Name, c.Name));
  }
  for (const std::string& h : hostFiles) EXPECT_EQ(Get(h), "keep " + h);
  std::set<std::string> want(hostFiles.begin(), hostFiles.end());
  want.insert("sub");
  EXPECT_EQ(Entries(), want);

  // A directory with a blank along the way is fine.
  Put("my dir/u3.zkm", "u3");
  int err = -1;
  EXPECT_EQ(ReadAll("MY DIR\\U3.ZKM", err), "u3");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Save("my dir/u3.zkm", "new u3"), 0);
  EXPECT_EQ(Get("my dir/u3.zkm"), "new u3");
  EXPECT_TRUE(SameFile("MY DIR\\U3.ZKM", DosDir() + "\\my dir\\u3.zkm"));
  EXPECT_EQ(DeleteFileName("My Dir\\U3.ZKM"), 0);
  EXPECT_EQ(Entries("my dir"), std::set<std::string>{});
}

// Deleting acts where a save writes: at the end of a chain of links, which
// stay behind, dangling.
TEST_F(FilesTest, DeleteThroughALinkRemovesItsDestination) {
  Put("real/lib.zkb", "lib");
  Put("real/ro.zkb", "ro", 0444);
  MakeDir("real/dir");
  std::filesystem::create_symlink("real/lib.zkb", At("link.zkb"));   // relative
  std::filesystem::create_symlink(At("link.zkb"), At("chain.zkb"));  // absolute, to a link
  std::filesystem::create_symlink("real/ro.zkb", At("rolink.zkb"));
  std::filesystem::create_symlink("real/dir", At("dirlink"));
  std::filesystem::create_symlink("loop2", At("loop1"));
  std::filesystem::create_symlink("loop1", At("loop2"));

  EXPECT_EQ(DeleteFileName("LINK.ZKB"), 0);
  EXPECT_FALSE(std::filesystem::exists(At("real/lib.zkb")));
  EXPECT_TRUE(std::filesystem::is_symlink(At("link.zkb")));
  EXPECT_EQ(DeleteFileName("LINK.ZKB"), 2);  // now dangling: nothing to delete

  Put("real/lib.zkb", "again");
  EXPECT_EQ(DeleteFileName("CHAIN.ZKB"), 0);
  EXPECT_FALSE(std::filesystem::exists(At("real/lib.zkb")));
  EXPECT_TRUE(std::filesystem::is_symlink(At("chain.zkb")));
  EXPECT_TRUE(std::filesystem::is_symlink(At("link.zkb")));

  EXPECT_EQ(DeleteFileName("ROLINK.ZKB"), 5);  // the destination is read-only
  EXPECT_EQ(Get("real/ro.zkb"), "ro");
  EXPECT_EQ(DeleteFileName("DIRLINK"), 5);
  EXPECT_TRUE(std::filesystem::is_directory(At("real/dir")));
  EXPECT_EQ(DeleteFileName("LOOP1"), 3);
  EXPECT_EQ(Entries(), (std::set<std::string>{"real", "link.zkb", "chain.zkb", "rolink.zkb", "dirlink",
                                              "loop1", "loop2"}));
}

TEST_F(FilesTest, SameFileComparesResolvedHostFiles) {
  Put("lib.zkb", "x");
  Put("other.zkb", "x");
  MakeDir("sub");
  std::filesystem::create_symlink("lib.zkb", At("alias.zkb"));
  EXPECT_TRUE(SameFile("LIB.ZKB", "lib.zkb"));
  EXPECT_TRUE(SameFile("LIB.ZKB", DosDir() + "\\SUB\\..\\LIB.ZKB"));
  EXPECT_TRUE(SameFile("ALIAS.ZKB", "LIB.ZKB"));
  EXPECT_FALSE(SameFile("LIB.ZKB", "OTHER.ZKB"));
  EXPECT_FALSE(SameFile("MISSING.ZKB", "MISSING.ZKB"));
  EXPECT_FALSE(SameFile("D:\\LIB.ZKB", "LIB.ZKB"));
}

// One place whether or not a file is there yet: a name a save would create
// is the same as another spelling of it, through a linked directory or a
// link that points at it.
TEST_F(FilesTest, SameFileOrPlaceAlsoComparesNamesOfFilesNotYetMade) {
  Put("lib.zkb", "x");
  MakeDir("sub");
  std::filesystem::create_directory_symlink("sub", At("via"));
  std::filesystem::create_symlink("sub/NEW.ZKM", At("pointer.zkm"));
  struct Case {
    const char *A, *B;
    bool Same;
  } cases[] = {
      {"LIB.ZKB", "lib.zkb", true},            // an existing file
      {"NEW.ZKM", "new.zkm", true},            // missing, in another case
      {"SUB\\NEW.ZKM", "VIA\\NEW.ZKM", true},  // through a linked directory
      {"POINTER.ZKM", "SUB\\NEW.ZKM", true},   // a link to where it would be
      {"NEW.ZKM", "SUB\\NEW.ZKM", false},      // another directory
      {"NEW.ZKM", "NEW2.ZKM", false},
      {"LIB.ZKB", "LIB.ZKM", false},
      {"NOWHERE\\NEW.ZKM", "NOWHERE\\NEW.ZKM", false},  // no directory to make it in
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFileOrPlace(c.A, c.B), c.Same) << c.A << " / " << c.B;
    EXPECT_EQ(SameFileOrPlace(c.B, c.A), c.Same) << c.B << " / " << c.A;
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"lib.zkb", "sub", "via", "pointer.zkm"}));
}

TEST_F(FilesTest, DiskFreeIsThatOfTheFileSystemHoldingTheFile) {
  Put("lib.zkb", "x");
  struct statvfs vs {};
  ASSERT_EQ(::statvfs(dir_.c_str(), &vs), 0);
  const auto expected = static_cast<std::int64_t>(vs.f_bavail) * static_cast<std::int64_t>(vs.f_frsize);
  for (const char* name : {"LIB.ZKB", "NOTYET.ZKB"}) {
    const std::int64_t got = DiskFreeFor(name);
    // Other programs may be writing meanwhile: allow a little drift.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 64.0 * 1024 * 1024) << name;
    EXPECT_GE(got, 0) << name;
  }
  EXPECT_EQ(DiskFreeFor("NODIR\\NOTYET.ZKB"), -1);
  OsFailNth(OsOp::Statvfs, 1, EIO);
  EXPECT_EQ(DiskFreeFor("LIB.ZKB"), -1);
}

TEST_F(FilesTest, ReopeningAnOpenReplacingFileAbandonsIt) {
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "half", 4, done), 0);
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  EXPECT_EQ(CloseFile(f), 0);
  ExpectOldFileAlone();
}

}  // namespace

namespace {}  // namespace

namespace {

using RunTimeReport = FilesTest;

// The run-time report names the call that failed, and only a failure of the
// service that stopped the program.
TEST_F(RunTimeReport, NamesTheFailingCallOfTheLastService) {
  Put("lib.zkb", "x");
  Put("ro.zkb", "x", 0444);
  EXPECT_EXIT(
      {
        FileRec f;
        AssignFile(f, "LIB.ZKB");
        OsFailNth(OsOp::Open, 1, EACCES);
        IoCheck(OpenExisting(f, FileMode::Input));
        std::exit(0);
      },
      testing::ExitedWithCode(5), "^Runtime error 5 \\(open /.*/lib.zkb: Permission denied\\)\n$");
  EXPECT_EXIT(
      {
        OsFailNth(OsOp::Unlink, 1, EPERM);
        if (DeleteFileName("LIB.ZKB") != 5) std::exit(9);
        FileRec f;
        AssignFile(f, "RO.ZKB");
        IoCheck(OpenExisting(f, FileMode::InOut));  // read-only: no failure of the system
        std::exit(0);
      },
      testing::ExitedWithCode(5), "^Runtime error 5\n$");
}

}  // namespace
