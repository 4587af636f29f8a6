#include "front/entry.h"
#include "platform/terminal.h"
#include "tty/cursesterm.h"

// The program proper knows only the terminal interface; the real terminal is
// chosen here, the in-memory one by the tests.
int main(int argc, char** argv) {
  UseTerminalBackend(CursesTerminal());
  return ProgramMain(argc, argv);
}
