/*
 * Checks the first screen and the state of both panes after start-up, for each way their names can
 * be given: none, a file, a wildcard or a directory. A test writes its files, sets the parameters
 * and queues the picker's keys before StartUp, because the panes are opened and the picker reads
 * its keys in there. Afterwards it compares Panes, CurPane and CurWin with the cells on the
 * terminal. g_atRead holds the screen as it was at each key read, so an empty one proves that
 * nothing was asked.
 */
#include "front/initial.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "front/interactive.h"
#include "front/interactive_testing.h"
#include "front/panes.h"
#include "tests/banner_testing.h"

namespace {

using namespace iatest;

class InitialTest : public InteractiveTest {};

TEST_F(InitialTest, NoParametersOpenDefaultLibrary) {
  WriteLib("ZELKOR.ZKB",
           {TestUnit("SYSTEM").WithCode(1000).WithData(100), TestUnit("CRT").WithUses({"SYSTEM"})});
  StartUp();
  // ZELKOR.ZKB exists, so the empty first name becomes that file and not the pattern *.ZKB, which
  // would open the picker.
  EXPECT_TRUE(g_atRead.empty()) << "no question, no picker";

  EXPECT_EQ(Panes[0].FileName, Dos("ZELKOR.ZKB"));
  EXPECT_TRUE(Panes[0].Exists);
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"SYSTEM", "CRT"}));
  EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
  EXPECT_FALSE(Panes[1].Exists);
  EXPECT_EQ(Panes[1].UnitCount, 0);
  EXPECT_EQ(CurPane, 0);
  EXPECT_EQ(CurWin, &Panes[0].Win);

  // The whole first screen.
  EXPECT_EQ(MemTermText(1), CentreStr("Zelkor Unit Librarian", 80));
  EXPECT_EQ(MemTermText(2), CentreStr(kVersionText, 80));
  EXPECT_EQ(MemTermAttr(1, 1), Colours[Desktop]);
  const std::string leftTitle = PathTitle(Dos("ZELKOR.ZKB"));
  EXPECT_NE(MemTermText(4, 1, 39).find(leftTitle), std::string::npos);
  EXPECT_NE(MemTermText(4, 42, 80).find(PathTitle(Dos("NONAME.ZKM"))), std::string::npos);
  // 0xC9 and 0xC8 are double-line corners, 0xDA and 0xD9 single-line ones. They sit at the corners
  // of the two windows: columns 1 to 39 and 42 to 80, rows 4 to 20.
  EXPECT_EQ(MemTermChar(1, 4), '\xC9') << "the current pane has the double frame";
  EXPECT_EQ(MemTermChar(1, 20), '\xC8');
  EXPECT_EQ(MemTermChar(42, 4), '\xDA');
  EXPECT_EQ(MemTermChar(80, 20), '\xD9');
  EXPECT_EQ(MemTermText(5, 3, 33), "Unit      Code  Data  Syms Uses");
  EXPECT_EQ(MemTermText(5, 44, 74), "Unit      Code  Data  Syms Uses");
  EXPECT_EQ(MemTermText(7, 2, 38), UnitListLine(EntryAt(0, 1)));
  EXPECT_EQ(MemTermText(8, 2, 38), UnitListLine(EntryAt(0, 2)));
  EXPECT_EQ(MemTermAttr(2, 7), Colours[UnitBar]);
  EXPECT_EQ(MemTermAttr(2, 8), Colours[UnitLine]);
  EXPECT_EQ(MemTermText(22, 6, 23), "File size:     1 K");
  EXPECT_EQ(MemTermText(23, 6, 13), "Drive C:");
  // The right pane has no file, so its half of the two figure rows stays blank.
  EXPECT_EQ(MemTermText(22, 41, 80), std::string(40, ' '));
  EXPECT_EQ(MemTermText(23, 41, 80), std::string(40, ' '));
  EXPECT_EQ(MemTermText(25, 1, 16), " F1-Help F2-Save");
}

// Left and Right are bare names that go through Dos before the comparison. Files also decides
// whether a pane is expected to exist and hold a unit.
struct ParamCase {
  std::vector<std::string> Params;
  std::vector<std::string> Files;  // made with one unit each, named after the file
  std::string Left;
  std::string Right;
};

