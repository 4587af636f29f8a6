#include "tty/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// The handlers at work in a process of a terminal session, set up as a
// shell sets up a job: the test's child leads a session on a pseudo-terminal
// and runs the job in a process group of its own.
namespace {

// What became of the job, as its session leader saw it.
enum Fate : char { kDiedOfTerm = 'T', kStopped = 'S', kOther = '?', kNoSession = 'n' };

// Runs `job` as a job of a session on a fresh pseudo-terminal, in the
// background of that terminal (the session leader keeps the foreground, as
// a shell does once a job was stopped), and tells how it ended.
Fate RunInTheBackground(void (*job)()) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return kNoSession;
  const std::string slave = ptsname(master);
  int report[2];
  if (pipe(report) != 0) return kNoSession;
  const pid_t leader = fork();
  if (leader == 0) {
    close(report[0]);
    char fate = kNoSession;
    const int fd = setsid() < 0 ? -1 : open(slave.c_str(), O_RDWR);
    if (fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0) {
      const pid_t j = fork();
      if (j == 0) {
        setpgid(0, 0);
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        job();
        _exit(0);
      }
      setpgid(j, j);
      int status = 0;
      // Stopped, or ended; a job that stopped is ended by SIGKILL.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(j, &status, WNOHANG | WUNTRACED) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fate = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? kDiedOfTerm
             : WIFSTOPPED(status)                                ? kStopped
                                                                 : kOther;
      kill(j, SIGKILL);
      waitpid(j, nullptr, 0);
    }
    (void)!write(report[1], &fate, 1);
    _exit(0);
  }
  close(report[1]);
  char fate = kNoSession;
  if (leader < 0 || read(report[0], &fate, 1) != 1) fate = kNoSession;
  close(report[0]);
  if (leader > 0) waitpid(leader, nullptr, 0);
  close(master);
  return static_cast<Fate>(fate);
}

// Two termination signals before the program reaches a wait: the second
// ends it at once.
void TwoTerminationsInARow() {
  InstallTerminalSignals(STDIN_FILENO);
  SetEmergencyLeave(STDOUT_FILENO, "\033[?1049l");
  kill(getpid(), SIGTERM);
  kill(getpid(), SIGTERM);
  for (;;) pause();
}

// A job ended while the shell holds the terminal (the shell's `kill %1`
// goes on with a stopped job in the background) dies of the signal: the
// terminal is the shell's, and setting its modes from the background
// would stop the job anew, for good.
TEST(TerminalSignals, ASecondTerminationInTheBackgroundEndsTheProgram) {
  EXPECT_EQ(RunInTheBackground(TwoTerminationsInARow), kDiedOfTerm);
}

}  // namespace
