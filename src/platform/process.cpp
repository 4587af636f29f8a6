#include "platform/process.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}

// The exit steps live in a fixed array so that RunExitSteps needs no
// allocation and can be called from a signal handler. A step is taken off the
// top (atomically) before it runs, so each runs at most once even when a
// signal arrives while the steps are running.
constexpr int kMaxExitSteps = 32;
ExitStep g_steps[kMaxExitSteps];
std::atomic<int> g_stepCount{0};
std::atomic<bool> g_atexitInstalled{false};
std::atomic<ExitStep> g_restore{nullptr};

void RunRestoreStep() {
  ExitStep restore = g_restore.load();
  if (restore != nullptr) restore();
}

void RunExitStepsAtExit() { RunExitSteps(); }

}  // namespace

bool OpenClosedStandardStreams() {
  // Lowest numbers first: an open takes the lowest free number, which is
  // then the closed stream's own.
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    if (kOs.Fstat(fd, &st) == 0 || errno != EBADF) continue;
    int got = kOs.Open("/dev/null", O_RDWR, 0);
    if (got < 0) got = kOs.Open("/", O_PATH | O_DIRECTORY, 0);
    if (got != fd) {
      if (got >= 0) kOs.Close(got);
      return false;
    }
  }
  return true;
}

void SetParams(int argc, char** argv) {
  Params().clear();
  for (int i = 0; i < argc; ++i) Params().emplace_back(argv[i] != nullptr ? argv[i] : "");
}

int ParamCount() { return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int i) {
  if (i < 0 || i >= static_cast<int>(Params().size())) return "";
  return Params()[static_cast<std::size_t>(i)];
}

void AddExitStep(ExitStep step) {
  if (step == nullptr) return;
  // The normal end of the program (return from main, exit()) runs the steps
  // too.
  if (!g_atexitInstalled.exchange(true)) std::atexit(RunExitStepsAtExit);
  int n = g_stepCount.load();
  if (n >= kMaxExitSteps) {
    std::fputs("zkmshift: too many exit steps\n", stderr);
    std::abort();
  }
  g_steps[n] = step;
  g_stepCount.store(n + 1);
}

void RunExitSteps() {
  int n = g_stepCount.load();
  while (n > 0) {
    if (g_stepCount.compare_exchange_weak(n, n - 1)) {
      g_steps[n - 1]();
      n = g_stepCount.load();
    }
  }
}

void SetRestoreStep(ExitStep step) { g_restore.store(step); }

void Halt(int code) {
  RunExitSteps();
  RunRestoreStep();
  std::fflush(stdout);
  std::exit(code);
}

void RunError(int dosError) {
  RunExitSteps();
  RunRestoreStep();
  std::fflush(stdout);
  OsFailure cause;
  if (TakeOsFailure(cause)) {
    std::fprintf(stderr, "Runtime error %d (%s)\n", dosError, OsFailureText(cause).c_str());
  } else {
    std::fprintf(stderr, "Runtime error %d\n", dosError);
  }
  std::fflush(stderr);
  std::exit(dosError);
}

void IoCheck(int err) {
  if (err != 0) RunError(err);
}

void IgnoreBreak() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

void IgnoreWriteSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);
}

namespace {

// The length of the control character at line[i] (a byte below 32, 127, or
// a UTF-8 C1 control of two bytes); 0 when line[i] is no control.
std::size_t ControlAt(std::string_view line, std::size_t i) {
  const auto b = static_cast<unsigned char>(line[i]);
  if (b < 0x20 || b == 0x7F) return 1;
  if (b == 0xC2 && i + 1 < line.size()) {
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string PrintableLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t n = ControlAt(line, i);
    if (n == 0) {
      out += line[i];
    } else {
      out += '?';
      i += n - 1;
    }
  }
  return out;
}

namespace {

int g_consoleError = 0;

// Writes text as it stands and flushes; the first failure is kept.
void ConsolePut(std::string_view text) {
  if (g_consoleError != 0) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    g_consoleError = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
  }
}

}  // namespace

void ConsoleWriteLine(std::string_view line) { ConsolePut(PrintableLine(line) + '\n'); }

void ConsoleWriteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    out += PrintableLine(text.substr(0, end));
    out += '\n';
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  ConsolePut(out);
}

int ConsoleWriteError() { return g_consoleError; }

bool ReportConsoleError() {
  if (g_consoleError == 0) return false;
  ErrorWriteLine(std::string("zkmshift: write error: ") + std::strerror(g_consoleError));
  return true;
}

void OsCauseWriteLine(std::string_view cause) {
  std::string line = "zkmshift: ";
  line += cause;
  ErrorWriteLine(line);
}

void ErrorWriteLine(std::string_view line) {
  // As PrintableLine, but asking for no memory (this line also tells that
  // memory ran out), through a buffer of its own: standard error has none,
  // and a line should go out in one write where it fits.
  char buffer[512];
  std::size_t used = 0;
  auto put = [&](char c) {
    if (used == sizeof buffer) {
      std::fwrite(buffer, 1, used, stderr);
      used = 0;
    }
    buffer[used++] = c;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t n = ControlAt(line, i);
    put(n == 0 ? line[i] : '?');
    if (n != 0) i += n - 1;
  }
  put('\n');
  std::fwrite(buffer, 1, used, stderr);
  std::fflush(stderr);
}
