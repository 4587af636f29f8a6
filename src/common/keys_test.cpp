#include "common/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/memterm_testing.h"

namespace {

struct KeyCase {
  std::string bytes;  // the raw key stream
  int code;           // what GetKey makes of it
};

class GetKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(GetKeyTest, MapsTheKeyStreamToOneCode) {
  MemTermReset();
  MemTermPushBytes(GetParam().bytes);
  EXPECT_EQ(GetKey(), GetParam().code);
  EXPECT_EQ(MemTermPendingBytes(), 0u);
  EXPECT_EQ(MemTermUnderruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, GetKeyTest,
                         ::testing::Values(
                             // Characters come through as they are.
                             KeyCase{"a", 'a'}, KeyCase{"\r", KeyEnter}, KeyCase{"\x1b", KeyEsc},
                             KeyCase{"\x19", KeyCtrlY}, KeyCase{"\x02", 2}, KeyCase{"\x7f", 127},
                             KeyCase{"\xe9", 0xE9},
                             // Keys without a character: 128 + scan code.
                             KeyCase{std::string("\0;", 2), KeyF1}, KeyCase{std::string("\0D", 2), 196},
                             KeyCase{std::string("\0G", 2), KeyHome}, KeyCase{std::string("\0S", 2), KeyDel},
                             // Scan codes of 128 and above wrap; the wrapped code is mapped too.
                             KeyCase{std::string("\0\xc8", 2), 'H'},
                             KeyCase{std::string("\0\x81", 2), KeyHome},
                             // The control keys that double as cursor keys.
                             KeyCase{"\x01", KeyHome}, KeyCase{"\x03", KeyPgDn}, KeyCase{"\x04", KeyRight},
                             KeyCase{"\x05", KeyUp}, KeyCase{"\x06", KeyEnd}, KeyCase{"\x07", KeyDel},
                             KeyCase{"\x12", KeyPgUp}, KeyCase{"\x13", KeyLeft}, KeyCase{"\x18", KeyDown}));

TEST(WaitKeyInTest, DropsOtherKeysSilently) {
  MemTermReset();
  MemTermPushBytes("a ");
  MemTermPushKey(KeyF1);
  MemTermPushKey(KeyDown);
  MemTermPushBytes("\x01\r\x1b");
  EXPECT_EQ(WaitKeyIn(MakeKeySet({KeyEnter, KeyEsc})), KeyEnter);
  EXPECT_EQ(MemTermPendingBytes(), 1u);  // the Esc behind Enter is left
  EXPECT_EQ(MemTermBellCount(), 0u);
  EXPECT_EQ(MemTermClockMs(), 0u);
}

TEST(WaitKeyInTest, TestsTheMappedCode) {
  MemTermReset();
  MemTermPushBytes("\x05\x01");  // Ctrl-E (Up) is not asked for, Ctrl-A (Home) is
  EXPECT_EQ(WaitKeyIn(MakeKeySet({KeyHome})), KeyHome);
  EXPECT_EQ(MemTermPendingBytes(), 0u);
}

TEST(MakeKeySetTest, HoldsExactlyTheGivenCodes) {
  KeySet set = MakeKeySet({0, 27, 255, -1, 256});
  EXPECT_EQ(set.count(), 3u);
  EXPECT_TRUE(set.test(0) && set.test(27) && set.test(255));
}

TEST(BeepTest, SoundsOnceForATenthOfASecond) {
  MemTermReset();
  Beep();
  EXPECT_EQ(MemTermBellCount(), 1u);
  EXPECT_EQ(MemTermClockMs(), 100u);
}

TEST(BeepTest, TheBellAloneDoesNotPause) {
  MemTermReset();
  RingBell();
  RingBell();
  EXPECT_EQ(MemTermBellCount(), 2u);
  EXPECT_EQ(MemTermClockMs(), 0u);
}

}  // namespace
