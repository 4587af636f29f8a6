#include "tty/cursesterm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/terminal.h"
#include "tools/hostfs_testing.h"
#include "tty/signals.h"

// The back end runs in a child process whose standard input and output are
// the slave side of a pseudo-terminal; the test reads what it sends from the
// master side and types into it. Child and test step in turn: the child
// reports over a pipe, the test answers over another.
namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  int master = -1;
  int report = -1;  // child -> test
  int go = -1;      // test -> child
  pid_t pid = -1;
  std::string output;  // everything read from the master so far
};

// In the child: one byte to the test, and waiting for its answer.
int g_report = -1;
int g_go = -1;
void Report(char c) { (void)!write(g_report, &c, 1); }
void AwaitGo() {
  char c;
  (void)!read(g_go, &c, 1);
}

Child Spawn(const std::function<void()>& body, const char* term = "xterm-256color") {
  Child c;
  int report[2];
  int go[2];
  c.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0 || pipe(report) != 0 ||
      pipe(go) != 0) {
    return c;
  }
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(c.master, TIOCSWINSZ, &ws);
  const std::string slave = ptsname(c.master);
  std::fflush(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    close(c.master);
    close(report[0]);
    close(go[1]);
    g_report = report[1];
    g_go = go[0];
    setenv("TERM", term, 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    for (const char* v : {"NO_COLOR", "ESCDELAY", "LINES", "COLUMNS"}) unsetenv(v);
    body();
    _exit(0);
  }
  close(report[1]);
  close(go[0]);
  c.report = report[0];
  c.go = go[1];
  return c;
}

// Reads the master side until the child reports; returns the report byte
// (-1 at the deadline or when the child is gone) and appends to c.output.
int AwaitReport(Child& c, std::size_t* bytes = nullptr) {
  const std::size_t before = c.output.size();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int got = -1;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{c.report, POLLIN, 0}, {c.master, POLLIN, 0}};
    if (poll(fds, c.master >= 0 ? 2 : 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    if (c.master >= 0 && (fds[1].revents & POLLIN) != 0) {
      const ssize_t n = read(c.master, buf, sizeof buf);
      if (n > 0) c.output.append(buf, static_cast<std::size_t>(n));
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      char r;
      if (read(c.report, &r, 1) == 1) got = static_cast<unsigned char>(r);
      break;
    }
  }
  // What the child sent before reporting is all in the master by now.
  for (;;) {
    pollfd fd = {c.master, POLLIN, 0};
    if (c.master < 0 || poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) break;
    char buf[4096];
    const ssize_t n = read(c.master, buf, sizeof buf);
    if (n <= 0) break;
    c.output.append(buf, static_cast<std::size_t>(n));
  }
  if (bytes != nullptr) *bytes = c.output.size() - before;
  return got;
}

void Go(Child& c) { (void)!write(c.go, "g", 1); }

// Waits for the child's end; its wait status.
int Reap(Child& c) {
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (waitpid(c.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    AwaitReport(c);  // keeps the master drained meanwhile
  }
  AwaitReport(c);  // what is left in the master
  return status;
}

void Close(Child& c) {
  if (c.master >= 0) close(c.master);
  close(c.report);
  close(c.go);
  c.master = -1;
}

void Put(std::uint8_t* cells, int x, int y, std::uint8_t ch, std::uint8_t attr) {
  cells[((y - 1) * kScreenCols + (x - 1)) * 2] = ch;
  cells[((y - 1) * kScreenCols + (x - 1)) * 2 + 1] = attr;
}

// A screen like the librarian's: blue desktop with its title, two framed
// panes of unit lines, the size lines and the status line.
void LibrarianLikeScreen(std::uint8_t* cells) {
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenCols; ++x) Put(cells, x, y, ' ', 0x1E);
  }
  const char* title = "Zelkor Unit Librarian";
  for (int i = 0; title[i] != '\0'; ++i) Put(cells, 30 + i, 1, static_cast<std::uint8_t>(title[i]), 0x1E);
  for (int pane = 0; pane < 2; ++pane) {
    const int x1 = pane == 0 ? 1 : 42;
    const int x2 = x1 + 38;
    for (int y = 4; y <= 20; ++y) {
      for (int x = x1; x <= x2; ++x) {
        const bool edge = y == 4 || y == 20;
        const bool side = x == x1 || x == x2;
        std::uint8_t ch = ' ';
        if (edge && side) {
          ch = y == 4 ? (x == x1 ? 0xC9 : 0xBB) : (x == x1 ? 0xC8 : 0xBC);
        } else if (edge) {
          ch = 0xCD;
        } else if (side) {
          ch = 0xBA;
        } else if (y >= 7 && x - x1 < 8) {
          ch = static_cast<std::uint8_t>('A' + (y + x) % 26);
        }
        Put(cells, x, y, ch, 0x70);
      }
    }
  }
  for (int x = 1; x <= kScreenCols; ++x) Put(cells, x, kScreenRows, ' ', 0x70);
  const char* status = "F1 Help  F2 Save  F3 Load  F4 Info  F6 Switch  Ins Copy  Del Delete  Esc Quit";
  for (int i = 0; status[i] != '\0'; ++i) {
    Put(cells, 2 + i, kScreenRows, static_cast<std::uint8_t>(status[i]), status[i] == 'F' ? 0x74 : 0x70);
  }
}