TEST_F(InitialTest, ParametersNameTheTwoPanes) {
  // The row without parameters has to make ZELKOR.ZKB, or the picker would open and wait for a
  // key. "unit1.zkm" keeps its own extension in the left pane, since ZKB is only a default.
  const std::vector<ParamCase> cases = {
      // The first gets ".ZKB", the second ".ZKM" from the load; both are upper-cased.
      {{"mylib", "other"}, {"MYLIB.ZKB", "OTHER.ZKM"}, "MYLIB.ZKB", "OTHER.ZKM"},
      {{"unit1.zkm"}, {"UNIT1.ZKM"}, "UNIT1.ZKM", "NONAME.ZKM"},
      {{"zelkor.zkb", "two.zkb"}, {"ZELKOR.ZKB", "TWO.ZKB"}, "ZELKOR.ZKB", "TWO.ZKB"},
      // A NONAME.ZKM that exists is loaded into the right pane.
      {{}, {"ZELKOR.ZKB", "NONAME.ZKM"}, "ZELKOR.ZKB", "NONAME.ZKM"},
      // A file that does not exist leaves its pane empty under its name.
      {{"newlib", "newunit"}, {}, "NEWLIB.ZKB", "NEWUNIT.ZKM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Left + " / " + c.Right);
    for (const auto& f : c.Files) WriteLib(f, {TestUnit(f.substr(0, f.find('.')))});
    SetArgs(c.Params);
    StartUp();
    EXPECT_TRUE(g_atRead.empty());
    EXPECT_EQ(Panes[0].FileName, Dos(c.Left));
    EXPECT_EQ(Panes[1].FileName, Dos(c.Right));
    for (std::uint8_t i = 0; i < 2; ++i) {
      const std::string& file = i == 0 ? c.Left : c.Right;
      const bool made = std::find(c.Files.begin(), c.Files.end(), file) != c.Files.end();
      EXPECT_EQ(Panes[i].Exists, made) << file;
      EXPECT_EQ(Panes[i].UnitCount, made ? 1 : 0) << file;
    }
    if (Panes[1].UnitCount > 0) {
      EXPECT_EQ(MemTermText(7, 44, 51), PadSpaces(c.Right.substr(0, c.Right.find('.')), 8));
      EXPECT_EQ(MemTermAttr(43, 7), Colours[UnitLine]) << "no bar in the right pane";
    }
    // ClearPane works on the current pane, so CurPane visits both and then returns to 0. Units and
    // files go before the next row, whose Exists checks must depend on its own Files alone.
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
    for (const auto& f : c.Files) std::filesystem::remove(Path(f));
  }
}

TEST_F(InitialTest, AWildcardParameterOpensThePickerAtOnce) {
  WriteLib("A.ZKB", {TestUnit("AUNIT")});
  WriteLib("B.ZKB", {TestUnit("BUNIT")});
  WriteLib("X.ZKM", {TestUnit("XUNIT")});
  WriteLib("Y.ZKM", {TestUnit("YUNIT")});
  SetArgs({"*.zkb", "*.ZKM"});
  // Right moves from the first file to the second and Enter takes it, once for each pane's picker,
  // so B.ZKB and Y.ZKM are chosen.
  PushKeys({KeyRight, KeyEnter, KeyRight, KeyEnter});
  StartUp();
  EXPECT_EQ(Panes[0].FileName, Dos("B.ZKB"));
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"BUNIT"}));
  EXPECT_EQ(Panes[1].FileName, Dos("Y.ZKM"));
  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"YUNIT"}));
  ASSERT_FALSE(g_atRead.empty());
  // The listing came first: no line input to edit the pattern.
  const Screen& first = g_atRead.front();
  EXPECT_NE(first.Text(7, 9, 72).find("*.ZKB"), std::string::npos);
  EXPECT_EQ(first.Text(8, 10, 16), " A.ZKB ");
  EXPECT_EQ(first.Text(8, 25, 31), " B.ZKB ");
  EXPECT_FALSE(first.Contains("Load File Name"));
  EXPECT_EQ(MemTermChar(1, 4), '\xC9');
  EXPECT_EQ(MemTermChar(42, 4), '\xDA');
}

// A parameter that names a directory, with or without its separator,
// opens the picker there on the pane's pattern.
TEST_F(InitialTest, ADirectoryParameterOpensThePickerThere) {
  std::filesystem::create_directories(dir_ / "libs" / "sub");
  WriteLib("libs/A.ZKB", {TestUnit("AUNIT")});
  WriteLib("libs/X.ZKM", {TestUnit("XUNIT")});
  WriteLib("libs/sub/Y.ZKM", {TestUnit("YUNIT")});
  const std::string libs = Dos("libs\\");
  // From libs/sub the parameter ".." means libs. Y.ZKM in sub would show up as the wrong choice if
  // the right pane's picker opened in the current directory.
  std::filesystem::current_path(dir_ / "libs" / "sub");
  SetArgs({"..", (dir_ / "libs").string()});
  PushKeys({KeyEnter, KeyEnter});
  StartUp();
  EXPECT_EQ(Panes[0].FileName, libs + "A.ZKB");
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"AUNIT"}));
  EXPECT_EQ(Panes[1].FileName, libs + "X.ZKM");
  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"XUNIT"}));
  ASSERT_GE(g_atRead.size(), 2u);
  // Each picker takes one Enter, so read 0 shows the left pane's picker and read 1 the right
  // pane's.
  EXPECT_NE(g_atRead[0].Text(7, 9, 72).find(libs + "*.ZKB"), std::string::npos);
  EXPECT_NE(g_atRead[1].Text(7, 9, 72).find(libs + "*.ZKM"), std::string::npos);
  // The current directory belongs to the whole process, so it is put back for whatever runs next.
  std::filesystem::current_path(dir_);
}

TEST_F(InitialTest, NoDefaultLibraryOpensPicker) {
  WriteLib("LIB1.ZKB", {TestUnit("L1")});
  WriteLib("UNIT.ZKM", {TestUnit("U")});
  PushKeys({KeyEsc});
  StartUp();
  // One read means one picker: an empty second parameter becomes NONAME.ZKM directly, without
  // looking for files.
  ASSERT_EQ(g_atRead.size(), 1u);
  const Screen& picker = g_atRead.front();
  EXPECT_NE(picker.Text(7, 9, 72).find("*.ZKB"), std::string::npos);
  EXPECT_EQ(picker.Text(8, 10, 19), " LIB1.ZKB ");
  EXPECT_FALSE(picker.Contains("UNIT.ZKM"));
  // The cancelled picker leaves NONAME.ZKM, which already has an extension, so the left pane's
  // default ZKB is not applied.
  EXPECT_EQ(Panes[0].FileName, Dos("NONAME.ZKM"));
  EXPECT_EQ(Panes[0].UnitCount, 0);
  EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
  EXPECT_EQ(CurWin, &Panes[0].Win);
  EXPECT_EQ(MemTermChar(1, 4), '\xC9');
}

}  // namespace
