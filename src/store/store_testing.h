// Test support for the unit store: every test works in a directory of its
// own (the current directory while it runs), starts with two empty panes in
// batch mode, and ends with every heap block that it requested given back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/filenames.h"
#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "platform/memterm_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/transfers.h"
#include "screen/video.h"
#include "store/pane.h"
#include "store/reader.h"
#include "store/status.h"
#include "store/units.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace fs = std::filesystem;

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    OsClearFaults();
    HeapClearFaults();
    ForgetDosFormsForTests();
    old_ = fs::current_path();
    root_ = NewScratchDir("zs");
    ASSERT_FALSE(root_.empty());
    fs::current_path(root_);
    for (int i : {1, 0}) {
      CurPane = static_cast<std::uint8_t>(i);
      AbandonFile(Panes[i].FileVar);
      ClearPane();
    }
    Interactive = false;
    StoreStatus = StatusOk;
    heap0_ = HeapGetAccount();
  }

  void TearDown() override {
    HeapClearFaults();
    OsClearFaults();
    EXPECT_EQ(StoreStatus, StatusOk) << "a failure was left unreported";
    StoreStatus = StatusOk;
    for (int i : {1, 0}) {
      CurPane = static_cast<std::uint8_t>(i);
      AbandonFile(Panes[i].FileVar);
      ClearPane();
    }
    Interactive = false;
    const HeapAccount a = HeapGetAccount();
    EXPECT_EQ(a.LiveBlocks, heap0_.LiveBlocks) << "blocks left on the heap";
    EXPECT_EQ(a.LiveBytes, heap0_.LiveBytes);
    EXPECT_EQ(a.SizeMismatches, heap0_.SizeMismatches) << "a block was freed with another size";
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Interactive mode on the memory terminal, screen toolkit set up. Called
  // first in a test: the toolkit's save areas are not counted as leaks.
  void GoInteractive() {
    MemTermReset();
    InitScreen();
    Interactive = true;
    heap0_ = HeapGetAccount();
  }

  static void Put(const std::string& name, const Bytes& b) { ASSERT_TRUE(WriteBytes(name, b)); }
  static Bytes Get(const std::string& name) { return ReadBytes(name); }
  static void MakeReadOnly(const std::string& name) {
    fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  // The host names in the test's directory (a temporary file would show).
  std::set<std::string> Entries(const std::string& dir = ".") const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // Fills pane `pane` from a file as batch mode's load does: the full name,
  // the file opened for reading and left open, its size, and its units. The
  // status is left as reading left it; the pane must have been empty.
  void Load(const std::string& name, std::uint8_t pane = 0) {
    CurPane = pane;
    PaneRec& p = Panes[pane];
    p.FileName = FullFileName(name);
    p.Exists = FileExists(p.FileName);
    AssignFile(p.FileVar, p.FileName);
    ASSERT_TRUE(p.Exists) << name;
    ASSERT_EQ(OpenExisting(p.FileVar, FileMode::Input), 0) << name;
    ASSERT_EQ(FileSizeOf(p.FileVar, p.FileSize), 0);
    ReadUnits(p.FileVar);
  }

  // Reads the units of a file on into the current pane, as a '+' command
  // does: the file opened for reading, read, and closed.
  static void ReadOn(const std::string& name) {
    FileRec f;
    AssignFile(f, name);
    ASSERT_EQ(OpenExisting(f, FileMode::Input), 0) << name;
    ReadUnits(f);
    CloseFile(f);
  }

  // The own names of a pane's units in list order, after checking that the
  // list, the chain, the last unit and the count agree.
  static std::vector<std::string> Names(std::uint8_t pane = 0) {
    const PaneRec& p = Panes[pane];
    std::vector<std::string> names;
    const UnitEntry* prev = nullptr;
    const UnitImage* unit = p.FirstEntry == nullptr ? nullptr : p.FirstEntry->Unit;
    for (const UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) {
      EXPECT_EQ(e->Prev, prev);
      EXPECT_EQ(e->Unit, unit) << "list and chain differ at " << names.size();
      EXPECT_FALSE(e->Marked);
      if (unit != nullptr) unit = unit->NextUnit;
      names.push_back(UnitNameAt(e->Unit, 0));
      prev = e;
    }
    EXPECT_EQ(unit, nullptr) << "the chain is longer than the list";
    EXPECT_EQ(p.LastUnit, prev == nullptr ? nullptr : prev->Unit);
    EXPECT_EQ(p.UnitCount, names.size());
    return names;
  }

  // Entry n (from 0) of a pane's list.
  static UnitEntry* EntryNo(std::size_t n, std::uint8_t pane = 0) {
    UnitEntry* e = Panes[pane].FirstEntry;
    while (e != nullptr && n-- > 0) e = e->Next;
    return e;
  }

  fs::path old_, root_;
  HeapAccount heap0_;
};

// A valid unit with every block present, sizes that are not multiples of 16
// (so rounding bytes are carried) and header bytes 44-63 that are not zero.
inline UnitDesc FullDesc(const std::string& name, std::uint8_t seed, std::vector<std::string> uses = {}) {
  return TestUnit(name, seed)
      .WithUses(std::move(uses))
      .WithCode(static_cast<std::uint16_t>(33 + seed))
      .WithData(7)
      .WithThird(1)
      .WithFifth(20)
      .WithExtra(100)
      .WithReserved(0xA5);
}
