#include "tty/cursesterm.h"

#include <curses.h>
#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "platform/cp437.h"
#include "platform/process.h"
#include "tty/cellstyle.h"
#include "tty/keydecode.h"
#include "tty/signals.h"

// term.h defines short macros for every terminal capability.
#undef lines
#undef columns

namespace {

constexpr int kNoVideoMode = -1;

struct CursesState {
  SCREEN* screen = nullptr;
  ColourDepth depth = ColourDepth::Mono;
  bool utf8 = false;
  int videoMode = kNoVideoMode;
  // The grid as last presented, and whether the terminal shows it.
  std::uint8_t shown[kScreenBytes] = {};
  bool shownValid = false;
  std::uint16_t shape = 0x2000;
  int cursorX = 1;
  int cursorY = 1;
  int cursorVisibility = -1;  // as last set with curs_set; -1 unknown
  int rows = 0;               // terminal size the grid was drawn for
  int cols = 0;
  int noticeRow = -1;   // the row the size notice covers, drawn anew each time
  ScreenRect question;  // the box waiting for an answer, as last presented
  bool givenBack = false;  // suspended: the terminal is in its normal modes
};

CursesState g_term;

// Bytes of keys decoded but not yet read. Made on first use, not at static
// initialisation: a queue asks for memory as it is made, and only a request
// made once the program runs can be refused cleanly.
KeyQueue& Keys() {
  static KeyQueue keys;
  return keys;
}

KeyDecoder& Decoder() {
  static KeyDecoder decoder;
  return decoder;
}

bool NoColorSet() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

// Colour needs 8 colours and a pair for every foreground/background pair.
ColourDepth DepthFor(int colors, int pairs) {
  if (NoColorSet() || colors < 8 || pairs < PairCount(ColourDepth::Eight)) return ColourDepth::Mono;
  if (colors >= 16 && pairs >= PairCount(ColourDepth::Sixteen)) return ColourDepth::Sixteen;
  return ColourDepth::Eight;
}

// ---- crashes inside the terminal library -------------------------------------
//
// The library does not survive every refused request for memory: some of its
// paths go on with the null pointer that malloc gave and crash (while it reads
// a terminal description and sets up, and in its caches when it draws or
// ends), others write a message of their own and exit (_nc_err_abort below).
// Neither shows in what it returns. So while the library is at work, a crash
// ends the program here with one line on standard error: during the set-up,
// before anything was drawn or any file opened, with exit code 2 like a
// terminal that cannot be used; later with exit code 1, the terminal put back
// by the crash handlers of the full-screen mode first. A crash anywhere else
// takes its usual course.

constexpr int kGuarded[] = {SIGSEGV, SIGBUS};
struct sigaction g_beforeGuard[2];
struct termios g_guardModes;
bool g_guardHaveModes = false;
enum : sig_atomic_t { kOutsideLibrary = 0, kSettingUp = 1, kInLibrary = 2 };
volatile sig_atomic_t g_libraryPhase = kOutsideLibrary;

void WriteError(const char* text) {
  for (std::size_t n = std::strlen(text); n > 0;) {
    const ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void OnLibraryCrash(int sig) {
  if (g_libraryPhase == kOutsideLibrary) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  if (g_guardHaveModes) tcsetattr(STDIN_FILENO, TCSANOW, &g_guardModes);
  if (g_libraryPhase == kSettingUp) {
    WriteError("zkmshift: the terminal library failed while setting up the terminal\n");
    _exit(2);
  }
  WriteError("zkmshift: the terminal library failed; the program ended without saving\n");
  _exit(1);
}

void GuardSetUp() {
  g_guardHaveModes = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &g_guardModes) == 0;
  struct sigaction sa {};
  sa.sa_handler = OnLibraryCrash;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 2; ++i) sigaction(kGuarded[i], &sa, &g_beforeGuard[i]);
  g_libraryPhase = kSettingUp;
}

// The guard stays in place once the set-up has put the full-screen mode's
// handlers in front of it (they pass a crash on to it); otherwise the
// handlers from before come back.
void UnguardSetUp() {
  g_libraryPhase = kOutsideLibrary;
  for (int i = 0; i < 2; ++i) {
    struct sigaction now {};
    sigaction(kGuarded[i], nullptr, &now);
    if (now.sa_handler == OnLibraryCrash) sigaction(kGuarded[i], &g_beforeGuard[i], nullptr);
  }
}

// Marks a call of the full-screen mode into the library.
struct InLibrary {
  InLibrary() { g_libraryPhase = kInLibrary; }
  ~InLibrary() { g_libraryPhase = kOutsideLibrary; }
  InLibrary(const InLibrary&) = delete;
  InLibrary& operator=(const InLibrary&) = delete;
};

// The display kind is asked for before full-screen use starts, so it is read
// from the terminal description alone. Output that is no terminal shows no
// colours, and batch mode's then needs no terminal description at all.
int ReadVideoMode() {
  if (NoColorSet()) return 7;
  if (isatty(STDOUT_FILENO) == 0) return 7;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return 7;
  TERMINAL* before = cur_term;
  int err = 0;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) {
    set_curterm(before);
    return 7;
  }
  const int colors = tigetnum("colors");
  const int pairs = tigetnum("pairs");
  TERMINAL* probe = set_curterm(before);
  del_curterm(probe);
  return DepthFor(colors, pairs) == ColourDepth::Mono ? 7 : 3;
}

