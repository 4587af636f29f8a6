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
#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/process.h"
#include "platform/scratchdir_testing.h"

namespace {

constexpr int kShortWrite = 1000;  // Save's own code for a short write

// Saves `data` under `name` the way the store does: create, write in chunks
// of 4 bytes, and abandon the new file on an error or a short write.
int Save(const std::string& name, const std::string& data) {
  FileRec f;
  AssignFile(f, name);
  int err = CreateReplacing(f);
  if (err != 0) return err;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(4, data.size() - i));
    std::uint16_t done = 0;
    err = WriteFile(f, data.data() + i, n, done);
    if (err != 0 || done < n) {
      AbandonFile(f);
      return err != 0 ? err : kShortWrite;
    }
  }
  return CloseFile(f);
}

std::string ReadAll(const std::string& name, int& err) {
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

// A DOS name reaches the entry that the directory search lists under it:
// of the spellings that differ only in case the first in byte order, the
// others through their aliases.
TEST_F(FilesTest, NamesResolveAsTheSearchLists) {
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
TEST_F(FilesTest, ManySpellingsAreLookedUpOneByOneInALargeDirectoryOnly) {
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
TEST_F(FilesTest, ComponentEndingInADotNamesTheEntryWithoutIt) {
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

TEST_F(FilesTest, OnlyDriveCExists) {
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

TEST_F(FilesTest, NameWithNulByteResolvesToNothing) {
  Put("a", "secret");
  std::string host;
  EXPECT_EQ(ResolveDosName(std::string("a\0/etc", 6), host), 3);
}

TEST_F(FilesTest, DirectoryThatCannotBeListedGetsNoGuessedName) {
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

TEST_F(FilesTest, CurrentDosDirIsHostDirectoryUpperCased) {
  MakeDir("Sub.d/inner");
  std::filesystem::current_path(At("Sub.d/inner"));
  EXPECT_EQ(CurrentDosDir(), DosDir() + "\\SUB.D\\INNER");
  std::filesystem::current_path("/");
  EXPECT_EQ(CurrentDosDir(), "C:\\");
}

// Every component that needs one shows by its alias, so a deep project
// path stays short, and no byte outside the DOS characters shows.
TEST_F(FilesTest, CurrentDosDirUsesAliases) {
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
TEST_F(FilesTest, NamesInCwdResolveFromItsHostPath) {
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

TEST_F(FilesTest, CurrentDirectoryHoldingABackslashHasNoDosForm) {
  MakeDir("a\\b");
  std::filesystem::current_path(At("a\\b"));
  EXPECT_EQ(CurrentDosDir(), "");
  EXPECT_TRUE(CurrentDirHoldsBackslash());
  std::filesystem::current_path(dir_);
  EXPECT_FALSE(CurrentDirHoldsBackslash());
}

// An alias is a name like any other: opening, saving, deleting and comparing
// it reach its entry, and a save keeps the entry's host name and mode.
TEST_F(FilesTest, AnAliasReachesItsEntry) {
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
TEST_F(FilesTest, TypedNamesReachTheEntriesTheyNameExactly) {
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
TEST_F(FilesTest, TypedNamesFoundWithoutAListingReachWhatTheListingWould) {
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

TEST_F(FilesTest, CurrentDosDirIsEmptyWhenTheDirectoryWasRemoved) {
  MakeDir("gone");
  std::filesystem::current_path(At("gone"));
  std::filesystem::remove(At("gone"));
  EXPECT_EQ(CurrentDosDir(), "");
  std::string host;
  EXPECT_EQ(ResolveDosName("LIB.ZKB", host), 3);
  std::filesystem::current_path(dir_);
}

TEST_F(FilesTest, ReadsThroughAFileWithPositionSizeAndEnd) {
  Put("data.bin", "0123456789");
  FileRec f;
  AssignFile(f, "DATA.BIN");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  std::int32_t size = 0, pos = -1;
  bool eof = true;
  EXPECT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(FileEof(f, eof), 0);
  EXPECT_FALSE(eof);
  char buf[8];
  std::uint16_t done = 0;
  EXPECT_EQ(ReadFile(f, buf, 8, done), 0);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(FilePosOf(f, pos), 0);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(ReadFile(f, buf, 8, done), 0);
  EXPECT_EQ(done, 2);  // a short read at the end is no error
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(FileEof(f, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(f.Mode, FileMode::Closed);
}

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

TEST_F(FilesTest, ClosedAndReadOnlyHandlesAreRefused) {
  Put("file.zkm", "x");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  char buf[4];
  std::uint16_t done = 9;
  std::int32_t n = 0;
  bool eof = false;
  EXPECT_EQ(ReadFile(f, buf, 4, done), 103);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(WriteFile(f, buf, 4, done), 103);
  EXPECT_EQ(FileSizeOf(f, n), 103);
  EXPECT_EQ(FilePosOf(f, n), 103);
  EXPECT_EQ(FileEof(f, eof), 103);
  EXPECT_EQ(CloseFile(f), 103);
  AbandonFile(f);  // a closed file is left alone

  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  EXPECT_EQ(WriteFile(f, "y", 1, done), 5);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "x");
}

TEST_F(FilesTest, OsFailuresOfTransfersBecomeDosNumbers) {
  Put("file.zkm", "abc");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  char buf[4];
  std::uint16_t done = 0;

  OsFailNth(OsOp::Open, 1, EMFILE);
  EXPECT_EQ(OpenExisting(f, FileMode::Input), 4);
  // A system call without memory (opendir, open) is DOS's "insufficient
  // memory", not a refused access.
  OsFailNth(OsOp::Open, 1, ENOMEM);
  EXPECT_EQ(OpenExisting(f, FileMode::Input), 8);

  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  OsFailNth(OsOp::Read, 1, EIO);
  EXPECT_EQ(ReadFile(f, buf, 4, done), 100);
  OsShortNth(OsOp::Read, 1, 1);
  EXPECT_EQ(ReadFile(f, buf, 4, done), 0);
  EXPECT_EQ(done, 1);
  OsFailNth(OsOp::Close, 1, EIO);
  EXPECT_EQ(CloseFile(f), 101);
  EXPECT_EQ(f.Mode, FileMode::Closed);

  // A gathered write fails where it goes out: at the close.
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  ASSERT_EQ(WriteFile(f, "z", 1, done), 0);
  OsFailNth(OsOp::Write, 1, EIO);
  EXPECT_EQ(CloseFile(f), 101);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(Get("file.zkm"), "abc");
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

TEST_F(FilesTest, FileMadeReadOnlyWhileBeingReplacedIsKept) {
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "new", 3, done), 0);
  ::chmod(At("lib.zkb").c_str(), 0444);
  EXPECT_EQ(CloseFile(f), 5);
  ExpectOldFileAlone();
}

TEST_F(FilesTest, ReplacingCommitsOnlyOnClose) {
  Put("lib.zkb", "old contents");
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(CreateReplacing(f), 0);
  EXPECT_EQ(f.Mode, FileMode::InOut);
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "new", 3, done), 0);
  std::int32_t size = 0;
  EXPECT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(Get("lib.zkb"), "old contents");  // not yet
  // The temporary file is private while it is written, and has no name
  // where the file system allows it.
  struct stat st {};
  ASSERT_EQ(::fstat(f.Handle, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(f.TempPath, "");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("lib.zkb"), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});  // the existing host name

  ASSERT_EQ(CreateReplacing(f), 0);
  ASSERT_EQ(WriteFile(f, "abandoned", 9, done), 0);
  AbandonFile(f);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(Get("lib.zkb"), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

// Where the file system cannot make unnamed files the temporary is named,
// privately, by the process and a random part.
TEST_F(FilesTest, NamedTemporariesAreNotPredictable) {
  FileRec a, b;
  AssignFile(a, "A.ZKM");
  AssignFile(b, "A.ZKM");
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  ASSERT_EQ(CreateReplacing(a), 0);
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  ASSERT_EQ(CreateReplacing(b), 0);
  const std::string prefix = dir_ + "/.zkmshift-";
  EXPECT_EQ(a.TempPath.substr(0, prefix.size()), prefix);
  EXPECT_NE(a.TempPath.find("-" + std::to_string(::getpid()) + "-"), std::string::npos) << a.TempPath;
  EXPECT_NE(a.TempPath, b.TempPath);
  EXPECT_EQ(ModeOf(a.TempPath.substr(dir_.size() + 1)), 0600u);
  EXPECT_EQ(Entries().size(), 2u);
  AbandonFile(a);
  AbandonFile(b);
  EXPECT_TRUE(Entries().empty());
}

// Every OS call that a save makes is failed in turn. A save that reports a
// failure must leave the old file byte for byte with its permissions and no
// stray file; one that reports success must have put the new file in place.
// Reaching a file through its alias takes listings; when one of them, or any
// other call on the way, fails, the save fails or writes the right file, and
// never makes a second file under the alias's spelling.
TEST_F(FilesTest, FailingCallsOnTheWayToAnAlias) {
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

TEST_F(FilesTest, EveryFailingCallOfASaveKeepsTheOldFile) {
  const std::string oldData = "old library contents";
  const std::string newData = "the new library";
  Put("lib.zkb", oldData, 0640);
  ASSERT_EQ(Save("LIB.ZKB", newData), 0);

  struct OpCase {
    OsOp Op;
    const char* Label;
    bool MustFail;  // false: a best-effort call, the save may still succeed
  } ops[] = {
      {OsOp::Open, "open", true},     {OsOp::Write, "write", true},    {OsOp::Fsync, "fsync", true},
      {OsOp::Rename, "rename", true}, {OsOp::Close, "close", false},   {OsOp::Stat, "stat", false},
      {OsOp::Link, "link", false},    {OsOp::Unlink, "unlink", false}, {OsOp::Opendir, "opendir", false},
      {OsOp::Linkat, "linkat", true}, {OsOp::Fchmod, "fchmod", true},  {OsOp::Readdir, "readdir", false},
  };
  for (const OpCase& c : ops) {
    Put("lib.zkb", oldData, 0640);
    OsClearFaults();
    ASSERT_EQ(Save("LIB.ZKB", newData), 0);
    const std::size_t calls = OsCallCount(c.Op);
    if (c.MustFail) {
      EXPECT_GT(calls, 0u) << c.Label;
    }
    for (std::size_t k = 1; k <= calls; ++k) {
      Put("lib.zkb", oldData, 0640);
      OsClearFaults();
      OsFailNth(c.Op, k, EIO);
      const int result = Save("LIB.ZKB", newData);
      OsClearFaults();
      const std::string where = std::string(c.Label) + " #" + std::to_string(k);
      if (c.MustFail) {
        EXPECT_NE(result, 0) << where;
      }
      if (result != 0) {
        EXPECT_EQ(Get("lib.zkb"), oldData) << where;
      } else {
        EXPECT_EQ(Get("lib.zkb"), newData) << where;
      }
      EXPECT_EQ(ModeOf("lib.zkb"), 0640u) << where;
      // Nothing stays beside it, not even when removing the old file's
      // second name fails once.
      EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << where;
    }
  }
}

TEST_F(FilesTest, FailedSaveOfANewFileLeavesNothing) {
  OsClearFaults();
  ASSERT_EQ(Save("NEW.ZKM", "data"), 0);
  const std::size_t fsyncs = OsCallCount(OsOp::Fsync);
  ASSERT_EQ(fsyncs, 2u);  // the file, then its directory
  for (std::size_t k = 1; k <= fsyncs; ++k) {
    std::filesystem::remove(At("NEW.ZKM"));
    OsClearFaults();
    OsFailNth(OsOp::Fsync, k, EIO);
    EXPECT_EQ(Save("NEW.ZKM", "data"), 101) << k;
    EXPECT_TRUE(Entries().empty()) << k;
  }
}

TEST_F(FilesTest, FullDiskIsAShortWriteOrAFlushFailure) {
  // Writes are gathered: a short file goes out in one write when it is
  // closed, a file larger than the buffer also while it is written.
  const std::string small = "new contents";
  const std::string large(600 * 1024, 'x');
  struct Case {
    const std::string* Data;
    OsOp Op;
    std::size_t Nth;
    int Err;  // 0: the write comes up short instead
    int Want;
  } cases[] = {
      {&small, OsOp::Write, 1, ENOSPC, kFlushDiskFull},  // the flush at the close
      {&small, OsOp::Write, 1, EDQUOT, kFlushDiskFull},
      {&small, OsOp::Write, 1, EFBIG, kFlushDiskFull},
      {&small, OsOp::Write, 1, 0, kFlushDiskFull},
      {&small, OsOp::Write, 1, EIO, 101},
      {&large, OsOp::Write, 1, ENOSPC, kShortWrite},  // a flush of a full buffer
      {&large, OsOp::Write, 2, 0, kShortWrite},
      {&large, OsOp::Write, 2, EIO, 101},
      {&large, OsOp::Write, 3, ENOSPC, kFlushDiskFull},  // the rest, at the close
      {&large, OsOp::Write, 3, EIO, 101},
      {&small, OsOp::Fsync, 1, ENOSPC, kFlushDiskFull},  // the file
      {&small, OsOp::Fsync, 1, EDQUOT, kFlushDiskFull},
      {&small, OsOp::Fsync, 2, ENOSPC, kFlushDiskFull},  // its directory
      {&small, OsOp::Fsync, 1, EIO, 101},
  };
  for (const Case& c : cases) {
    Put("lib.zkb", "old", 0644);
    OsClearFaults();
    if (c.Err == 0) {
      OsShortNth(c.Op, c.Nth, 5);
    } else {
      OsFailNth(c.Op, c.Nth, c.Err);
    }
    EXPECT_EQ(Save("LIB.ZKB", *c.Data), c.Want)
        << c.Data->size() << " bytes, call " << c.Nth << " errno " << c.Err;
    ExpectOldFileAlone();
  }

  // Once a flush met a full disk nothing more is written, and the close
  // reports the full disk again.
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  const std::string chunk(60000, 'y');
  OsFailNth(OsOp::Write, 1, ENOSPC);
  std::uint16_t done = 0;
  std::size_t calls = 0;
  do {
    ASSERT_EQ(WriteFile(f, chunk.data(), 60000, done), 0);
    ++calls;
  } while (done == 60000 && calls < 100);
  EXPECT_LT(done, 60000);
  EXPECT_EQ(WriteFile(f, "abc", 3, done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(CloseFile(f), kFlushDiskFull);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  ExpectOldFileAlone();
}

TEST_F(FilesTest, TransfersCostCallsByTheByteNotByTheBlock) {
  std::string data(1024 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  OsClearFaults();
  ASSERT_EQ(Save("BIG.ZKB", data), 0);  // in 4-byte writes
  // Not a call per block: how few there are is the benchmark's figure.
  EXPECT_LT(OsCallCount(OsOp::Write), 100u);
  EXPECT_EQ(Get("BIG.ZKB"), data);

  FileRec f;
  AssignFile(f, "BIG.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  std::string back;
  char buf[300];
  bool eof = false;
  std::int32_t pos = -1, size = -1;
  for (;;) {
    ASSERT_EQ(FileEof(f, eof), 0);
    if (eof) break;
    std::uint16_t done = 0;
    ASSERT_EQ(ReadFile(f, buf, sizeof buf, done), 0);
    back.append(buf, done);
    ASSERT_EQ(FilePosOf(f, pos), 0);
    ASSERT_EQ(pos, static_cast<std::int32_t>(back.size()));
    if (done < sizeof buf) break;
  }
  ASSERT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(back, data);
  EXPECT_LT(OsCallCount(OsOp::Read), 100u);
  EXPECT_EQ(OsCallCount(OsOp::Stat), 1u);  // the size, asked once
  EXPECT_EQ(CloseFile(f), 0);
}

// The ranges a save sent on to the disk, recorded in place of the call.
std::vector<std::pair<off_t, off_t>> g_sentOn;
int RecordWriteback(int, off_t offset, off_t bytes) {
  g_sentOn.emplace_back(offset, bytes);
  return 0;
}

// A file being replaced goes to the disk while it is written, a mebibyte
// at a time in file order, so that the flush at its close waits for the
// last bytes only. That is only advice: when it fails the save goes on. A
// small file, or one written in place, sends nothing on.
TEST_F(FilesTest, AReplacingFileGoesToTheDiskWhileItIsWritten) {
  std::string data(3 * 1024 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 5 + i / 509);
  OsTable& table = OsTableForTests();
  const auto real = table.StartWriteback;
  table.StartWriteback = RecordWriteback;
  g_sentOn.clear();
  ASSERT_EQ(Save("BIG.ZKB", data), 0);  // gathered, a buffer at a time
  table.StartWriteback = real;
  constexpr off_t kMiB = 1024 * 1024;
  EXPECT_EQ(g_sentOn, (std::vector<std::pair<off_t, off_t>>{{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, kMiB}}));
  EXPECT_EQ(Get("BIG.ZKB"), data);

  OsClearFaults();
  OsFailNth(OsOp::StartWriteback, 1, EIO);
  OsFailNth(OsOp::StartWriteback, 3, EBADF);
  ASSERT_EQ(Save("BIG.ZKB", data + "x"), 0);
  EXPECT_EQ(OsCallCount(OsOp::StartWriteback), 3u);
  EXPECT_EQ(Get("BIG.ZKB"), data + "x");

  OsClearFaults();
  ASSERT_EQ(Save("SMALL.ZKB", data.substr(0, 200000)), 0);
  FileRec f;
  AssignFile(f, "BIG.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  for (std::size_t at = 0; at < data.size(); at += 60000) {
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, data.data() + at,
                        static_cast<std::uint16_t>(std::min<std::size_t>(60000, data.size() - at)), done),
              0);
  }
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(OsCallCount(OsOp::StartWriteback), 0u);
}

// Kept bytes are written from the caller's memory, runs that follow on in
// memory together, and a short run gathered with the bytes of ordinary
// writes: whichever way they go out, the file holds them in file order.
TEST_F(FilesTest, KeptBytesGoOutFromWhereTheyLieInFileOrder) {
  std::string image(3 * 1024 * 1024 + 48, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 11 + i / 4093);
  const std::string tail = image.substr(0, 4000);  // kept too, but apart and short
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(CreateReplacing(f), 0);
  OsClearFaults();
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "head", 4, done), 0);
  // The large image in blocks of 60000, each following the one before.
  for (std::size_t at = 0; at < image.size(); at += 60000) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(60000, image.size() - at));
    ASSERT_EQ(WriteFileKept(f, image.data() + at, n, done), 0);
    ASSERT_EQ(done, n);
  }
  ASSERT_EQ(WriteFileKept(f, tail.data(), static_cast<std::uint16_t>(tail.size()), done), 0);
  ASSERT_EQ(WriteFile(f, "end", 3, done), 0);
  std::int32_t pos = 0;
  ASSERT_EQ(FilePosOf(f, pos), 0);
  EXPECT_EQ(pos, static_cast<std::int32_t>(4 + image.size() + tail.size() + 3));
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "head" + image + tail + "end");

  // Kept bytes not sent yet go before a read of the same file, and are
  // dropped with an abandoned file.
  Put("f.zkm", "0123456789");
  AssignFile(f, "F.ZKM");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  ASSERT_EQ(WriteFileKept(f, "ab", 2, done), 0);
  char buf[3];
  ASSERT_EQ(ReadFile(f, buf, 3, done), 0);
  EXPECT_EQ(std::string(buf, done), "234");
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("f.zkm"), "ab23456789");
  AssignFile(f, "F.ZKM");
  ASSERT_EQ(CreateReplacing(f), 0);
  ASSERT_EQ(WriteFileKept(f, image.data(), 60000, done), 0);
  AbandonFile(f);
  EXPECT_EQ(Get("f.zkm"), "ab23456789");
  EXPECT_EQ(Entries(), (std::set<std::string>{"f.zkm", "LIB.ZKB"}));
}

// A full disk met when kept bytes go out: the call that sent them on comes
// up short, every later write moves nothing, and the close says so again;
// met at the close, the close says it. The old file stays either way.
TEST_F(FilesTest, AFullDiskAtKeptBytesIsAShortWrite) {
  const std::string run(200000, 'k');
  const std::string apart(200000, 'a');
  struct Case {
    const char* What;
    std::size_t Nth;
    int Err;  // 0: the write comes up short instead
    bool ShortAtSecondRun;
  } cases[] = {
      {"the first run, sent on by the second", 1, ENOSPC, true},
      {"the first run, short", 1, 0, true},
      {"the second run, at the close", 2, ENOSPC, false},
      {"the second run, short at the close", 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FileRec f;
    ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
    OsClearFaults();
    if (c.Err == 0) {
      OsShortNth(OsOp::Write, c.Nth, 5);
    } else {
      OsFailNth(OsOp::Write, c.Nth, c.Err);
    }
    std::uint16_t done = 0;
    for (std::size_t at = 0; at < run.size(); at += 50000) {
      ASSERT_EQ(WriteFileKept(f, run.data() + at, 50000, done), 0);
      ASSERT_EQ(done, 50000);
    }
    ASSERT_EQ(WriteFileKept(f, apart.data(), 50000, done), 0);
    EXPECT_EQ(done, c.ShortAtSecondRun ? 0 : 50000);
    ASSERT_EQ(WriteFile(f, "x", 1, done), 0);
    EXPECT_EQ(done, c.ShortAtSecondRun ? 0 : 1);
    EXPECT_EQ(CloseFile(f), kFlushDiskFull);
    ExpectOldFileAlone();
  }
  // Any other error of the system is a failed write, told by the call.
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  OsClearFaults();
  OsFailNth(OsOp::Write, 1, EIO);
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFileKept(f, run.data(), 50000, done), 0);
  ASSERT_EQ(WriteFileKept(f, run.data() + 50000, 50000, done), 0);
  EXPECT_EQ(WriteFileKept(f, apart.data(), 50000, done), 101);
  AbandonFile(f);
  EXPECT_EQ(Get("lib.zkb"), "old");
}

// A large read past the read-ahead goes straight into the caller's memory;
// small ones are served from the read-ahead. The bytes come in order either
// way, and a block that runs past the end of the file comes up short.
TEST_F(FilesTest, LargeReadsPastTheReadAheadComeWhole) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 5 + i / 307);
  Put("big.zkb", data);
  FileRec f;
  AssignFile(f, "BIG.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  std::string back(data.size(), '\0');
  std::uint16_t done = 0;
  ASSERT_EQ(ReadFile(f, back.data(), 64, done), 0);  // fills the read-ahead
  std::size_t at = done;
  while (at < back.size()) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65520, back.size() - at));
    ASSERT_EQ(ReadFile(f, back.data() + at, n, done), 0);
    if (done == 0) break;
    at += done;
  }
  EXPECT_EQ(back, data);
  // A block that runs far past the read-ahead: the rest of it is read
  // straight (and comes up short at the end of the file).
  ASSERT_EQ(CloseFile(f), 0);
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  back.assign(data.size() + 50000, '\0');
  ASSERT_EQ(ReadFile(f, back.data(), 100, done), 0);
  for (at = 100; done != 0; at += done) ASSERT_EQ(ReadFile(f, back.data() + at, 50000, done), 0);
  back.resize(at);
  EXPECT_EQ(back, data);
  ASSERT_EQ(CloseFile(f), 0);
}

TEST_F(FilesTest, WritingAfterReadingWritesAtTheReadPosition) {
  Put("file.zkm", "abcdef");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  char buf[2];
  std::uint16_t done = 0;
  ASSERT_EQ(ReadFile(f, buf, 2, done), 0);
  ASSERT_EQ(done, 2);
  ASSERT_EQ(WriteFile(f, "XY", 2, done), 0);
  ASSERT_EQ(done, 2);
  ASSERT_EQ(ReadFile(f, buf, 2, done), 0);
  EXPECT_EQ(std::string(buf, done), "ef");
  bool eof = false;
  ASSERT_EQ(FileEof(f, eof), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(WriteFile(f, "gh", 2, done), 0);
  std::int32_t size = 0;
  ASSERT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, 8);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "abXYefgh");

  // Going back to the position the caller reached can fail too.
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  ASSERT_EQ(ReadFile(f, buf, 2, done), 0);
  OsFailNth(OsOp::Lseek, 1, EIO);
  EXPECT_EQ(WriteFile(f, "zz", 2, done), 101);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "abXYefgh");
}

TEST_F(FilesTest, ReplacedFileKeepsPermissionsAndOwner) {
  Put("exec.zkb", "old", 0750);
  ASSERT_EQ(Save("EXEC.ZKB", "new"), 0);
  EXPECT_EQ(ModeOf("exec.zkb"), 0750u);

  ASSERT_EQ(Save("FRESH.ZKB", "new"), 0);
  EXPECT_EQ(ModeOf("FRESH.ZKB"), 0644u);  // 0666 less the umask

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  Put("theirs.zkb", "old", 0664);
  ASSERT_EQ(::chown(At("theirs.zkb").c_str(), 12345, 23456), 0);
  ASSERT_EQ(Save("THEIRS.ZKB", "new"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(At("theirs.zkb").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(FilesTest, SymbolicLinkIsReplacedAtItsDestination) {
  Put("real/lib.zkb", "old", 0640);
  std::filesystem::create_symlink("real/lib.zkb", At("link.zkb"));   // relative
  std::filesystem::create_symlink(At("link.zkb"), At("chain.zkb"));  // absolute, to a link
  std::filesystem::create_symlink("real/later.zkb", At("dangling.zkb"));

  ASSERT_EQ(Save("LINK.ZKB", "via link"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(At("link.zkb")));
  EXPECT_EQ(Get("real/lib.zkb"), "via link");
  EXPECT_EQ(ModeOf("real/lib.zkb"), 0640u);

  ASSERT_EQ(Save("CHAIN.ZKB", "via chain"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(At("chain.zkb")));
  EXPECT_TRUE(std::filesystem::is_symlink(At("link.zkb")));
  EXPECT_EQ(Get("real/lib.zkb"), "via chain");

  ASSERT_EQ(Save("DANGLING.ZKB", "made"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(At("dangling.zkb")));
  EXPECT_EQ(Get("real/later.zkb"), "made");
  EXPECT_EQ(Entries("real"), (std::set<std::string>{"lib.zkb", "later.zkb"}));

  std::filesystem::create_symlink("loop2", At("loop1"));
  std::filesystem::create_symlink("loop1", At("loop2"));
  EXPECT_EQ(Save("LOOP1", "x"), 3);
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

namespace {

// The process id of a child that has already ended: no process has it now.
pid_t EndedPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The tag of this process's space (host boot and pid namespace) in the
// names of its temporaries, as a named temporary shows it.
std::string OurSpace() {
  FileRec f;
  AssignFile(f, "SPACE.ZKM");
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);  // no unnamed file: a named one
  if (CreateReplacing(f) != 0) return "";
  const std::string name = f.TempPath.substr(f.TempPath.rfind('/') + 1);
  AbandonFile(f);
  OsClearFaults();
  const std::size_t from = std::string(".zkmshift-").size();
  return name.substr(from, name.find('-', from) - from);
}

std::string TempOf(pid_t pid, const char* kind, const std::string& space = OurSpace()) {
  return ".zkmshift-" + space + "-" + std::to_string(pid) + "-0123456789abcdef" + kind;
}

using Leftovers = FilesTest;

// A save removes what ended runs left in its directory, and nothing that a
// live run may still be writing.
TEST_F(Leftovers, ASaveRemovesTheTemporariesOfEndedRunsOnly) {
  const pid_t ended = EndedPid();
  const pid_t self = ::getpid();
  const pid_t alive = ::getppid();
  Put(TempOf(ended, ".tmp"), "partial copy");
  Put(TempOf(ended, ".old"), "old copy");
  Put(TempOf(alive, ".tmp"), "another run's file");
  Put(TempOf(alive, ".old"), "another run's old file");
  Put(TempOf(self, ".tmp"), "a file this process is writing");
  Put(TempOf(self, ".old"), "this process's leftover");
  // Another host or container (another space): its ids cannot be checked.
  Put(TempOf(ended, ".tmp", "0badf00d"), "another space's file");
  Put(".zkmshift-12x-0123456789abcdef.tmp", "not ours");
  Put(TempOf(ended, ".tmpx"), "not ours");
  Put("keep.zkb", "a library");
  Put("sub/" + TempOf(ended, ".tmp"), "another directory");
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  EXPECT_EQ(Entries(),
            (std::set<std::string>{TempOf(alive, ".tmp"), TempOf(alive, ".old"), TempOf(self, ".tmp"),
                                   TempOf(ended, ".tmp", "0badf00d"), ".zkmshift-12x-0123456789abcdef.tmp",
                                   TempOf(ended, ".tmpx"), "keep.zkb", "LIB.ZKB", "sub"}));
  EXPECT_EQ(Entries("sub"), std::set<std::string>{TempOf(ended, ".tmp")});

  // The clean-up is best effort: when the directory cannot be read for it,
  // or a leftover cannot be removed, the save still succeeds.
  Put(TempOf(ended, ".tmp"), "partial copy");
  OsClearFaults();
  OsFailNth(OsOp::Opendir, 1, EIO);
  EXPECT_EQ(Save("LIB.ZKB", "newer"), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "newer");
}

// A run whose process cannot be asked about (another user's, EPERM) or whose
// question fails otherwise may still be writing: its files stay.
TEST_F(Leftovers, TemporariesOfARunThatCannotBeAskedAboutStay) {
  const pid_t ended = EndedPid();
  const std::string space = OurSpace();
  for (int err : {EPERM, EINVAL}) {
    Put(TempOf(ended, ".tmp", space), "maybe still written");
    OsClearFaults();
    OsFailNth(OsOp::Kill, 1, err);
    ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
    EXPECT_EQ(OsCallCount(OsOp::Kill), 1u);
    EXPECT_EQ(Entries(), (std::set<std::string>{TempOf(ended, ".tmp", space), "LIB.ZKB"})) << err;
  }
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "newer"), 0);  // asked again: it has ended
  EXPECT_EQ(Entries(), std::set<std::string>{"LIB.ZKB"});
}

// A directory of many entries is swept for leftovers only every so many
// saves, so that saving thousands of files into it one by one does not read
// all of it for each; what ended runs left there goes all the same, and a
// name of this run's own that stayed has the next save sweep.
TEST_F(Leftovers, ALargeDirectoryIsSweptEverySoManySaves) {
  // Named while the directory is small: working out a temporary's name
  // starts a file there.
  const std::string leftover = TempOf(EndedPid(), ".tmp");
  for (int k = 0; k < 600; ++k) Put("F" + std::to_string(1000 + k) + ".ZKM", "");
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "1"), 0);
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 1u);
  Put(leftover, "partial copy");
  std::vector<std::size_t> sweeps;
  for (int k = 0; k < 4; ++k) {
    OsClearFaults();
    ASSERT_EQ(Save("LIB.ZKB", "2"), 0);
    sweeps.push_back(OsCallCount(OsOp::Opendir));
    if (k == 1) {
      EXPECT_TRUE(std::filesystem::exists(At(leftover)));
    }
  }
  // About 600 entries: every third save reads the directory.
  EXPECT_EQ(sweeps, (std::vector<std::size_t>{0, 0, 1, 0}));
  EXPECT_FALSE(std::filesystem::exists(At(leftover)));

  // The old file's second name cannot be removed: it stays, and the next
  // save, which would have skipped the sweep, removes it.
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "3"), 0);
  const std::size_t unlinks = OsCallCount(OsOp::Unlink);
  OsClearFaults();
  for (std::size_t k = 1; k <= unlinks + 1; ++k) OsFailNth(OsOp::Unlink, k, EIO);
  ASSERT_EQ(Save("LIB.ZKB", "4"), 0);
  EXPECT_EQ(Entries().size(), 602u);  // the old file's second name beside LIB.ZKB
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "5"), 0);
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 1u);
  EXPECT_EQ(Entries().size(), 601u);
  EXPECT_EQ(Get("LIB.ZKB"), "5");
}

