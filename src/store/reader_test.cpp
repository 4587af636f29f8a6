#include "store/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/blocks.h"
#include "platform/heap_testing.h"
#include "store/pane.h"
#include "store/store_testing.h"

namespace {

using Reader = StoreTest;

// The fault that reading the first image of `bytes` meets; StoreStatus is
// 5 exactly when there is one, and is left at 0.
ImageFault ReadFault(const Bytes& bytes) {
  if (!WriteBytes("FAULT.ZKM", bytes)) return ImageFault::None;
  FileRec f;
  AssignFile(f, "FAULT.ZKM");
  if (OpenExisting(f, FileMode::Input) != 0) return ImageFault::None;
  ImageFault fault = ImageFault::BlockTooLarge;  // overwritten by every read
  FreeUnit(ReadUnitImage(f, &fault));
  EXPECT_EQ(StoreStatus, fault == ImageFault::None ? StatusOk : StatusFormatError);
  StoreStatus = StatusOk;
  CloseFile(f);
  return fault;
}

// Requests of a file read in one go, whatever its number of units: the
// run's record, its bytes, and the slots of its images' records and entries.
constexpr std::size_t kRequestsPerRead = 3;

TEST_F(Reader, AnEmptyFileIsAnEmptyLibrary) {
  Put("EMPTY.ZKB", {});
  Load("EMPTY.ZKB");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_TRUE(Names().empty());
}

TEST_F(Reader, ALibraryIsReadInFileOrder) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3)}));
  Load("LIB.ZKB");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(Reader, EveryByteOfTheMagicCounts) {
  const char wrong[] = {'z', 'k', 'm', '5'};
  for (std::size_t i = 0; i < 4; ++i) {
    Bytes img = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)});
    img[i] = static_cast<std::uint8_t>(wrong[i]);
    Put("BAD.ZKB", img);
    Load("BAD.ZKB");
    EXPECT_EQ(StoreStatus, StatusFormatError) << "byte " << i;
    EXPECT_TRUE(Names().empty());
    StoreStatus = StatusOk;
    ClearPane();
  }
}

TEST_F(Reader, ACutFileStopsWithAFormatError) {
  const Bytes lib = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3)});
  const std::size_t two = BuildUnit(FullDesc("A", 1)).size() + BuildUnit(FullDesc("B", 2)).size();
  const std::size_t third = BuildUnit(FullDesc("C", 3)).size();
  struct Case {
    const char* what;
    std::size_t size;
    std::vector<std::string> read;
  } cases[] = {
      {"header cut", 30, {}},
      {"symbols block cut", 70, {}},
      {"third unit cut inside its data block", two + third - 16 - 8, {"A", "B"}},
      {"third unit cut before its fifth block", two + third - 16, {"A", "B"}},
      {"ten stray bytes", two + third + 10, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    Bytes b = lib;
    b.resize(c.size, 0x5A);
    Put("CUT.ZKB", b);
    Load("CUT.ZKB");
    EXPECT_EQ(StoreStatus, StatusFormatError) << c.what;
    // The pane was empty, so its count says nothing is kept; the list still
    // holds what was read before, for the caller to discard.
    EXPECT_EQ(Panes[0].UnitCount, 0) << c.what;
    Panes[0].UnitCount = static_cast<std::uint16_t>(c.read.size());
    EXPECT_EQ(Names(), c.read) << c.what;
    StoreStatus = StatusOk;
    ClearPane();
  }
  EXPECT_EQ(ReadFault(Bytes(lib.begin(), lib.begin() + 30)), ImageFault::FileEnds);
  EXPECT_EQ(ReadFault(Bytes(lib.begin(), lib.begin() + 70)), ImageFault::FileEnds);
  EXPECT_EQ(ReadFault(lib), ImageFault::None);
}

