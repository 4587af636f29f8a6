// The real program with memory refused at each request in turn, through a
// preloaded allocator that fails the Nth malloc of the process (the
// program's heap, operator new, the C library and the terminal library all
// ask through it). Whatever is refused, the program never aborts or
// crashes, the library is byte for byte as before or exactly the expected
// new file, and a failure is reported (a failure line, or one line on
// standard error with a non-zero exit code).
//
// The sanitizer build has an allocator of its own that a preloaded one
// cannot stand in for, and the coverage build writes its counts with memory
// at exit; there these tests are skipped.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(ZK_COVERAGE)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  int Status = -1;  // exit code, or 128 + the signal
  bool Signalled = false;
  bool TimedOut = false;
  std::string Out, Err;
};

int StatusOf(int w, Outcome& r) {
  if (WIFSIGNALED(w)) {
    r.Signalled = true;
    return 128 + WTERMSIG(w);
  }
  return WEXITSTATUS(w);
}

// The environment of a run: this process's, without any failure setting of
// its own, plus `extra`.
std::vector<std::string> EnvWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    if (s.rfind("ZK_FAIL_MALLOC", 0) == 0 || s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("TERM=", 0) == 0)
      continue;
    env.push_back(s);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Child side: the working directory, standard error to a file, and the
// program itself with `env` (no shell, whose own requests would be counted).
[[noreturn]] void Exec(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const fs::path& cwd, const fs::path& err) {
  if (chdir(cwd.c_str()) != 0) _exit(120);
  int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 2) < 0) _exit(121);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  _exit(122);
}

// A batch run: standard input from /dev/null, both outputs captured.
Outcome RunBatch(const TempDir& dir, const std::vector<std::string>& params,
                 const std::vector<std::string>& env) {
  std::vector<std::string> args = {ZKMSHIFT_BIN};
  args.insert(args.end(), params.begin(), params.end());
  const fs::path out = dir.Io() / "stdout", err = dir.Io() / "stderr";
  Outcome r;
  const pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0) _exit(123);
    Exec(args, env, dir.Work(), err);
  }
  int w = 0;
  waitpid(pid, &w, 0);
  r.Status = StatusOf(w, r);
  r.Out = Slurp(out);
  r.Err = Slurp(err);
  return r;
}

// An interactive run on a terminal of its own (80 x 25): Esc is typed at once
// and then every 60 ms until the program ends, which quits it as soon as it
// reads keys.
Outcome RunOnTerminal(const TempDir& dir, const std::vector<std::string>& params,
                      const std::vector<std::string>& env) {
  std::vector<std::string> args = {ZKMSHIFT_BIN};
  args.insert(args.end(), params.begin(), params.end());
  const fs::path err = dir.Io() / "stderr";
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  Outcome r;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) Exec(args, env, dir.Work(), err);
  if (pid < 0) return r;
  (void)!write(master, "\x1b", 1);
  const auto start = std::chrono::steady_clock::now();
  auto lastKey = start;
  int w = 0;
  for (;;) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, 10) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) {
        // The terminal side closed: only the exit is still to come.
      }
    }
    if (waitpid(pid, &w, WNOHANG) == pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastKey > std::chrono::milliseconds(60)) {
      (void)!write(master, "\x1b", 1);
      lastKey = now;
    }
    if (now - start > std::chrono::seconds(10)) {
      r.TimedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &w, 0);
      break;
    }
  }
  close(master);
  r.Status = StatusOf(w, r);
  r.Err = Slurp(err);
  return r;
}

// How many requests a run makes when none is refused.
template <typename RunFn>
std::size_t RequestsOf(const TempDir& dir, RunFn run) {
  const fs::path count = dir.Io() / "count";
  fs::remove(count);
  run(std::vector<std::string>{"LD_PRELOAD=" FAILMALLOC_LIB, "ZK_FAIL_MALLOC_COUNT=" + count.string()});
  std::size_t n = 0;
  std::sscanf(Slurp(count).c_str(), "%zu", &n);
  return n;
}

std::string Summary(const std::map<std::string, int>& seen) {
  std::string s;
  for (const auto& [what, count] : seen) s += " " + what + ": " + std::to_string(count) + ";";
  return s;
}

const std::vector<UnitDesc>& Library() {
  static const std::vector<UnitDesc> units = [] {
    std::vector<UnitDesc> v;
    for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
      UnitDesc d;
      d.Name = name;
      d.CodeSize = 300;
      d.DataBlockSize = 20;
      d.Seed = static_cast<std::uint8_t>(v.size() + 1);
      if (!v.empty()) d.Uses = {v.back().Name};
      v.push_back(d);
    }
    return v;
  }();
  return units;
}

