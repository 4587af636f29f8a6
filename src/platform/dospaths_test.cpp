#include "platform/dospaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/aliases.h"
#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

using DosPaths = FilesTest;
using DosPathFaults = ScratchDir;

// A DOS name reaches the entry that the directory search lists under it:
// of the spellings that differ only in case the first in byte order, the
// others through their aliases.
TEST_F(DosPaths, NamesResolveAsTheSearchLists) {
  Put("lib.ZKB", "a");
  Put("LIB.zkb", "b");
  Put("Sub/unit.zkm", "c");
  Put("Sub/Deep/x.zkm", "d");
  const std::string tmpDos = DosDir();  // C:\TMP\ZKPF...
  struct Case {
    std::string Name;
    std::string Host;  // expected, relative to the scratch directory unless absolute
  } cases[] = {
      {"lib.ZKB", "LIB.zkb"},  // the first in byte order, however spelled
      {"LIB.zkb", "LIB.zkb"},
      {"LIB.ZKB", "LIB.zkb"},
      {"Lib.Zkb", "LIB.zkb"},
      {AliasCandidate("lib.ZKB", 0), "lib.ZKB"},  // the other by its alias
      {"SUB\\UNIT.ZKM", "Sub/unit.zkm"},          // every component, both separators
      {"sub/deep\\X.ZKM", "Sub/Deep/x.zkm"},
      {"SUB\\NEW.ZKM", "Sub/NEW.ZKM"},  // a new file keeps the spelling given
      {"New.Zkm", "New.Zkm"},
      {"NOSUCH\\X.ZKM", "NOSUCH/X.ZKM"},
      {"SUB\\.\\DEEP\\..\\UNIT.ZKM", "Sub/unit.zkm"},
      {"SUB\\..\\..\\" + tmpDos.substr(7) + "\\LIB.ZKB", "LIB.zkb"},
      {"SUB\\\\UNIT.ZKM", "Sub/unit.zkm"},  // an empty component is no component
      {"c:sub\\unit.zkm", "Sub/unit.zkm"},  // drive letter, relative name
      {tmpDos + "\\SUB\\UNIT.ZKM", "Sub/unit.zkm"},
      {"C:/", "/"},
      {"\\", "/"},
      {"C:\\..\\..\\TMP", "/tmp"},  // ".." at the root stays there
      {"/TMP/", "/tmp"},
      {"", ""},  // the current directory
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(ResolveDosName(c.Name, host), 0) << c.Name;
    std::string want = c.Host.empty() ? dir_ : c.Host[0] == '/' ? c.Host : At(c.Host);
    EXPECT_EQ(host, want) << c.Name;
  }
}

// A name of many letters has many spellings. In a large directory they are
// looked up one by one, which costs less than reading it (and, name after
// name, does not grow with the square of the entries); in a small one the
// directory is read. Both reach the same entry, new names included.
TEST_F(DosPaths, ManySpellingsAreLookedUpOneByOneInALargeDirectoryOnly) {
  for (int k = 0; k < 2000; ++k) Put("big/F" + std::to_string(10000 + k) + ".ZKM", "");
  for (const char* d : {"big", "small"}) {
    Put(std::string(d) + "/graphic1.zkm", d);
    Put(std::string(d) + "/graphic1.zkM", "comes later in byte order");
  }
  struct Case {
    std::string Name;
    std::string Host;
    bool Listed;
  } cases[] = {
      {"BIG\\GRAPHIC1.ZKM", "big/graphic1.zkM", false},  // 1024 spellings, 2000 entries
      {"BIG\\NEWUNIT1.ZKM", "big/NEWUNIT1.ZKM", false},
      {"SMALL\\GRAPHIC1.ZKM", "small/graphic1.zkM", true},
      {"SMALL\\NEWUNIT1.ZKM", "small/NEWUNIT1.ZKM", true},
  };
  CurrentDosDir();
  for (const Case& c : cases) {
    OsClearFaults();
    std::string host;
    ASSERT_EQ(ResolveDosName(c.Name, host), 0) << c.Name;
    EXPECT_EQ(host, At(c.Host)) << c.Name;
    EXPECT_EQ(OsCallCount(OsOp::Opendir) > 0, c.Listed) << c.Name;
  }
}

