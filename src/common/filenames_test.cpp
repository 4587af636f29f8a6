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
  // In C:X.Y.Z the directory ends at the colon and the first dot ends the name, so .Y.Z is the
  // extension, just within its 4 characters. LONGNAME12.ZKMX loses the tail of both parts.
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
  // The directory has 3 + 70 + 1 = 74 characters. The first 67 are "C:\" and 64 of the D's, so the
  // closing separator is lost too.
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
  // An extension is added only when StripExt returns the path unchanged. "UNIT1." has the
  // extension "." and stays as it is. LONGNAME12 comes back as LONGNAME, which differs from the
  // path, so it gets none either.
  for (const Case& c : cases) EXPECT_EQ(DefaultExt(c.path, "ZKM"), c.want) << c.path;
}

// Tests that need a directory of their own, which is also the current one.
class FileNamesOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    ForgetDosFormsForTests();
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
  // In "./a/../b.zkm" the "." is dropped and ".." takes back the A, which leaves B.ZKM in the
  // current directory. At the root ".." has nothing to take back. Drive D has no current directory
  // here, so "d:y.zkm" starts from its root.
  for (const Case& c : cases) EXPECT_EQ(FullFileName(c.name), c.want) << c.name;
}

// A name that cannot be placed on any drive (one the run does not have) is
// cut as DOS cut it: the directory to 63 characters, the whole to 75.
TEST_F(FileNamesOnDisk, FullFileNameCutsWhatItCannotPlace) {
  const std::string a(30, 'a'), b(30, 'b');
  std::string full = FullFileName("q:\\" + a + "\\" + b + "\\longname12.zkmx");
  EXPECT_EQ(full, "Q:\\" + std::string(30, 'A') + "\\" + std::string(29, 'B') + "LONGNAME.ZKM");
  EXPECT_EQ(full.size(), 75u);
  EXPECT_FALSE(FullFileNameFits("q:\\" + a + "\\" + b + "\\longname12.zkmx"));

  // Only the first 79 characters of the name count.
  std::string name = "q:\\" + std::string(20, 'd') + "\\" + std::string(56, 'e') + "\\f.zkm";
  EXPECT_EQ(FullFileName(name), "Q:\\" + std::string(20, 'D') + "\\EEEEEEEE");
}

// A directory below `base` (host) whose DOS form, from `form`, has exactly
// `size` characters, made of 8-character names and one shorter one.
fs::path DirOfFormSize(fs::path base, std::string& form, std::size_t size) {
  while (form.size() < size) {
    const std::size_t left = size - form.size() - 1;  // after the next '\'
    const std::size_t len = left <= 8 ? left : std::min<std::size_t>(left - 2, 8);
    base /= std::string(len, 'd');
    form += "\\" + std::string(len, 'D');
  }
  fs::create_directories(base);
  return base;
}

