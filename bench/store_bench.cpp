// Reading and saving a generated library of 2000 units, against a plain
// copy of a file of the same size made in the same run. Each benchmark
// reports its time per pass and, as "per_copy", that time divided by the
// copy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/filenames.h"
#include "platform/files.h"
#include "store/pane.h"
#include "store/reader.h"
#include "store/status.h"
#include "store/units.h"
#include "store/writer.h"
#include "tools/unitbuilder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUnits = 2000;

// A directory of its own holding LIB.ZKB; made once, removed at the end.
struct BenchDir {
  fs::path Old;
  fs::path Root;
  std::size_t LibBytes = 0;

  BenchDir() {
    Old = fs::current_path();
    std::random_device rd;
    Root = fs::temp_directory_path() / ("zkbench" + std::to_string(rd() % 1000000));
    fs::create_directories(Root);
    fs::current_path(Root);
    std::vector<UnitDesc> descs;
    std::mt19937 gen(2000);
    for (int i = 0; i < kUnits; ++i) {
      UnitDesc s;
      s.Name = "UNIT" + std::to_string(i);
      for (int k = 0; k < 3; ++k) s.Uses.push_back("UNIT" + std::to_string(gen() % kUnits));
      s.SymbolsSize = static_cast<std::uint16_t>(200 + gen() % 1800);
      s.CodeSize = static_cast<std::uint16_t>(gen() % 12000);
      s.DataBlockSize = static_cast<std::uint16_t>(gen() % 600);
      s.ThirdBlockSize = static_cast<std::uint16_t>(gen() % 300);
      s.FifthBlockSize = static_cast<std::uint16_t>(gen() % 200);
      s.Seed = static_cast<std::uint8_t>(i);
      descs.push_back(std::move(s));
    }
    Bytes lib = BuildLibrary(descs);
    LibBytes = lib.size();
    WriteBytes("LIB.ZKB", lib);
  }
  ~BenchDir() {
    fs::current_path(Old);
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

void LoadLibrary() {
  CurPane = 0;
  PaneRec& p = Panes[0];
  p.FileName = FullFileName("LIB.ZKB");
  AssignFile(p.FileVar, p.FileName);
  if (OpenExisting(p.FileVar, FileMode::Input) != 0) std::abort();
  ReadUnits(p.FileVar);
  CloseFile(p.FileVar);
  if (StoreStatus != StatusOk || p.UnitCount != kUnits) std::abort();
  p.Exists = true;
}

void PlainCopy() { fs::copy_file("LIB.ZKB", "COPY.ZKB", fs::copy_options::overwrite_existing); }

double SecondsOf(void (*work)()) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The median of several plain copies, taken once.
double CopySeconds() {
  static const double seconds = [] {
    Dir();
    std::vector<double> t;
    for (int i = 0; i < 15; ++i) t.push_back(SecondsOf(PlainCopy));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }();
  return seconds;
}

void Report(benchmark::State& state, double seconds, std::int64_t passes) {
  const double perPass = seconds / static_cast<double>(passes);
  state.counters["ms"] = perPass * 1000.0;
  state.counters["copy_ms"] = CopySeconds() * 1000.0;
  state.counters["per_copy"] = perPass / CopySeconds();
  state.SetBytesProcessed(passes * static_cast<std::int64_t>(Dir().LibBytes));
}

void BM_PlainCopy(benchmark::State& state) {
  Dir();
  double seconds = 0;
  for (auto _ : state) seconds += SecondsOf(PlainCopy);
  Report(state, seconds, state.iterations());
}

void BM_LoadLibrary(benchmark::State& state) {
  Dir();
  double seconds = 0;
  for (auto _ : state) {
    seconds += SecondsOf(LoadLibrary);
    state.PauseTiming();
    ClearPane();
    state.ResumeTiming();
  }
  Report(state, seconds, state.iterations());
}

void BM_SaveLibrary(benchmark::State& state) {
  Dir();
  LoadLibrary();
  double seconds = 0;
  for (auto _ : state) {
    Panes[0].Modified = true;
    seconds += SecondsOf(SavePane);
    if (StoreStatus != StatusOk || Panes[0].Modified) std::abort();
  }
  Report(state, seconds, state.iterations());
  ClearPane();
}

}  // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