// The old file's second name, kept while the directory is flushed, goes
// even when removing it fails once; every save leaves only the target.
TEST_F(Leftovers, TheOldFilesSecondNameNeverOutlivesTheCommit) {
  Put("lib.zkb", "old", 0640);
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  const std::size_t unlinks = OsCallCount(OsOp::Unlink);
  ASSERT_GE(unlinks, 1u);
  for (std::size_t k = 1; k <= unlinks; ++k) {
    OsClearFaults();
    OsFailNth(OsOp::Unlink, k, EIO);
    EXPECT_EQ(Save("LIB.ZKB", "newer"), 0) << k;
    EXPECT_EQ(Get("lib.zkb"), "newer") << k;
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << k;
  }
}

// A file that must be new is never put over a file that appeared after it
// was begun, on either kind of temporary, and the file that appeared stays.
TEST_F(Leftovers, ANewFileNeverReplacesOneThatAppeared) {
  for (bool named : {false, true}) {
    const char* how = named ? "named temporary" : "unnamed temporary";
    std::filesystem::remove(At("NEW.ZKB"));
    FileRec f;
    AssignFile(f, "NEW.ZKB");
    if (named) OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
    ASSERT_EQ(CreateNewFile(f), 0) << how;
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, "mine", 4, done), 0);
    Put("NEW.ZKB", "someone else's");
    EXPECT_EQ(CloseFile(f), 5) << how;
    EXPECT_EQ(Get("NEW.ZKB"), "someone else's") << how;
    EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKB"}) << how;

    // Where it is still missing, it is made; where it exists already, the
    // create itself fails.
    std::filesystem::remove(At("NEW.ZKB"));
    if (named) OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
    ASSERT_EQ(CreateNewFile(f), 0) << how;
    ASSERT_EQ(WriteFile(f, "mine", 4, done), 0);
    EXPECT_EQ(CloseFile(f), 0) << how;
    EXPECT_EQ(Get("NEW.ZKB"), "mine") << how;
    EXPECT_EQ(CreateNewFile(f), 5) << how;
    EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKB"}) << how;
    OsClearFaults();
  }

  // Where the file system has no rename that refuses to replace, a link
  // (which never replaces) and an unlink do the same.
  std::filesystem::remove(At("NEW.ZKB"));
  FileRec f;
  AssignFile(f, "NEW.ZKB");
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  ASSERT_EQ(CreateNewFile(f), 0);
  Put("NEW.ZKB", "someone else's");
  OsFailNth(OsOp::Renameat2, 1, EINVAL);
  EXPECT_EQ(CloseFile(f), 5);
  EXPECT_EQ(Get("NEW.ZKB"), "someone else's");
  EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKB"});
}

