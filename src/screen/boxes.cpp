#include "screen/boxes.h"

#include <string>

#include "common/keys.h"
#include "common/numbers.h"
#include "common/strings.h"
#include "platform/terminal.h"
#include "screen/video.h"

WinRec MsgWin;

namespace {

// The longest texts the boxes show and still stay on the 80-column screen.
constexpr std::size_t kMsgMax = kMsgLineMax;
constexpr std::size_t kAskMax = kAskLineMax;
// The error box's inner width stays at most 76, which also keeps its six
// rows within its save area.
constexpr std::size_t kErrOneLineMax = 61;  // + "." + 14 = 76
constexpr std::size_t kErrLine1Max = 73;    // + "." + 2 = 76
constexpr std::size_t kErrLine2Max = 74;    // + 2 = 76 (also the third line)

}  // namespace

std::string ShortenMiddle(std::string_view s, std::size_t maxLen) {
  if (s.size() <= maxLen) return std::string(s);
  if (maxLen <= 3) return std::string(s.substr(0, maxLen));
  std::size_t keep = maxLen - 3;
  std::size_t head = keep / 2;
  std::size_t tail = keep - head;  // the end (the file name) gets the odd character
  std::string out(s.substr(0, head));
  out += "...";
  out += s.substr(s.size() - tail);
  return out;
}

void StatusLine(std::string_view list) {
  std::string s(list);
  s.push_back('\\');
  PutStr(Spaces(80), 1, 25, Colours[StatusText]);
  std::uint16_t x = 2;
  // Pairs of key name and label; the row ends where the screen does.
  auto put = [&x](std::string_view text, std::uint8_t attr) {
    if (x > 80) return;
    text = text.substr(0, static_cast<std::size_t>(81 - x));
    PutStr(text, x, 25, attr);
    x = static_cast<std::uint16_t>(x + text.size());
  };
  std::string_view rest = s;
  while (!rest.empty()) {
    std::size_t p = rest.find('\\');
    put(rest.substr(0, p), Colours[StatusKey]);
    rest.remove_prefix(p == std::string_view::npos ? rest.size() : p + 1);

    p = rest.find('\\');
    std::string label = "-";
    if (p != 0) {
      label += rest.substr(0, p);
      label += ' ';
    }
    put(label, Colours[StatusText]);
    rest.remove_prefix(p == std::string_view::npos ? rest.size() : p + 1);
  }
}

void MsgBox(std::string_view text) {
  // At most a few lines; a shorter one is centred under the longest.
  constexpr int kMaxLines = 4;
  std::string lines[kMaxLines];
  int count = 0;
  std::size_t widest = 0;
  for (std::string_view rest = text; count < kMaxLines;) {
    const std::size_t cr = rest.find('\r');
    lines[count] = ShortenMiddle(rest.substr(0, cr), kMsgMax);
    if (lines[count].size() > widest) widest = lines[count].size();
    ++count;
    if (cr == std::string_view::npos) break;
    rest.remove_prefix(cr + 1);
  }
  int n = static_cast<int>(widest) + 4;
  MakeWin(MsgWin, static_cast<std::uint16_t>(40 - n / 2), 12, static_cast<std::uint16_t>(40 + (n - 1) / 2),
          static_cast<std::uint16_t>(13 + count), true, "");
  OpenWin(MsgWin);
  DrawFrame(1, Colours[MsgTitle], Colours[MsgFrame]);
  ClearWin(Colours[MsgTitle]);
  for (int i = 0; i < count; ++i) {
    const auto x = static_cast<std::uint16_t>(2 + (widest - lines[i].size()) / 2);
    WinPutStr(lines[i], x, static_cast<std::uint16_t>(1 + i), Colours[MsgText]);
  }
  // The box announces work that waits for nothing (a save); the grid would
  // otherwise reach the terminal only after the box is gone.
  DisplayPresent();
}

