// Fuzz target: reading a library. The input is taken as the bytes of a
// library file; the target reads it into a pane as a load does, walks every
// name of every unit, writes the pane back as a save does, reads that file
// into the other pane and checks that both panes hold the same units, block
// for block, and that writing the second pane gives the same file again.
// Any difference, a leaked heap block or a status other than "Unit format
// error" for a damaged input stops the run with a message.
//
// Built with clang's libFuzzer for `make fuzz`, and with fuzz/corpus_run.cpp
// as a plain program that feeds it the checked-in corpus in every test build.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "common/filenames.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/transfers.h"
#include "store/pane.h"
#include "store/reader.h"
#include "store/status.h"
#include "store/units.h"
#include "store/writer.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "library_fuzz: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Works in a private directory in memory where there is one, so that the
// saves' flushes cost nothing.
void EnterScratchDirectory() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  char shm[] = "/dev/shm/zkfuzzXXXXXX";
  char tmp[] = "/tmp/zkfuzzXXXXXX";
  const char* dir = mkdtemp(shm);
  if (dir == nullptr) dir = mkdtemp(tmp);
  Check(dir != nullptr && chdir(dir) == 0, "no scratch directory");
}

bool WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen("IN.ZKB", "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::vector<std::uint8_t> FileBytes(const char* name) {
  std::vector<std::uint8_t> b;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return b;
}

// Reads `name` into pane `pane` (empty before) as a load does.
void Load(std::uint8_t pane, const char* name) {
  CurPane = pane;
  PaneRec& p = Panes[pane];
  p.FileName = FullFileName(name);
  AssignFile(p.FileVar, p.FileName);
  Check(OpenExisting(p.FileVar, FileMode::Input) == 0, "cannot open the file");
  Check(FileSizeOf(p.FileVar, p.FileSize) == 0, "cannot size the file");
  p.Exists = true;
  ReadUnits(p.FileVar);
  Check(CloseFile(p.FileVar) == 0, "cannot close the file");
}

void Save(std::uint8_t pane, const char* name) {
  CurPane = pane;
  PaneRec& p = Panes[pane];
  // A new file each time, as for a pane whose file did not exist.
  unlink(name);
  p.FileName = FullFileName(name);
  p.Exists = false;
  p.Modified = true;
  SavePane();
  Check(StoreStatus == StatusOk, "the save failed");
}

// Every entry of every name list, as the unit lines, the information view
// and the searches by name ask for them.
void WalkNames(const PaneRec& p) {
  for (const UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) {
    const UnitImage* u = e->Unit;
    const std::size_t most = BlockSize(SymbolsSize(u)) / 8 + 1;
    std::size_t n = 0;
    while (n <= most && !UnitNameAt(u, static_cast<std::uint16_t>(n)).empty()) ++n;
    Check(n <= most, "a name list longer than its block can hold");
    Check(UnitNameIs(u, UnitNameAt(u, 0)), "the own name does not match itself");
    (void)DataExtraSize(u);
    (void)NameListOfs(u);
  }
}

bool SameBlock(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t size) {
  const std::size_t n = BlockSize(size);
  if (n == 0) return true;
  return a != nullptr && b != nullptr && std::memcmp(a, b, n) == 0;
}

void CompareUnits(const PaneRec& a, const PaneRec& b) {
  Check(a.UnitCount == b.UnitCount, "the file read back holds another number of units");
  const UnitEntry* x = a.FirstEntry;
  const UnitEntry* y = b.FirstEntry;
  for (; x != nullptr && y != nullptr; x = x->Next, y = y->Next) {
    const UnitImage* u = x->Unit;
    const UnitImage* v = y->Unit;
    Check(SameBlock(u->Symbols, v->Symbols, SymbolsSize(u)), "symbols differ");
    Check(SameBlock(u->CodeBlock, v->CodeBlock, CodeSize(u)), "code blocks differ");
    Check(SameBlock(u->ThirdBlock, v->ThirdBlock, ThirdBlockSize(u)), "third blocks differ");
    Check(SameBlock(u->DataBlock, v->DataBlock, DataBlockSize(u)), "data blocks differ");
    Check(SameBlock(u->FifthBlock, v->FifthBlock, FifthBlockSize(u)), "fifth blocks differ");
  }
  Check(x == nullptr && y == nullptr, "the lists differ in length");
}

void Empty(std::uint8_t pane) {
  CurPane = pane;
  AbandonFile(Panes[pane].FileVar);
  ClearPane();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterScratchDirectory();
  Interactive = false;
  StoreStatus = StatusOk;
  Empty(1);
  Empty(0);
  const HeapAccount before = HeapGetAccount();
  if (!WriteInput(data, size)) Fail("cannot write the input file");

  Load(0, "IN.ZKB");
  if (StoreStatus != StatusOk) {
    Check(StoreStatus == StatusFormatError, "a damaged file gave another failure than a format error");
    StoreStatus = StatusOk;
    Panes[0].UnitCount = 0;
    FreePaneUnits();
  } else {
    WalkNames(Panes[0]);
    if (Panes[0].UnitCount > 0) {
      Save(0, "OUT.ZKB");
      Load(1, "OUT.ZKB");
      Check(StoreStatus == StatusOk, "the file written cannot be read back");
      WalkNames(Panes[1]);
      CompareUnits(Panes[0], Panes[1]);
      Save(1, "OUT2.ZKB");
      Check(FileBytes("OUT.ZKB") == FileBytes("OUT2.ZKB"), "writing the units read back gives another file");
    }
  }
  Empty(1);
  Empty(0);
  const HeapAccount after = HeapGetAccount();
  Check(after.LiveBlocks == before.LiveBlocks && after.LiveBytes == before.LiveBytes, "heap blocks leaked");
  Check(after.SizeMismatches == before.SizeMismatches, "a block was freed with another size");
  return 0;
}
