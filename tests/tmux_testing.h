// A small tmux driver for end-to-end tests of full-screen programs.
//
// Each TmuxPane runs its own tmux server on a private socket in a fresh
// temporary directory, without any configuration file, so tests may run in
// parallel and never touch a user's tmux. The program runs in a detached
// session of one window (80 x 25 unless asked otherwise) under /bin/sh; the
// pane stays after the program ends, so its last screen and its exit status
// can still be read (tmux then adds a "Pane is dead" line at the bottom,
// which may scroll the screen up by one row; a command ending in
// "; exec cat" keeps the pane alive instead). Waiting is always by polling
// against a deadline.
//
//   TmuxPane pane;
//   ASSERT_TRUE(pane.Start("exec " ZKMSHIFT_BIN " LIB.ZKB", {.dir = dir}));
//   ASSERT_TRUE(pane.WaitForText("Zelkor Unit Librarian"));
//   pane.SendKeys({"F6", "Down", "Enter"});
//   ASSERT_TRUE(pane.WaitStable());
//   EXPECT_THAT(pane.Row(25), HasSubstr("Quit"));
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// One cell of a captured screen: its character (UTF-8) and how it shows.
// Colours are tmux's: -1 the terminal's default, 0-7 the ANSI colours, 8-15
// their bright forms, 16-255 the rest of the 256-colour palette. The ANSI
// order differs from the PC's: PC blue (1) is 4, PC red (4) is 1, PC cyan (3)
// is 6, PC brown (6) is 3; under xterm-256color a PC attribute 1Eh (yellow
// on blue) captures as fg 11, bg 4.
struct ScreenCell {
  std::string text;
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
  bool lineDrawing = false;  // drawn in the terminal's line-drawing set
};
// Rows of cells, from a capture with attributes.
using StyledScreen = std::vector<std::vector<ScreenCell>>;
StyledScreen ParseCapture(std::string_view capture);

struct TmuxOptions {
  std::filesystem::path dir;     // working directory; empty: the pane's TempDir()
  std::vector<std::string> env;  // "NAME=value" entries for the program
  std::string term = "xterm-256color";
  int cols = 80;
  int rows = 25;
};

struct TmuxPane {
  TmuxPane();
  ~TmuxPane();  // kills the server and removes TempDir()
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Starts `command` (a /bin/sh command line) in the pane; the locale is
  // C.UTF-8 unless options.env sets LANG or LC_ALL. False when tmux could not
  // start it.
  bool Start(const std::string& command, const TmuxOptions& options = {});

  // A fresh directory of this pane's own, removed with it.
  const std::filesystem::path& TempDir() const { return dir_; }

  // Sends keys by their tmux names ("F1", "Home", "IC", "DC", "BSpace",
  // "Enter", "Escape", "C-c", "PgUp", "a", ...), one key per entry.
  void SendKeys(std::initializer_list<std::string_view> keys);
  // Types text literally.
  void SendText(std::string_view text);
  // Writes these bytes to the program in one write, as they are (also
  // bytes that make no UTF-8 character).
  void SendBytes(std::string_view bytes);

  // The visible screen, one line per row. Without attributes every line is
  // padded with blanks to the pane's width (tmux leaves out cells that were
  // only cleared); with attributes it holds the SGR escape sequences of
  // tmux's capture-pane -e and is not padded.
  std::string Capture(bool attributes = false);
  // Row y (1-based) of the screen without attributes ("" outside it).
  std::string Row(int y);
  // The screen parsed into cells, every row padded with blanks of no colour
  // to the pane's width; cell (x, y) is Cells()[y - 1][x - 1].
  StyledScreen Cells();

  // Polls until the screen holds text; false at the deadline.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Polls until the screen (with attributes) has not changed for `quiet`.
  bool WaitStable(std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Polls until the program in the pane has ended.
  bool WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // A tmux format expanded for the pane, such as "#{cursor_x}".
  std::string Query(std::string_view format);
  bool AlternateOn();  // the pane shows its alternate screen
  bool Dead();         // the program in the pane has ended
  int ExitStatus();    // its exit status, -1 while it runs or when a signal ended it
  int ExitSignal();    // the signal that ended it, 0 if none
  int PanePid();       // the process tmux started (-1 when unknown)

  // Sends signal `name` ("TERM", "HUP", ...) to process pid, or to the pane's
  // process when pid is 0.
  bool Signal(std::string_view name, int pid = 0);
  void Resize(int cols, int rows);
  // Ends the server and everything running in it (also done on destruction).
  void Kill();

  // Runs one tmux command with the pane's socket; its standard output goes
  // to *out when given. Returns 0 when tmux succeeded.
  int Tmux(const std::string& args, std::string* out = nullptr);

 private:
  std::filesystem::path dir_;
  std::string socket_;
  bool running_ = false;
  int cols_ = 80;
};

// s quoted for /bin/sh.
std::string ShellQuote(std::string_view s);