int ProbeVideoMode() {
  GuardSetUp();
  const int mode = ReadVideoMode();
  UnguardSetUp();
  return mode;
}

bool HasString(const char* cap) {
  const char* s = tigetstr(cap);
  return s != nullptr && s != reinterpret_cast<char*>(-1) && *s != '\0';
}

// Whether the description of term can show a full screen: it places the
// cursor anywhere and clears the screen (at once, or from the home position
// down). A type without a description is left for the full start to refuse.
bool TypeCanShowFullScreen(const char* term) {
  TERMINAL* before = cur_term;
  int err = 0;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) {
    set_curterm(before);
    return true;
  }
  const bool usable = HasString("cup") && (HasString("clear") || HasString("ed"));
  TERMINAL* probe = set_curterm(before);
  del_curterm(probe);
  return usable;
}

// A terminal type name quoted in an error line: no control bytes.
std::string Printable(const char* s) {
  std::string out;
  for (; *s != '\0' && out.size() < 40; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string g_tputsBuffer;
bool g_tputsShort = false;
// Called by the library, so nothing may be thrown through it.
int AppendToBuffer(int c) {
  try {
    g_tputsBuffer.push_back(static_cast<char>(c));
  } catch (const std::bad_alloc&) {
    g_tputsShort = true;
  }
  return c;
}

// What endwin would send to leave full-screen mode, for the crash handler;
// empty when it could not be gathered whole.
std::string LeaveSequence() {
  g_tputsBuffer.clear();
  g_tputsShort = false;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* s = tigetstr(cap);
    if (s != nullptr && s != reinterpret_cast<char*>(-1)) tputs(s, 1, AppendToBuffer);
  }
  if (g_tputsShort) g_tputsBuffer.clear();
  return g_tputsBuffer;
}

void SetUpColours() {
  g_term.depth = ColourDepth::Mono;
  if (NoColorSet() || !has_colors() || start_color() != OK) return;
  const ColourDepth depth = DepthFor(COLORS, COLOR_PAIRS);
  if (depth == ColourDepth::Mono) return;
  // Pair 0 is light grey on black, like the rest; the others are set here.
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int foregrounds = depth == ColourDepth::Sixteen ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      const int pair = PairFor(fg, bg, depth);
      if (pair != 0) init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
    }
  }
  g_term.depth = depth;
}