// On DOS a trailing dot only says "no extension": "NAME." is the file NAME.
// A host entry whose name really ends in a dot is no DOS name at all.
TEST_F(DosPaths, ComponentEndingInADotNamesTheEntryWithoutIt) {
  Put("noext", "plain");
  Put("Sub/x.zkm", "x");
  Put("odd.", "literal dot");
  struct Case {
    const char* Name;
    const char* Host;
  } cases[] = {
      {"NOEXT.", "noext"},
      {"noext", "noext"},
      {"SUB.\\X.ZKM", "Sub/x.zkm"},  // directories on the way too
      {"sub./x.zkm", "Sub/x.zkm"},
      {"FOO.", "FOO"},    // a new file is made without the dot
      {"ODD.", "ODD"},    // the host "odd." is never reached
      {"SUB\\.", "Sub"},  // "." and ".." keep their meaning
      {"SUB\\X.ZKM\\..", "Sub"},
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(ResolveDosName(c.Name, host), 0) << c.Name;
    EXPECT_EQ(host, At(c.Host)) << c.Name;
  }

  int err = -1;
  EXPECT_EQ(ReadAll("NOEXT.", err), "plain");
  EXPECT_EQ(err, 0);
  ASSERT_EQ(Save("foo.", "new"), 0);
  EXPECT_EQ(Get("foo"), "new");
  EXPECT_EQ(Entries().count("foo."), 0u);
  EXPECT_EQ(ReadAll("FOO", err), "new");
  ASSERT_EQ(Save("FOO.", "again"), 0);  // the second save replaces the same file
  EXPECT_EQ(ReadAll("foo.", err), "again");
  EXPECT_TRUE(SameFile("FOO.", "foo"));
  EXPECT_EQ(DeleteFileName("foo."), 0);
  EXPECT_EQ(Entries().count("foo"), 0u);
  EXPECT_EQ(Get("odd."), "literal dot");
}

TEST_F(DosPaths, OnlyDriveCExists) {
  std::string host = "untouched";
  for (const char* name : {"D:\\LIB.ZKB", "a:lib.zkb", "1:X"}) {
    EXPECT_EQ(ResolveDosName(name, host), 15) << name;
    FileRec f;
    AssignFile(f, name);
    EXPECT_EQ(OpenExisting(f, FileMode::Input), 15) << name;
    EXPECT_EQ(CreateReplacing(f), 15) << name;
    EXPECT_EQ(DeleteFileName(name), 15) << name;
    EXPECT_EQ(DiskFreeFor(name), -1) << name;
  }
  EXPECT_EQ(host, "untouched");
}

TEST_F(DosPaths, NameWithNulByteResolvesToNothing) {
  Put("a", "secret");
  std::string host;
  EXPECT_EQ(ResolveDosName(std::string("a\0/etc", 6), host), 3);
}

TEST_F(DosPaths, DirectoryThatCannotBeListedGetsNoGuessedName) {
  // An ordinary user meets this in a directory without read permission:
  // guessing the spelling could put a second file beside the existing one.
  // A valid name needs no listing: its few spellings are looked up one by
  // one, the first in byte order that exists is the one it names.
  Put("lib.zkb", "old");
  std::string host;
  ASSERT_FALSE(CurrentDosDir().empty());  // worked out once, before the fault
  OsFailNth(OsOp::Opendir, 1, EACCES);
  EXPECT_EQ(ResolveDosName("LIB.ZKB", host), 0);
  EXPECT_EQ(host, At("lib.zkb"));
  OsFailNth(OsOp::Opendir, 1, EACCES);
  EXPECT_EQ(Save("LIB.ZKB", "new"), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  EXPECT_EQ(Get("lib.zkb"), "new");
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 1u);  // only the save's sweep for leftovers
  // A lookup that fails otherwise than with "no such entry" leaves the
  // answer to the listing, whose failure is then told.
  OsClearFaults();
  OsFailNth(OsOp::Stat, 1, EACCES);
  OsFailNth(OsOp::Opendir, 1, EACCES);
  EXPECT_EQ(ResolveDosName("LIB.ZKB", host), 5);
  // A name with a '~' could be another entry's alias: only the listing
  // tells.
  OsClearFaults();
  OsFailNth(OsOp::Opendir, 1, EACCES);
  EXPECT_EQ(ResolveDosName("LIB~1.ZKB", host), 5);
  OsFailNth(OsOp::Opendir, 1, EACCES);
  EXPECT_EQ(Save("LIB~1.ZKB", "new"), 5);
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  EXPECT_EQ(Get("lib.zkb"), "new");
}

TEST_F(DosPaths, CurrentDosDirIsHostDirectoryUpperCased) {
  MakeDir("Sub.d/inner");
  std::filesystem::current_path(At("Sub.d/inner"));
  EXPECT_EQ(CurrentDosDir(), DosDir() + "\\SUB.D\\INNER");
  std::filesystem::current_path("/");
  EXPECT_EQ(CurrentDosDir(), "C:\\");
}

// Every component that needs one shows by its alias, so a deep project
// path stays short, and no byte outside the DOS characters shows.
TEST_F(DosPaths, CurrentDosDirUsesAliases) {
  const std::string path = "projects/zelkor-compiler/graphics/units/projets-\xC3\xA9t\xC3\xA9";
  MakeDir(path);
  MakeDir("projects/ZELKOR-COMPILER");  // a sibling spelled alike changes nothing
  std::filesystem::current_path(At(path));
  const std::string want = DosDir() + "\\PROJECTS\\" + AliasCandidate("zelkor-compiler", 0) +
                           "\\GRAPHICS\\UNITS\\" + AliasCandidate("projets-\xC3\xA9t\xC3\xA9", 0);
  EXPECT_EQ(CurrentDosDir(), want);
  for (char c : CurrentDosDir()) EXPECT_TRUE(c > ' ' && c < 127) << CurrentDosDir();
  // The form resolves back to the directory, and names inside it from there.
  std::string host;
  ASSERT_EQ(ResolveDosName(want + "\\LIB.ZKB", host), 0);
  EXPECT_EQ(host, At(path + "/LIB.ZKB"));
  ASSERT_EQ(ResolveDosName(want + "\\..\\..\\UNITS", host), 0);
  EXPECT_EQ(host, At("projects/zelkor-compiler/graphics/units"));
}