TEST_F(Reader, AShortCountFromTheSystemIsAFormatError) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1)}));
  // The whole file comes in one read, which here brings only 4 bytes.
  OsShortNth(OsOp::Read, 1, 4);
  Load("LIB.ZKB");
  EXPECT_EQ(StoreStatus, StatusFormatError);
  StoreStatus = StatusOk;
}

TEST_F(Reader, TheLaterOfTwoUnitsOfOneNameWinsAtItsPosition) {
  UnitDesc later = FullDesc("A", 9);
  later.CodeSize = 500;
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), later, FullDesc("C", 3)}));
  Load("LIB.ZKB");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(CodeSize(EntryNo(1)->Unit), 500);
}

TEST_F(Reader, ReplacingWorksThroughALongLibrary) {
  // Enough units that the index of names grows several times while reading.
  std::vector<UnitDesc> descs;
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    descs.push_back(FullDesc("U" + std::to_string(i), static_cast<std::uint8_t>(i)));
    if (i != 5 && i != 250) want.push_back("U" + std::to_string(i));
  }
  descs.push_back(FullDesc("U250", 1));
  descs.push_back(FullDesc("U5", 2));
  descs.push_back(FullDesc("U250", 3));
  want.push_back("U5");
  want.push_back("U250");
  Put("LIB.ZKB", BuildLibrary(descs));
  Load("LIB.ZKB");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), want);
  EXPECT_EQ(Panes[0].UnitCount, 300);
  EXPECT_EQ(CodeSize(EntryNo(299)->Unit), FullDesc("U250", 3).CodeSize);
}

TEST_F(Reader, AUnitNamedAgainInLowerCaseIsReplacedToo) {
  // The stored names of the pane are compared with the upper-cased name of
  // the unit just read.
  Put("LIB.ZKB", BuildLibrary({FullDesc("AB", 1), FullDesc("ab", 2), FullDesc("ab", 3)}));
  Load("LIB.ZKB");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ab", "ab"}));
}

TEST_F(Reader, ANameInHeaderBytes44To63IsReadAsZeros) {
  // Two units whose name lists start at byte 40 of the header: the length
  // byte (43) comes from the file, the name itself lies in bytes 44-63,
  // which are zero in memory, so both are named three zero bytes and the
  // later one replaces the earlier, whatever the file holds there.
  auto inHeader = [](std::uint8_t seed, std::uint8_t fill) {
    Bytes b = BuildUnit(FullDesc("NAME", seed));
    PutWord(b, kHdrNameList, 40);
    b[43] = 3;
    std::fill(b.begin() + 44, b.begin() + 64, fill);
    return b;
  };
  Bytes lib = inHeader(1, 0x41);
  const std::size_t firstBytes = lib.size();
  const Bytes second = inHeader(2, 0x42);
  lib.insert(lib.end(), second.begin(), second.end());
  Put("LIB.ZKB", lib);
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{std::string(3, '\0')}));
  const UnitImage* kept = Panes[0].FirstEntry->Unit;
  EXPECT_EQ(kept->Symbols, kept->Run->Bytes + firstBytes) << "the second unit is the one kept";
  EXPECT_EQ(std::count(kept->Symbols + kOfsReserved, kept->Symbols + kHeaderSize, 0), 20);
}

TEST_F(Reader, FirstOfSeveralSameNamesLeaves) {
  // A pane that already holds two units stored as "A" (the second renamed
  // in place), then reads two more "A" and a "B" in one call: each "A" read
  // takes out the first "A" still in the chain, the ones just read included.
  auto sized = [](const char* name, std::uint8_t seed, std::uint16_t code) {
    UnitDesc d = FullDesc(name, seed);
    d.CodeSize = code;
    return d;
  };
  Put("OLD.ZKB", BuildLibrary({sized("A", 1, 100), sized("X", 2, 300)}));
  Put("NEW.ZKB", BuildLibrary({sized("A", 3, 500), sized("A", 4, 600), sized("B", 5, 700)}));
  Load("OLD.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  UnitImage* x = EntryNo(1)->Unit;
  x->Symbols[HeaderWord(x->Symbols, kOfsNameList) + 4] = 'A';
  ASSERT_EQ(Names(), (std::vector<std::string>{"A", "A"}));

  ReadOn("NEW.ZKB");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "A", "B"}));
  std::vector<std::uint16_t> codes;
  for (std::size_t n = 0; n < 3; ++n) codes.push_back(CodeSize(EntryNo(n)->Unit));
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{500, 600, 700}));
}

