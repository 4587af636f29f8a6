/*
 * Runs the commands that find, delete, add and extract units by name against files in a scratch
 * directory. A test fills pane 0, runs commands through Output, and then compares the report line,
 * the unit names in list order, the Modified flag and the bytes on disk. Deleting and adding
 * change only the pane, and SavePane carries the change to the library, while ExtractUnit writes
 * its unit file at once. Failures of the system and the heap are injected by operation and count,
 * to check that pane and files stay as they were.
 */
#include "store/unitops.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/heap_testing.h"
#include "store/store_testing.h"
#include "store/writer.h"

namespace {

// Batch mode's situation: pane 0 holds the library LIB.ZKB, still open.
class UnitOps : public StoreTest {
 protected:
  void LoadLibrary(const std::vector<UnitDesc>& descs) {
    Put("LIB.ZKB", BuildLibrary(descs));
    Load("LIB.ZKB");
    ASSERT_EQ(StoreStatus, StatusOk);
  }
  // Runs a command and gives back what it wrote.
  template <typename F>
  std::string Output(F command) {
    // Only standard output is captured. The operating-system cause that batch mode tells on
    // standard error is not in the returned text, so an injected system failure still compares
    // equal to its one report line.
    testing::internal::CaptureStdout();
    command();
    EXPECT_EQ(StoreStatus, StatusOk) << "every command reports its own failure";
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(UnitOps, FindUnitUpperCasesTheGivenNameOnly) {
  EXPECT_EQ(FindUnit(0, "A"), nullptr);
  LoadLibrary({FullDesc("MYUNIT", 1), FullDesc("lower", 2)});
  EXPECT_EQ(FindUnit(0, "myunit"), EntryNo(0)->Unit);
  EXPECT_EQ(FindUnit(0, "MyUnit"), EntryNo(0)->Unit);
  // The key becomes LOWER while the stored name is compared as it stands, so this unit cannot be
  // found by name.
  EXPECT_EQ(FindUnit(0, "lower"), nullptr);
  // FindUnit strips no directory: the whole path is the key. AddUnitFile depends on this when it
  // is given a path.
  EXPECT_EQ(FindUnit(0, "C:\\UNITS\\MYUNIT"), nullptr);
  EXPECT_EQ(FindUnit(1, "MYUNIT"), nullptr);
}

TEST_F(UnitOps, DeleteUnitAlwaysMarksModified) {
  LoadLibrary({FullDesc("A", 1), FullDesc("MYUNIT", 2), FullDesc("C", 3)});
  EXPECT_EQ(Output([] { DeleteUnit("myunit"); }), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(Panes[0].Modified);

  // Reset so that the failing delete has to set the flag by itself.
  Panes[0].Modified = false;
  EXPECT_EQ(Output([] { DeleteUnit("nounit"); }), "Unit not found (NOUNIT.ZKM).\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(Panes[0].Modified);

  SavePane();
  Bytes want = Canonical(FullDesc("A", 1));
  Bytes c = Canonical(FullDesc("C", 3));
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(Get("LIB.ZKB"), want);
}

TEST_F(UnitOps, DeletingEveryUnitAndSavingDeletesTheLibrary) {
  LoadLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  EXPECT_EQ(Output([] {
              DeleteUnit("a");
              DeleteUnit("B");
            }),
            "");
  EXPECT_TRUE(Names().empty());
  SavePane();
  // The directory is quite empty: the library is gone and no temporary file stayed behind.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(UnitOps, DeleteThenAddBringsInTheUnitFromItsFile) {
  UnitDesc fromFile = FullDesc("A", 7);
  // Tells the two units named A apart: the library's has 33 + 1 = 34 bytes of code, the file's has
  // 300.
  fromFile.CodeSize = 300;
  Put("A.ZKM", BuildUnit(fromFile));
  LoadLibrary({FullDesc("A", 1)});
  // The order matters: with A still in the pane, AddUnitFile would stop at StatusAlreadyInFile and
  // never open A.ZKM.
  EXPECT_EQ(Output([] {
              DeleteUnit("a");
              AddUnitFile("a");
            }),
            "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(CodeSize(EntryNo(0)->Unit), 300);
  SavePane();
  EXPECT_EQ(Get("LIB.ZKB"), Canonical(fromFile));
}

TEST_F(UnitOps, AddingAUnitThatIsThereAlreadyDoesNotReadTheFile) {
  LoadLibrary({FullDesc("MYUNIT", 1)});
  Put("MYUNIT.ZKM", Bytes(10, 0));  // would be a format error if it were read
  EXPECT_EQ(Output([] { AddUnitFile("myunit"); }), "Unit already in file (MYUNIT.ZKM).\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"MYUNIT"}));
  EXPECT_FALSE(Panes[0].Modified);
}

TEST_F(UnitOps, AddingWithADirectoryReplacesTheUnitOfThatName) {
  fs::create_directory("UNITS");
  UnitDesc newer = FullDesc("MYUNIT", 9);
  newer.CodeSize = 400;
  Put("UNITS/MYUNIT.ZKM", BuildUnit(newer));
  LoadLibrary({FullDesc("MYUNIT", 1), FullDesc("B", 2)});
  const std::string dir = FullFileName("UNITS") + "\\";
  // The check for a unit already there looks for the full path, which matches no unit name, so the
  // file is read. Reading drops the held MYUNIT and appends the new one, hence the order B, MYUNIT
  // and a code size of 400 instead of 34.
  EXPECT_EQ(Output([&] { AddUnitFile(dir + "MYUNIT"); }), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "MYUNIT"}));
  EXPECT_EQ(CodeSize(EntryNo(1)->Unit), 400);
  EXPECT_TRUE(Panes[0].Modified);
}

TEST_F(UnitOps, AddingALibraryAppendsAllItsUnits) {
  Put("LIB2.ZKM", BuildLibrary({FullDesc("X", 4), FullDesc("Y", 5), FullDesc("Z", 6)}));
  MakeReadOnly("LIB2.ZKM");  // a unit file is only read
  LoadLibrary({FullDesc("A", 1)});
  EXPECT_EQ(Output([] { AddUnitFile("lib2"); }), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "X", "Y", "Z"}));
  EXPECT_TRUE(Panes[0].Modified);
}

TEST_F(UnitOps, AFailedAddKeepsTheUnitsThePaneHeld) {
  Put("BAD.ZKM", Bytes(64, 'Z'));
  LoadLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  // This file opens and then fails in ReadUnits. AddUnitFile frees units only for a pane that was
  // empty before, so here ReadUnits itself must leave A and B in place.
  EXPECT_EQ(Output([] { AddUnitFile("bad"); }), "Unit format error (BAD.ZKM).\n");
  // Here the open fails. StatusReadError is set first and then replaced by StatusUnitNotFound,
  // because FileExists answers FileMissing.
  EXPECT_EQ(Output([] { AddUnitFile("missing"); }), "Unit not found (MISSING.ZKM).\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(Panes[0].Modified);
}

// Only a unit file that is not there is "Unit not found"; one that is there
// but cannot be opened or read says so.
TEST_F(UnitOps, UnreadableUnitFileIsReadError) {
  Put("U.ZKM", BuildUnit(FullDesc("U", 3)));
  LoadLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  // The two faults take different paths to the same report: a failed open is turned into
  // StatusReadError by AddUnitFile, a failed read gets its status inside ReadUnits.
  for (OsOp op : {OsOp::Open, OsOp::Read}) {
    SCOPED_TRACE(OsOpName(op));
    OsClearFaults();
    OsFailNth(op, 1, op == OsOp::Open ? EACCES : EIO);
    EXPECT_EQ(Output([] { AddUnitFile("u"); }), "Error reading file (U.ZKM).\n");
    OsClearFaults();
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(Panes[0].Modified);
  }
}

TEST_F(UnitOps, AFailedAddToAnEmptyPaneLeavesItEmpty) {
  // BAD.ZKM starts with a good image of X; the stray bytes behind it fail.
  Bytes bad = BuildUnit(FullDesc("X", 1));
  bad.insert(bad.end(), 10, 0xAA);
  Put("BAD.ZKM", bad);
  Put("X.ZKM", BuildUnit(FullDesc("X", 2)));
  Put("GOOD.ZKM", BuildUnit(FullDesc("GOOD", 3)));
  CurPane = 0;
  Panes[0].FileName = FullFileName("NEW.ZKB");  // a library that does not exist yet
  EXPECT_EQ(Output([] { AddUnitFile("bad"); }), "Unit format error (BAD.ZKM).\n");
  // X was read before the stray bytes failed, so AddUnitFile has to free it. If it stayed, adding
  // X.ZKM below would be refused as already in file.
  EXPECT_TRUE(Names().empty()) << "nothing of the failed file stays";
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_EQ(Output([] {
              AddUnitFile("x");
              AddUnitFile("good");
            }),
            "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"X", "GOOD"}));
  SavePane();
  // Seed 2 is the X of X.ZKM; the X in BAD.ZKM has seed 1, so the saved bytes show which one was
  // kept.
  Bytes want = Canonical(FullDesc("X", 2));
  Bytes good = Canonical(FullDesc("GOOD", 3));
  want.insert(want.end(), good.begin(), good.end());
  EXPECT_EQ(Get("NEW.ZKB"), want);
}

TEST_F(UnitOps, NotEnoughMemoryAtEachRequestOfAnAdd) {
  Put("U.ZKM", BuildUnit(FullDesc("U", 3)));
  LoadLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  const HeapAccount loaded = HeapGetAccount();
  constexpr std::size_t kRequests = 3;  // the run's record, its bytes, and its slot
  for (std::size_t n = 1; n <= kRequests; ++n) {
    // The later the request that fails, the more there is to give back: nothing for n = 1, the
    // run's record for n = 2, the record and the bytes for n = 3. The block and byte counts below
    // would show a leftover.
    HeapFailNth(n);
    EXPECT_EQ(Output([] { AddUnitFile("u"); }), "Not enough memory (U.ZKM).\n") << "request " << n;
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"})) << "request " << n;
    EXPECT_FALSE(Panes[0].Modified);
    EXPECT_EQ(HeapGetAccount().LiveBlocks, loaded.LiveBlocks) << "request " << n;
    EXPECT_EQ(HeapGetAccount().LiveBytes, loaded.LiveBytes) << "request " << n;
  }
  HeapClearFaults();
  const std::size_t before = HeapGetAccount().Requests;
  EXPECT_EQ(Output([] { AddUnitFile("u"); }), "");
  // Guards the loop's bound: if an add came to make a fourth request, this fails and kRequests has
  // to grow.
  EXPECT_EQ(HeapGetAccount().Requests - before, kRequests) << "every request was tried above";
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "U"}));
}

TEST_F(UnitOps, ExtractWritesTheUnitAsHeldAndLeavesThePaneAlone) {
  const UnitDesc my = FullDesc("MYUNIT", 2, {"A"});
  LoadLibrary({FullDesc("A", 1), my});
  Put("MYUNIT.ZKM", Bytes(5000, 1));  // an older file is replaced
  EXPECT_EQ(Output([] { ExtractUnit("myunit"); }), "");
  EXPECT_EQ(Get("MYUNIT.ZKM"), Canonical(my));
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "MYUNIT"}));
  EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB", "MYUNIT.ZKM"}));

  fs::create_directory("OUT");
  // ExtractUnit looks the unit up without the directory, as A, but keeps the directory in the file
  // name.
  EXPECT_EQ(Output([] { ExtractUnit("OUT\\A"); }), "");
  EXPECT_EQ(Get("OUT/A.ZKM"), Canonical(FullDesc("A", 1)));
}

