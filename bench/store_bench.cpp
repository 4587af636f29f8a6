// Reading and saving a generated library of 2000 units, and reading one of
// 32768 small units (where the time spent per unit, not per byte, shows),
// against a plain copy of a file of the same size made in the same run. Each
// benchmark reports its time per pass and, as "per_copy", that time divided
// by the copy's; and, as "reads" and "writes", the system reads and writes
// of the file layer per pass, which show how well the transfers are batched.
// Two libraries of 60000 units, one of identical units and one of units as
// varied as a real library's, are read and saved side by side: their times
// should differ only as their bytes do ("per_uniform"). Two pairs of those
// libraries are compared as --diff compares them, against --list of both
// ("per_list"): the varied one and the same less one unit, and the varied one
// and the uniform one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/filenames.h"
#include "front/diff.h"
#include "front/listing.h"
#include "platform/files.h"
#include "platform/oscalls_table.h"
#include "platform/process.h"
#include "store/pane.h"
#include "store/reader.h"
#include "store/status.h"
#include "store/unitops.h"
#include "store/units.h"
#include "store/writer.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUnits = 2000;
constexpr int kBigUnits = 32768;
constexpr int kAdded = 6;

// `count` units named UNIT0, UNIT1, ...; sizes up to `scale` times those of
// the 2000-unit library's.
Bytes MakeLibrary(int count, double scale) {
  std::vector<UnitDesc> descs;
  // The constant seed makes every run generate the same units. The values come straight from the
  // generator with %, not from a standard distribution, whose results may differ between
  // libraries.
  std::mt19937 gen(2000);
  // Gives base to base + spread - 1, scaled and then truncated: upTo(200, 1800) is 200 to 1999 at
  // scale 1.0, and 10 to 99 at 0.05.
  auto upTo = [&gen, scale](unsigned base, unsigned spread) {
    return static_cast<std::uint16_t>(static_cast<double>(base + gen() % spread) * scale);
  };
  for (int i = 0; i < count; ++i) {
    UnitDesc s;
    s.Name = "UNIT" + std::to_string(i);
    for (int k = 0; k < 3; ++k) {
      // The remainder keeps the number below count, so a used name is always one of the library's
      // own; it may repeat, or be the unit's own name.
      s.Uses.push_back("UNIT" + std::to_string(gen() % static_cast<unsigned>(count)));
    }
    // The floor is applied after scaling. At 0.05 the scaled value is at most 99, so every unit of
    // the big library gets exactly 120.
    s.SymbolsSize = std::max<std::uint16_t>(upTo(200, 1800), 120);
    s.CodeSize = upTo(0, 12000);
    s.DataBlockSize = upTo(0, 600);
    s.ThirdBlockSize = upTo(0, 300);
    s.FifthBlockSize = upTo(0, 200);
    // Wraps every 256 units: unit 256 gets the same seed as unit 0.
    s.Seed = static_cast<std::uint8_t>(i);
    descs.push_back(std::move(s));
  }
  return BuildLibrary(descs);
}

// The system reads and writes the file layer makes, counted in front of
// its table of OS calls; and those made inside the timed parts.
std::int64_t g_reads = 0;
std::int64_t g_writes = 0;
std::int64_t g_timedReads = 0;
std::int64_t g_timedWrites = 0;
ssize_t (*g_realRead)(int, void*, std::size_t) = nullptr;
ssize_t (*g_realWrite)(int, const void*, std::size_t) = nullptr;

ssize_t CountedRead(int fd, void* buf, std::size_t n) {
  ++g_reads;
  return g_realRead(fd, buf, n);
}
ssize_t CountedWrite(int fd, const void* buf, std::size_t n) {
  ++g_writes;
  return g_realWrite(fd, buf, n);
}

void CountCalls() {
  OsTable& table = OsTableForTests();
  if (table.Read == CountedRead) return;
  g_realRead = table.Read;
  g_realWrite = table.Write;
  table.Read = CountedRead;
  table.Write = CountedWrite;
}

// A directory of its own holding LIB.ZKB and BIG.ZKB; made once, removed at
// the end.
struct BenchDir {
  fs::path Old;
  fs::path Root;
  std::size_t LibBytes = 0;
  std::size_t BigBytes = 0;