const std::string kEndedWithoutMemory = "zkmshift: not enough memory; the program ended without saving\n";

// Text of one line, ended by its line end.
bool OneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

// One line on standard error, from the program itself.
bool OneProgramLine(const std::string& err) {
  return err.rfind("zkmshift: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

struct BatchKind {
  const char* Name;
  std::vector<std::string> Params;
  std::string Target;  // the unit file an extract writes
  bool TargetExists;
};

class MemoryAtTheRealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kInstrumented) GTEST_SKIP() << "the instrumentation's own allocations cannot be refused";
  }

  void Prepare(const BatchKind& k) {
    for (const auto& e : fs::directory_iterator(dir_.Work())) fs::remove_all(e.path());
    ASSERT_TRUE(WriteBytes((dir_ / "LIB.ZKB").string(), BuildLibrary(Library())));
    UnitDesc extra;
    extra.Name = "NEWUNIT";
    extra.Uses = {"GAMMA"};
    extra.CodeSize = 40;
    extra.Seed = 9;
    ASSERT_TRUE(WriteBytes((dir_ / "NEWUNIT.ZKM").string(), BuildUnit(extra)));
    if (k.TargetExists) {
      ASSERT_TRUE(WriteBytes((dir_ / k.Target).string(), Bytes(50, 3)));
    }
  }

  void SweepBatch(const char* label, std::string (*refusals)(std::size_t));

  TempDir dir_;
};

const std::vector<BatchKind> kBatchKinds = {
    {"delete-and-save", {"LIB.ZKB", "/-beta"}, "", false},
    {"add", {"LIB.ZKB", "/+newunit"}, "", false},
    {"extract to a new file", {"LIB.ZKB", "/*beta"}, "BETA.ZKM", false},
    {"extract over a file", {"LIB.ZKB", "/*beta"}, "BETA.ZKM", true},
};

// Each batch run kind with the refusals that `refusals` gives for request n
// (the value of ZK_FAIL_MALLOC), for every request of a clean run.
void MemoryAtTheRealProgram::SweepBatch(const char* label, std::string (*refusals)(std::size_t)) {
  for (const BatchKind& k : kBatchKinds) {
    Prepare(k);
    const Outcome clean = RunBatch(dir_, k.Params, EnvWith({}));
    ASSERT_EQ(clean.Status, 0) << k.Name << clean.Out << clean.Err;
    const Bytes wantLib = ReadBytes((dir_ / "LIB.ZKB").string());
    const Bytes wantTarget = k.Target.empty() ? Bytes() : ReadBytes((dir_ / k.Target).string());
    Prepare(k);
    const Bytes oldLib = ReadBytes((dir_ / "LIB.ZKB").string());
    const Bytes oldTarget = k.TargetExists ? ReadBytes((dir_ / k.Target).string()) : Bytes();
    const std::size_t requests = RequestsOf(
        dir_, [&](const std::vector<std::string>& env) { return RunBatch(dir_, k.Params, EnvWith(env)); });
    ASSERT_GT(requests, 10u) << k.Name;

    std::map<std::string, int> seen;
    for (std::size_t n = 1; n <= requests; ++n) {
      Prepare(k);
      const Outcome r =
          RunBatch(dir_, k.Params, EnvWith({"LD_PRELOAD=" FAILMALLOC_LIB, "ZK_FAIL_MALLOC=" + refusals(n)}));
      const std::string at = std::string(k.Name) + ", malloc " + refusals(n) + ": " + r.Out + r.Err;
      EXPECT_FALSE(r.Signalled) << at;
      const Bytes lib = ReadBytes((dir_ / "LIB.ZKB").string());
      EXPECT_TRUE(lib == oldLib || lib == wantLib) << at;
      if (!k.Target.empty()) {
        const Bytes t = fs::exists(dir_ / k.Target) ? ReadBytes((dir_ / k.Target).string()) : Bytes();
        EXPECT_TRUE(t == oldTarget || t == wantTarget) << at;
      }
      // However the run ended, no temporary of its save is left behind.
      for (const auto& e : fs::directory_iterator(dir_.Work())) {
        EXPECT_NE(e.path().filename().string().rfind(".zkmshift-", 0), 0u) << at << ": " << e.path();
      }
      if (r.Status == 0) {
        // The refusal did not matter (a buffer the C library does without).
        EXPECT_EQ(r.Out, clean.Out) << at;
        EXPECT_EQ(r.Err, "") << at;
        EXPECT_EQ(lib, wantLib) << at;
        ++seen["succeeded"];
      } else if (r.Err.rfind("Runtime error ", 0) == 0) {
        EXPECT_EQ(r.Err, "Runtime error " + std::to_string(r.Status) + "\n") << at;
        ++seen["Runtime error " + std::to_string(r.Status)];
      } else {
        // Told as what it is, as the README promises batch mode: status 1,
        // and "Not enough memory" lines (a failing system call may add what
        // it said), or the line that the program ended without saving; the
        // start-up of batch mode, which needs no screen, included.
        EXPECT_EQ(r.Status, 1) << at;
        const std::string lines = r.Out.substr(std::min(r.Out.size(), clean.Out.size()));
        std::size_t from = 0;
        for (std::size_t end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1) {
          EXPECT_EQ(lines.compare(from, 19, "Not enough memory ("), 0) << at;
        }
        const bool ended = r.Err == kEndedWithoutMemory;
        EXPECT_TRUE(ended || (!lines.empty() &&
                              (r.Err.empty() || (OneProgramLine(r.Err) &&
                                                 r.Err.find("Cannot allocate memory") != std::string::npos))))
            << at;
        ++seen[ended ? "ended without saving" : "Not enough memory reported"];
      }
    }
    std::printf("[ sweep    ] malloc %s, %s, %zu fault points:%s\n", label, k.Name, requests,
                Summary(seen).c_str());
  }
}