TEST_F(UnitOps, ExtractFailures) {
  LoadLibrary({FullDesc("MYUNIT", 1)});
  EXPECT_EQ(Output([] { ExtractUnit("nounit"); }), "Unit not found (NOUNIT.ZKM).\n");
  // The unit is found as MYUNIT, so it is creating the file in the absent directory that fails.
  EXPECT_EQ(Output([] { ExtractUnit("C:\\NODIR\\MYUNIT"); }),
            "Error creating file (C:\\NODIR\\MYUNIT.ZKM).\n");
  EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB"}));

  Put("MYUNIT.ZKM", Bytes(100, 1));
  OsShortNth(OsOp::Write, 1, 3);  // the unit's one gathered write
  // StatusDiskFull keeps its own message; after a failed write ExtractUnit turns only
  // StatusWriteError into StatusCreateError.
  EXPECT_EQ(Output([] { ExtractUnit("MYUNIT"); }), "Disk full (MYUNIT.ZKM).\n");
  EXPECT_EQ(Get("MYUNIT.ZKM"), Bytes(100, 1));
  EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB", "MYUNIT.ZKM"}));
}

// An error the system reports while the unit file is written is "Error
// creating file": an older unit file stays as it was, a new one is not made.
TEST_F(UnitOps, AnIoErrorOfAnExtractKeepsTheOldUnitFile) {
  LoadLibrary({FullDesc("MYUNIT", 1)});
  struct Case {
    OsOp op;
    std::size_t n;
    int err;
  } cases[] = {
      {OsOp::Open, 1, EACCES},  {OsOp::Write, 1, EIO},     {OsOp::Fsync, 1, EIO},
      {OsOp::Fchmod, 1, EPERM}, {OsOp::Rename, 1, EACCES}, {OsOp::Close, 1, EIO},
  };
  // One expected line serves all cases because ExtractUnit folds them together: a failed create, a
  // StatusWriteError, and a close error other than kFlushDiskFull each end as StatusCreateError.
  for (bool older : {true, false}) {
    for (const Case& c : cases) {
      const std::string where =
          std::string(OsOpName(c.op)) + " #" + std::to_string(c.n) + (older ? " over a file" : " new");
      fs::remove("MYUNIT.ZKM");
      if (older) Put("MYUNIT.ZKM", Bytes(100, 1));
      OsClearFaults();
      // Armed right before the command, so that the first operation of its kind is the extract's
      // own.
      OsFailNth(c.op, c.n, c.err);
      EXPECT_EQ(Output([] { ExtractUnit("MYUNIT"); }), "Error creating file (MYUNIT.ZKM).\n") << where;
      OsClearFaults();
      if (older) {
        EXPECT_EQ(Get("MYUNIT.ZKM"), Bytes(100, 1)) << where;
        EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB", "MYUNIT.ZKM"})) << where;
      } else {
        EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB"})) << where;
      }
    }
  }
}

