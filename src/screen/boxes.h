// The status line, the message box, the error box and the yes/no box.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "screen/windows.h"

extern WinRec MsgWin;

void StatusLine(std::string_view list);
// The longest line a message box shows whole; a longer one is shortened in
// the middle.
constexpr std::size_t kMsgLineMax = 75;

// The longest question AskYesNo shows whole; a longer one is shortened in
// the middle.
constexpr std::size_t kAskLineMax = 66;

// text: up to four lines separated by carriage returns (13). The box stays
// open and current; the caller closes it with CloseWin. One box at a time:
// the box has one record and one place for what it covers.
void MsgBox(std::string_view text);
// text: one line, or two or three lines separated by carriage returns (13):
// the message, the file, and the system's reason for the failure.
void ErrorBox(std::string_view text);
// While the terminal cannot show the box whole, Y and N only ring the bell.
bool AskYesNo(std::string_view prompt, bool& yes);
// Where AskYesNo shows its box for prompt.
ScreenRect YesNoBox(std::string_view prompt);

// s unchanged when it has at most maxLen characters; otherwise its start and
// its end joined by "...", maxLen characters in all, so that a long path keeps
// its drive and its file name. The boxes shorten their texts with it to stay
// on the screen.
std::string ShortenMiddle(std::string_view s, std::size_t maxLen);