TEST_F(Reader, BlocksAreHeldInRoundedSizes) {
  UnitDesc s;
  s.Name = "ONE";
  s.CodeSize = s.DataBlockSize = s.ThirdBlockSize = s.FifthBlockSize = 1;
  Put("ONE.ZKM", BuildUnit(s));
  EXPECT_EQ(Get("ONE.ZKM").size(), BlockSize(MinSymbolsSize(s)) + 4u * 16u);
  Load("ONE.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  const HeapAccount a = HeapGetAccount();
  EXPECT_EQ(a.LiveBlocks - heap0_.LiveBlocks, kRequestsPerRead);
  // The file's bytes as they are, and one slot of a record and an entry.
  EXPECT_EQ(a.LiveBytes - heap0_.LiveBytes,
            sizeof(UnitRun) + BlockSize(MinSymbolsSize(s)) + 4u * 16u + sizeof(UnitRunSlot));
}

// The images of a file lie in one block as they lay in the file; a copy
// of one is an image of its own. Units that leave keep the run until the
// last of them goes, and then every block of it is given back.
TEST_F(Reader, ALibraryIsReadIntoOneRunGivenBackWithItsLastUnit) {
  const Bytes lib = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3)});
  Put("LIB.ZKB", lib);
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  const UnitRun* run = Panes[0].FirstEntry->Unit->Run;
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->ByteCount, lib.size());
  // Each image follows the one before; header bytes 44-63 are zero in memory.
  Bytes expected = lib;
  const std::uint8_t* at = run->Bytes;
  for (UnitEntry* e = Panes[0].FirstEntry; e != nullptr; e = e->Next) {
    EXPECT_EQ(e->Unit->Run, run);
    EXPECT_TRUE(e->InRun);
    EXPECT_EQ(e->Unit->Symbols, at);
    std::fill_n(expected.begin() + (at - run->Bytes) + 44, 20, 0);
    at = e->Unit->FifthBlock + BlockSize(FifthBlockSize(e->Unit));
  }
  EXPECT_EQ(at, run->Bytes + run->ByteCount);
  EXPECT_EQ(Bytes(run->Bytes, run->Bytes + run->ByteCount), expected);
  const HeapAccount loaded = HeapGetAccount();
  RemoveUnit(Panes[0].FirstEntry->Next);
  RemoveUnit(Panes[0].FirstEntry);
  EXPECT_EQ(HeapGetAccount().LiveBlocks, loaded.LiveBlocks) << "C still holds the run";
  EXPECT_EQ(Names(), (std::vector<std::string>{"C"}));
  EXPECT_EQ(CodeSize(Panes[0].FirstEntry->Unit), FullDesc("C", 3).CodeSize);
  RemoveUnit(Panes[0].FirstEntry);
  EXPECT_EQ(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks);
  EXPECT_EQ(HeapGetAccount().LiveBytes, heap0_.LiveBytes);
}

TEST_F(Reader, ANameListThatEndsExactlyAtTheBlockEndIsAccepted) {
  UnitDesc s = FullDesc("SIXSIX", 1);  // 64 + 10 + 6 = 80 bytes, no rounding
  ASSERT_EQ(MinSymbolsSize(s) % 16, 0);
  Put("A.ZKM", BuildUnit(s));
  Load("A.ZKM");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"SIXSIX"}));
}

