/*
 * Shows the help and unit information pop-ups over the panes until a closing key is read. Both
 * open a window, paint it and set the status line, then close the window and put MainStatusList
 * back. ShowHelp keeps one text position across its two pages, so its second DrawHelpPage call
 * goes on where the first stopped.
 */
#include "front/views.h"

#include <string>

#include "common/keys.h"
#include "common/numbers.h"
#include "common/strings.h"
#include "front/helptext.h"
#include "front/panes.h"
#include "screen/boxes.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/units.h"

namespace {

constexpr std::size_t kMaxRun = 80;

}  // namespace

void DrawHelpPage(std::size_t& pos) {
  std::string run;
  bool emphasis = false;
  std::uint16_t x = 2;
  std::uint16_t y = 1;
  // The colour is picked when the run is written, not while it is gathered, so emphasis has to be
  // toggled after the write.
  auto writeRun = [&] {
    WinPutStr(run, x, y, emphasis ? Colours[HelpBold] : Colours[HelpText]);
    x = static_cast<std::uint16_t>(x + run.size());
    run.clear();
  };
  while (pos < HelpPages.size()) {
    const auto b = static_cast<std::uint8_t>(HelpPages[pos++]);
    switch (b) {
      case 2:
        // The text gathered before an emphasised run goes out with it.
        if (emphasis) writeRun();
        emphasis = !emphasis;
        break;
      case 13:
        writeRun();
        ++y;
        x = 2;
        ++pos;  // the 10 of the line end
        break;
      case 16:
      case 26: writeRun(); return;
      default:
        // Characters past kMaxRun in one run are dropped, but the scan still goes on to the
        // control byte that ends it.
        if (run.size() < kMaxRun) run.push_back(static_cast<char>(b));
        break;
    }
  }
}

void ShowHelp() {
  WinRec win;
  MakeWin(win, 1, 4, 80, 23, true, " Help ");
  OpenWin(win);
  DrawFrame(1, Colours[HelpTitle], Colours[HelpFrame]);
  ClearWin(Colours[HelpTitle]);
  StatusLine("Enter\\Next Page\\Esc\\Exit Help");
  std::size_t pos = 0;
  DrawHelpPage(pos);
  KeyCode k = WaitKeyIn(MakeKeySet({KeyEnter, KeyEsc}));
  if (k == KeyEnter) {
    StatusLine("Esc\\Exit Help");
    ClearWin(Colours[HelpTitle]);
    DrawHelpPage(pos);
    WaitKeyIn(MakeKeySet({KeyEsc}));
  }
  CloseWin();
  StatusLine(MainStatusList);
}

void ShowUnitInfo() {
  const PaneRec& p = CurrentPane();
  if (p.UnitCount == 0) return;
  const UnitEntry* e = EntryAt(CurPane, p.CurLine);
  if (e == nullptr) return;
  const UnitImage* u = e->Unit;

  WinRec win;
  MakeWin(win, 1, 5, 80, 12, true, " Get Unit Info ");
  OpenWin(win);
  DrawFrame(1, Colours[InfoTitle], Colours[InfoFrame]);
  ClearWin(Colours[InfoTitle]);
  StatusLine("Any Key\\Exit");

  const std::uint8_t attr = Colours[InfoText];
  // The cut to 8 keeps 20 - size from going below zero. Label and value fill 29 columns in each of
  // the four rows, such as 13 + 16 for the symbols.
  const std::string name = TruncStr(UnitNameAt(u, 0), 8);
  WinPutStr("Unit name" + Spaces(static_cast<std::uint16_t>(20 - name.size())) + name, 2, 1, attr);
  WinPutStr("Code size" + NumStr(CodeSize(u), 20), 2, 2, attr);
  WinPutStr("Data size" + NumStr(static_cast<std::uint16_t>(DataExtraSize(u) + DataBlockSize(u)), 20), 2, 3,
            attr);
  WinPutStr("Symbols space" + NumStr(SymbolsSize(u), 16), 2, 4, attr);

  // As many used units as fit, then ".." when some are left out.
  std::string uses = "Uses ";
  std::uint16_t i = 1;
  for (;; ++i) {
    const std::string n = TruncStr(UnitNameAt(u, i), 8);
    if (n.empty()) break;
    if (i != 1) uses += ", ";
    // The separator is already in uses here. A list of 71 characters can still gain ", ", ".." and
    // the closing period, which makes 76 at most.
    if (n.size() + uses.size() > 71) {
      uses += "..";
      break;
    }
    uses += n;
  }
  if (i == 1) uses += "no other Units";
  WinPutStr(TruncStr(uses, 80) + ".", 2, 6, attr);

  GetKey();
  CloseWin();
  StatusLine(MainStatusList);
}