// With Work/ and WORK/ side by side, the current directory Work/ is seen by
// its alias, and every name inside it reaches Work/, never WORK/.
TEST_F(DosPaths, NamesInCwdResolveFromItsHostPath) {
  Put("Work/LIB.ZKB", "lower");
  Put("WORK/LIB.ZKB", "upper");
  std::filesystem::current_path(At("Work"));
  const std::string cur = CurrentDosDir();
  EXPECT_EQ(cur, DosDir() + "\\" + AliasCandidate("Work", 0));
  int err = -1;
  for (const std::string& name : {std::string("LIB.ZKB"), cur + "\\LIB.ZKB",
                                  cur + "\\..\\" + AliasCandidate("Work", 0) + "\\lib.zkb"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(name, err), "lower");
  }
  ASSERT_EQ(Save(cur + "\\LIB.ZKB", "saved"), 0);
  EXPECT_EQ(Get("Work/LIB.ZKB"), "saved");
  EXPECT_EQ(Get("WORK/LIB.ZKB"), "upper");
  // The sibling is still reached by its own name.
  EXPECT_EQ(ReadAll(DosDir() + "\\WORK\\LIB.ZKB", err), "upper");
  std::filesystem::current_path(dir_);
}

TEST_F(DosPaths, CurrentDirectoryHoldingABackslashHasNoDosForm) {
  MakeDir("a\\b");
  std::filesystem::current_path(At("a\\b"));
  EXPECT_EQ(CurrentDosDir(), "");
  EXPECT_TRUE(CurrentDirHoldsBackslash());
  std::filesystem::current_path(dir_);
  EXPECT_FALSE(CurrentDirHoldsBackslash());
}

// An alias is a name like any other: opening, saving, deleting and comparing
// it reach its entry, and a save keeps the entry's host name and mode.
TEST_F(DosPaths, AnAliasReachesItsEntry) {
  Put("my_graphics_lib.zkb", "old", 0640);
  Put("MY_GRAPH.ZKB", "other");
  MakeDir("zelkor-compiler");
  Put("zelkor-compiler/units.zkb", "inside");
  const std::string alias = AliasCandidate("my_graphics_lib.zkb", 0);
  int err = -1;
  EXPECT_EQ(ReadAll(alias, err), "old");
  EXPECT_EQ(ReadAll(AliasCandidate("zelkor-compiler", 0) + "\\UNITS.ZKB", err), "inside");
  ASSERT_EQ(Save(alias, "new bytes"), 0);
  EXPECT_EQ(Get("my_graphics_lib.zkb"), "new bytes");
  EXPECT_EQ(ModeOf("my_graphics_lib.zkb"), 0640u);
  EXPECT_EQ(Get("MY_GRAPH.ZKB"), "other");
  EXPECT_EQ(Entries(), (std::set<std::string>{"my_graphics_lib.zkb", "MY_GRAPH.ZKB", "zelkor-compiler"}));
  EXPECT_TRUE(SameFile(alias, DosDir() + "\\" + alias));
  EXPECT_FALSE(SameFile(alias, "MY_GRAPH.ZKB"));
  EXPECT_EQ(DeleteFileName(alias), 0);
  EXPECT_EQ(Entries(), (std::set<std::string>{"MY_GRAPH.ZKB", "zelkor-compiler"}));
}

