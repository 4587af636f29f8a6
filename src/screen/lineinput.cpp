#include "screen/lineinput.h"

#include "common/keys.h"
#include "common/strings.h"
#include "platform/terminal.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace {

const KeySet& AcceptedKeys() {
  static const KeySet keys = [] {
    KeySet k = MakeKeySet(
        {KeyBackspace, KeyEnter, KeyCtrlY, KeyEsc, KeyHome, KeyPgUp, KeyLeft, KeyRight, KeyEnd, KeyDel});
    for (int c = 32; c <= 126; ++c) k.set(static_cast<std::size_t>(c));
    return k;
  }();
  return keys;
}

}  // namespace

bool InputLine(std::string& text, std::string_view prompt, std::uint16_t maxLen) {
  const std::string fallback = Cut255(text);
  std::string buffer = fallback;
  // pos is the 1-based insertion point: a typed character goes before
  // character pos; length + 1 is after the last one.
  std::size_t pos = buffer.size() + 1;
  bool fresh = true;

  std::uint16_t oldCursor = SwapCursorShape(StartCursor);
  WinRec window;
  std::string title = " ";
  title += prompt;
  title += ' ';
  MakeWin(window, 1, 8, static_cast<std::uint16_t>(maxLen + 5), 10, true, title);
  OpenWin(window);
  DrawFrame(0, Colours[InputTitle], Colours[InputFrame]);
  ClearWin(Colours[InputText]);
  WinPutStr(buffer, 2, 1, Colours[InputFresh]);

  // Enter counts only while the user can see what it accepts: while the
  // terminal cannot show the box whole it rings the bell; Esc still cancels.
  const ScreenRect box = {window.Left, window.Top, window.Right, window.Bottom};
  const ScreenRect before = DisplaySetQuestion(box);
  KeyCode key = 0;
  do {
    WinGotoXY(static_cast<std::uint16_t>(pos + 1), 1);
    key = WaitKeyIn(AcceptedKeys());
    if (key == KeyEnter && !DisplayShows(box)) {
      RingBell();
      key = 0;  // not taken: the loop goes on
      continue;
    }
    switch (key) {
      case KeyEnter:
      case KeyEsc: break;
      case KeyCtrlY:
        buffer.clear();
        pos = 1;
        break;
      case KeyPgUp:
        buffer = fallback;
        pos = buffer.size() + 1;
        break;
      case KeyBackspace:
        if (pos > 1) {
          buffer.erase(pos - 2, 1);
          --pos;
        }
        break;
      case KeyHome: pos = 1; break;
      case KeyEnd: pos = buffer.size() + 1; break;
      case KeyLeft:
        if (pos > 1) --pos;
        break;
      case KeyRight:
        if (pos <= buffer.size()) ++pos;
        break;
      case KeyDel:
        if (pos <= buffer.size()) buffer.erase(pos - 1, 1);
        break;
      default:  // a printable character
        if (buffer.size() < maxLen) {
          if (fresh) {
            buffer.clear();
            pos = 1;
          }
          buffer.insert(pos - 1, 1, static_cast<char>(key));
          ++pos;
        }
        break;
    }
    fresh = false;
    WinPutStr(PadSpaces(buffer, maxLen), 2, 1, Colours[InputText]);
  } while (key != KeyEnter && key != KeyEsc);
  DisplaySetQuestion(before);

  CloseWin();
  SetCursorShape(oldCursor);
  if (key == KeyEsc) return false;
  text = buffer;
  return true;
}