void DrawCell(int y, int x, std::uint8_t ch, std::uint8_t attr) {
  const CellStyle style = StyleForAttr(attr, g_term.depth);
  attr_t a = A_NORMAL;
  if (style.bold) a |= A_BOLD;
  if (style.reverse) a |= A_REVERSE;
  wchar_t text[2] = {0, 0};
  if (g_term.utf8) {
    text[0] = static_cast<wchar_t>(Cp437ToUnicode(ch));
  } else if (const char line = Cp437LineDrawing(ch); line != 0) {
    text[0] = line;
    a |= A_ALTCHARSET;
  } else {
    text[0] = Cp437ToAscii(ch);
  }
  cchar_t cell;
  setcchar(&cell, text, a, static_cast<short>(PairFor(style.fg, style.bg, g_term.depth)), nullptr);
  // The last cell of the screen cannot move the cursor on; the cell is
  // stored all the same.
  mvwadd_wch(stdscr, y, x, &cell);
}

// On a terminal smaller than the grid: what fits is shown, and the last row
// that fits says what is needed, in the longest of these forms that fits
// its width (the last one cut on a terminal narrower still); with a
// question waiting that cannot be shown, it says so too.
void DrawSizeNotice(int rows, int cols, bool questionHidden) {
  constexpr const char* kForms[] = {
      " zkmshift needs an 80 x 25 terminal (this one is %d x %d) ",
      " needs an 80 x 25 terminal (this is %d x %d) ",
      " needs 80 x 25, is %d x %d ",
      " needs 80 x 25 ",
      "80x25",
  };
  constexpr const char* kQuestionForms[] = {
      " zkmshift needs an 80 x 25 terminal (this one is %d x %d): a question is waiting ",
      " needs an 80 x 25 terminal (this is %d x %d): a question is waiting ",
      " needs 80 x 25 (this is %d x %d): a question is waiting ",
      " needs 80 x 25: a question is waiting ",
      " 80x25: a question waits ",
      " 80x25: question ",
      "80x25?",
  };
  char text[96] = "";
  int len = 0;
  const auto& forms =
      questionHidden ? std::span<const char* const>(kQuestionForms) : std::span<const char* const>(kForms);
  for (const char* form : forms) {
    len = std::snprintf(text, sizeof text, form, COLS, LINES);
    if (len <= cols) break;
  }
  const int shown = std::min(len, cols);
  const int x = (cols - shown) / 2;
  wattr_set(stdscr, A_REVERSE, 0, nullptr);
  mvwaddnstr(stdscr, rows - 1, x, text, shown);
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
}

void SetCursorVisibility(int visibility) {
  if (visibility == g_term.cursorVisibility) return;
  curs_set(visibility);
  g_term.cursorVisibility = visibility;
}

bool TerminalFits() { return LINES >= kScreenRows && COLS >= kScreenCols; }

// A terminal too small for the grid gives its last row to the size notice.
bool TerminalShows(const ScreenRect& r) {
  if (TerminalFits()) return true;
  return r.Right <= std::min(COLS, kScreenCols) && r.Bottom <= std::min(LINES, kScreenRows) - 1;
}

