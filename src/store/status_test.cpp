#include "store/status.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/memterm_testing.h"
#include "platform/osfailure.h"
#include "platform/terminal.h"
#include "store/store_testing.h"

namespace {

using Status = StoreTest;

// The rows of the screen as they stood when the program first waited for a
// key: the error box is gone again by the time ReportStatus returns.
std::vector<std::string> g_rowsAtKey;

// Only the first call copies the rows, so the picture predates the handling of any key. Row y
// lands at index y - 1.
int ReadByteTakingPicture() {
  if (g_rowsAtKey.empty()) {
    for (int y = 1; y <= kScreenRows; ++y) g_rowsAtKey.push_back(MemTermText(y));
  }
  return MemoryTerminal()->ReadByte();
}

const TerminalBackend* PictureTerminal() {
  // A static copy: its address stays good after the return, and MemoryTerminal's own table keeps
  // its ReadByte.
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
  // Index 12 is screen row 13, as the picture starts at row 1.
  EXPECT_NE(g_rowsAtKey[12].find("Unit format error."), std::string::npos) << g_rowsAtKey[12];
  EXPECT_NE(g_rowsAtKey[13].find("File: C:\\WORK\\MYLIB.ZKB"), std::string::npos) << g_rowsAtKey[13];
}

// The system's reason for a failure, which batch mode writes on standard
// error, stands on a line of its own in the box; a failure of the
// program's own adds none.
TEST_F(Status, TheErrorBoxGivesTheSystemsReason) {
  const struct {
    const char* What;
    int Err;            // the errno of the failed call; 0: no call failed
    const char* Cause;  // a cause of the program's own, if any
    std::uint8_t Code;
    const char* Reason;  // the third line, or "" for none
  } cases[] = {
      {"a refused create", EACCES, nullptr, StatusCreateError, "Permission denied"},
      {"a file-size limit", EFBIG, nullptr, StatusDiskFull, "File too large"},
      {"a full disk", ENOSPC, nullptr, StatusDiskFull, "No space left on device"},
      {"the program's own cause", 0, "no lock available", StatusWriteError, ""},
      {"no cause at all", 0, nullptr, StatusFormatError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    GoInteractive();
    UseTerminalBackend(PictureTerminal());
    g_rowsAtKey.clear();
    FileRec f;
    AssignFile(f, "c:\\work\\mylib.zkb");
    MemTermPushBytes("\x1b");
    if (c.Err != 0) {
      NoteOsFailure("write", c.Err, "/work/MYLIB.ZKB");
      FailFromFile(c.Code);
    } else if (c.Cause != nullptr) {
      FailWithCause(c.Code, c.Cause);
    } else {
      SetStoreStatus(c.Code);
    }
    ReportStatus(f);
    UseTerminalBackend(MemoryTerminal());
    ASSERT_EQ(g_rowsAtKey.size(), static_cast<std::size_t>(kScreenRows));
    EXPECT_NE(g_rowsAtKey[12].find(std::string(StoreMessages[c.Code]) + "."), std::string::npos)
        << g_rowsAtKey[12];
    EXPECT_NE(g_rowsAtKey[13].find("File: C:\\WORK\\MYLIB.ZKB"), std::string::npos) << g_rowsAtKey[13];
    if (*c.Reason != '\0') {
      EXPECT_NE(g_rowsAtKey[14].find(c.Reason), std::string::npos) << g_rowsAtKey[14];
      EXPECT_NE(g_rowsAtKey[15].find("Press ESC."), std::string::npos) << g_rowsAtKey[15];
    } else {
      EXPECT_NE(g_rowsAtKey[14].find("Press ESC."), std::string::npos) << g_rowsAtKey[14];
    }
    // Nothing of it is kept for the next failure.
    GoInteractive();
    MemTermPushBytes("\x1b");
    SetStoreStatus(StatusUnitNotFound);
    UseTerminalBackend(PictureTerminal());
    g_rowsAtKey.clear();
    ReportStatus(f);
    UseTerminalBackend(MemoryTerminal());
    ASSERT_EQ(g_rowsAtKey.size(), static_cast<std::size_t>(kScreenRows));
    EXPECT_NE(g_rowsAtKey[14].find("Press ESC."), std::string::npos) << g_rowsAtKey[14];
  }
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
  // A box would have eaten the Esc, so the byte still pending shows that none opened.
  EXPECT_EQ(MemTermPendingBytes(), 1u);
  EXPECT_EQ(MemTermBellCount(), 0u);
}

}  // namespace