TEST_F(MemoryAtTheRealProgram, BatchRunsWithEachMallocRefused) {
  SweepBatch("N", [](std::size_t n) { return std::to_string(n); });
}

// The machine short of memory from the start: the C++ library's emergency
// pool for exceptions was refused, and from request N on every request is.
// Then not even the exception that reports the refusal can be made, which
// must not end the program in an abort either.
TEST_F(MemoryAtTheRealProgram, BatchShortOfMemoryFromStart) {
  SweepBatch("1,N+", [](std::size_t n) { return "1," + std::to_string(n + 1) + "+"; });
}

// A script option's run with each request refused in turn: a run that ends
// with `whole` wrote what the clean run wrote and nothing on standard
// error; any other ends with `failed`, wrote nothing on standard output and
// on standard error either a line that `told` names (its label, or nullptr
// for any other text) or the line that the program ended; never a signal.
// `what` names the run in the sweep's summary; `wholeLabel` the whole runs.
template <typename Told>
void SweepScript(const TempDir& dir, const std::vector<std::string>& params, const std::string& what,
                 int whole, int failed, const char* wholeLabel, Told told) {
  const Outcome clean = RunBatch(dir, params, EnvWith({}));
  ASSERT_EQ(clean.Status, whole) << what << clean.Err;
  const std::size_t requests = RequestsOf(
      dir, [&](const std::vector<std::string>& env) { return RunBatch(dir, params, EnvWith(env)); });
  ASSERT_GT(requests, 10u) << what;
  std::map<std::string, int> seen;
  for (std::size_t n = 1; n <= requests; ++n) {
    const Outcome r =
        RunBatch(dir, params, EnvWith({"LD_PRELOAD=" FAILMALLOC_LIB, "ZK_FAIL_MALLOC=" + std::to_string(n)}));
    const std::string at = what + ", malloc " + std::to_string(n) + ": " + r.Err;
    EXPECT_FALSE(r.Signalled) << at;
    if (r.Status == whole) {
      EXPECT_EQ(r.Out, clean.Out) << at;
      EXPECT_EQ(r.Err, "") << at;
      ++seen[wholeLabel];
      continue;
    }
    EXPECT_EQ(r.Status, failed) << at;
    EXPECT_EQ(r.Out, "") << at;
    const char* label = told(r.Err);
    EXPECT_TRUE(label != nullptr || r.Err == kEndedWithoutMemory) << at;
    ++seen[label != nullptr ? label : "ended without saving"];
  }
  std::printf("[ sweep    ] malloc, %s, %zu fault points:%s\n", what.c_str(), requests,
              Summary(seen).c_str());
}

// --list, as text and as JSON, with each request refused in turn: the whole
// listing, or "Not enough memory" for the library, or the line that the
// program ended; status 1 for both failures and never an abort.
TEST_F(MemoryAtTheRealProgram, ListingWithEachMallocRefused) {
  Prepare({"", {}, "", false});
  const std::string failed = "Not enough memory (" + DosPath(dir_ / "LIB.ZKB") + ").\n";
  auto told = [&](const std::string& err) { return err == failed ? "Not enough memory" : nullptr; };
  SweepScript(dir_, {"--list", "LIB.ZKB"}, "--list", 0, 1, "listed", told);
  SweepScript(dir_, {"--list", "--json", "LIB.ZKB"}, "--list --json", 0, 1, "listed", told);
  EXPECT_EQ(Listing(dir_.Work()), (std::vector<std::string>{"LIB.ZKB", "NEWUNIT.ZKM"}));
}