// How typed names become the DOS names the program works with.
TEST_F(DosPaths, TypedNamesReachTheEntriesTheyNameExactly) {
  Put("my_graphics_lib.zkb", "lib");
  Put("my unit.zkm", "u");
  Put("long_unit_name.ZKM", "u2");
  Put("two.dots.zkm", "u3");
  Put("lib.zkb", "lower");
  Put("LIB.ZKB", "upper");
  Put("plain", "p");
  Put("odd.", "o");
  Put("zelkor-compiler/units/graphics_lines.zkm", "gl");
  Put(".hidden_lib.zkb", "h");
  MakeDir(".config");
  const std::string zc = AliasCandidate("zelkor-compiler", 0);
  const std::string abs = DosDir();
  const std::string absHost = dir_;
  struct Case {
    std::string Typed;
    std::string Ext;
    TypedExt How;
    std::string Dos;  // "" when refused
    std::string Refused = "";
  };
  const std::vector<Case> cases = {
      {"my_graphics_lib.zkb", "ZKB", TypedExt::Default, AliasCandidate("my_graphics_lib.zkb", 0)},
      {"my_graphics_lib", "ZKB", TypedExt::Default, AliasCandidate("my_graphics_lib.zkb", 0)},
      {"my_graphics_lib", "ZKM", TypedExt::Default, "", "my_graphics_lib"},
      {"My_Graphics_Lib.zkb", "ZKB", TypedExt::Default, "", "My_Graphics_Lib.zkb"},  // exactly as spelled
      {"my_graphics_lib.zkbx", "ZKB", TypedExt::Default, "", "my_graphics_lib.zkbx"},
      {"my unit", "ZKM", TypedExt::Replace, AliasCandidate("my unit.zkm", 0)},
      {"my unit.xyz", "ZKM", TypedExt::Replace, AliasCandidate("my unit.zkm", 0)},  // the extension gives way
      {"long_unit_name", "ZKM", TypedExt::Replace, AliasCandidate("long_unit_name.ZKM", 0)},
      {"two.dots", "ZKM", TypedExt::Replace, AliasCandidate("two.dots.zkm", 0)},
      {"two.dots.zkm", "ZKM", TypedExt::Replace, AliasCandidate("two.dots.zkm", 0)},
      {"lib.zkb", "ZKB", TypedExt::Default, AliasCandidate("lib.zkb", 0)},  // the lower-case one
      {"LIB.ZKB", "ZKB", TypedExt::Default, "LIB.ZKB"},
      {"Lib.Zkb", "ZKB", TypedExt::Default, "Lib.Zkb"},  // no such spelling: a DOS name as today
      {"newlib", "ZKB", TypedExt::Default, "newlib"},
      {"newlib.zkb", "ZKB", TypedExt::Default, "newlib.zkb"},
      {"plain.", "ZKM", TypedExt::Default, "plain."},
      {"odd.", "ZKM", TypedExt::Default, AliasCandidate("odd.", 0) + "."},  // no extension is added
      {"units", "ZKM", TypedExt::Replace, "units"},
      {"zelkor-compiler/units/graphics_lines.zkm", "ZKM", TypedExt::Default,
       zc + "\\UNITS\\" + AliasCandidate("graphics_lines.zkm", 0)},
      {"./zelkor-compiler\\units/../units/graphics_lines", "ZKM", TypedExt::Replace,
       ".\\" + zc + "\\UNITS\\..\\UNITS\\" + AliasCandidate("graphics_lines.zkm", 0)},
      {"zelkor-compiler/units/*.zkm", "ZKM", TypedExt::Default, zc + "\\UNITS\\*.zkm"},
      {"zelkor-compiler/", "ZKM", TypedExt::Default, zc + "\\"},
      {absHost + "/zelkor-compiler/units/NEW.ZKM", "ZKM", TypedExt::Default,
       abs.substr(2) + "\\" + zc + "\\UNITS\\NEW.ZKM"},
      {"C:" + absHost + "/my_graphics_lib.zkb", "ZKB", TypedExt::Default,
       abs + "\\" + AliasCandidate("my_graphics_lib.zkb", 0)},
      {"zelkor-compiler/units/no_such_long_name.zkm", "ZKM", TypedExt::Default, "", "no_such_long_name.zkm"},
      {"no-such-dir/LIB.ZKB", "ZKB", TypedExt::Default, "", "no-such-dir"},
      {"NODIR/LIB.ZKB", "ZKB", TypedExt::Default, "NODIR\\LIB.ZKB"},
      {"LIB .ZKB", "ZKB", TypedExt::Default, "", "LIB .ZKB"},
      {"longname12", "ZKB", TypedExt::Default, "", "longname12"},
      {"\xC3\xA9t\xC3\xA9.zkb", "ZKB", TypedExt::Default, "", "\xC3\xA9t\xC3\xA9.zkb"},
      {".hidden_lib.zkb", "ZKB", TypedExt::Default, "", ".hidden_lib.zkb"},  // seen by no existence check
      {".config/LIB.ZKB", "ZKB", TypedExt::Default, AliasCandidate(".config", 0) + "\\LIB.ZKB"},
      {"D:\\WHATEVER-LONG\\x", "ZKB", TypedExt::Default, "D:\\WHATEVER-LONG\\x"},  // left to fail later
      {"", "ZKB", TypedExt::Default, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    std::string dos = "unset", refused = "unset";
    const bool ok = DosFormOfTyped(c.Typed, c.Ext, c.How, dos, refused);
    EXPECT_EQ(ok, c.Refused.empty());
    EXPECT_EQ(refused, c.Refused);
    if (ok) {
      EXPECT_EQ(dos, c.Dos);
    }
  }
  // What a typed name becomes reaches the entry it named.
  std::string dos, refused;
  ASSERT_TRUE(DosFormOfTyped("lib.zkb", "ZKB", TypedExt::Default, dos, refused));
  int err = -1;
  EXPECT_EQ(ReadAll(dos, err), "lower");
  ASSERT_TRUE(DosFormOfTyped("zelkor-compiler/units/graphics_lines", "ZKM", TypedExt::Replace, dos, refused));
  EXPECT_EQ(ReadAll(dos, err), "gl");
}

// A typed unit name is found by looking up the few spellings of its
// extension, without reading its directory; only a name that could be an
// alias, or an entry seen through one, needs the listing. Either way the
// name must reach the entry the listing's rule names: the exact base, the
// first extension in byte order that equals the wanted one ignoring case.
// Each file holds its own host name.
// A directory whose DOS form from C: would pass 62 characters is a drive's
// root: the first such drive named is D:, a directory keeps its drive
// however it is reached, and names below it are short again.
TEST_F(DosPaths, DeepDirectoriesAreRootsOfDrivesInOrderOfFirstUse) {
  // Levels of 8 below the scratch directory (C:\TMP\ZP......, 15
  // characters): five fit (60), the sixth (LEVEL15X) would be 69 and is a
  // drive's root; six fit below it, the seventh (LEVEL22X) is the next root.
  std::string host = dir_;
  std::vector<std::string> levels;
  for (int i = 0; i < 14; ++i) {
    host += "/level" + std::to_string(10 + i) + "x";
    levels.push_back(host);
  }
  MakeDir(host.substr(dir_.size() + 1));
  MakeDir("level10x/other");
  std::string form = DosDir();
  for (int i = 0; i < 5; ++i) form += "\\LEVEL" + std::to_string(10 + i) + "X";
  std::string dos;
  ASSERT_TRUE(DosFormOfHostDir(levels[4], dos));
  EXPECT_EQ(dos, form);
  // The deepest first: its root takes D:, the first root E: when it is
  // first named; each keeps its letter.
  ASSERT_TRUE(DosFormOfHostDir(levels[13], dos));
  EXPECT_EQ(dos, "D:\\LEVEL23X");
  ASSERT_TRUE(DosFormOfHostDir(levels[5], dos));
  EXPECT_EQ(dos, "E:\\");
  ASSERT_TRUE(DosFormOfHostDir(levels[11], dos));
  EXPECT_EQ(dos, "E:\\LEVEL16X\\LEVEL17X\\LEVEL18X\\LEVEL19X\\LEVEL20X\\LEVEL21X");
  ASSERT_TRUE(DosFormOfHostDir(levels[12], dos));
  EXPECT_EQ(dos, "D:\\");
  // As the current directory, and from the names that reach it.
  std::filesystem::current_path(levels[13]);
  EXPECT_EQ(CurrentDosDir(), "D:\\LEVEL23X");
  std::string back;
  ASSERT_EQ(ResolveDosName("D:\\..\\..\\LEVEL21X\\..", back), 0);
  EXPECT_EQ(back, levels[10]);
  ASSERT_TRUE(CanonicalDosDir("..\\..\\..\\..", dos));
  EXPECT_EQ(dos, "E:\\LEVEL16X\\LEVEL17X\\LEVEL18X\\LEVEL19X");
  ASSERT_TRUE(CanonicalDosDir("E:\\..\\..\\..\\..\\..\\OTHER", dos));
  EXPECT_EQ(dos, DosDir() + "\\LEVEL10X\\OTHER");
  // A name without a drive is on the current directory's; C: is the host's.
  ASSERT_EQ(ResolveDosName("\\", back), 0);
  EXPECT_EQ(back, levels[12]);
  ASSERT_EQ(ResolveDosName("C:\\", back), 0);
  EXPECT_EQ(back, "/");
  EXPECT_EQ(ResolveDosName("F:\\", back), 15);
  std::filesystem::current_path(dir_);
}

// The letters end at Z:: a directory whose nearest root would need one
// more has no DOS form; those given keep theirs.
TEST_F(DosPaths, NoFormOnceTheLettersAreGiven) {
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "level" + std::to_string(10 + i) + "x/";
  std::string dos;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    MakeDir(deep + "root" + letter);
    ASSERT_TRUE(DosFormOfHostDir(At(deep + "root" + letter), dos));
    EXPECT_EQ(dos, std::string(1, letter) + ":\\");
  }
  MakeDir(deep + "more/sub");
  EXPECT_FALSE(DosFormOfHostDir(At(deep + "more/sub"), dos));
  ASSERT_TRUE(DosFormOfHostDir(At(deep + "rootD"), dos));
  EXPECT_EQ(dos, "D:\\");
  ASSERT_TRUE(DosFormOfHostDir(At(deep.substr(0, deep.size() - 1)), dos));
  EXPECT_EQ(dos[0], 'C');
}