void ErrorBox(std::string_view text) {
  // The box can appear over a window that keeps its background in the
  // main area, so it keeps its own in the small one.
  std::uint8_t* savedArea = SaveArea;
  SaveArea = ErrSaveArea;

  // The message, then "File: " and the name, then the system's reason, each
  // after a carriage return; a box of more than one line has the prompt on
  // a row of its own.
  std::string lines[3];
  std::size_t count = 1;
  std::string_view rest = text;
  for (std::size_t cr; count < 3 && (cr = rest.find('\r')) != std::string_view::npos; ++count) {
    lines[count - 1] = rest.substr(0, cr);
    rest.remove_prefix(cr + 1);
  }
  lines[count - 1] = rest;
  const bool oneRow = text.find('\r') == std::string_view::npos;
  // A text ending in its carriage return is one line in the taller box.
  const bool oneLine = count == 2 && lines[1].empty();
  std::uint16_t bottom = static_cast<std::uint16_t>(oneRow ? 14 : 16 + (count == 3 ? 1 : 0));
  std::string& line1 = lines[0];
  line1 = ShortenMiddle(line1, oneRow || oneLine ? kErrOneLineMax : kErrLine1Max);
  for (std::size_t i = 1; i < count; ++i) lines[i] = ShortenMiddle(lines[i], kErrLine2Max);
  line1 += '.';

  std::uint16_t oldCursor = SwapCursorShape(HiddenCursor);

  std::uint16_t len1 = static_cast<std::uint16_t>(line1.size());
  std::uint16_t w = static_cast<std::uint16_t>(len1 + 14);
  if (!oneRow && !oneLine) {
    w = 12;
    for (std::size_t i = 0; i < count; ++i) w = MaxWord(w, static_cast<std::uint16_t>(lines[i].size() + 2));
  }
  std::uint16_t left = static_cast<std::uint16_t>((78 - w) / 2);
  WinRec box;
  MakeWin(box, left, 12, static_cast<std::uint16_t>(left + w + 1), bottom, true, " Error ");
  OpenWin(box);
  DrawFrame(1, Colours[ErrorTitle], Colours[ErrorFrame]);
  ClearWin(Colours[ErrorTitle]);

  if (oneRow || oneLine) {
    WinPutStr(line1, 2, 1, Colours[ErrorText]);
    WinPutStr("Press    .", static_cast<std::uint16_t>(len1 + 4), 1, Colours[ErrorText]);
    WinPutStr("ESC", static_cast<std::uint16_t>(box.Width - 6), 1, Colours[ErrorKey]);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      WinPutStr(CentreStr(lines[i], w), 1, static_cast<std::uint16_t>(i + 1), Colours[ErrorText]);
    }
    const auto promptRow = static_cast<std::uint16_t>(count + 1);
    WinPutStr(CentreStr("Press    .", w), 1, promptRow, Colours[ErrorText]);
    WinPutStr("ESC", static_cast<std::uint16_t>((w - 10) / 2 + 7), promptRow, Colours[ErrorKey]);
  }

  Beep();
  // Raw bytes: only Esc itself dismisses the box.
  while (KbdReadByte() != 27) {
  }

  CloseWin();
  SetCursorShape(oldCursor);
  SaveArea = savedArea;
}

ScreenRect YesNoBox(std::string_view prompt) {
  const int n = static_cast<int>(ShortenMiddle(prompt, kAskMax).size()) + 13;
  return {40 - n / 2, 8, 40 + (n - 1) / 2, 10};
}

bool AskYesNo(std::string_view prompt, bool& yes) {
  std::uint16_t oldCursor = SwapCursorShape(StartCursor);
  std::string question = ShortenMiddle(prompt, kAskMax);
  const ScreenRect r = YesNoBox(prompt);
  WinRec box;
  MakeWin(box, static_cast<std::uint16_t>(r.Left), static_cast<std::uint16_t>(r.Top),
          static_cast<std::uint16_t>(r.Right), static_cast<std::uint16_t>(r.Bottom), true, "");
  OpenWin(box);
  DrawFrame(0, Colours[InputTitle], Colours[InputFrame]);
  ClearWin(Colours[InputText]);
  WinPutStr(question + " (Y/N)?", 2, 1, Colours[InputText]);
  WinGotoXY(static_cast<std::uint16_t>(box.Width - 3), 1);

  // An answer counts only to a question the user can read: while the
  // terminal cannot show the box whole, Y and N ring the bell; Esc still
  // gives the question up.
  const ScreenRect before = DisplaySetQuestion(r);
  static const KeySet answers = MakeKeySet({27, 'N', 'Y', 'n', 'y'});
  KeyCode k = 0;
  for (;;) {
    k = WaitKeyIn(answers);
    if (k == 27 || DisplayShows(r)) break;
    RingBell();
  }
  DisplaySetQuestion(before);
  if (k >= 'a' && k <= 'z') k = static_cast<KeyCode>(k - 'a' + 'A');
  yes = k == 'Y';

  CloseWin();
  SetCursorShape(oldCursor);
  return k != 27;
}