TEST(CursesTerminal, PresentSendsOnlyChanges) {
  Child c = Spawn([] {
    UseTerminalBackend(CursesTerminal());
    std::string error;
    if (!TerminalStart(error)) _exit(3);
    std::uint8_t* cells = DisplayCells();
    DisplaySetCursorShape(0x2000);
    LibrarianLikeScreen(cells);
    Report('s');  // started
    AwaitGo();
    DisplayPresent();
    Report('f');  // full screen
    AwaitGo();
    DisplayPresent();
    Report('n');  // nothing changed
    AwaitGo();
    Put(cells, 10, 8, 'Z', 0x70);
    DisplayPresent();
    Report('1');  // one character
    AwaitGo();
    Put(cells, 10, 8, 'Z', 0x0F);
    DisplayPresent();
    Report('a');  // one attribute (the bar)
    AwaitGo();
    for (int x = 2; x <= 38; ++x) Put(cells, x, 9, cells[((9 - 1) * 80 + x - 1) * 2], 0x0F);
    DisplayPresent();
    Report('b');  // the bar moves onto a line
    AwaitGo();
    for (int i = 0; i < kScreenCols * kScreenRows; ++i)
      Put(cells, 1 + i % 80, 1 + i / 80, static_cast<std::uint8_t>(i), 0x07);
    DisplayPresent();
    Report('g');  // every glyph
    AwaitGo();
    TerminalStop();
    Report('e');
  });
  ASSERT_GT(c.pid, 0);
  std::size_t startBytes = 0, full = 0, none = 0, one = 0, attr = 0, bar = 0, glyphs = 0;
  ASSERT_EQ(AwaitReport(c, &startBytes), 's');
  Go(c);
  ASSERT_EQ(AwaitReport(c, &full), 'f');
  Go(c);
  ASSERT_EQ(AwaitReport(c, &none), 'n');
  Go(c);
  ASSERT_EQ(AwaitReport(c, &one), '1');
  const std::string oneCell = c.output.substr(c.output.size() - one);
  Go(c);
  ASSERT_EQ(AwaitReport(c, &attr), 'a');
  Go(c);
  ASSERT_EQ(AwaitReport(c, &bar), 'b');
  Go(c);
  const std::size_t glyphStart = c.output.size();
  ASSERT_EQ(AwaitReport(c, &glyphs), 'g');
  const std::string glyphOutput = c.output.substr(glyphStart);
  Go(c);
  ASSERT_EQ(AwaitReport(c), 'e');
  EXPECT_EQ(WEXITSTATUS(Reap(c)), 0);
  Close(c);

  std::cout << "bytes sent: start " << startBytes << ", full librarian screen " << full << ", unchanged "
            << none << ", one character " << one << ", one attribute " << attr << ", a 37-cell bar " << bar
            << ", every glyph " << glyphs << "\n";
  EXPECT_GE(full, 2000u);  // every cell at least once
  EXPECT_EQ(none, 0u);
  EXPECT_GT(one, 0u);
  // Moving there, its colours, the character, and the terminal library's
  // return to normal attributes.
  EXPECT_LE(one, 48u);
  EXPECT_NE(oneCell.find('Z'), std::string::npos);
  EXPECT_GT(attr, 0u);
  EXPECT_LE(attr, 48u);
  EXPECT_LT(bar, 120u);
  // Control codes go out as pictures, never as themselves: the only control
  // bytes are the terminal's own (escape sequences and cursor motion).
  for (unsigned char b : glyphOutput) {
    if (b < 0x20) {
      EXPECT_TRUE(b == 0x1B || b == '\r' || b == '\n' || b == '\b' || b == '\t') << int(b);
    }
    EXPECT_NE(b, 0x7F);
  }
  EXPECT_NE(glyphOutput.find("\xe2\x98\xba"), std::string::npos);  // 01h, the smiling face
  EXPECT_NE(glyphOutput.find("\xe2\x8c\x82"), std::string::npos);  // 7Fh, the house
}