// A typed host path too long for a pane's file name is given from its
// directory's drive, whole; one that fits stays as it was typed. A typed
// directory is one with or without its separator.
TEST_F(DosPaths, LongTypedNamesAreGivenFromTheirDrives) {
  std::string rel;
  for (int i = 0; i < 12; ++i) rel += "level" + std::to_string(10 + i) + "x/";
  Put(rel + "my_graphics_lib.zkb", "deep");
  Put(rel + "plain.zkm", "plain");
  const std::string deepHost = At(rel.substr(0, rel.size() - 1));
  std::string deepDos;
  ASSERT_TRUE(DosFormOfHostDir(deepHost, deepDos));
  ASSERT_EQ(deepDos[1], ':');
  const std::string lib = AliasCandidate("my_graphics_lib.zkb", 0);
  struct Case {
    std::string Typed;
    std::string Ext;
    TypedExt How;
    std::string Dos;
    std::string Host;  // what the name with its extension reaches
  };
  const std::vector<Case> cases = {
      {rel + "my_graphics_lib", "ZKB", TypedExt::Default, deepDos + "\\" + lib, "my_graphics_lib.zkb"},
      {At(rel + "my_graphics_lib.zkb"), "ZKB", TypedExt::Default, deepDos + "\\" + lib,
       "my_graphics_lib.zkb"},
      {rel + "plain.xyz", "ZKM", TypedExt::Replace, deepDos + "\\PLAIN.ZKM", "plain.zkm"},
      // A new file keeps its spelling here; the full name upper-cases it.
      {rel + "new", "ZKB", TypedExt::Default, deepDos + "\\new", "new.ZKB"},
      {rel + "../" + rel.substr(rel.size() - 10) + "*.zkm", "", TypedExt::Default, deepDos + "\\*.zkm", ""},
      {rel, "", TypedExt::Default, deepDos + "\\", ""},
      {"level10x/plain", "ZKM", TypedExt::Default, "LEVEL10X\\plain", ""},  // fits: as ever
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    std::string dos, refused;
    ASSERT_TRUE(DosFormOfTyped(c.Typed, c.Ext, c.How, dos, refused));
    EXPECT_EQ(dos, c.Dos);
    if (c.Host.empty()) continue;
    std::string host;
    const std::string withExt = dos.find('.', dos.rfind('\\')) == std::string::npos ? dos + "." + c.Ext : dos;
    ASSERT_EQ(ResolveDosName(withExt, host), 0);
    EXPECT_EQ(host, deepHost + "/" + c.Host);
  }
  // Directories, typed with or without their separators.
  std::filesystem::current_path(At("level10x"));
  struct Dir {
    std::string Typed;
    bool IsDir;
  } dirs[] = {{"..", true},      {"level11x", true},  {"LEVEL11X\\", true}, {dir_, true}, {"/", true},
              {"nosuch", false}, {"../plain", false}, {"*", false},         {"", false},  {"c:", true}};
  Put("plain", "p");
  for (const Dir& d : dirs) {
    std::string dos;
    EXPECT_EQ(TypedDirectory(d.Typed, dos), d.IsDir) << d.Typed;
    if (!d.IsDir) continue;
    EXPECT_TRUE(dos.back() == '\\' || dos.back() == ':') << d.Typed << ": " << dos;
  }
  std::filesystem::current_path(dir_);
}

