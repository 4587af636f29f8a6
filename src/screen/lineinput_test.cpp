/*
 * Drives InputLine from start to finish against an in-memory terminal and checks the text it hands
 * back, the screen it drew and the bells it rang. InputLine blocks until it takes Enter or Esc, so
 * a test queues its whole key script first and inspects the results after the call. A table of
 * scripts covers the editing rules, while the window tests read g_shots, which gains one snapshot
 * per key wait, taken before that key acts.
 */
#include "screen/lineinput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keys.h"
#include "platform/memterm_testing.h"
#include "screen/screen_testing.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace {

std::string Ch(std::uint8_t c) { return std::string(1, static_cast<char>(c)); }

// A key script: text goes in as its characters, codes as key codes.
struct Key {
  Key(const char* t) : text(t) {}  // NOLINT: scripts read as text
  Key(int c) : code(c) {}          // NOLINT
  std::string text;
  // Stays -1 for a text entry, which is how Push tells text from a key code.
  int code = -1;
};

void Push(const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    if (k.code >= 0)
      MemTermPushKey(static_cast<std::uint8_t>(k.code));
    else
      MemTermPushBytes(k.text);
  }
}

struct EditCase {
  // Also becomes the generated test's name, so it must be unique and hold only characters that
  // GoogleTest allows there.
  const char* what;
  std::string start;
  std::uint16_t maxLen;
  std::vector<Key> keys;
  bool result;
  // What the caller's variable holds afterwards; after Esc that is still start.
  std::string text;
};

class InputLineEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(InputLineEditTest, Edits) {
  ScreenTestReset();
  const EditCase& c = GetParam();
  Push(c.keys);
  std::string text = c.start;
  EXPECT_EQ(InputLine(text, "Load File Name", c.maxLen), c.result);
  EXPECT_EQ(text, c.text);
  // Zero pending bytes shows that the editor read the script to its end, so an Enter or Esc taken
  // too early fails here.
  EXPECT_EQ(MemTermPendingBytes(), 0u);
  EXPECT_EQ(MemTermUnderruns(), 0u);
  EXPECT_EQ(MemTermBellCount(), 0u);
}

const std::string kDefault = "C:\\WORK\\*.ZKM";

// Any key the editor accepts ends the fresh state, even one that changes nothing. In
// FullDefaultDropsKey the X finds five of five characters used and is dropped, yet Backspace then
// leaves ABCD and Z is appended instead of replacing the text. Keys outside the accepted set never
// reach that point, so a later X still replaces the default. ControlAliases goes from ABC to AC,
// ACZ and then AYCZ.
INSTANTIATE_TEST_SUITE_P(
    Scripts, InputLineEditTest,
    ::testing::Values(
        EditCase{"EnterKeepsDefault", kDefault, 75, {KeyEnter}, true, kDefault},
        EditCase{"EscKeepsCallersText", kDefault, 75, {"ab", KeyBackspace, "c", KeyEsc}, false, kDefault},
        EditCase{"FirstPrintableReplaces", kDefault, 75, {"X", KeyEnter}, true, "X"},
        EditCase{"EndFirstKeeps", kDefault, 75, {KeyEnd, "X", KeyEnter}, true, kDefault + "X"},
        EditCase{"HomeFirstKeeps", kDefault, 75, {KeyHome, "X", KeyEnter}, true, "X" + kDefault},
        EditCase{"LeftFirstKeeps", "ABC", 75, {KeyLeft, "X", KeyEnter}, true, "ABXC"},
        EditCase{"FullDefaultDropsKey", "ABCDE", 5, {"X", KeyBackspace, "Z", KeyEnter}, true, "ABCDZ"},
        EditCase{
            "CtrlYThenPgUp", kDefault, 75, {KeyCtrlY, "ab", KeyPgUp, "!", KeyEnter}, true, kDefault + "!"},
        EditCase{"CtrlRRestoresToo", "ABC", 75, {KeyCtrlY, "\x12", KeyEnter}, true, "ABC"},
        EditCase{"KeysOutsideSetKeepFresh",
                 kDefault,
                 75,
                 {KeyUp, KeyDown, KeyPgDn, KeyIns, KeyF1, KeyF6, "\t\x05\x18\x03\x7f", "X", KeyEnter},
                 true,
                 "X"},
        EditCase{"BackspaceAtStart", "ABC", 75, {KeyHome, KeyBackspace, KeyEnter}, true, "ABC"},
        EditCase{"DelAndRightAtEnd", "ABC", 75, {KeyDel, KeyRight, "D", KeyEnter}, true, "ABCD"},
        EditCase{"DelInTheMiddle", "ABC", 75, {KeyHome, KeyRight, KeyDel, KeyEnter}, true, "AC"},
        EditCase{"BackspaceInTheMiddle", "ABC", 75, {KeyLeft, KeyBackspace, KeyEnter}, true, "AC"},
        // clang-format off
        EditCase{"ControlAliases", "ABC", 75, {"\x01\x04\x07\x06" "Z\x13\x13Y", KeyEnter}, true, "AYCZ"},
        // clang-format on
        EditCase{"NeverLongerThanMaxLen", "", 3, {"ABCDE", KeyHome, "F", KeyEnter}, true, "ABC"},
        EditCase{"EmptyTextAccepted", kDefault, 75, {KeyCtrlY, KeyEnter}, true, ""},
        EditCase{"EmptyDefault", "", 75, {KeyEnter}, true, ""}),
    [](const ::testing::TestParamInfo<EditCase>& p) { return std::string(p.param.what); });

class InputLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenTestReset(); }
  void TearDown() override { EXPECT_EQ(MemTermUnderruns(), 0u); }
};

TEST_F(InputLineTest, WindowAcrossTheScreenComesAndGoes) {
  FillPattern();
  Shot before = ShotNow();
  // A shape other than StartCursor, so that the check after the call can tell a restored cursor
  // from one left as the editor set it.
  SetCursorShape(HiddenCursor);
  Push({"Q", KeyEnter});
  std::string text = "AB";
  EXPECT_TRUE(InputLine(text, "Load File Name", 75));
  ASSERT_EQ(g_shots.size(), 2u);

  // Fresh: the default in its own colour, the cursor after it.
  const Shot& fresh = g_shots[0];
  // Length 75 makes the window 80 columns wide. The title with its two blanks takes 16 of the 78
  // between the corners, leaving 31 on each side and putting the title in columns 33 to 48.
  std::string top = fresh.Text(8);
  EXPECT_EQ(top, Ch(0xDA) + std::string(31, static_cast<char>(0xC4)) + " Load File Name " +
                     std::string(31, static_cast<char>(0xC4)) + Ch(0xBF));
  EXPECT_TRUE(fresh.AttrRun(8, 33, 48, Colours[InputTitle]));
  EXPECT_EQ(fresh.Attr(1, 8), Colours[InputFrame]);
  EXPECT_EQ(fresh.Text(9, 1, 5), Ch(0xB3) + " AB ");
  EXPECT_TRUE(fresh.AttrRun(9, 3, 4, Colours[InputFresh]));
  EXPECT_TRUE(fresh.AttrRun(9, 5, 79, Colours[InputText]));
  EXPECT_EQ(fresh.Text(9, 80, 80), Ch(0xB3));
  EXPECT_EQ(fresh.Text(10), Ch(0xC0) + std::string(78, static_cast<char>(0xC4)) + Ch(0xD9));
  EXPECT_EQ(fresh.CursorX, 5);
  EXPECT_EQ(fresh.CursorY, 9);
  EXPECT_EQ(fresh.Shape, StartCursor);
  EXPECT_EQ(fresh.Text(7), before.Text(7));
  EXPECT_EQ(fresh.Text(11), before.Text(11));

  // Editing: the whole text area in the normal colour.
  const Shot& edited = g_shots[1];
  // Taken after Q was handled but before Enter, so the window is still open; Q has replaced AB,
  // and the padding has wiped the B.
  EXPECT_EQ(edited.Text(9, 2, 79), " Q" + std::string(76, ' '));
  EXPECT_TRUE(edited.AttrRun(9, 2, 79, Colours[InputText]));
  EXPECT_EQ(edited.CursorX, 4);

  EXPECT_EQ(text, "Q");
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(GetCursorShape(), HiddenCursor);
  EXPECT_EQ(CurWin, nullptr);
}

TEST_F(InputLineTest, CursorFollowsTheInsertionPoint) {
  Push({KeyHome, KeyRight, KeyRight, KeyEnd, KeyEsc});
  std::string text = "ABCD";
  EXPECT_FALSE(InputLine(text, "P", 10));
  std::vector<int> columns;
  for (const Shot& s : g_shots) columns.push_back(s.CursorX);
  // The screen column is the insertion point plus 2: one for the frame, one for the leading blank.
  // ABCD starts at point 5, hence 7, and Home gives 3.
  EXPECT_EQ(columns, (std::vector<int>{7, 3, 4, 5, 7}));
  // A narrower text gives a narrower window.
  EXPECT_EQ(g_shots[0].Text(8, 15, 15), Ch(0xBF));
  EXPECT_EQ(g_shots[0].Text(10, 15, 15), Ch(0xD9));
}

// Enter accepts only a line the user can see: while the terminal cannot
// show the box whole it rings the bell and the editing goes on; Esc still
// cancels.
TEST(InputLineTooSmall, EnterWaitsUntilTheBoxCanBeSeen) {
  const struct {
    const char* What;
    std::vector<Key> Keys;  // typed at 79 x 25; then the terminal grows, and Enter
    bool Result;
    std::string Text;
    std::size_t Bells;
  } cases[] = {
      {"Enter, typing, Enter", {KeyEnter, "ab", KeyEnter}, true, "ab", 2},
      {"Esc", {KeyEnter, KeyEsc}, false, "C:\\WORK\\*.ZKM", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ScreenTestReset();
    // The box needs 80 columns, so at 79 Enter is refused until the queued resize is read.
    MemTermSetSize(79, 25);
    Push(c.Keys);
    MemTermPushResize(80, 25);
    // Ends the first case only. A refused Enter leaves the default fresh, so "ab" replaces it. In
    // the second case Esc has already returned, leaving the resize and this key unread, which is
    // why pending bytes are not checked here.
    Push({KeyEnter});
    std::string text = "C:\\WORK\\*.ZKM";
    EXPECT_EQ(InputLine(text, "Load File Name", 75), c.Result);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(MemTermBellCount(), c.Bells);
    EXPECT_EQ(MemTermUnderruns(), 0u);
  }
}

}  // namespace