  BenchDir() {
    Old = fs::current_path();
    Root = NewScratchDir("zkbench");
    fs::current_path(Root);
    Bytes lib = MakeLibrary(kUnits, 1.0);
    LibBytes = lib.size();
    WriteBytes("LIB.ZKB", lib);
    Bytes big = MakeLibrary(kBigUnits, 0.05);
    BigBytes = big.size();
    WriteBytes("BIG.ZKB", big);
    // Units for a save that adds to the library, from files of their own.
    for (int i = 0; i < kAdded; ++i) {
      UnitDesc d = TestUnit("ADD" + std::to_string(i), static_cast<std::uint8_t>(40 + i)).WithCode(50000);
      WriteBytes("ADD" + std::to_string(i) + ".ZKM", BuildUnit(d));
    }
    CountCalls();
  }
  ~BenchDir() {
    fs::current_path(Old);
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

// The first call generates both libraries, which is slow, so every benchmark calls this before its
// timed loop. Later calls only return the reference.
BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

// Reads a library into pane 0 and aborts when the open, the status or the unit count is wrong, so
// that a load that failed or stopped early never shows up as a fast one. The pane must be empty
// again before the next call, which the callers see to with ClearPane.
void Load(const char* name, int units) {
  CurPane = 0;
  PaneRec& p = Panes[0];
  p.FileName = FullFileName(name);
  AssignFile(p.FileVar, p.FileName);
  if (OpenExisting(p.FileVar, FileMode::Input) != 0) std::abort();
  ReadUnits(p.FileVar);
  CloseFile(p.FileVar);
  if (StoreStatus != StatusOk || p.UnitCount != units) std::abort();
  p.Exists = true;
}

void LoadLibrary() { Load("LIB.ZKB", kUnits); }
void LoadBigLibrary() { Load("BIG.ZKB", kBigUnits); }

// Each pass writes the same target, and without overwrite_existing the second copy would throw.
void PlainCopy() { fs::copy_file("LIB.ZKB", "COPY.ZKB", fs::copy_options::overwrite_existing); }
void PlainCopyBig() { fs::copy_file("BIG.ZKB", "COPY.ZKB", fs::copy_options::overwrite_existing); }

double SecondsOf(void (*work)()) {
  const std::int64_t reads = g_reads, writes = g_writes;
  auto t0 = std::chrono::steady_clock::now();
  work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_timedReads += g_reads - reads;
  g_timedWrites += g_writes - writes;
  return seconds;
}

double MedianSeconds(void (*work)()) {
  // Without this call the first sample would include generating the libraries.
  Dir();
  std::vector<double> t;
  for (int i = 0; i < 15; ++i) t.push_back(SecondsOf(work));
  std::sort(t.begin(), t.end());
  // With 15 sorted samples this is index 7, the middle one, so a few slow copies do not move the
  // result.
  return t[t.size() / 2];
}

// The median of several plain copies of each library, taken once.
double CopySeconds() {
  // The static runs the copies on the first call only, so all reports of one run divide by the
  // same figure.
  static const double seconds = MedianSeconds(PlainCopy);
  return seconds;
}
double BigCopySeconds() {
  static const double seconds = MedianSeconds(PlainCopyBig);
  return seconds;
}

// The timed calls so far: a benchmark takes them when it starts, and
// reports those made since.
struct Calls {
  std::int64_t Reads = g_timedReads;
  std::int64_t Writes = g_timedWrites;
};

void Report(benchmark::State& state, double seconds, std::int64_t passes, const Calls& from,
            bool big = false) {
  const double perPass = seconds / static_cast<double>(passes);
  state.counters["reads"] = static_cast<double>(g_timedReads - from.Reads) / static_cast<double>(passes);
  state.counters["writes"] = static_cast<double>(g_timedWrites - from.Writes) / static_cast<double>(passes);
  const double copy = big ? BigCopySeconds() : CopySeconds();
  state.counters["ms"] = perPass * 1000.0;
  state.counters["copy_ms"] = copy * 1000.0;
  state.counters["per_copy"] = perPass / copy;
  state.SetBytesProcessed(passes * static_cast<std::int64_t>(big ? Dir().BigBytes : Dir().LibBytes));
}

// The 60000-unit libraries: identical units of 320 bytes, and the varied
// units MixedDescs draws (about as many bytes).
constexpr int kManyUnits = 60000;

struct ManyLibraries {
  ManyLibraries() {
    Dir();
    std::vector<UnitDesc> uniform;
    for (int i = 1; i <= kManyUnits; ++i) {
      UnitDesc d;
      std::string err;
      char text[64];
      std::snprintf(text, sizeof text, "U%05d,syms=128,code=128,data=32,third=16,fifth=16", i);
      if (!ParseUnitDesc(text, d, err)) std::abort();
      uniform.push_back(d);
    }
    const Bytes u = BuildLibrary(uniform);
    const Bytes m = BuildLibrary(MixedDescs(kManyUnits, 23));
    UniformBytes = u.size();
    MixedBytes = m.size();
    if (!WriteBytes("UNIFORM.ZKB", u) || !WriteBytes("MIXED.ZKB", m)) std::abort();
  }
  std::size_t UniformBytes = 0;
  std::size_t MixedBytes = 0;
};

ManyLibraries& Many() {
  static ManyLibraries libraries;
  return libraries;
}

void LoadUniform() { Load("UNIFORM.ZKB", kManyUnits); }
void LoadMixed() { Load("MIXED.ZKB", kManyUnits); }

// Times loads of one of the two libraries (or, with save, saves of it loaded
// once) and reports them beside the uniform one's.
void RunMany(benchmark::State& state, void (*load)(), bool save) {
  Many();
  const bool uniform = load == LoadUniform;
  if (save) load();
  double seconds = 0;
  for (auto _ : state) {
    if (save) {
      Panes[0].Modified = true;
      seconds += SecondsOf(SavePane);
      if (StoreStatus != StatusOk || Panes[0].Modified) std::abort();
    } else {
      seconds += SecondsOf(load);
      state.PauseTiming();
      ClearPane();
      state.ResumeTiming();
    }
  }
  if (save) ClearPane();
  const double perPass = seconds / static_cast<double>(state.iterations());
  // The uniform library's time per pass of the same kind, from its benchmark
  // earlier in this run.
  static double uniformSeconds[2] = {0, 0};
  double& base = uniformSeconds[save ? 1 : 0];
  if (uniform) base = perPass;
  const std::size_t bytes = uniform ? Many().UniformBytes : Many().MixedBytes;
  state.counters["ms"] = perPass * 1000.0;
  if (base > 0) state.counters["per_uniform"] = perPass / base;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_LoadUniform60k(benchmark::State& state) { RunMany(state, LoadUniform, false); }
void BM_LoadMixed60k(benchmark::State& state) { RunMany(state, LoadMixed, false); }
void BM_SaveUniform60k(benchmark::State& state) { RunMany(state, LoadUniform, true); }
void BM_SaveMixed60k(benchmark::State& state) { RunMany(state, LoadMixed, true); }

void BM_PlainCopy(benchmark::State& state) {
  Dir();
  const Calls from;
  double seconds = 0;
  for (auto _ : state) seconds += SecondsOf(PlainCopy);
  Report(state, seconds, state.iterations(), from);
}

void BM_PlainCopyBig(benchmark::State& state) {
  Dir();
  const Calls from;
  double seconds = 0;
  for (auto _ : state) seconds += SecondsOf(PlainCopyBig);
  Report(state, seconds, state.iterations(), from, true);
}

void BM_LoadLibrary(benchmark::State& state) {
  Dir();
  const Calls from;
  double seconds = 0;
  for (auto _ : state) {
    seconds += SecondsOf(LoadLibrary);
    state.PauseTiming();
    ClearPane();
    state.ResumeTiming();
  }
  Report(state, seconds, state.iterations(), from);
}

void BM_LoadBigLibrary(benchmark::State& state) {
  Dir();
  const Calls from;
  double seconds = 0;
  for (auto _ : state) {
    seconds += SecondsOf(LoadBigLibrary);
    state.PauseTiming();
    ClearPane();
    state.ResumeTiming();
  }
  Report(state, seconds, state.iterations(), from, true);
}

void BM_SaveLibrary(benchmark::State& state) {
  Dir();
  LoadLibrary();
  const Calls from;
  double seconds = 0;
  for (auto _ : state) {
    Panes[0].Modified = true;
    seconds += SecondsOf(SavePane);
    if (StoreStatus != StatusOk || Panes[0].Modified) std::abort();
  }
  Report(state, seconds, state.iterations(), from);
  ClearPane();
}

// The library less a unit in the middle and with six units of about 50 KB
// added from their files, saved under another name: the images kept go out
// from where they lie in two runs, the added ones are gathered.
void ChangeLibrary() {
  LoadLibrary();
  UnitEntry* e = Panes[0].FirstEntry;
  for (int i = 0; i < kUnits / 2; ++i) e = e->Next;
  RemoveUnit(e);
  for (int i = 0; i < kAdded; ++i) AddUnitFile("ADD" + std::to_string(i));
  if (StoreStatus != StatusOk) std::abort();
  // A new file each time.
  fs::remove("CHANGED.ZKB");
  Panes[0].FileName = FullFileName("CHANGED.ZKB");
  Panes[0].Exists = false;
  Panes[0].Modified = true;
}

void BM_SaveChangedLibrary(benchmark::State& state) {
  Dir();
  const Calls from;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeLibrary();
    state.ResumeTiming();
    seconds += SecondsOf(SavePane);
    if (StoreStatus != StatusOk || Panes[0].Modified) std::abort();
    state.PauseTiming();
    ClearPane();
    state.ResumeTiming();
  }
  Report(state, seconds, state.iterations(), from);
}

// The varied library less the unit in its middle, beside the other two.
void MakeMixedLessOne() {
  static const bool made = [] {
    Many();
    std::vector<UnitDesc> descs = MixedDescs(kManyUnits, 23);
    descs.erase(descs.begin() + kManyUnits / 2);
    if (!WriteBytes("MIXED1.ZKB", BuildLibrary(descs))) std::abort();
    return true;
  }();
  (void)made;
}

// Standard output sent to /dev/null while a benchmark lists and compares, as
// a run whose output is discarded writes it; the benchmark's own report is
// flushed before and goes to the real output again after.
struct DiscardedOutput {
  int Saved = -1;
  DiscardedOutput() {
    std::cout.flush();
    std::fflush(stdout);
    Saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (Saved < 0 || null < 0 || dup2(null, 1) < 0) std::abort();
    close(null);
  }
  ~DiscardedOutput() {
    std::fflush(stdout);
    dup2(Saved, 1);
    close(Saved);
  }
};

template <typename Work>
double SecondsOfCall(const Work& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Compares `older` with `newer` through the function --diff calls and lists
// both through the one --list calls, in turns, each written in full to the
// discarded output. Reports the medians and the comparison's time over the
// two listings' ("per_list").
void RunDiff(benchmark::State& state, const char* older, const char* newer) {
  MakeMixedLessOne();
  const DiscardedOutput discard;
  std::vector<double> diff, list;
  for (auto _ : state) {
    int status = 0;
    diff.push_back(SecondsOfCall([&] { status = DiffLibraries(older, newer, false); }));
    // They differ: 1; 0 would mean nothing was compared, 2 a failure.
    if (status != 1) std::abort();
    list.push_back(SecondsOfCall([&] {
      status = ListLibrary(older, false);
      if (status == 0) status = ListLibrary(newer, false);
    }));
    if (status != 0 || ConsoleWriteError() != 0) std::abort();
  }
  const double d = Median(diff), l = Median(list);
  state.counters["ms"] = d * 1000.0;
  state.counters["list_ms"] = l * 1000.0;
  state.counters["per_list"] = d / l;
}

void BM_DiffLessOne60k(benchmark::State& state) { RunDiff(state, "MIXED.ZKB", "MIXED1.ZKB"); }
void BM_DiffMixedUniform60k(benchmark::State& state) { RunDiff(state, "MIXED.ZKB", "UNIFORM.ZKB"); }

}  // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveChangedLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBigLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUniform60k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMixed60k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveUniform60k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveMixed60k)->Unit(benchmark::kMillisecond);
// A fixed number of turns: enough for a steady median, quick to run.
BENCHMARK(BM_DiffLessOne60k)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_DiffMixedUniform60k)->Unit(benchmark::kMillisecond)->Iterations(9);

BENCHMARK_MAIN();