// Asking whether a long typed name is a directory gives no letter to a file
// or to nothing (each such letter would be lost to the run, and the first
// real deep directory would not be D:).
TEST_F(DosPaths, ANameThatIsNoDirectoryTakesNoLetter) {
  std::string rel;
  for (int i = 0; i < 12; ++i) rel += "level" + std::to_string(10 + i) + "x/";
  Put(rel + "lib.zkb", "lib");
  const std::string deepHost = At(rel.substr(0, rel.size() - 1));
  for (const std::string& typed : {At(rel + "lib.zkb"), At(rel + "new.zkb"), At(rel + "lib.zkb/")}) {
    std::string dos;
    EXPECT_FALSE(TypedDirectory(typed, dos)) << typed;
  }
  std::string unused;
  EXPECT_EQ(ResolveDosName("D:\\", unused), 15);
  std::string deepDos;
  ASSERT_TRUE(DosFormOfHostDir(deepHost, deepDos));
  EXPECT_EQ(deepDos.substr(0, 3), "D:\\");
  std::string dos;
  ASSERT_TRUE(TypedDirectory(deepHost, dos));
  EXPECT_EQ(dos, deepDos + "\\");
}

TEST_F(DosPaths, TypedNamesFoundWithoutAListingReachWhatTheListingWould) {
  const std::string longName = "my_graphics_unit.zkm";
  const std::string alias = AliasCandidate(longName, 0);  // MY_G~???.ZKM
  const std::string aliasBase = alias.substr(0, alias.find('.'));
  const std::vector<std::string> files = {
      "D1/UNIT.ZKM",    "D1/UNIT.zkm",     "D1/unit.ZKM", "D1/unit.zkm",  // every spelling
      "D2/unit.zkm",    "D2/unit.Zkm",                                    // no upper-case one
      "D3/.UNIT.ZKM",                                                     // hidden
      "D5/" + longName,                                                   // reached by its alias only
      "D6/" + longName, "D6/" + alias,                                    // a file spelled like the alias
      "D7/TWO.ZKM",     "D7/TWO.DOTS.zkm",  // the whole name before its own base
  };
  for (const std::string& f : files) Put(f, f.substr(3));
  MakeDir("D4/SUB.ZKM");  // a directory where a unit file is wanted
  struct Case {
    std::string Typed;
    std::string Content;   // what the DOS form reads; "" for no file to read
    std::string Dos = "";  // the DOS form, when it is fixed here
    bool Listed = false;   // its directory is read
    bool Refused = false;
  };
  const std::vector<Case> cases = {
      {"D1/UNIT", "UNIT.ZKM", "D1\\UNIT.ZKM"},
      {"D1/UNIT.XYZ", "UNIT.ZKM", "D1\\UNIT.ZKM"},
      {"D1/unit", "unit.ZKM", "", true},  // seen by its alias, which the listing gives
      {"D1/Unit", "UNIT.ZKM"},            // no such base: the DOS name, which the upper-case file keeps
      {"D2/unit", "unit.Zkm"},
      {"D2/UNIT", "unit.Zkm", "D2\\UNIT"},
      {"D3/.UNIT", "", "", false, true},
      {"D4/SUB", "", "D4\\SUB.ZKM"},
      {"D5/" + aliasBase, longName, "D5\\" + aliasBase, true},
      {"D6/" + aliasBase, alias, "D6\\" + alias},
      {"D7/TWO.DOTS", "TWO.DOTS.zkm", "", true},
  };
  CurrentDosDir();  // the current directory's own forms, worked out once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    std::string dos, refused;
    OsClearFaults();
    const bool ok = DosFormOfTyped(c.Typed, "ZKM", TypedExt::Replace, dos, refused);
    const std::size_t listings = OsCallCount(OsOp::Opendir);
    ASSERT_EQ(ok, !c.Refused);
    if (c.Refused) continue;
    if (!c.Dos.empty()) {
      EXPECT_EQ(dos, c.Dos);
    }
    // The extension goes on as the program puts it on a unit file's name.
    const std::size_t last = dos.rfind('\\');
    const std::string file = dos.find('.', last) == std::string::npos ? dos + ".ZKM" : dos;
    int err = -1;
    const std::string content = ReadAll(file, err);
    if (c.Content.empty()) {
      EXPECT_NE(err, 0);
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(content, c.Content);
    }
    EXPECT_EQ(listings > 0, c.Listed);
  }
}