TEST_F(UnitOps, ExtractingOntoTheOpenLibraryIsRefused) {
  const Bytes lib = BuildLibrary({FullDesc("MYUNIT", 1), FullDesc("B", 2)});
  Put("MYUNIT.ZKM", lib);
  Load("MYUNIT.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  // The target is the library that the pane was loaded from. Without the SameFile test, which
  // comes before the file is created, a library of two units would be replaced by a file holding
  // one.
  EXPECT_EQ(Output([] { ExtractUnit("myunit"); }), "Error creating file (MYUNIT.ZKM).\n");
  EXPECT_EQ(Get("MYUNIT.ZKM"), lib);
}

TEST_F(UnitOps, AReadOnlyLibraryLoadsAndExtractsButCannotBeSaved) {
  const Bytes lib = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  Put("RO.ZKB", lib);
  MakeReadOnly("RO.ZKB");
  Load("RO.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Output([] { ExtractUnit("b"); }), "");
  EXPECT_EQ(Get("B.ZKM"), Canonical(FullDesc("B", 2)));
  // Deleting touches only the pane, so the read-only file does not matter until the save.
  EXPECT_EQ(Output([] { DeleteUnit("a"); }), "");
  // The report shows the full path because Load stored the name through FullFileName; the unit
  // commands report the name as given, with its extension.
  EXPECT_EQ(Output([] { SavePane(); }), "Error writing file (" + Panes[0].FileName.str() + ").\n");
  EXPECT_EQ(Get("RO.ZKB"), lib);
  // The failed save leaves the flag set, so the deletion still counts as unsaved.
  EXPECT_TRUE(Panes[0].Modified);
}

}  // namespace