void Draw(const std::uint8_t* cells) {
  const int rows = std::min(LINES, kScreenRows);
  const int cols = std::min(COLS, kScreenCols);
  if (rows != g_term.rows || cols != g_term.cols) {
    g_term.shownValid = false;
    g_term.rows = rows;
    g_term.cols = cols;
  }
  const bool small = !TerminalFits();
  if (!g_term.shownValid) {
    werase(stdscr);
    clearok(curscr, TRUE);
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const int i = (y * kScreenCols + x) * 2;
      if (g_term.shownValid && y != g_term.noticeRow && cells[i] == g_term.shown[i] &&
          cells[i + 1] == g_term.shown[i + 1]) {
        continue;
      }
      DrawCell(y, x, cells[i], cells[i + 1]);
    }
  }
  if (cells != g_term.shown) std::memcpy(g_term.shown, cells, kScreenBytes);
  g_term.shownValid = true;
  g_term.noticeRow = -1;
  if (small && rows > 0 && cols > 0) {
    DrawSizeNotice(rows, cols, !IsNoRect(g_term.question) && !TerminalShows(g_term.question));
    g_term.noticeRow = rows - 1;
  }
  const bool hidden = (g_term.shape & 0x2000) != 0;
  const int cy = g_term.cursorY - 1;
  const int cx = g_term.cursorX - 1;
  const bool fits = cy < rows && cx < cols && !(small && cy == rows - 1);
  if (hidden || !fits) {
    // An invisible cursor may stay wherever the last cell left it.
    SetCursorVisibility(0);
    leaveok(stdscr, TRUE);
  } else {
    SetCursorVisibility(1);
    leaveok(stdscr, FALSE);
    wmove(stdscr, cy, cx);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

// Sends the whole grid again, as on a terminal whose screen is unknown.
void Repaint() {
  g_term.shownValid = false;
  g_term.cursorVisibility = -1;
  Draw(g_term.shown);
}

void CursesStop();

// Whether the terminal is this process's to set: its process group is the
// terminal's foreground group, or the terminal cannot say (it is gone).
bool OwnsTerminal() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

void ActOnTermination() {
  const int sig = PendingTerminationSignal();
  if (sig == 0) return;
  RunExitSteps();
  TerminalStop();
  CursesStop();  // in case the terminal was started around the dispatcher
  DieOfSignal(sig);
}

// The terminal given back in its normal modes, the program stopped as by a
// shell's suspend key; when it goes on, the terminal is taken back and the
// screen repainted as it was, open boxes and all. Without job control
// (SIGTSTP ignored at start, or a stop the kernel dropped) the suspend key
// rings the bell instead.
void Suspend(bool byKey) {
  if (StopIgnored()) {
    if (byKey) beep();
    return;
  }
  {
    InLibrary library;
    endwin();
  }
  std::fflush(stdout);
  g_term.givenBack = true;
  const bool stopped = StopSelf();
  ActOnTermination();
  InLibrary library;
  Repaint();
  g_term.givenBack = false;
  if (!stopped && byKey) beep();
}

// Signals that arrived while the program was busy are acted on here, at a
// wait. A termination signal: the exit steps run, the terminal is given
// back, and the program dies of the signal. A stop from outside: as the
// suspend key. Going on after a stop that the program did not make itself
// (SIGSTOP): the terminal modes may have been changed meanwhile, so they are
// set again, and the screen is repainted.
void ActOnPendingSignal() {
  ActOnTermination();
  if (TakeStopRequest()) Suspend(false);
  if (TakeContinued()) {
    InLibrary library;
    reset_prog_mode();
    Repaint();
  }
}

// Ctrl-L and Ctrl-Z at the head of the keys are acted on at once; true when
// one was.
bool ActOnRequest() {
  if (Keys().empty() || Keys().front() < 256) return false;
  const int request = Keys().front();
  Keys().pop_front();
  if (request == kRepaintRequest) {
    InLibrary library;
    Repaint();
  } else if (request == kSuspendRequest) {
    Suspend(true);
  }
  return true;
}

// A program that simply returns from main gives the terminal back too.
void StopAtExit() {
  TerminalStop();
  CursesStop();
}

bool StartLibrary(std::string& error);

bool CursesStart(std::string& error) {
  if (g_term.screen != nullptr) return true;
  GuardSetUp();
  bool started = false;
  try {
    started = StartLibrary(error);
  } catch (const std::bad_alloc&) {
    UnguardSetUp();
    throw;
  }
  UnguardSetUp();
  return started;
}

bool StartLibrary(std::string& error) {
  if (isatty(STDIN_FILENO) == 0) {
    error = "standard input is not a terminal";
    return false;
  }
  if (isatty(STDOUT_FILENO) == 0) {
    error = "standard output is not a terminal";
    return false;
  }
  std::setlocale(LC_CTYPE, "");
  g_term.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set";
    return false;
  }
  const std::string unusable =
      "the terminal type \"" + Printable(term) + "\" is unknown or cannot show a full screen";
  if (!TypeCanShowFullScreen(term)) {
    error = unusable;
    return false;
  }
  // The handlers go in before the library's own, which it installs only
  // where nothing else is.
  InstallTerminalSignals(STDIN_FILENO);
  errno = 0;
  g_term.screen = newterm(term, stdout, stdin);
  if (g_term.screen == nullptr) {
    // A refused request for memory is the one cause the library leaves a
    // trace of; every other refusal is the type's.
    const bool noMemory = errno == ENOMEM;
    RemoveTerminalSignals();
    error = noMemory ? "there is not enough memory to set up the terminal" : unusable;
    return false;
  }
  set_term(g_term.screen);
  static bool atExitInstalled = false;
  if (!atExitInstalled) atExitInstalled = std::atexit(StopAtExit) == 0;
  SetEmergencyLeave(STDOUT_FILENO, LeaveSequence());
  SetUpKeyboard(Decoder());
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  SetUpColours();
  g_term.videoMode = g_term.depth == ColourDepth::Mono ? 7 : 3;
  g_term.shownValid = false;
  g_term.cursorVisibility = -1;
  g_term.rows = 0;
  g_term.cols = 0;
  Keys().clear();
  return true;
}

