#include "store/status.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/memterm_testing.h"
#include "platform/terminal.h"
#include "store/store_testing.h"

namespace {

using Status = StoreTest;

// The rows of the screen as they stood when the program first waited for a
// key: the error box is gone again by the time ReportStatus returns.
std::vector<std::string> g_rowsAtKey;

int ReadByteTakingPicture() {
  if (g_rowsAtKey.empty()) {
    for (int y = 1; y <= kScreenRows; ++y) g_rowsAtKey.push_back(MemTermText(y));
  }
  return MemoryTerminal()->ReadByte();
}

const TerminalBackend* PictureTerminal() {
  static TerminalBackend b = [] {
    TerminalBackend t = *MemoryTerminal();
    t.ReadByte = ReadByteTakingPicture;
    return t;
  }();
  return &b;
}

TEST_F(Status, BatchModeWritesOneLinePerFailureAndClearsTheCode) {
  FileRec f;
  AssignFile(f, "myunit.zkm");
  const std::uint32_t failures = ReportedFailures;
  testing::internal::CaptureStdout();
  for (std::uint8_t code = 1; code <= 9; ++code) {
    StoreStatus = code;
    ReportStatus(f);
    EXPECT_EQ(StoreStatus, StatusOk);
  }
  ReportStatus(f);  // nothing pending: nothing written
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Error creating file (MYUNIT.ZKM).\n"
            "Unit not found (MYUNIT.ZKM).\n"
            "Disk full (MYUNIT.ZKM).\n"
            "Error writing file (MYUNIT.ZKM).\n"
            "Unit format error (MYUNIT.ZKM).\n"
            "Not enough memory (MYUNIT.ZKM).\n"
            "Unit already in file (MYUNIT.ZKM).\n"
            "Error reading file (MYUNIT.ZKM).\n"
            "Too many units (MYUNIT.ZKM).\n");
  EXPECT_EQ(ReportedFailures, failures + 9);
}

TEST_F(Status, InteractiveModeShowsTheErrorBoxUntilEsc) {
  GoInteractive();
  UseTerminalBackend(PictureTerminal());
  g_rowsAtKey.clear();
  FileRec f;
  AssignFile(f, "c:\\work\\mylib.zkb");
  MemTermPushBytes("x\x1b");  // only Esc closes the box
  const std::uint32_t failures = ReportedFailures;
  StoreStatus = StatusFormatError;
  ReportStatus(f);
  UseTerminalBackend(MemoryTerminal());
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(ReportedFailures, failures + 1);
  EXPECT_EQ(MemTermPendingBytes(), 0u);
  EXPECT_EQ(MemTermBellCount(), 1u);
  ASSERT_EQ(g_rowsAtKey.size(), static_cast<std::size_t>(kScreenRows));
  EXPECT_NE(g_rowsAtKey[12].find("Unit format error."), std::string::npos) << g_rowsAtKey[12];
  EXPECT_NE(g_rowsAtKey[13].find("File: C:\\WORK\\MYLIB.ZKB"), std::string::npos) << g_rowsAtKey[13];
}

TEST_F(Status, NothingPendingLeavesTheScreenAndTheKeysAlone) {
  GoInteractive();
  std::array<std::uint8_t, kScreenBytes> before{};
  std::memcpy(before.data(), DisplayCells(), kScreenBytes);
  MemTermPushBytes("\x1b");
  FileRec f;
  AssignFile(f, "A.ZKM");
  ReportStatus(f);
  EXPECT_EQ(std::memcmp(before.data(), DisplayCells(), kScreenBytes), 0);
  EXPECT_EQ(MemTermPendingBytes(), 1u);
  EXPECT_EQ(MemTermBellCount(), 0u);
}

}  // namespace
