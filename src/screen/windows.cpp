/*
 * Keeps the open windows as a stack linked through PrevWin, with CurWin on top, and draws frames
 * and text relative to that top window. A window that saves its background copies the cells
 * beneath it into SaveArea when opened and puts them back when closed. That area is shared, not
 * stacked: SaveArea must point at the same block at both moments, and no other window may save
 * into it in between. MakeWin fills the record, OpenWin must come before any drawing, and CloseWin
 * undoes the latest OpenWin.
 */
#include "screen/windows.h"

#include <string>

#include "platform/terminal.h"
#include "screen/video.h"

// Null when no window is open. Only the address is held, so a WinRec must stay alive and in place
// until it is closed.
WinRec* CurWin = nullptr;

namespace {

// Room in the area SaveArea points at: the small one while the error box
// is open, a full screen otherwise.
std::size_t SaveAreaBytes() { return SaveArea == ErrSaveArea ? kErrSaveAreaBytes : 4000; }

// Rows Top..Bottom of w, Width cells each, one after another in SaveArea.
// Only rows that lie on the screen and fit in the area are moved.
template <typename Move>
void MoveBackground(const WinRec& w, Move move) {
  if (SaveArea == nullptr || VideoMem == nullptr) return;
  if (w.Left < 1 || w.Right > kScreenCols || w.Left > w.Right || w.Top < 1) return;
  std::size_t rowBytes = static_cast<std::size_t>(w.Width) * 2;
  for (int row = w.Top; row <= w.Bottom && row <= kScreenRows; ++row) {
    std::size_t offset = static_cast<std::size_t>(row - w.Top) * rowBytes;
    // Saving and restoring stop at the same row, as both use the same geometry and area. With 80
    // columns a row is 160 bytes: the sixth ends at 960 and just fits the small area, the seventh
    // is left out.
    if (offset + rowBytes > SaveAreaBytes()) break;
    std::uint8_t* screen = VideoMem + ((row - 1) * kScreenCols + (w.Left - 1)) * 2;
    move(screen, SaveArea + offset, static_cast<std::uint16_t>(rowBytes));
  }
}

}  // namespace

// Both corners belong to the window and count from 1, so columns 11 to 30 give a width of 20.
// Positions are kept in eight bits. Nothing is drawn or saved yet.
void MakeWin(WinRec& w, std::uint16_t left, std::uint16_t top, std::uint16_t right, std::uint16_t bottom,
             bool saveBack, std::string_view title) {
  w.Left = static_cast<std::uint8_t>(left);
  w.Top = static_cast<std::uint8_t>(top);
  w.Right = static_cast<std::uint8_t>(right);
  w.Bottom = static_cast<std::uint8_t>(bottom);
  w.SaveBack = saveBack;
  w.Title = title;
  w.PrevWin = nullptr;
  w.Width = static_cast<std::uint8_t>(right - left + 1);
}

// The background is taken here, before the caller draws over it. A window must not be opened while
// it is already current: it would become its own PrevWin and CloseWin could not get past it.
void OpenWin(WinRec& w) {
  WinRec* prev = CurWin;
  CurWin = &w;
  if (w.SaveBack) {
    MoveBackground(w, [](std::uint8_t* screen, std::uint8_t* area, std::uint16_t n) {
      MoveFromScreen(screen, area, n);
    });
  }
  w.PrevWin = prev;
}

void CloseWin() {
  WinRec* w = CurWin;
  if (w == nullptr) return;
  if (w->SaveBack) {
    MoveBackground(
        *w, [](std::uint8_t* screen, std::uint8_t* area, std::uint16_t n) { MoveToScreen(area, screen, n); });
  }
  CurWin = w->PrevWin;
}

void DrawFrame(std::uint8_t style, std::uint8_t titleAttr, std::uint8_t frameAttr) {
  if (CurWin == nullptr) return;
  const WinRec& w = *CurWin;
  const std::uint8_t* box = BoxChars[style == 0 ? 0 : 1];
  auto ch = [box](int i) { return static_cast<char>(box[i]); };
  int width = w.Width;
  // Held at 0 for narrow windows, since a negative value would become a huge size in the calls
  // below.
  int inner = width >= 2 ? width - 2 : 0;
  std::string_view title = w.Title.view().substr(0, static_cast<std::size_t>(inner));
  int len = static_cast<int>(title.size());

  // The top edge in three pieces that meet without gap or overlap: the
  // left run, the title, and the right run, which takes an odd spare cell.
  std::string leftPart(1, ch(0));
  leftPart.append(static_cast<std::size_t>((inner - len) / 2), ch(4));
  PutStr(leftPart, w.Left, w.Top, frameAttr);
  // For width 20 and a title of 5, the left piece is 7 cells, the title starts at Left + 7, and
  // the right piece is 7 edges and a corner from Left + 12: 7 + 5 + 8 = 20.
  int rightRun = width >= 1 ? (width - 1 - len) / 2 : 0;
  std::string rightPart(static_cast<std::size_t>(rightRun), ch(4));
  rightPart.push_back(ch(1));
  PutStr(rightPart, static_cast<std::uint16_t>(w.Right - rightRun), w.Top, frameAttr);
  PutStr(title, static_cast<std::uint16_t>(w.Left + (width - len) / 2), w.Top, titleAttr);

  std::string side(1, ch(6));
  for (int row = w.Top + 1; row <= w.Bottom - 1; ++row) {
    PutStr(side, w.Left, static_cast<std::uint16_t>(row), frameAttr);
    PutStr(side, w.Right, static_cast<std::uint16_t>(row), frameAttr);
  }

  std::string bottom(1, ch(2));
  bottom.append(static_cast<std::size_t>(inner), ch(5));
  bottom.push_back(ch(3));
  PutStr(bottom, w.Left, w.Bottom, frameAttr);
}

void ClearWin(std::uint8_t attr) {
  if (CurWin == nullptr) return;
  const WinRec& w = *CurWin;
  // Without this, a Right or Bottom of 0 would wrap to 65535 below and be cut to the screen edge,
  // blanking cells outside the window.
  if (w.Right < w.Left + 2 || w.Bottom < w.Top + 2) return;  // no interior
  ClearRect(static_cast<std::uint16_t>(w.Left + 1), static_cast<std::uint16_t>(w.Top + 1),
            static_cast<std::uint16_t>(w.Right - 1), static_cast<std::uint16_t>(w.Bottom - 1), attr);
}

// Offsets count from the frame: x = 0 is the frame's own column, x = 1 the first inside it. Text
// is not cut at the right frame.
void WinPutStr(std::string_view s, std::uint16_t x, std::uint16_t y, std::uint8_t attr) {
  if (CurWin == nullptr) return;
  PutStr(s.substr(0, 255), static_cast<std::uint16_t>(CurWin->Left + x),
         static_cast<std::uint16_t>(CurWin->Top + y), attr);
}

void WinGotoXY(std::uint16_t x, std::uint16_t y) {
  int col = x;
  int row = y;
  // With no window open the position is taken as a screen position, whereas WinPutStr then does
  // nothing.
  if (CurWin != nullptr) {
    col += CurWin->Left;
    row += CurWin->Top;
  }
  DisplaySetCursorPos(col, row);
}
