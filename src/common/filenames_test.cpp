#include "common/filenames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/oscalls_testing.h"
#include "tools/hostfs_testing.h"

namespace fs = std::filesystem;

namespace {

TEST(SplitPath, SplitsAtTheLastSeparatorAndTheFirstDot) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\WORK\\MYLIB.ZKB", "C:\\WORK\\", "MYLIB", ".ZKB"},
      {"units/myunit", "units/", "myunit", ""},
      {"A.B\\UNIT1", "A.B\\", "UNIT1", ""},
      {"C:X.Y.Z", "C:", "X", ".Y.Z"},
      {"LONGNAME12.ZKMX", "", "LONGNAME", ".ZKM"},
      {"UNIT1.", "", "UNIT1", "."},
      {"*.*", "", "*", ".*"},
      {"DIR\\", "DIR\\", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    PathParts p = SplitPath(c.path);
    EXPECT_EQ(p.Dir, c.dir) << c.path;
    EXPECT_EQ(p.Name, c.name) << c.path;
    EXPECT_EQ(p.Ext, c.ext) << c.path;
  }
}

TEST(SplitPath, CutsTheDirectoryTo67) {
  std::string dir = "C:\\" + std::string(70, 'D') + "\\";
  PathParts p = SplitPath(dir + "U.ZKM");
  EXPECT_EQ(p.Dir, dir.substr(0, 67));
  EXPECT_EQ(p.Name, "U");
  EXPECT_EQ(p.Ext, ".ZKM");
}

TEST(FileNameParts, StripExtNameAndExtAndDefaultExt) {
  EXPECT_EQ(StripExt("C:\\A\\B.ZKM"), "C:\\A\\B");
  EXPECT_EQ(NameAndExt("C:\\A\\B.ZKM"), "B.ZKM");
  EXPECT_EQ(NameAndExt("LONGNAME12.ABCDE"), "LONGNAME.ABC");

  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"UNIT1", "UNIT1.ZKM"},
      {"UNIT1.", "UNIT1."},
      {"U.ZKB", "U.ZKB"},
      {"A.B\\UNIT1", "A.B\\UNIT1.ZKM"},
      {"units/u", "units/u.ZKM"},
      {"LONGNAME12", "LONGNAME12"},
      {"", ".ZKM"},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultExt(c.path, "ZKM"), c.want) << c.path;
}

// Tests that need a directory of their own, which is also the current one.
class FileNamesOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    root_ = NewScratchDir("zf");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "Work" / "Sub");
    fs::current_path(root_ / "Work" / "Sub");
    cur_ = CurrentDosDir();
  }
  void TearDown() override {
    OsClearFaults();
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path old_, root_;
  std::string cur_;  // C:\TMP\ZKFN...\WORK\SUB
};