// A directory whose DOS form from C: would be longer than 62 characters is
// the root of a drive of its own, named by its letter however it is
// reached; names below it are short again, and ".." at its root is its
// parent as the host tree has it.
TEST_F(FileNamesOnDisk, DeepDirectoriesAreNamedFromDrivesOfTheirOwn) {
  std::string form62 = cur_;
  const fs::path d62 = DirOfFormSize(fs::current_path(), form62, 62);
  ASSERT_EQ(form62.size(), 62u);
  fs::create_directories(d62 / "e" / "sub");
  // Six more levels of 8 fill D: to "D:\" + 53; the seventh is E:'s root.
  fs::path deeper = d62 / "e";
  std::string belowD = "D:";
  for (int i = 0; i < 7; ++i) {
    deeper /= "level" + std::to_string(100 + i);
    if (i < 6) belowD += "\\LEVEL" + std::to_string(100 + i);
  }
  fs::create_directories(deeper);
  const std::string rel62 = fs::relative(d62).string();
  const std::string parentOf62 = form62.substr(0, form62.rfind('\\'));
  struct Case {
    std::string name, want;
  } cases[] = {
      {rel62 + "/x.zkb", form62 + "\\X.ZKB"},         // 62: as it was
      {rel62 + "/e/x.zkb", "D:\\X.ZKB"},              // 63: a drive of its own
      {form62 + "\\E\\SUB\\", "D:\\SUB\\"},           // however it is reached
      {"d:\\sub\\..\\y.zkm", "D:\\Y.ZKM"},            // ".." below its root
      {"D:\\..\\y.zkm", form62 + "\\Y.ZKM"},          // above it: its parent
      {"D:\\..\\..\\*.zkm", parentOf62 + "\\*.ZKM"},  // and further up
      {"d:", "D:\\"},                                 // the root itself
      {"D:\\..\\", form62 + "\\"},                    // a directory
      {belowD + "\\LEVEL106\\z.zkm", "E:\\Z.ZKM"},
      {"e:\\..\\..\\..\\..\\..\\..\\..\\z.zkm", "D:\\Z.ZKM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullFileName(c.name), c.want) << c.name;
    EXPECT_TRUE(FullFileNameFits(c.name)) << c.name;
  }
  // Each resolves to the host directory it names.
  std::string host;
  ASSERT_EQ(ResolveDosName("D:\\SUB", host), 0);
  EXPECT_EQ(host, (d62 / "e" / "sub").string());
  ASSERT_EQ(ResolveDosName("E:\\", host), 0);
  EXPECT_EQ(host, deeper.string());
  // A drive the run has not given stays a name of nothing.
  EXPECT_EQ(ResolveDosName("F:\\X.ZKB", host), 15);
}

// The letters run from D: to Z:; a directory that would need one more has
// no DOS form that fits, and is refused as one too long always was.
TEST_F(FileNamesOnDisk, DirectoriesBeyondTheLastLetterDoNotFit) {
  std::string form62 = cur_;
  const fs::path d62 = DirOfFormSize(fs::current_path(), form62, 62);
  const std::string rel62 = fs::relative(d62).string();
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const std::string sub = std::string("root") + letter;
    fs::create_directory(d62 / sub);
    EXPECT_EQ(FullFileName(rel62 + "/" + sub + "/u.zkm"), std::string(1, letter) + ":\\U.ZKM");
  }
  fs::create_directory(d62 / "rootmore");
  EXPECT_FALSE(FullFileNameFits(rel62 + "/rootmore/u.zkm"));
  // The drives given stay as they were.
  EXPECT_EQ(FullFileName(rel62 + "/rootD/u.zkm"), "D:\\U.ZKM");
  EXPECT_EQ(FullFileName("z:u.zkm"), "Z:\\U.ZKM");
}

TEST_F(FileNamesOnDisk, FullFileNameFitsTellsACut) {
  // cur_ + "\\" is the directory of a relative name; pad it to 63 exactly.
  ASSERT_LT(cur_.size() + 1, 60u);
  // With a cur_ of 29 characters, for example, this is 32 p's: 30 + 32 + 1 = 63. The assertion
  // above keeps the pad at 3 characters or more.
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
  // The limit counts "C:\" and the closing separator: 3 + 59 + 1 = 63 fits and 60 a's make 64. The
  // length of the name itself is limited separately: "\a\" with 76 n's is 79 characters and
  // passes, with 77 it does not.
  for (const Case& c : cases) {
    EXPECT_EQ(FullFileNameFits(c.name), c.fits) << c.name;
    // A name reported as fitting is also expanded, which ties the answer to what FullFileName
    // really returns.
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
  // The removed directory must really show up as an empty current directory, or the cases below
  // would test ordinary expansion.
  ASSERT_EQ(CurrentDosDir(), "");
  struct Case {
    const char *name, *want;
  } cases[] = {
      {"lib.zkb", "LIB.ZKB"},     {"units/u.zkm", "UNITS\\U.ZKM"},
      {"c:lib.zkb", "C:LIB.ZKB"}, {"\\work\\a.zkm", "C:\\WORK\\A.ZKM"},
      {"c:\\a.zkm", "C:\\A.ZKM"},
  };
  // Only relative names on drive C stay relative. They are still upper-cased and get '\'
  // separators, and "c:" is kept; absolute names expand as usual.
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
  // FileUnknown converts to true, so these lines demand a definite FileMissing. The search asks
  // for no extra attributes, which is why a directory does not count as found.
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
  // EraseFile first opens the file for reading and writing and returns quietly when that fails.
  // That is how the read-only file survives and the missing one causes no error.
  EraseFile("a.zkm");
  EraseFile("RO.ZKM");
  EraseFile("MISSING.ZKM");
  EXPECT_FALSE(fs::exists("A.ZKM"));
  EXPECT_TRUE(fs::exists("RO.ZKM"));
}

TEST_F(FileNamesOnDisk, EraseFileFailureIsARunTimeError) {
  Touch("A.ZKM");
  // The failure is set inside the child process, so the parent is not affected. The exit with 0 is
  // reached only if EraseFile returns, and then the expected code 5 does not match.
  EXPECT_EXIT(
      {
        OsFailNth(OsOp::Unlink, 1, EACCES);
        EraseFile("A.ZKM");
        std::exit(0);
      },
      testing::ExitedWithCode(5), "Runtime error 5");
  // Opening and closing succeeded and only the deletion was refused, so the file must still be
  // there.
  EXPECT_TRUE(fs::exists("A.ZKM"));
}

}  // namespace
