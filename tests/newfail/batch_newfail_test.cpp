// Batch runs with memory refused at each point in turn: the Nth request of
// the program's heap, or the Nth allocation of the C++ library. Whatever
// fails, the library is byte for byte as before or exactly the expected new
// file, the unit file of an extract likewise, and a failure is reported: a
// failure line, or, where a standard container was refused outside the
// places that catch it, the exception that ends the program cleanly in
// ProgramMain (whose own exit is checked at the end).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "front/batch.h"
#include "front/entry.h"
#include "front/listing.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "platform/memterm_testing.h"
#include "platform/process.h"
#include "screen/video.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/units.h"
#include "tests/newfail/failing_new_testing.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace fs = std::filesystem;

namespace {

const std::vector<UnitDesc> kLibrary = {TestUnit("ALPHA", 1), TestUnit("BETA", 2).WithUses({"ALPHA"}),
                                        TestUnit("GAMMA", 3).WithUses({"ALPHA", "BETA"})};

struct RunKind {
  const char* Name;
  std::vector<std::string> Params;
  // The file a successful run writes besides the library ("" for none),
  // and what is there before the run (empty: no file).
  std::string Target;
  Bytes TargetBefore;
};

const std::vector<RunKind> kKinds = {
    {"delete-and-save", {"LIB.ZKB", "/-beta"}, "", {}},
    {"add", {"LIB.ZKB", "/+newunit"}, "", {}},
    {"extract to a new file", {"LIB.ZKB", "/*beta"}, "BETA.ZKM", {}},
    {"extract over a file", {"LIB.ZKB", "/*beta"}, "BETA.ZKM", Bytes(100, 7)},
};

enum class Fault { Heap, CppNew };

struct Outcome {
  int Status = 0;
  std::string Out;
  bool Escaped = false;  // a refused allocation left RunBatch
};

class MemorySweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MemTermReset();
    InitCommon();
    InitScreen();
  }

  void SetUp() override {
    old_ = fs::current_path();
    dir_ = NewScratchDir("zkm");
    fs::current_path(dir_);
  }
  void TearDown() override {
    HeapClearFaults();
    FailNewOff();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  void Prepare(const RunKind& k) {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    ASSERT_TRUE(WriteBytes("LIB.ZKB", BuildLibrary(kLibrary)));
    ASSERT_TRUE(WriteBytes("NEWUNIT.ZKM", BuildUnit(TestUnit("NEWUNIT", 9).WithUses({"GAMMA"}))));
    if (!k.TargetBefore.empty()) {
      ASSERT_TRUE(WriteBytes(k.Target, k.TargetBefore));
    }
    Interactive = false;
    StoreStatus = StatusOk;
    for (int i : {1, 0}) {
      CurPane = static_cast<std::uint8_t>(i);
      AbandonFile(Panes[i].FileVar);
      ClearPane();
    }
  }

  // One batch run with the nth request of the given kind refused (0: none);
  // `requests` gets the number of requests the run made.
  Outcome Run(const RunKind& k, Fault fault, std::size_t n, std::size_t& requests) {
    std::vector<std::string> words = k.Params;
    words.insert(words.begin(), "zkmshift");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    SetParams(static_cast<int>(argv.size()), argv.data());
    Outcome o;
    const std::size_t heapBefore = HeapGetAccount().Requests;
    testing::internal::CaptureStdout();
    if (fault == Fault::Heap && n != 0) HeapFailNth(n);
    FailNewAt(fault == Fault::CppNew && n != 0 ? n : static_cast<std::size_t>(-1));
    try {
      RunBatch();
    } catch (const std::bad_alloc&) {
      o.Escaped = true;
      // What ProgramMain's net does before the program ends.
      for (PaneRec& p : Panes) AbandonFile(p.FileVar);
    }
    FailNewOff();
    HeapClearFaults();
    requests = fault == Fault::Heap ? HeapGetAccount().Requests - heapBefore : NewCallsSinceArmed();
    o.Out = testing::internal::GetCapturedStdout();
    o.Status = o.Escaped ? 1 : BatchExitStatus();
    StoreStatus = StatusOk;
    return o;
  }

  // Sweeps every request of a clean run of each kind; returns a summary of
  // the outcomes per kind for the log.
  void Sweep(Fault fault) {
    for (const RunKind& k : kKinds) {
      Prepare(k);
      std::size_t requests = 0;
      const Outcome clean = Run(k, fault, 0, requests);
      ASSERT_EQ(clean.Status, 0) << k.Name << ": " << clean.Out;
      const Bytes wantLib = ReadBytes("LIB.ZKB");
      const Bytes wantTarget = k.Target.empty() ? Bytes() : ReadBytes(k.Target);
      const Bytes oldLib = BuildLibrary(kLibrary);
      ASSERT_GT(requests, 0u) << k.Name;

      std::map<std::string, int> seen;
      for (std::size_t n = 1; n <= requests; ++n) {
        Prepare(k);
        std::size_t ignored = 0;
        const Outcome o = Run(k, fault, n, ignored);
        const std::string at = std::string(k.Name) + ", request " + std::to_string(n);
        const Bytes lib = ReadBytes("LIB.ZKB");
        EXPECT_TRUE(lib == oldLib || lib == wantLib) << at;
        if (!k.Target.empty()) {
          const Bytes t = fs::exists(k.Target) ? ReadBytes(k.Target) : Bytes();
          EXPECT_TRUE(t == k.TargetBefore || t == wantTarget) << at;
        }
        // However the run ended, no temporary of its save is left behind.
        for (const auto& e : fs::directory_iterator(".")) {
          EXPECT_NE(e.path().filename().string().rfind(".zkmshift-", 0), 0u) << at << ": " << e.path();
        }
        if (o.Status == 0) {
          EXPECT_EQ(o.Out, clean.Out) << at << ": a run that succeeded wrote another output";
          EXPECT_EQ(lib, wantLib) << at;
          ++seen["succeeded"];
        } else if (o.Escaped) {
          ++seen["ended by the memory net"];
        } else {
          EXPECT_NE(o.Out, clean.Out) << at << ": a failure without a failure line";
          ++seen[o.Out.find("Not enough memory") != std::string::npos ? "Not enough memory reported"
                                                                      : "other failure reported"];
        }
      }
      std::string summary;
      for (const auto& [what, count] : seen) summary += " " + what + ": " + std::to_string(count) + ";";
      std::printf("[ sweep    ] %s, %s, %zu fault points:%s\n", fault == Fault::Heap ? "heap" : "C++ new",
                  k.Name, requests, summary.c_str());
    }
  }

  fs::path old_, dir_;
};