TEST_F(FileNamesOnDisk, FullFileNameExpandsFromCurrentDir) {
  const std::string parent = cur_.substr(0, cur_.rfind('\\'));
  ASSERT_EQ(parent + "\\SUB", cur_);
  struct Case {
    std::string name, want;
  } cases[] = {
      {"myunit.zkm", cur_ + "\\MYUNIT.ZKM"},
      {"units/lib.zkb", cur_ + "\\UNITS\\LIB.ZKB"},
      {"units\\lib.zkb", cur_ + "\\UNITS\\LIB.ZKB"},
      {"..\\x.zkm", parent + "\\X.ZKM"},
      {"./a/../b.zkm", cur_ + "\\B.ZKM"},
      {"a//b.zkm", cur_ + "\\A\\B.ZKM"},
      {"\\work\\a.zkm", "C:\\WORK\\A.ZKM"},
      {"/work/a.zkm", "C:\\WORK\\A.ZKM"},
      {"\\..\\..\\a.zkm", "C:\\A.ZKM"},
      {"c:a.zkm", cur_ + "\\A.ZKM"},
      {"c:\\a.zkm", "C:\\A.ZKM"},
      {"d:\\x\\y.zkm", "D:\\X\\Y.ZKM"},
      {"d:y.zkm", "D:\\Y.ZKM"},
      {"*.zk?", cur_ + "\\*.ZK?"},
      {"units\\", cur_ + "\\UNITS\\"},
      {"c:\\", "C:\\"},
      {"", cur_ + "\\"},
      {"c:", cur_ + "\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullFileName(c.name), c.want) << c.name;
}

TEST_F(FileNamesOnDisk, FullFileNameCutsDirTo63AndAllTo75) {
  const std::string a(30, 'a'), b(30, 'b');
  std::string full = FullFileName("\\" + a + "\\" + b + "\\longname12.zkmx");
  EXPECT_EQ(full, "C:\\" + std::string(30, 'A') + "\\" + std::string(29, 'B') + "LONGNAME.ZKM");
  EXPECT_EQ(full.size(), 75u);

  // Only the first 79 characters of the name count.
  std::string name = "\\" + std::string(20, 'd') + "\\" + std::string(56, 'e') + "\\f.zkm";
  EXPECT_EQ(FullFileName(name), "C:\\" + std::string(20, 'D') + "\\" + std::string(39, 'E'));
}

TEST_F(FileNamesOnDisk, FullFileNameFitsTellsACut) {
  // cur_ + "\\" is the directory of a relative name; pad it to 63 exactly.
  ASSERT_LT(cur_.size() + 1, 60u);
  const std::string pad(63 - (cur_.size() + 1) - 1, 'p');        // "PAD\" fills the rest
  const std::string abs62 = "\\" + std::string(58, 'a') + "\\";  // "C:" + this = 62
  struct Case {
    std::string name;
    bool fits;
  } cases[] = {
      {"lib.zkb", true},
      {"", true},
      {"c:\\", true},
      {pad + "\\lib.zkb", true},              // directory of exactly 63
      {pad + "x\\lib.zkb", false},            // 64: the separator would go
      {"q\\..\\" + pad + "\\lib.zkb", true},  // ".." is resolved first
      {"c:" + abs62 + "x.zkb", true},         // a directory of 62
      {"c:" + abs62 + "b\\x.zkb", false},     // 63 plus the separator
      {"\\" + std::string(59, 'a') + "\\x.zkb", true},
      {"\\" + std::string(60, 'a') + "\\x.zkb", false},
      {"d:\\" + std::string(59, 'd') + "\\y.zkm", true},
      {"d:\\" + std::string(60, 'd') + "\\y.zkm", false},
      {std::string(79, 'n'), true},  // one long component is a name, cut as DOS does
      {"\\a\\" + std::string(76, 'n'), true},
      {"\\a\\" + std::string(77, 'n'), false},  // over 79: the tail would be dropped
      {"units\\", true},
      {"*.zkm", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullFileNameFits(c.name), c.fits) << c.name;
    if (c.fits && c.name.size() <= 79) {
      // Nothing of the directory is lost.
      const std::string full = FullFileName(c.name);
      const std::string dir = full.substr(0, full.find_last_of("\\:") + 1);
      EXPECT_LE(dir.size(), 63u) << c.name;
    }
  }
}

TEST_F(FileNamesOnDisk, NoCurrentDirKeepsRelativeNames) {
  // The directory the program works in is removed under it: a relative name
  // then names nothing, and must not turn into a name at the root.
  const fs::path gone = fs::current_path() / "Gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  ASSERT_EQ(CurrentDosDir(), "");
  struct Case {
    const char *name, *want;
  } cases[] = {
      {"lib.zkb", "LIB.ZKB"},     {"units/u.zkm", "UNITS\\U.ZKM"},
      {"c:lib.zkb", "C:LIB.ZKB"}, {"\\work\\a.zkm", "C:\\WORK\\A.ZKM"},
      {"c:\\a.zkm", "C:\\A.ZKM"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullFileName(c.name), c.want) << c.name;
  EXPECT_FALSE(FileExists(FullFileName("lib.zkb")));
}

TEST_F(FileNamesOnDisk, FileExistsFindsFilesButNotDirectories) {
  Touch("A.ZKM");
  fs::create_directory("SUBDIR");
  Touch("RO.ZKM");
  fs::permissions("RO.ZKM", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(FileExists("A.ZKM"));
  EXPECT_TRUE(FileExists("a.zkm"));
  EXPECT_TRUE(FileExists("*.ZKM"));
  EXPECT_TRUE(FileExists(cur_ + "\\A.ZKM"));
  EXPECT_TRUE(FileExists("RO.ZKM"));
  EXPECT_FALSE(FileExists("B.ZKM"));
  EXPECT_FALSE(FileExists("SUBDIR"));
  EXPECT_FALSE(FileExists("NODIR\\A.ZKM"));
}

// A check that cannot look at the directory has no answer: "missing" would
// let a save replace the file by an empty pane's few units.
TEST_F(FileNamesOnDisk, FileExistsUnknownOnSearchFailure) {
  Touch("A.ZKM");
  // A '~' could be another entry's alias: such names are found by reading
  // the directory, where plain names are looked up spelling by spelling.
  Touch("A~1.ZKM");
  fs::create_directory("d~1");  // not its own spelling: found by reading
  Touch("d~1/B.ZKM");
  struct Fault {
    OsOp Op;
    std::size_t Nth;  // 0: every call fails
    int Errno;
  };
  struct Case {
    const char* What;
    std::string Name;
    std::vector<Fault> Faults;
    FileCheck Want;
  };
  const std::vector<Case> cases = {
      {"directory cannot be opened", "A~1.ZKM", {{OsOp::Opendir, 1, EACCES}}, FileUnknown},
      {"no memory to open it", "A~1.ZKM", {{OsOp::Opendir, 1, ENOMEM}}, FileNoMemory},
      {"too many open files", "A~1.ZKM", {{OsOp::Opendir, 1, EMFILE}}, FileUnknown},
      {"directory read fails", "A~1.ZKM", {{OsOp::Readdir, 1, EIO}}, FileUnknown},
      {"a directory on the way cannot be read", "D~1\\B.ZKM", {{OsOp::Readdir, 1, EIO}}, FileUnknown},
      {"the entry cannot be looked at", "A~1.ZKM", {{OsOp::Stat, 0, EIO}}, FileUnknown},
      {"no lookup works and the directory cannot be read",
       "A.ZKM",
       {{OsOp::Stat, 0, EIO}, {OsOp::Readdir, 1, EIO}},
       FileUnknown},
      {"no lookup works and the entry cannot be looked at", "A.ZKM", {{OsOp::Stat, 0, EIO}}, FileUnknown},
      // A lookup that fails once is made good by the reading.
      {"one lookup fails", "A.ZKM", {{OsOp::Stat, 1, EIO}}, FileFound},
      {"the entry went away meanwhile", "A.ZKM", {{OsOp::Stat, 1, ENOENT}}, FileMissing},
      {"the entry went away meanwhile, read", "A~1.ZKM", {{OsOp::Stat, 1, ENOENT}}, FileMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    OsClearFaults();
    for (const Fault& f : c.Faults) {
      if (f.Nth != 0) OsFailNth(f.Op, f.Nth, f.Errno);
      for (std::size_t n = 1; f.Nth == 0 && n <= 100; ++n) OsFailNth(f.Op, n, f.Errno);
    }
    EXPECT_EQ(FileExists(c.Name), c.Want);
    for (const Fault& f : c.Faults)
      EXPECT_GE(OsCallCount(f.Op), 1u) << OsOpName(f.Op) << ": the fault was not reached";
    OsClearFaults();
    EXPECT_EQ(FileExists(c.Name), FileFound);
  }
}

TEST_F(FileNamesOnDisk, EraseFileDeletesOnlyWritableFiles) {
  Touch("A.ZKM");
  Touch("RO.ZKM");
  fs::permissions("RO.ZKM", fs::perms::owner_read);
  EraseFile("a.zkm");
  EraseFile("RO.ZKM");
  EraseFile("MISSING.ZKM");
  EXPECT_FALSE(fs::exists("A.ZKM"));
  EXPECT_TRUE(fs::exists("RO.ZKM"));
}

TEST_F(FileNamesOnDisk, EraseFileFailureIsARunTimeError) {
  Touch("A.ZKM");
  EXPECT_EXIT(
      {
        OsFailNth(OsOp::Unlink, 1, EACCES);
        EraseFile("A.ZKM");
        std::exit(0);
      },
      testing::ExitedWithCode(5), "Runtime error 5");
  EXPECT_TRUE(fs::exists("A.ZKM"));
}

}  // namespace