TEST_F(DosPaths, CurrentDosDirIsEmptyWhenTheDirectoryWasRemoved) {
  MakeDir("gone");
  std::filesystem::current_path(At("gone"));
  std::filesystem::remove(At("gone"));
  EXPECT_EQ(CurrentDosDir(), "");
  std::string host;
  EXPECT_EQ(ResolveDosName("LIB.ZKB", host), 3);
  std::filesystem::current_path(dir_);
}

// Every OS call that a save makes is failed in turn. A save that reports a
// failure must leave the old file byte for byte with its permissions and no
// stray file; one that reports success must have put the new file in place.
// Reaching a file through its alias takes listings; when one of them, or any
// other call on the way, fails, the save fails or writes the right file, and
// never makes a second file under the alias's spelling.
TEST_F(DosPaths, FailingCallsOnTheWayToAnAlias) {
  Put("zelkor-compiler/my_graphics_lib.zkb", "old");
  Put("zelkor-compiler/My_Graphics_Lib.zkb", "other");  // a near neighbour
  const std::string alias =
      AliasCandidate("zelkor-compiler", 0) + "\\" + AliasCandidate("my_graphics_lib.zkb", 0);
  ASSERT_FALSE(CurrentDosDir().empty());
  const std::set<std::string> entries = Entries("zelkor-compiler");
  for (OsOp op : {OsOp::Opendir, OsOp::Readdir, OsOp::Stat, OsOp::Getcwd}) {
    OsClearFaults();
    ASSERT_EQ(Save(alias, "new"), 0);
    const std::size_t calls = OsCallCount(op);
    EXPECT_GT(calls, 0u) << OsOpName(op);
    for (std::size_t k = 1; k <= calls; ++k) {
      const std::string where = std::string(OsOpName(op)) + " #" + std::to_string(k);
      Put("zelkor-compiler/my_graphics_lib.zkb", "old");
      OsClearFaults();
      OsFailNth(op, k, EIO);
      const int result = Save(alias, "new");
      OsClearFaults();
      EXPECT_EQ(Get("zelkor-compiler/my_graphics_lib.zkb"), result == 0 ? "new" : "old") << where;
      EXPECT_EQ(Get("zelkor-compiler/My_Graphics_Lib.zkb"), "other") << where;
      EXPECT_EQ(Entries("zelkor-compiler"), entries) << where;
      EXPECT_EQ(Entries(), std::set<std::string>{"zelkor-compiler"}) << where;
    }
  }
}