// --diff, as text and as JSON, with each request refused in turn: the whole
// comparison (status 1: the two differ), or status 2 with the --check line
// of the library that could not be read, or the line that the program
// ended; never a status that passes for "no difference" or "different".
TEST_F(MemoryAtTheRealProgram, DiffWithEachMallocRefused) {
  Prepare({"", {}, "", false});
  const std::string lib = DosPath(dir_ / "LIB.ZKB") + ": not enough memory to read image ";
  const std::string unit = DosPath(dir_ / "NEWUNIT.ZKM") + ": not enough memory to read image 1\n";
  auto told = [&](const std::string& err) {
    const bool read = err == unit || (err.rfind(lib, 0) == 0 && OneLine(err));
    return read ? "not enough memory to read" : nullptr;
  };
  SweepScript(dir_, {"--diff", "LIB.ZKB", "NEWUNIT.ZKM"}, "--diff", 1, 2, "compared", told);
  SweepScript(dir_, {"--diff", "--json", "LIB.ZKB", "NEWUNIT.ZKM"}, "--diff --json", 1, 2, "compared", told);
  EXPECT_EQ(Listing(dir_.Work()), (std::vector<std::string>{"LIB.ZKB", "NEWUNIT.ZKM"}));
}

// Setting up the terminal library, loading both panes and quitting, with
// each request refused in turn: the library ends cleanly (exit 2 and one
// line when the terminal cannot be set up) and no file is touched.
TEST_F(MemoryAtTheRealProgram, InteractiveStartEachMallocRefused) {
  Prepare({"", {}, "", false});
  const Bytes oldLib = ReadBytes((dir_ / "LIB.ZKB").string());
  // The quit's Esc comes every 60 ms, and each is a lone Esc only after the
  // escape delay: a short one keeps the hundreds of runs quick.
  const std::vector<std::string> term = {"TERM=xterm-256color", "ESCDELAY=25"};
  auto env = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), term.begin(), term.end());
    return EnvWith(extra);
  };
  const Outcome clean = RunOnTerminal(dir_, {"LIB.ZKB"}, env({}));
  ASSERT_EQ(clean.Status, 0) << clean.Err;
  const std::size_t requests = RequestsOf(
      dir_, [&](const std::vector<std::string>& e) { return RunOnTerminal(dir_, {"LIB.ZKB"}, env(e)); });
  ASSERT_GT(requests, 50u);
  ASSERT_LT(requests, 2000u) << "a sweep this long belongs to a benchmark";

  std::map<std::string, int> seen;
  for (std::size_t n = 1; n <= requests; ++n) {
    const Outcome r = RunOnTerminal(
        dir_, {"LIB.ZKB"}, env({"LD_PRELOAD=" FAILMALLOC_LIB, "ZK_FAIL_MALLOC=" + std::to_string(n)}));
    const std::string at = "malloc " + std::to_string(n) + ": " + r.Err;
    EXPECT_FALSE(r.Signalled) << at;
    EXPECT_FALSE(r.TimedOut) << at;
    EXPECT_EQ(ReadBytes((dir_ / "LIB.ZKB").string()), oldLib) << at;
    EXPECT_EQ(Listing(dir_.Work()), (std::vector<std::string>{"LIB.ZKB", "NEWUNIT.ZKM"})) << at;
    if (r.Status == 0) {
      EXPECT_EQ(r.Err, "") << at;
      ++seen["quit normally"];
    } else if (r.Err.rfind("Runtime error ", 0) == 0) {
      // A system call on the pane's file that found no memory: the run-time
      // error report, with its own exit code.
      EXPECT_EQ(r.Err, "Runtime error " + std::to_string(r.Status) + "\n") << at;
      ++seen["Runtime error " + std::to_string(r.Status)];
    } else {
      EXPECT_TRUE(OneProgramLine(r.Err)) << at;
      EXPECT_TRUE(r.Status == 1 || r.Status == 2) << at;
      ++seen["exit " + std::to_string(r.Status) + " \"" + r.Err.substr(0, r.Err.size() - 1) + "\""];
    }
  }
  std::printf("[ sweep    ] malloc, interactive start and quit, %zu fault points:%s\n", requests,
              Summary(seen).c_str());
}

}  // namespace