TEST_F(Reader, ImagesReachingOutsideAreRejected) {
  UnitDesc desc = FullDesc("SIXSIX", 1, {"USED"});
  desc.SymbolsSize = 96;        // the list takes bytes 64-93
  const std::size_t used = 80;  // offset of entry 1
  struct Case {
    const char* what;
    std::size_t ofs;  // word to change
    std::uint16_t value;
    ImageFault fault;
  } cases[] = {
      {"symbols size below the header", kHdrSymbols, 63, ImageFault::SymbolsBelow64},
      {"symbols size 0", kHdrSymbols, 0, ImageFault::SymbolsBelow64},
      {"symbols size above 65520", kHdrSymbols, 65535, ImageFault::BlockTooLarge},
      {"code size above 65520", kHdrCode, 65521, ImageFault::BlockTooLarge},
      {"data size above 65520", kHdrData, 65535, ImageFault::BlockTooLarge},
      {"third size above 65520", kHdrThird, 65530, ImageFault::BlockTooLarge},
      {"fifth size above 65520", kHdrFifth, 65521, ImageFault::BlockTooLarge},
      {"list starts at the block end", kHdrNameList, 96, ImageFault::NameListOutside},
      {"list starts far outside", kHdrNameList, 0xFFF0, ImageFault::NameListOutside},
      {"first entry's next word outside", kHdrNameList, 96 - 9, ImageFault::NameListOutside},
      {"name runs outside", 64 + 2, 0xFF00, ImageFault::NameListOutside},  // length byte 255
      {"next entry outside", 64 + 8 + 6, 0xFFFF, ImageFault::NameListOutside},
      {"next entry's name runs outside", used + 2, 0xFF00, ImageFault::NameListOutside},
      {"list loops on itself", used + 8 + 4, 80, ImageFault::NameListLoops},
      {"list loops back to the start", used + 8 + 4, 64, ImageFault::NameListLoops},
      {"magic", 2, 0x4D36, ImageFault::BadMagic},  // "ZK6M"
  };
  for (const Case& c : cases) {
    Bytes img = BuildUnit(desc);
    ASSERT_EQ(GetWord(img, kHdrSymbols), 96);
    PutWord(img, c.ofs, c.value);
    Put("BAD.ZKB", BuildLibrary({FullDesc("FIRST", 2)}));
    Bytes lib = Get("BAD.ZKB");
    lib.insert(lib.end(), img.begin(), img.end());
    Put("BAD.ZKB", lib);
    Load("BAD.ZKB");
    EXPECT_EQ(StoreStatus, StatusFormatError) << c.what;
    Panes[0].UnitCount = 1;
    EXPECT_EQ(Names(), (std::vector<std::string>{"FIRST"})) << c.what;
    StoreStatus = StatusOk;
    ClearPane();
    // The same image alone says why it was rejected.
    EXPECT_EQ(ReadFault(img), c.fault) << c.what;
    EXPECT_FALSE(ImageFaultText(c.fault).empty()) << c.what;
  }
}

TEST_F(Reader, NotEnoughMemoryAtEachRequestReleasesEverything) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)}));
  const std::size_t before = HeapGetAccount().Requests;
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  ASSERT_EQ(HeapGetAccount().Requests - before, kRequestsPerRead);
  ClearPane();
  AbandonFile(Panes[0].FileVar);

  for (std::size_t n = 1; n <= kRequestsPerRead; ++n) {
    HeapFailNth(n);
    Load("LIB.ZKB");
    EXPECT_EQ(StoreStatus, StatusNoMemory) << "request " << n;
    EXPECT_EQ(Panes[0].UnitCount, 0) << "request " << n;
    EXPECT_TRUE(Names().empty()) << "request " << n;
    StoreStatus = StatusOk;
    ClearPane();
    AbandonFile(Panes[0].FileVar);
    EXPECT_EQ(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks) << "request " << n;
    EXPECT_EQ(HeapGetAccount().LiveBytes, heap0_.LiveBytes) << "request " << n;
  }
}

