/*
 * Runs a program inside a private tmux server and reads back what its terminal shows. Start
 * launches the session, the Send methods type into it, and the Wait methods poll until the screen
 * or the process reaches a state. Apart from signals, which go through kill, each request becomes
 * one tmux command line run by Tmux, whose output passes through a file in the pane's scratch
 * directory. Capture gives plain padded text, while Cells turns the escape sequences of a styled
 * capture into one ScreenCell per character. The column count set by Start and Resize is what both
 * pad to.
 */
#include "tests/tmux_testing.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tools/hostfs_testing.h"

namespace {

// Each pane talks to a server on its own socket, so one fixed name does not clash between panes.
// Tests also write this name out in their own tmux commands.
constexpr const char* kSession = "zk";
constexpr auto kPollEvery = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

// An empty path makes the first tmux command fail and say so.
std::filesystem::path FreshDirectory() { return NewScratchDir("zk-tmux-"); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The whole string has to be a number: "12" gives 12, while "" and "12x" give the fallback.
int ToInt(const std::string& s, int otherwise) {
  if (s.empty()) return otherwise;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return (end != nullptr && *end == '\0') ? static_cast<int>(v) : otherwise;
}

// Start adds its UTF-8 default only when this is false, so a test that asks for LC_ALL=C gets no
// LANG beside it.
bool SetsLocale(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    if (e.rfind("LANG=", 0) == 0 || e.rfind("LC_ALL=", 0) == 0 || e.rfind("LC_CTYPE=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

// A quote inside closes the string, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'. An empty string becomes '', which is still one argument.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

namespace {

void ApplySgr(std::vector<int> params, ScreenCell& style) {
  if (params.empty()) params.push_back(0);  // ESC [ m resets
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      // Line drawing is switched by shift out and shift in, not by SGR, so a reset must leave it
      // on.
      const bool line = style.lineDrawing;
      style = ScreenCell{};
      style.lineDrawing = line;
    } else if (p == 1) {
      style.bold = true;
    } else if (p == 22) {
      style.bold = false;
    } else if (p == 7) {
      style.reverse = true;
    } else if (p == 27) {
      style.reverse = false;
    } else if (p >= 30 && p <= 37) {
      style.fg = p - 30;
    } else if (p == 39) {
      style.fg = -1;
    } else if (p >= 40 && p <= 47) {
      style.bg = p - 40;
    } else if (p == 49) {
      style.bg = -1;
    } else if (p >= 90 && p <= 97) {
      // Bright colours follow the eight normal ones: 93 gives 11, the same number as 38;5;11.
      style.fg = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      style.bg = p - 100 + 8;
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      (p == 38 ? style.fg : style.bg) = params[i + 2];
      // Skips the 5 and the colour number. Otherwise 38;5;1 would also be read as blink and bold.
      i += 2;
    }
  }
}

}  // namespace

// The style carries on from cell to cell and across line ends until a sequence changes it.
StyledScreen ParseCapture(std::string_view capture) {
  StyledScreen screen(1);
  ScreenCell style;
  for (std::size_t i = 0; i < capture.size();) {
    const auto c = static_cast<unsigned char>(capture[i]);
    if (c == '\n') {
      screen.emplace_back();
      ++i;
    } else if (c == 0x0E || c == 0x0F) {  // shift out / in: line drawing on / off
      style.lineDrawing = c == 0x0E;
      ++i;
    } else if (c == 0x1B) {
      // CSI parameters final; only SGR (final 'm') matters here.
      std::size_t j = i + 1;
      if (j < capture.size() && capture[j] == '[') {
        ++j;
        std::vector<int> params;
        int value = 0;
        bool any = false;
        while (j < capture.size() && (std::isdigit(static_cast<unsigned char>(capture[j])) != 0 ||
                                      capture[j] == ';' || capture[j] == ':')) {
          if (capture[j] == ';' || capture[j] == ':') {
            params.push_back(value);
            value = 0;
            any = false;
          } else {
            value = value * 10 + (capture[j] - '0');
            any = true;
          }
          ++j;
        }
        // A parameter left empty counts as 0, so "1;" gives 1 and 0. A bare ESC [ m leaves the
        // list empty, which ApplySgr takes as a reset.
        if (any || !params.empty()) params.push_back(value);
        if (j < capture.size() && capture[j] == 'm') ApplySgr(params, style);
        i = j + 1;
      } else {
        i = j + 1;  // a two-byte escape such as ESC ( 0
      }
    } else {
      // The lead byte tells the length of the UTF-8 character: é is C3 A9, and C3 gives 2.
      std::size_t len = 1;
      if (c >= 0xF0) {
        len = 4;
      } else if (c >= 0xE0) {
        len = 3;
      } else if (c >= 0xC0) {
        len = 2;
      }
      ScreenCell cell = style;
      cell.text = std::string(capture.substr(i, len));
      screen.back().push_back(std::move(cell));
      i += len;
    }
  }
  // The newline after the last row has opened one row too many. Blank rows in between stay, so row
  // numbers still match the terminal.
  if (screen.back().empty()) screen.pop_back();
  return screen;
}

TmuxPane::TmuxPane() : dir_(FreshDirectory()), socket_((dir_ / "tmux.sock").string()) {}

// The server goes first, because its socket lies in the directory removed next. The error code
// keeps a failed removal from throwing.
TmuxPane::~TmuxPane() {
  Kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Returns what std::system gives, 0 for success. The shell sees args as written, so callers quote
// their values, and each call overwrites the output file of the one before.
int TmuxPane::Tmux(const std::string& args, std::string* out) {
  const std::filesystem::path outFile = dir_ / "tmux.out";
  // The client runs in a UTF-8 locale, outside any tmux the tests may run in.
  std::string cmd = "env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + ShellQuote(socket_) + " " + args +
                    " >" + ShellQuote(outFile.string()) + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  if (out != nullptr) *out = ReadFile(outFile);
  return status;
}

// True means that tmux made the session, not that the command ran well. The command is quoted once
// for /bin/sh and again as part of the whole program line. With remain-on-exit the pane outlives
// its program, so the last screen and exit status can still be read.
bool TmuxPane::Start(const std::string& command, const TmuxOptions& options) {
  if (running_) Kill();
  // A clean environment for the program: no size, colour or locale settings
  // of the caller's leak in, apart from those asked for.
  std::string program = "exec env -u LC_ALL -u LC_CTYPE -u LANG -u LINES -u COLUMNS -u NO_COLOR -u TMUX";
  program += " TERM=" + ShellQuote(options.term);
  if (!SetsLocale(options.env)) program += " LANG=C.UTF-8";
  for (const std::string& e : options.env) program += " " + ShellQuote(e);
  program += " /bin/sh -c " + ShellQuote(command);
  const std::filesystem::path dir = options.dir.empty() ? dir_ : options.dir;
  const std::string args = std::string("new-session -d -s ") + kSession + " -x " +
                           std::to_string(options.cols) + " -y " + std::to_string(options.rows) + " -c " +
                           ShellQuote(dir.string()) + " " + ShellQuote(program) +
                           " \\; set-option -g remain-on-exit on";
  running_ = Tmux(args) == 0;
  cols_ = options.cols;
  return running_;
}

void TmuxPane::SendKeys(std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) Tmux(std::string("send-keys -t ") + kSession + " " + ShellQuote(key));
}

// With -l the text is typed letter by letter, so "Enter" is five letters and not a key.
void TmuxPane::SendText(std::string_view text) {
  Tmux(std::string("send-keys -l -t ") + kSession + " " + ShellQuote(text));
}

void TmuxPane::SendBytes(std::string_view bytes) {
  std::string args = std::string("send-keys -t ") + kSession + " -H";
  char hex[4];
  for (char c : bytes) {
    // The cast stops a negative char from being widened: E9 prints as " e9", which with its end
    // mark fills the four bytes.
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(c));
    args += hex;
  }
  Tmux(args);
}

// Plain rows are filled with blanks to the full width, so a search may include trailing spaces, as
// in "key 1: 97 ". The styled form comes back raw for ParseCapture.
std::string TmuxPane::Capture(bool attributes) {
  std::string out;
  Tmux(std::string("capture-pane -p ") + (attributes ? "-e " : "") + "-t " + kSession, &out);
  if (attributes) return out;
  std::string padded;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    int width = 0;  // characters, not bytes
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so é adds one.
    for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    if (width < cols_) line.append(static_cast<std::size_t>(cols_ - width), ' ');
    padded += line + "\n";
  }
  return padded;
}

std::string TmuxPane::Row(int y) {
  if (y < 1) return "";
  std::istringstream lines(Capture());
  std::string line;
  for (int i = 1; std::getline(lines, line); ++i) {
    if (i == y) return line;
  }
  return "";
}

StyledScreen TmuxPane::Cells() {
  StyledScreen screen = ParseCapture(Capture(true));
  for (auto& row : screen) {
    while (static_cast<int>(row.size()) < cols_) {
      ScreenCell blank;
      blank.text = " ";
      row.push_back(blank);
    }
  }
  return screen;
}

// The screen is checked before the clock, so even a zero timeout looks once.
bool TmuxPane::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Capture().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
}

