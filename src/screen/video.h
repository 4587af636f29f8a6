// The lowest layer of the screen toolkit: the display kind and palettes,
// direct writing into the cell grid, cursor shapes and the two save areas.
#pragma once

#include <cstdint>
#include <string_view>

// Palette entries, each naming its role.
enum ColourEntry : std::uint8_t {
  // clang-format off
  Desktop, PaneTitle, PaneFrame, UnitLine, UnitBar, DiskInfo, StatusKey, StatusText,
  HelpTitle, HelpFrame, HelpBold, HelpText, ErrorTitle, ErrorFrame, ErrorKey, ErrorText,
  PickTitle, PickFrame, PickBar, PickItem, InputTitle, InputFrame, InputFresh, InputText,
  InfoTitle, InfoFrame, InfoText, InfoSpare, MsgTitle, MsgFrame, MsgSpare, MsgText,
  // clang-format on
};

// ColourAttrs (32 bytes) followed by MonoAttrs (32 bytes).
extern const std::uint8_t PaletteAttrs[64];
extern const std::uint8_t* const ColourAttrs;
extern const std::uint8_t* const MonoAttrs;
// BoxChars[0] single lines, [1] double: top-left, top-right, bottom-left,
// bottom-right, top edge, bottom edge, side.
extern const std::uint8_t BoxChars[2][7];

extern std::uint8_t* VideoMem;
extern std::uint8_t Colours[32];
extern std::uint16_t StartCursor;
extern std::uint16_t HiddenCursor;
extern std::uint8_t* SaveArea;
extern std::uint8_t* ErrSaveArea;
// Six full rows: room for the error box with its three lines of text.
constexpr std::uint16_t kErrSaveAreaBytes = 80 * 6 * 2;

void DetectVideo();
// Takes the screen's save areas; without memory for them it writes "not
// enough memory for the screen" on standard error and ends with 2.
void InitScreen();
// As InitScreen, but false when the areas cannot be had (whatever was taken
// is kept for a later try).
bool TryInitScreen();
void ScreenExit();

void PutStr(std::string_view s, std::uint16_t x, std::uint16_t y, std::uint8_t attr);
void ClearRect(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2, std::uint8_t attr);
std::uint16_t GetCursorShape();
void SetCursorShape(std::uint16_t shape);
std::uint16_t SwapCursorShape(std::uint16_t shape);
void MoveToScreen(const std::uint8_t* src, std::uint8_t* dst, std::uint16_t count);
void MoveFromScreen(const std::uint8_t* src, std::uint8_t* dst, std::uint16_t count);
