// Shared set-up for the tests of the full-screen librarian: the in-memory
// terminal with scripted keys, a fresh temporary directory as the current
// directory, libraries made by the project's unit builder, and snapshots of
// the screen taken whenever the program waits for a key or pauses, so that
// a test can see what a dialog showed while it was open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "common/filenames.h"
#include "common/keys.h"
#include "common/strings.h"
#include "front/initial.h"
#include "front/interactive.h"
#include "front/views.h"
#include "platform/dospaths.h"
#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "platform/memterm_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screen/boxes.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/units.h"
#include "store/writer.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace iatest {

// A copy of the cell grid.
struct Screen {
  std::vector<std::uint8_t> Cells;

  std::string Text(int y, int x1 = 1, int x2 = kScreenCols) const {
    std::string s;
    for (int x = x1; x <= x2; ++x) s.push_back(static_cast<char>(Cells[Index(x, y)]));
    return s;
  }
  char Char(int x, int y) const { return static_cast<char>(Cells[Index(x, y)]); }
  std::uint8_t Attr(int x, int y) const { return Cells[Index(x, y) + 1]; }
  bool Contains(const std::string& s) const {
    for (int y = 1; y <= kScreenRows; ++y)
      if (Text(y).find(s) != std::string::npos) return true;
    return false;
  }

 private:
  static std::size_t Index(int x, int y) {
    return static_cast<std::size_t>(((y - 1) * kScreenCols + (x - 1)) * 2);
  }
};

inline Screen Now() {
  Screen s;
  s.Cells.assign(DisplayCells(), DisplayCells() + kScreenBytes);
  return s;
}

// What the screen showed at every byte read from the keyboard, and at
// every pause.
inline std::vector<Screen> g_atRead;
inline std::vector<Screen> g_atSleep;

inline int CaptureReadByte() {
  g_atRead.push_back(Now());
  return MemoryTerminal()->ReadByte();
}
inline void CaptureSleep(unsigned ms) {
  g_atSleep.push_back(Now());
  MemoryTerminal()->Sleep(ms);
}

inline const TerminalBackend* CapturingTerminal() {
  static TerminalBackend t = [] {
    TerminalBackend b = *MemoryTerminal();
    b.Name = "capturing memory";
    b.ReadByte = CaptureReadByte;
    b.Sleep = CaptureSleep;
    return b;
  }();
  return &t;
}

// n units named U01, U02, ...
inline std::vector<UnitDesc> Numbered(int n, const std::string& prefix = "U") {
  std::vector<UnitDesc> v;
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%02d", prefix.c_str(), i);
    v.push_back(TestUnit(name, static_cast<std::uint8_t>(i))
                    .WithCode(static_cast<std::uint16_t>(10 * i))
                    .WithData(2));
  }
  return v;
}

// n small units (a symbols block and nothing else) named N00001, N00002, ...:
// a pane at its limit of 65535 units loads quickly.
inline std::vector<UnitDesc> Many(int n) {
  std::vector<UnitDesc> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%05d", i + 1);
    v[static_cast<std::size_t>(i)].Name = name;
    v[static_cast<std::size_t>(i)].Seed = static_cast<std::uint8_t>(i);
  }
  return v;
}

inline std::vector<std::string> ListNames(std::uint8_t pane) {
  std::vector<std::string> v;
  for (UnitEntry* e = Panes[pane].FirstEntry; e != nullptr; e = e->Next) v.push_back(UnitNameAt(e->Unit, 0));
  return v;
}

inline std::vector<bool> ListMarks(std::uint8_t pane) {
  std::vector<bool> v;
  for (UnitEntry* e = Panes[pane].FirstEntry; e != nullptr; e = e->Next) v.push_back(e->Marked);
  return v;
}

// The list, the chain and the count of a pane agree.
inline void ExpectConsistent(std::uint8_t pane) {
  const PaneRec& p = Panes[pane];
  std::size_t n = 0;
  const UnitEntry* prev = nullptr;
  const UnitImage* chain = p.FirstEntry != nullptr ? p.FirstEntry->Unit : nullptr;
  for (const UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next, ++n) {
    EXPECT_EQ(e->Prev, prev) << "entry " << n + 1;
    EXPECT_EQ(e->Unit, chain) << "entry " << n + 1 << " and the chain disagree";
    if (chain != nullptr) chain = chain->NextUnit;
    prev = e;
  }
  EXPECT_EQ(chain, nullptr) << "the chain is longer than the list";
  EXPECT_EQ(p.UnitCount, n);
  EXPECT_EQ(p.LastUnit, prev != nullptr ? prev->Unit : nullptr);
  if (n == 0) {
    EXPECT_EQ(p.FirstEntry, nullptr);
    EXPECT_EQ(p.CurLine, 1);
    EXPECT_EQ(p.TopLine, 1);
  } else {
    EXPECT_GE(p.CurLine, 1);
    EXPECT_LE(p.CurLine, p.UnitCount);
    EXPECT_LE(p.TopLine, p.CurLine);
    EXPECT_LE(p.CurLine, p.TopLine + 12);
  }
}

inline void PushKeys(std::initializer_list<int> keys) {
  for (int k : keys) MemTermPushKey(static_cast<std::uint8_t>(k));
}
inline void PushText(const std::string& s) {
  for (char c : s) MemTermPushKey(static_cast<std::uint8_t>(c));
}

class InteractiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short name, so that the directory's DOS form stays well within
    // the length a pane's file name may have.
    ForgetDosFormsForTests();
    oldCwd_ = std::filesystem::current_path();
    dir_ = NewScratchDir("zk");
    std::filesystem::current_path(dir_);

    MemTermReset();
    UseTerminalBackend(CapturingTerminal());
    g_atRead.clear();
    g_atSleep.clear();
    Interactive = true;
    InitCommon();
    InitScreen();
    HeapClearFaults();
    OsClearFaults();
    CurWin = nullptr;
    StoreStatus = 0;
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ResetPane();
      Panes[i].Win = WinRec{};
    }
    CurPane = 0;
    SetArgs({});
  }

  void TearDown() override {
    HeapClearFaults();
    OsClearFaults();
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
    CurWin = nullptr;
    StoreStatus = 0;
    Interactive = false;
    EXPECT_EQ(MemTermUnderruns(), 0u) << "the key script ran out";
    EXPECT_EQ(MemTermPendingBytes(), 0u) << "keys left unread";
    MemTermReset();
    std::filesystem::current_path(oldCwd_);
    std::filesystem::remove_all(dir_);
  }

  // The command line: program name, then these parameters.
  void SetArgs(std::vector<std::string> params) {
    args_ = std::move(params);
    args_.insert(args_.begin(), "zkmshift");
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    SetParams(static_cast<int>(argv_.size()), argv_.data());
  }

  // Interactive mode up to its command loop: the screen, the title rows,
  // both panes and the free-space lines.
  static void StartUp() {
    ClearRect(1, 1, kScreenCols, kScreenRows, Colours[Desktop]);
    SetCursorShape(HiddenCursor);
    StatusLine(MainStatusList);
    ShowTitleRows();
    OpenInitialPanes();
    ShowFreeSpace();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void WriteLib(const std::string& name, const std::vector<UnitDesc>& descs) const {
    ASSERT_TRUE(WriteBytes(Path(name), BuildLibrary(descs)));
  }
  // The DOS form of a name in the temporary directory.
  static std::string Dos(const std::string& name) { return FullFileName(name); }

  std::filesystem::path dir_;

 private:
  std::filesystem::path oldCwd_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace iatest