// Compares styled captures, so a change of colour alone also restarts the quiet period.
bool TmuxPane::WaitStable(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string last = Capture(true);
  auto since = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(kPollEvery);
    const auto now = Clock::now();
    std::string screen = Capture(true);
    if (screen != last) {
      last = std::move(screen);
      since = now;
    } else if (now - since >= quiet) {
      return true;
    }
    if (now >= deadline) return false;
  }
}

bool TmuxPane::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Dead()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
}

// A failed command leaves the output empty, which AlternateOn and Dead read as false and the
// number readers as their fallback.
std::string TmuxPane::Query(std::string_view format) {
  std::string out;
  Tmux(std::string("display-message -p -t ") + kSession + " " + ShellQuote(format), &out);
  return Trimmed(out);
}

bool TmuxPane::AlternateOn() { return Query("#{alternate_on}") == "1"; }

bool TmuxPane::Dead() { return Query("#{pane_dead}") == "1"; }

// Gives -1 while the program runs, and also when tmux reports no status number.
int TmuxPane::ExitStatus() {
  if (!Dead()) return -1;
  return ToInt(Query("#{pane_dead_status}"), -1);
}

int TmuxPane::ExitSignal() {
  if (!Dead()) return 0;
  return ToInt(Query("#{pane_dead_signal}"), 0);
}

int TmuxPane::PanePid() { return ToInt(Query("#{pane_pid}"), -1); }

// The name goes into the command unquoted, hence letters and digits only. A pid of 0 means the
// pane's own process.
bool TmuxPane::Signal(std::string_view name, int pid) {
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  if (pid == 0) pid = PanePid();
  // PanePid gives -1 on failure, and kill would take that as every process it may signal.
  if (pid <= 0) return false;
  const std::string cmd = "kill -s " + std::string(name) + " " + std::to_string(pid) + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

void TmuxPane::Resize(int cols, int rows) {
  cols_ = cols;
  Tmux(std::string("resize-window -t ") + kSession + " -x " + std::to_string(cols) + " -y " +
       std::to_string(rows));
}

void TmuxPane::Kill() {
  std::error_code ec;
  // The socket is looked for as well, since a Start that failed may still have left a server
  // running.
  if (!running_ && !std::filesystem::exists(socket_, ec)) return;
  Tmux("kill-server");
  running_ = false;
}