TEST_F(Reader, APaneHoldsAtMost65535Units) {
  Put("A.ZKM", BuildUnit(FullDesc("A", 1)));
  Put("B.ZKM", BuildUnit(FullDesc("B", 2)));
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  // Stands in for a pane that is full; the list itself holds one unit.
  Panes[0].UnitCount = 65535;
  ReadOn("B.ZKM");
  EXPECT_EQ(StoreStatus, StatusTooManyUnits);
  EXPECT_EQ(Panes[0].UnitCount, 65535) << "units already in the pane stay counted";
  StoreStatus = StatusOk;
  // A unit that takes the place of one of its name adds nothing to a full pane.
  Put("A2.ZKM", BuildUnit(FullDesc("A", 7)));
  ReadOn("A2.ZKM");
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Panes[0].UnitCount, 65535);
  Panes[0].UnitCount = 1;
  EXPECT_EQ(Names(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(CodeSize(Panes[0].FirstEntry->Unit), FullDesc("A", 7).CodeSize);
}

// Whether the units of a file fit is known before any goes in: a file that
// would overfill the pane leaves it exactly as it was, however many of its
// units would have fitted; units that replace units of their name take no
// place.
TEST_F(Reader, AFileThatWouldOverfillThePaneLeavesItAsItWas) {
  struct Case {
    std::vector<std::string> Read;
    std::vector<std::string> After;  // empty: refused
  };
  const std::vector<Case> cases = {
      {{"X", "Y", "Z"}, {}},
      {{"X", "A", "Y"}, {"B", "c", "X", "A", "Y"}},
      {{"X", "X", "Y"}, {"B", "A", "c", "X", "Y"}},
      {{"X", "x", "Y"}, {"B", "A", "c", "x", "Y"}},
      {{"x", "x", "Y"}, {}},  // "x" replaces a unit stored as "X" only
      {{"C", "Y", "Z"}, {}},  // nor does "C" replace the "c" of the pane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Read[0] + c.Read[1] + c.Read[2]);
    Put("OLD.ZKB", BuildLibrary({FullDesc("B", 1), FullDesc("A", 2), FullDesc("c", 3)}));
    std::vector<UnitDesc> read;
    for (const std::string& name : c.Read) read.push_back(FullDesc(name, 9));
    Put("NEW.ZKB", BuildLibrary(read));
    Load("OLD.ZKB");
    ASSERT_EQ(StoreStatus, StatusOk);
    // Stands in for a pane with room for two more units.
    Panes[0].UnitCount = kMaxPaneUnits - 2;
    const HeapAccount before = HeapGetAccount();
    ReadOn("NEW.ZKB");
    if (c.After.empty()) {
      EXPECT_EQ(StoreStatus, StatusTooManyUnits);
      EXPECT_EQ(Panes[0].UnitCount, kMaxPaneUnits - 2);
      EXPECT_EQ(HeapGetAccount().LiveBlocks, before.LiveBlocks);
      Panes[0].UnitCount = 3;
      EXPECT_EQ(Names(), (std::vector<std::string>{"B", "A", "c"}));
      EXPECT_EQ(CodeSize(EntryNo(1)->Unit), FullDesc("A", 2).CodeSize);
    } else {
      EXPECT_EQ(StoreStatus, StatusOk);
      EXPECT_EQ(Panes[0].UnitCount, kMaxPaneUnits);
      Panes[0].UnitCount = static_cast<std::uint16_t>(c.After.size());
      EXPECT_EQ(Names(), c.After);
    }
    StoreStatus = StatusOk;
    ClearPane();
  }
}

TEST_F(Reader, ReadingOnAddsToThePaneAndKeepsItsUnitsOnFailure) {
  Put("A.ZKM", BuildUnit(FullDesc("A", 1)));
  Bytes bad = BuildLibrary({FullDesc("B", 2), FullDesc("C", 3)});
  bad.resize(bad.size() - 1);
  Put("BAD.ZKM", bad);
  Load("A.ZKM");
  ReadOn("BAD.ZKM");
  EXPECT_EQ(StoreStatus, StatusFormatError);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  StoreStatus = StatusOk;
}

// An error of the system while reading is a failed read like a damaged
// file: the units read before it stay, as a failed add leaves them.
TEST_F(Reader, AnOperatingSystemErrorIsErrorReadingFile) {
  Put("A.ZKM", BuildUnit(FullDesc("A", 1)));
  // Larger than the read-ahead buffer (256 KiB): six units of about 60 KB,
  // the fifth of which runs past the first buffer.
  std::vector<UnitDesc> big;
  for (const char* name : {"B", "C", "D", "E", "F", "G"}) {
    big.push_back(FullDesc(name, 2));
    big.back().CodeSize = 60000;
  }
  Put("LIB.ZKB", BuildLibrary(big));
  struct Case {
    const char* What;
    OsOp Op;
    std::size_t Nth;
    std::vector<std::string> Left;
  };
  const std::vector<Case> cases = {
      {"the first read", OsOp::Read, 1, {"A"}},
      {"the read inside the fifth unit", OsOp::Read, 2, {"A", "B", "C", "D", "E"}},
      {"end-of-file test: the size, asked once", OsOp::Stat, 1, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Load("A.ZKM");
    ASSERT_EQ(StoreStatus, StatusOk);
    FileRec f;
    AssignFile(f, "LIB.ZKB");
    ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
    OsClearFaults();
    OsFailNth(c.Op, c.Nth, EIO);
    ReadUnits(f);
    OsClearFaults();
    AbandonFile(f);
    EXPECT_EQ(StoreStatus, StatusReadError);
    EXPECT_EQ(Names(), c.Left);
    StoreStatus = StatusOk;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
  }
}

// A file whose size does not fit in 31 bits is read image by image (here a
// sparse one: its units, then zeros up to 2 GiB and beyond, where the next
// image's magic is missing).
TEST_F(Reader, AFileBeyondTwoGibibytesIsReadImageByImage) {
  Put("A.ZKM", BuildUnit(FullDesc("A", 1)));
  Put("HUGE.ZKB", BuildLibrary({FullDesc("B", 2), FullDesc("C", 3)}));
  std::error_code ec;
  std::filesystem::resize_file("HUGE.ZKB", (std::uintmax_t{1} << 31) + 100, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 2 GiB here: " << ec.message();
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  ReadOn("HUGE.ZKB");
  EXPECT_EQ(StoreStatus, StatusFormatError);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(EntryNo(1)->Unit->Run, nullptr);
  EXPECT_FALSE(EntryNo(2)->InRun);
  EXPECT_EQ(CodeSize(EntryNo(2)->Unit), FullDesc("C", 3).CodeSize);
  StoreStatus = StatusOk;
}

// A unit that replaces one of the same name asks for all it needs before
// the old one leaves: a failed request keeps the old unit.
TEST_F(Reader, ReplacementOutOfMemoryKeepsOld) {
  const UnitDesc oldA = FullDesc("A", 1);
  Put("LIB.ZKB", BuildLibrary({oldA, FullDesc("B", 2)}));
  Put("NEWA.ZKM", BuildUnit(FullDesc("A", 30)));
  for (std::size_t n = 1; n <= kRequestsPerRead; ++n) {
    SCOPED_TRACE("request " + std::to_string(n));
    Load("LIB.ZKB");
    ASSERT_EQ(StoreStatus, StatusOk);
    const HeapAccount loaded = HeapGetAccount();
    FileRec f;
    AssignFile(f, "NEWA.ZKM");
    ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
    HeapFailNth(n);
    ReadUnits(f);
    HeapClearFaults();
    AbandonFile(f);
    EXPECT_EQ(StoreStatus, StatusNoMemory);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(CodeSize(Panes[0].FirstEntry->Unit), oldA.CodeSize) << "the old A is gone";
    EXPECT_EQ(HeapGetAccount().LiveBlocks, loaded.LiveBlocks);
    StoreStatus = StatusOk;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
  }
}

}  // namespace
