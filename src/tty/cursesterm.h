// The real terminal back end, on ncursesw.
#pragma once

#include "platform/terminal.h"

const TerminalBackend* CursesTerminal();