void CursesStop() {
  if (g_term.screen == nullptr) return;
  {
    InLibrary library;
    // A program ended while stopped (the shell's `kill %1` goes on with it
    // in the background) finds the terminal the shell's, its modes set
    // already: setting them again would stop the program anew, for good.
    if (!g_term.givenBack && OwnsTerminal()) endwin();
    delscreen(g_term.screen);
  }
  g_term.screen = nullptr;
  g_term.givenBack = false;
  std::fflush(stdout);
  const int sig = PendingTerminationSignal();
  RemoveTerminalSignals();
  if (sig != 0) {
    // Asked to end while the program was already on its way out.
    RunExitSteps();
    DieOfSignal(sig);
  }
}

int CursesVideoMode() {
  if (g_term.videoMode == kNoVideoMode) g_term.videoMode = ProbeVideoMode();
  return g_term.videoMode;
}

void CursesPresent(const std::uint8_t* cells, std::uint16_t cursorShape, int cursorX, int cursorY,
                   const ScreenRect& question) {
  if (g_term.screen == nullptr) return;
  g_term.question = question;
  g_term.shape = cursorShape;
  g_term.cursorX = cursorX;
  g_term.cursorY = cursorY;
  InLibrary library;
  Draw(cells);
}

enum class Waited { Key, Shown, Gone };

// The terminal reads as readable and has no byte to give: its input has
// ended (a hung-up terminal reads so). Bytes that the library took without
// making a character of them (no UTF-8 in a UTF-8 locale) are no such end.
bool NoByteWaiting() {
  int n = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &n) != 0 || n <= 0;
}

std::uint64_t CursesNowMs();

// Waits until a key's bytes are queued, or, with a box given, until the
// terminal shows that box whole, whichever comes first.
Waited WaitForInput(const ScreenRect* box) {
  if (g_term.screen == nullptr) return Waited::Gone;
  // Times in a row the terminal was readable and yet held no byte: the end
  // of the input; counted so that it can never spin.
  int empty = 0;
  for (;;) {
    ActOnPendingSignal();
    if (ActOnRequest()) continue;
    if (box != nullptr && TerminalShows(*box)) return Waited::Shown;
    if (!Keys().empty()) return Waited::Key;
    KeyRead got;
    {
      InLibrary library;
      got = TakeCursesKey(Decoder(), CursesNowMs(), Keys());
    }
    switch (got) {
      case KeyRead::Char: empty = 0; continue;
      case KeyRead::Resize: {
        InLibrary library;
        Repaint();
        continue;
      }
      case KeyRead::None: break;
    }
    // Nothing is waiting. A started escape sequence waits for its next byte
    // until its deadline and is then decided as it stands.
    int timeout = -1;
    if (KeyDecoderWaiting(Decoder())) {
      const std::uint64_t now = CursesNowMs();
      const std::uint64_t deadline = KeyDecoderDeadline(Decoder());
      if (now >= deadline) {
        KeyDecoderTimeout(Decoder(), now, Keys());
        continue;
      }
      timeout = static_cast<int>(deadline - now);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    const int n = poll(fds, 2, timeout);
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Waited::Gone;
    }
    if (fds[1].revents != 0) {
      DrainSignalWake();
      continue;
    }
    const bool gone = (fds[0].revents & (POLLERR | POLLNVAL)) != 0 ||
                      ((fds[0].revents & POLLIN) == 0 && (fds[0].revents & POLLHUP) != 0) ||
                      (NoByteWaiting() && ++empty > 3);
    if (gone) {
      // What was typed before the end still counts.
      KeyDecoderFlush(Decoder(), Keys());
      if (!Keys().empty()) continue;
      return Waited::Gone;
    }
  }
}