// The failure behind a DOS error is kept: the call, its errno and the host
// path, for the report.
TEST_F(Leftovers, TheLastOsFailureNamesCallErrnoAndPath) {
  Put("lib.zkb", "old");
  OsFailNth(OsOp::Rename, 1, EPERM);
  EXPECT_EQ(Save("LIB.ZKB", "new"), 5);
  OsFailure f;
  ASSERT_TRUE(TakeOsFailure(f));
  EXPECT_EQ(OsFailureText(f), "rename " + At("lib.zkb") + ": Operation not permitted");
  EXPECT_FALSE(TakeOsFailure(f)) << "taken once";

  // A failure that is not the system's leaves nothing to tell, and a failure
  // handled inside an earlier call is forgotten when the next call starts.
  OsFailNth(OsOp::Unlink, 1, EACCES);
  EXPECT_EQ(DeleteFileName("LIB.ZKB"), 5);
  Put("ro.zkb", "x", 0444);
  EXPECT_EQ(Save("RO.ZKB", "new"), 5);
  EXPECT_FALSE(TakeOsFailure(f));
}

}  // namespace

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

// ---- letting large files go -------------------------------------------------

using LettingGo = FilesTest;

// No child of this process is left to wait for, ended or running.
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Whether some process holds a descriptor of the file (dev, ino).
bool HeldByAProcess(dev_t dev, ino_t ino) {
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdEc;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
    }
  }
  return false;
}

