#include "tty/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kTermination[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrash[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
constexpr int kHandled = 10;
constexpr int kHandledSignals[kHandled] = {SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS,
                                           SIGFPE,  SIGABRT, SIGILL,  SIGTSTP, SIGCONT};

// Everything a handler reads is set up before the handlers are installed
// (or, for the leave sequence, published through its length last).
struct SignalState {
  bool installed = false;
  struct sigaction previous[kHandled] = {};
  int wake[2] = {-1, -1};
  int ttyFd = -1;
  struct termios modes = {};
  bool haveModes = false;
  int outFd = -1;
  char leave[256] = {};
  bool stopIgnored = false;
};

SignalState g_sig;
volatile sig_atomic_t g_leaveLen = 0;
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_stopRequested = 0;
volatile sig_atomic_t g_continued = 0;

int SlotOf(int sig) {
  for (int i = 0; i < kHandled; ++i) {
    if (kHandledSignals[i] == sig) return i;
  }
  return -1;
}

// Retries after EINTR and continues after a short write; any other failure drops the rest, so a
// handler cannot loop on a dead descriptor.
void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: tcgetpgrp, getpgrp, tcsetattr and write only. From
// the background (a shell has taken the terminal back) the terminal is left
// alone: setting it there would stop the process anew instead of ending it.
void EmergencyRestore() {
  const pid_t foreground = tcgetpgrp(g_sig.ttyFd);
  if (foreground >= 0 && foreground != getpgrp()) return;
  if (g_sig.haveModes) tcsetattr(g_sig.ttyFd, TCSANOW, &g_sig.modes);
  const auto len = static_cast<std::size_t>(g_leaveLen);
  if (len > 0 && g_sig.outFd >= 0) WriteAll(g_sig.outFd, g_sig.leave, len);
}

void OnTermination(int sig) {
  const int savedErrno = errno;
  if (g_pending != 0) {
    // Asked twice: the program did not reach a wait, so do not wait for it.
    EmergencyRestore();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when this handler returns
  } else {
    // Set before the pipe write, so whoever the byte wakes already finds the number.
    g_pending = sig;
    if (g_sig.wake[1] >= 0) {
      const char b = 1;
      (void)!write(g_sig.wake[1], &b, 1);
    }
  }
  errno = savedErrno;
}

void Wake() {
  if (g_sig.wake[1] >= 0) {
    const char b = 1;
    (void)!write(g_sig.wake[1], &b, 1);
  }
}

void OnStop(int) {
  const int savedErrno = errno;
  g_stopRequested = 1;
  Wake();
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  g_continued = 1;
  Wake();
  errno = savedErrno;
}

void OnCrash(int sig) {
  EmergencyRestore();
  const int slot = SlotOf(sig);
  if (slot >= 0) {
    sigaction(sig, &g_sig.previous[slot], nullptr);
  } else {
    signal(sig, SIG_DFL);
  }
  // Pending until this handler returns; a fault also recurs on return. Either
  // way the earlier handler (or the default action) takes over.
  raise(sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Blocking all three keeps a second termination signal from cutting in between the test and the
  // setting of g_pending.
  for (int s : kTermination) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  // SlotOf must not return -1 here: a signal added to kTermination or kCrash also needs an entry
  // in kHandledSignals.
  sigaction(sig, &sa, &g_sig.previous[SlotOf(sig)]);
}

}  // namespace

void InstallTerminalSignals(int ttyFd) {
  if (g_sig.installed) return;
  g_pending = 0;
  g_leaveLen = 0;
  g_sig.ttyFd = ttyFd;
  g_sig.haveModes = tcgetattr(ttyFd, &g_sig.modes) == 0;
  if (pipe2(g_sig.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_sig.wake[0] = -1;
    g_sig.wake[1] = -1;
  }
  for (int s : kTermination) Install(s, OnTermination);
  for (int s : kCrash) Install(s, OnCrash);
  g_stopRequested = 0;
  g_continued = 0;
  struct sigaction stop {};
  sigaction(SIGTSTP, nullptr, &stop);
  g_sig.stopIgnored = stop.sa_handler == SIG_IGN;
  // An ignored stop stays ignored (its slot keeps it for the removal).
  if (g_sig.stopIgnored) {
    g_sig.previous[SlotOf(SIGTSTP)] = stop;
  } else {
    Install(SIGTSTP, OnStop);
  }
  Install(SIGCONT, OnContinue);
  g_sig.installed = true;
}

void SetEmergencyLeave(int outFd, const std::string& bytes) {
  // With the length at 0, a crash during the copy writes nothing rather than a half-filled buffer.
  g_leaveLen = 0;
  // Longer sequences are cut: of 300 bytes the first 256 are kept.
  const std::size_t n = bytes.size() < sizeof(g_sig.leave) ? bytes.size() : sizeof(g_sig.leave);
  std::memcpy(g_sig.leave, bytes.data(), n);
  g_sig.outFd = outFd;
  g_leaveLen = static_cast<sig_atomic_t>(n);
}

void RemoveTerminalSignals() {
  if (!g_sig.installed) return;
  // Handlers go first, so none can write to a closed pipe.
  for (int i = 0; i < kHandled; ++i) sigaction(kHandledSignals[i], &g_sig.previous[i], nullptr);
  g_sig.installed = false;
  g_leaveLen = 0;
  g_sig.haveModes = false;
  for (int& fd : g_sig.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int PendingTerminationSignal() { return g_pending; }

bool TakeStopRequest() {
  const bool requested = g_stopRequested != 0;
  g_stopRequested = 0;
  return requested;
}

bool TakeContinued() {
  const bool continued = g_continued != 0;
  g_continued = 0;
  return continued;
}

bool StopIgnored() { return g_sig.stopIgnored; }

bool StopSelf() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, SIGTSTP);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &stopOnly, &before);
  g_continued = 0;
  // To the whole process group, as the terminal's own suspend key sends it:
  // a script or make that started the program is part of the job and must
  // stop too, or its shell never sees the job stop. Delivered to this
  // process before kill returns: it stops here, and the SIGCONT that goes
  // on with it has run its handler by the time kill returns.
  kill(0, SIGTSTP);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  g_stopRequested = 0;
  return TakeContinued();
}

int SignalWakeFd() { return g_sig.wake[0]; }

void DrainSignalWake() {
  if (g_sig.wake[0] < 0) return;
  char buf[16];
  // The pipe is non-blocking, so read fails once it is empty and ends the loop.
  while (read(g_sig.wake[0], buf, sizeof buf) > 0) {
  }
}

void DieOfSignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Reached only if raise did not kill the process; SIGTERM (15) then gives status 143.
  _exit(128 + sig);
}