int CursesReadByte() {
  if (WaitForInput(nullptr) != Waited::Key) return -1;
  const int b = Keys().front();
  Keys().pop_front();
  return b;
}

bool CursesAwaitShown(const ScreenRect& r) { return WaitForInput(&r) == Waited::Shown; }

bool CursesKeyWaiting() {
  if (g_term.screen == nullptr) return false;
  for (;;) {
    ActOnPendingSignal();
    if (ActOnRequest()) continue;
    if (!Keys().empty()) return true;
    KeyRead got;
    {
      InLibrary library;
      got = TakeCursesKey(Decoder(), CursesNowMs(), Keys());
    }
    switch (got) {
      case KeyRead::Char: continue;
      case KeyRead::Resize: {
        InLibrary library;
        Repaint();
        continue;
      }
      case KeyRead::None: break;
    }
    // A lone Esc becomes the Esc key once its delay has passed; until then
    // no key is there yet.
    const std::uint64_t now = CursesNowMs();
    if (KeyDecoderWaiting(Decoder()) && now >= KeyDecoderDeadline(Decoder())) {
      KeyDecoderTimeout(Decoder(), now, Keys());
      continue;
    }
    return false;
  }
}

// Line-drawing characters without UTF-8 come from the terminal's own set,
// which has single lines only.
bool CursesDoubleLines() { return g_term.screen == nullptr || g_term.utf8; }

bool CursesShows(const ScreenRect& r) { return g_term.screen == nullptr || TerminalShows(r); }

void CursesBell() {
  if (g_term.screen == nullptr) return;
  beep();
}

void CursesSleep(unsigned ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (g_term.screen != nullptr) ActOnPendingSignal();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    // Waits on the signal descriptor only: keys typed meanwhile stay in the
    // terminal's input for the next read.
    pollfd fd = {SignalWakeFd(), POLLIN, 0};
    const int n = poll(&fd, fd.fd >= 0 ? 1 : 0, static_cast<int>(left));
    if (n > 0) DrainSignalWake();
  }
}

std::uint64_t CursesNowMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

const TerminalBackend kCursesTerminal = {
    "curses",       CursesStart,      CursesStop,       CursesVideoMode, CursesPresent,
    CursesReadByte, CursesBell,       CursesSleep,      CursesNowMs,     CursesDoubleLines,
    CursesShows,    CursesAwaitShown, CursesKeyWaiting,
};

}  // namespace

const TerminalBackend* CursesTerminal() { return &kCursesTerminal; }

// The terminal library's own way out when it cannot go on (it found no
// memory for a terminal description): it would write its message with a
// source position and exit with code 1. The program ends as for a terminal
// that cannot be used instead: the terminal given back, one line, exit code 2.
// The library calls this through its exported name, which the program's
// definition takes over.
extern "C" [[noreturn]] void _nc_err_abort(const char* fmt, ...) {
  static bool stopping = false;
  if (stopping) _exit(2);
  stopping = true;
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  RunExitSteps();
  TerminalStop();
  WriteError("zkmshift: the terminal library stopped: ");
  WriteError(text);
  WriteError("\n");
  std::exit(2);
}
