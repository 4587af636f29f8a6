// The status line, the message box, the error box and the yes/no box.
#pragma once

#include <string_view>

#include "screen/windows.h"

extern WinRec MsgWin;

void StatusLine(std::string_view list);
void MsgBox(std::string_view text);
void ErrorBox(std::string_view text);
bool AskYesNo(std::string_view prompt, bool& yes);