// Waits up to ten seconds for the file (dev, ino) to be dropped by everyone.
bool DroppedInTime(dev_t dev, ino_t ino) {
  for (int i = 0; i < 1000; ++i) {
    if (!HeldByAProcess(dev, ino)) return true;
    ::usleep(10000);
  }
  return false;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

const std::string kLarge(5 << 20, 'o');  // above the size let go elsewhere

// The last name of a large file is gone when the save or the delete ends;
// the file itself is dropped by a process of its own, which is nobody's to
// wait for and holds nothing else for long. Small files, and files that
// keep another name, go as before.
TEST_F(LettingGo, TheLastNameOfALargeFileGoesAtOnceTheFileInAProcessOfItsOwn) {
  struct Case {
    const char* What;
    const std::string* Old;
    bool OtherName;
    bool Delete;  // deleted instead of saved over
    std::size_t Holders;
  };
  const std::string small(64 << 10, 's');
  const Case cases[] = {
      {"a large file saved over", &kLarge, false, false, 1},
      {"a large file deleted", &kLarge, false, true, 1},
      {"a small file saved over", &small, false, false, 0},
      {"a small file deleted", &small, false, true, 0},
      {"a large file with another name saved over", &kLarge, true, false, 0},
      {"a large file with another name deleted", &kLarge, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Put("lib.zkb", *c.Old);
    if (c.OtherName) {
      ASSERT_EQ(::link(At("lib.zkb").c_str(), At("other.zkb").c_str()), 0);
    }
    const struct stat old = StatOf(At("lib.zkb"));
    const std::size_t descriptors = OpenDescriptors();
    OsClearFaults();
    ASSERT_EQ(c.Delete ? DeleteFileName("LIB.ZKB") : Save("LIB.ZKB", "new"), 0);
    EXPECT_EQ(OsCallCount(OsOp::StartHolder), c.Holders);
    std::set<std::string> left;
    if (!c.Delete) left.insert("lib.zkb");
    if (c.OtherName) left.insert("other.zkb");
    EXPECT_EQ(Entries(), left);
    if (!c.Delete) {
      EXPECT_EQ(Get("lib.zkb"), "new");
    }
    if (c.OtherName) {
      EXPECT_EQ(Get("other.zkb"), *c.Old);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(DroppedInTime(old.st_dev, old.st_ino));
    std::filesystem::remove(At("other.zkb"));
    std::filesystem::remove(At("lib.zkb"));
  }
}

// What the holder held when it had been started, recorded in place of the
// call: the file let go, in a process other than this one.
decltype(OsTable::StartHolder) g_realStartHolder = nullptr;
bool g_heldElsewhere = false;
bool ProcessHolds(pid_t pid, const struct stat& file) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat at {};
    if (::stat(fd.path().c_str(), &at) == 0 && at.st_dev == file.st_dev && at.st_ino == file.st_ino)
      return true;
  }
  return false;
}
pid_t StartHolderAndLook(int held, int pipeRead, int pipeWrite) {
  const pid_t pid = g_realStartHolder(held, pipeRead, pipeWrite);
  struct stat st {};
  // Still holding it a while later: it waits for the program, however long.
  g_heldElsewhere = pid > 0 && pid != ::getpid() && ::fstat(held, &st) == 0 && ProcessHolds(pid, st) &&
                    ::usleep(100000) == 0 && ProcessHolds(pid, st);
  return pid;
}

// Until the program has let go, the holder holds the file; it is another
// process than the program's, and no child of it.
TEST_F(LettingGo, TheHolderHoldsTheFileUntilTheProgramLetsGo) {
  Put("lib.zkb", kLarge);
  const struct stat old = StatOf(At("lib.zkb"));
  OsTable& table = OsTableForTests();
  g_realStartHolder = table.StartHolder;
  table.StartHolder = StartHolderAndLook;
  const int err = Save("LIB.ZKB", "new");
  table.StartHolder = g_realStartHolder;
  ASSERT_EQ(err, 0);
  EXPECT_TRUE(g_heldElsewhere);
  EXPECT_TRUE(NoChildLeft());
  EXPECT_TRUE(DroppedInTime(old.st_dev, old.st_ino));
}

// Where the process of its own cannot be had, the file is dropped all the
// same, and the save succeeds.
TEST_F(LettingGo, WithoutAProcessOfItsOwnTheFileGoesAllTheSame) {
  // The last open of a save over an old file is the one that holds it
  // (counted after a first save, which names this run's temporaries).
  Put("lib.zkb", kLarge);
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  Put("lib.zkb", kLarge);
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  const std::size_t opens = OsCallCount(OsOp::Open);
  struct Case {
    const char* What;
    OsOp Op;
    std::size_t Nth;
    int Err;
    std::size_t Holders;
  } cases[] = {
      {"the file cannot be held", OsOp::Open, opens, EACCES, 0},
      {"no pipe", OsOp::Pipe, 1, EMFILE, 0},
      {"no process", OsOp::StartHolder, 1, EAGAIN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Put("lib.zkb", kLarge);
    const struct stat old = StatOf(At("lib.zkb"));
    const std::size_t descriptors = OpenDescriptors();
    OsClearFaults();
    OsFailNth(c.Op, c.Nth, c.Err);
    ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
    EXPECT_EQ(OsCallCount(OsOp::StartHolder), c.Holders);
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
    EXPECT_EQ(Get("lib.zkb"), "new");
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(DroppedInTime(old.st_dev, old.st_ino));
  }
}

}  // namespace