// Reads bytes until the input is gone and reports each as two bytes: 'k' and
// the value, then 'x' at the end.
void ReadAllKeys() {
  const TerminalBackend* t = CursesTerminal();
  std::string error;
  if (!t->Start(error)) _exit(3);
  Report('s');
  for (;;) {
    const int b = t->ReadByte();
    if (b < 0) break;
    Report('k');
    Report(static_cast<char>(b));
  }
  t->Stop();
  Report('x');
}

TEST(CursesTerminal, ReadByteDecodesKeys) {
  Child c = Spawn(ReadAllKeys);
  ASSERT_GT(c.pid, 0);
  ASSERT_EQ(AwaitReport(c), 's');
  const std::string typed = "\033OPa\033[1~\033[4~\r\x7f\xc3\xa9";
  ASSERT_EQ(write(c.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::vector<int> got;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(AwaitReport(c), 'k');
    got.push_back(AwaitReport(c));
  }
  EXPECT_EQ(got, (std::vector<int>{0, 59, 'a', 0, 71, 0, 79, 13, 8, 130}));
  // Hang-up: the terminal's other side closes.
  close(c.master);
  c.master = -1;
  EXPECT_EQ(AwaitReport(c), 'x');
  const int status = Reap(c);
  EXPECT_TRUE(WIFEXITED(status));
  Close(c);
}

TEST(CursesTerminal, EscBeforeOtherKeysIsEscThenThoseKeys) {
  Child c = Spawn(ReadAllKeys);
  ASSERT_GT(c.pid, 0);
  ASSERT_EQ(AwaitReport(c), 's');
  // Alt+N, Alt+Y, a key the PC has no code for, then z, in one write.
  const std::string typed = "\033n\033y\033[99~z";
  ASSERT_EQ(write(c.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(AwaitReport(c), 'k');
    got.push_back(AwaitReport(c));
  }
  EXPECT_EQ(got, (std::vector<int>{27, 'n', 27, 'y', 'z'}));
  // Esc on its own arrives once the escape delay has passed; n typed after
  // it is a key of its own.
  ASSERT_EQ(write(c.master, "\033", 1), 1);
  ASSERT_EQ(AwaitReport(c), 'k');
  EXPECT_EQ(AwaitReport(c), 27);
  ASSERT_EQ(write(c.master, "n", 1), 1);
  ASSERT_EQ(AwaitReport(c), 'k');
  EXPECT_EQ(AwaitReport(c), 'n');
  close(c.master);
  c.master = -1;
  EXPECT_EQ(AwaitReport(c), 'x');
  Reap(c);
  Close(c);
}

TEST(CursesTerminal, StartRefusesUnusableTerminal) {
  // A description of the project's own: cursor addressing but no way to
  // clear the screen.
  const std::string dir = NewScratchDir("zk-terminfo-", "/tmp").string();
  ASSERT_FALSE(dir.empty());
  const std::string source = dir + "/zk.src";
  FILE* f = std::fopen(source.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("zk-noclear|cursor addressing without clearing,\n\tcols#80, lines#25, cup=\\E[%i%p1%d;%p2%dH,\n",
             f);
  std::fclose(f);
  ASSERT_EQ(std::system(("tic -o " + std::string(dir) + " " + source + " 2>/dev/null").c_str()), 0);
  const struct {
    const char* term;
    bool starts;
  } cases[] = {
      {"dumb", false},        // neither
      {"glasstty", false},    // clears, but cannot place the cursor
      {"zk-noclear", false},  // places the cursor, but cannot clear
      {"vt52", true},         // both, in the plainest form
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.term);
    const std::string terminfo = dir;
    Child c = Spawn(
        [&k, &terminfo] {
          setenv("TERMINFO", terminfo.c_str(), 1);
          std::string error;
          if (CursesTerminal()->Start(error)) {
            CursesTerminal()->Stop();
            Report('s');
          } else {
            const std::string want =
                std::string("the terminal type \"") + k.term + "\" is unknown or cannot show a full screen";
            Report(error == want ? 'r' : '?');
          }
        },
        k.term);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(AwaitReport(c), k.starts ? 's' : 'r');
    // A refused terminal is sent nothing.
    if (!k.starts) {
      EXPECT_EQ(c.output, "");
    }
    EXPECT_EQ(WEXITSTATUS(Reap(c)), 0);
    Close(c);
  }
  std::filesystem::remove_all(dir);
}

TEST(CursesTerminal, SleepPausesAndKeepsKeysTypedMeanwhile) {
  Child c = Spawn([] {
    const TerminalBackend* t = CursesTerminal();
    std::string error;
    if (!t->Start(error)) _exit(3);
    Report('s');
    AwaitGo();  // the keys are typed by now
    const auto start = Clock::now();
    t->Sleep(120);
    Report(Clock::now() - start >= std::chrono::milliseconds(120) ? 'w' : 'q');
    Report(static_cast<char>(t->ReadByte()));
    Report(static_cast<char>(t->ReadByte()));
    t->Stop();
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_EQ(AwaitReport(c), 's');
  ASSERT_EQ(write(c.master, "xy", 2), 2);
  Go(c);
  EXPECT_EQ(AwaitReport(c), 'w');
  EXPECT_EQ(AwaitReport(c), 'x');
  EXPECT_EQ(AwaitReport(c), 'y');
  Reap(c);
  Close(c);
}

bool CookedModes(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return false;
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ISIG) != 0 &&
         (t.c_iflag & ICRNL) != 0;
}

void ExitStepReports() { Report('E'); }

TEST(CursesTerminal, SignalsGiveTerminalBack) {
  struct Case {
    const char* what;
    int signal;      // the signal that ends the child
    bool busy;       // the child is not at a wait of the back end
    int sends;       // how many times the test sends it (0: the child aborts)
    bool exitSteps;  // the exit steps ran first
  };
  const Case cases[] = {
      {"SIGTERM at a key read", SIGTERM, false, 1, true},
      {"SIGHUP at a key read", SIGHUP, false, 1, true},
      {"SIGQUIT at a key read", SIGQUIT, false, 1, true},
      {"SIGTERM twice while busy", SIGTERM, true, 2, false},
      {"abort", SIGABRT, true, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Child c = Spawn([&k] {
      AddExitStep(ExitStepReports);
      UseTerminalBackend(CursesTerminal());
      std::string error;
      if (!TerminalStart(error)) _exit(3);
      DisplaySetCursorShape(0x2000);
      DisplayPresent();
      Report('s');
      if (k.sends == 0) {
        AwaitGo();
        std::abort();
      }
      if (k.busy) {
        while (PendingTerminationSignal() == 0) pause();
        Report('p');  // the first one is noted
        for (;;) pause();
      }
      KbdReadByte();
      _exit(4);
    });
    ASSERT_GT(c.pid, 0);
    ASSERT_EQ(AwaitReport(c), 's');
    EXPECT_FALSE(CookedModes(c.master));
    const std::size_t started = c.output.size();
    if (k.sends == 0) {
      Go(c);
    } else {
      kill(c.pid, k.signal);
    }
    if (k.sends == 2) {
      ASSERT_EQ(AwaitReport(c), 'p');
      kill(c.pid, k.signal);
    }
    const int first = AwaitReport(c);
    const int status = Reap(c);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.signal) << "status " << status;
    EXPECT_EQ(first == 'E', k.exitSteps);
    EXPECT_TRUE(CookedModes(c.master));
    // Out of the alternate screen, the cursor shown again.
    const std::string after = c.output.substr(started);
    EXPECT_NE(after.find("\033[?1049l"), std::string::npos);
    EXPECT_NE(after.find("\033[?25h"), std::string::npos);
    Close(c);
  }
}

}  // namespace