// A directory on the way to the current one that cannot be listed gets its
// first choice of a name, and such a form is not kept: the next call, with
// the listing back, shows the real alias.
TEST_F(DosPathFaults, CurrentDosDirPastUnlistableDir) {
  MakeDir("zelkor-compiler");
  // A file that holds the alias's first choice pushes the directory to its
  // second one, so the two forms differ.
  Put(AliasCandidate("zelkor-compiler", 0), "x");
  const std::string guess = DosDir() + "\\" + AliasCandidate("zelkor-compiler", 0);
  const std::string real = DosDir() + "\\" + AliasCandidate("zelkor-compiler", 1);
  std::filesystem::current_path(At("zelkor-compiler"));
  // "tmp" and the scratch directory's name are valid names, which a few
  // lookups confirm; only "zelkor-compiler" needs the scratch directory read.
  // A lookup that fails has the directory read instead, to the same answer.
  struct Case {
    OsOp Op;
    std::size_t Nth;
    int Err;
    const std::string* Want;
  } cases[] = {
      {OsOp::Opendir, 1, EACCES, &guess}, {OsOp::Readdir, 1, EIO, &guess}, {OsOp::Readdir, 2, EIO, &guess},
      {OsOp::Stat, 1, EIO, &real},        {OsOp::Stat, 2, EACCES, &real},
  };
  for (const Case& c : cases) {
    OsClearFaults();
    OsFailNth(c.Op, c.Nth, c.Err);
    EXPECT_EQ(CurrentDosDir(), *c.Want) << OsOpName(c.Op) << " #" << c.Nth << " errno " << c.Err;
  }
  OsClearFaults();
  EXPECT_EQ(CurrentDosDir(), real);
  // Once worked out in full it is kept: no listing is asked again.
  OsClearFaults();
  EXPECT_EQ(CurrentDosDir(), real);
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 0u);
  std::filesystem::current_path(dir_);
}

// Without a current directory only names from the root can be resolved.
TEST_F(DosPathFaults, NoCwdOnlyRootNamesResolve) {
  Put("lib.zkb", "x");
  std::string host, dos, refused;
  OsFailNth(OsOp::Getcwd, 1, ENOENT);
  EXPECT_EQ(CurrentDosDir(), "");
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, ENOENT);
  EXPECT_FALSE(CurrentDirHoldsBackslash());
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, EACCES);
  EXPECT_EQ(ResolveDosName("LIB.ZKB", host), 3);
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, EACCES);
  ASSERT_EQ(ResolveDosName(DosDir() + "\\LIB.ZKB", host), 0);
  EXPECT_EQ(host, At("lib.zkb"));
  // A typed name is left as typed; opening it then tells what is wrong.
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, ENOENT);
  EXPECT_TRUE(DosFormOfTyped("lib", "ZKB", TypedExt::Default, dos, refused));
  EXPECT_EQ(dos, "lib");
  EXPECT_EQ(refused, "");
}

// Typing a name takes listings of each directory on the way; whichever of
// them fails, the name the program goes on with reaches the same file.
TEST_F(DosPathFaults, FailingListingsKeepToTheFile) {
  Put("zelkor-compiler/lib.zkb", "x");
  Put("zelkor-compiler/LIBS.ZKB", "y");
  const std::string wantShallow = At("zelkor-compiler/lib.zkb");
  // The name as the caller completes it: the default extension where the
  // last part has none.
  auto reached = [](std::string dos) {
    const std::size_t cut = dos.find_last_of("\\/");
    if (dos.find('.', cut == std::string::npos ? 0 : cut) == std::string::npos) dos += ".ZKB";
    std::string host;
    return ResolveDosName(dos, host) == 0 ? host : "error";
  };
  // The same, far too deep to stay as typed in a pane's name: given from
  // a drive.
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += "level" + std::to_string(10 + i) + "x/";
  Put(deep + "zelkor-compiler/lib.zkb", "x");
  const std::string deepTyped = deep + "zelkor-compiler/lib";
  for (const std::string& typed : {std::string("zelkor-compiler/lib"), std::string("zelkor-compiler/lib.zkb"),
                                   std::string("zelkor-compiler/LIB"), deepTyped}) {
    const std::string want = typed == deepTyped ? At(deep + "zelkor-compiler/lib.zkb") : wantShallow;
    for (OsOp op : {OsOp::Opendir, OsOp::Readdir, OsOp::Stat}) {
      OsClearFaults();
      std::string dos, refused;
      ASSERT_TRUE(DosFormOfTyped(typed, "ZKB", TypedExt::Default, dos, refused)) << typed;
      ASSERT_EQ(reached(dos), want) << typed;
      const std::size_t calls = OsCallCount(op);
      for (std::size_t k = 1; k <= calls; ++k) {
        OsClearFaults();
        OsFailNth(op, k, EIO);
        const bool ok = DosFormOfTyped(typed, "ZKB", TypedExt::Default, dos, refused);
        OsClearFaults();
        const std::string where = std::string(typed) + ", " + OsOpName(op) + " #" + std::to_string(k);
        EXPECT_TRUE(ok) << where;
        EXPECT_EQ(refused, "") << where;
        EXPECT_EQ(reached(dos), want) << where << ": " << dos;
      }
    }
  }
}

}  // namespace