TEST_F(MemorySweep, EachHeapRequestRefused) { Sweep(Fault::Heap); }

TEST_F(MemorySweep, EachCppAllocationRefused) { Sweep(Fault::CppNew); }

// --list, in text and as JSON, with each request refused in turn: the whole
// listing and status 0, or "Not enough memory" on standard error and status
// 1, or the exception that ProgramMain's net ends the program with. Never
// an abort, which would end this test program too.
TEST_F(MemorySweep, ListingWithEachRequestRefused) {
  ASSERT_TRUE(WriteBytes("LIB.ZKB", BuildLibrary(kLibrary)));
  // The scratch directory is seen under its alias.
  const std::string failed = "Not enough memory (" + LibraryName("LIB.ZKB") + ").\n";
  for (const bool json : {false, true}) {
    for (const Fault fault : {Fault::Heap, Fault::CppNew}) {
      const char* what = json ? (fault == Fault::Heap ? "json, heap" : "json, C++ new")
                              : (fault == Fault::Heap ? "text, heap" : "text, C++ new");
      // One listing with nothing refused, counting its requests.
      auto list = [&](std::size_t n, std::size_t& requests, std::string& out, std::string& err) {
        const std::size_t heapBefore = HeapGetAccount().Requests;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (fault == Fault::Heap && n != 0) HeapFailNth(n);
        FailNewAt(fault == Fault::CppNew && n != 0 ? n : static_cast<std::size_t>(-1));
        int status = -1;
        try {
          status = ListLibrary("LIB.ZKB", json);
        } catch (const std::bad_alloc&) {
          status = -2;
        }
        FailNewOff();
        HeapClearFaults();
        requests = fault == Fault::Heap ? HeapGetAccount().Requests - heapBefore : NewCallsSinceArmed();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
      };
      std::size_t requests = 0;
      std::string cleanOut, cleanErr;
      ASSERT_EQ(list(0, requests, cleanOut, cleanErr), 0) << what << cleanErr;
      ASSERT_GT(requests, 0u) << what;
      std::map<std::string, int> seen;
      for (std::size_t n = 1; n <= requests; ++n) {
        std::size_t ignored = 0;
        std::string out, err;
        const int status = list(n, ignored, out, err);
        const std::string at = std::string(what) + ", request " + std::to_string(n);
        if (status == 0) {
          EXPECT_EQ(out, cleanOut) << at;
          EXPECT_EQ(err, "") << at;
          ++seen["listed"];
        } else if (status == 1) {
          EXPECT_EQ(out, "") << at;
          EXPECT_EQ(err, failed) << at;
          ++seen["Not enough memory"];
        } else {
          EXPECT_EQ(status, -2) << at;
          EXPECT_EQ(out, "") << at;
          ++seen["ended by the memory net"];
        }
      }
      std::string summary;
      for (const auto& [w, count] : seen) summary += " " + w + ": " + std::to_string(count) + ";";
      std::printf("[ sweep    ] --list, %s, %zu fault points:%s\n", what, requests, summary.c_str());
    }
  }
}

// ProgramMain itself, on a batch run that deletes a unit of LIB.ZKB in a
// scratch directory.
class MemoryNet : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = NewScratchDir("zkm");
    fs::current_path(dir_);
    ASSERT_TRUE(WriteBytes("LIB.ZKB", BuildLibrary(kLibrary)));
  }
  void TearDown() override {
    EXPECT_EQ(ReadBytes("LIB.ZKB"), BuildLibrary(kLibrary));
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  int RunMain() {
    std::string a0 = "zkmshift", a1 = "LIB.ZKB", a2 = "/-alpha";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    return ProgramMain(3, argv);
  }

  fs::path old_, dir_;
};

const char* const kEndedWithoutSaving = "^zkmshift: not enough memory; the program ended without saving\n$";

// Batch mode needs no screen: without memory for the screen's areas at
// start-up it ends as any refusal does, with status 1 and the line that
// says nothing was saved, not as an interactive start would.
TEST_F(MemoryNet, BatchStartUpWithoutMemoryForTheScreen) {
  for (std::size_t failing : {1, 2}) {  // the two areas
    EXPECT_EXIT(
        {
          ScreenExit();
          HeapFailNth(failing);
          std::exit(RunMain());
        },
        testing::ExitedWithCode(1), kEndedWithoutSaving)
        << "request " << failing;
  }
}

// The net itself: a run that can allocate nothing at all through the C++
// library ends with one line on standard error and exit code 1, touching
// nothing.
TEST_F(MemoryNet, ProgramMainEndsCleanlyWithoutMemory) {
  EXPECT_EXIT(
      {
        FailNewAt(1, true);
        const int status = RunMain();
        FailNewOff();
        std::exit(status);
      },
      testing::ExitedWithCode(1), kEndedWithoutSaving);
}

}  // namespace
