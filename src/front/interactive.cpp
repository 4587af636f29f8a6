#include "front/interactive.h"

#include <string>

#include "common/filenames.h"
#include "common/keys.h"
#include "common/strings.h"
#include "front/copydelete.h"
#include "front/helptext.h"
#include "front/initial.h"
#include "front/loading.h"
#include "front/panes.h"
#include "front/views.h"
#include "platform/dospaths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screen/boxes.h"
#include "screen/picker.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/units.h"
#include "store/writer.h"

namespace {

constexpr std::string_view kNoName = "NONAME.ZKM";

TypedPrefix g_jump;

// A fresh prefix looks from the unit after the bar on, so that typing the
// same letter again goes on to the next unit that begins with it; a longer
// prefix looks from the bar itself, which may still match.
void TypeToJump(KeyCode k, std::uint64_t now) {
  const bool extends = ExtendPrefix(g_jump, k, now);
  const PaneRec& p = CurrentPane();
  const std::uint16_t from = extends ? p.CurLine : static_cast<std::uint16_t>(p.CurLine + 1);
  if (!JumpToPrefix(g_jump.Typed, from)) RingBell();
}

// Keys whose command changes a pane's units or marks, or a file.
bool ChangesAPaneOrAFile(KeyCode k) {
  switch (k) {
    case '+':
    case ' ':
    case '*':
    case KeyF2:
    case KeyF3:
    case KeyIns:
    case KeyDel: return true;
    default: return false;
  }
}

// The box of the quit's first question, or none when the quit asks
// nothing (neither pane is modified). The other pane is asked about first.
ScreenRect FirstQuitQuestion() {
  const PaneRec& other = Panes[1 - CurPane];
  if (other.Modified) return YesNoBox("Save " + other.FileName.str());
  const PaneRec& cur = CurrentPane();
  if (cur.Modified) return YesNoBox("Save " + cur.FileName.str());
  return {};
}

}  // namespace

bool QuitCommand() {
  const std::uint8_t cur = CurPane;
  const std::uint8_t other = static_cast<std::uint8_t>(1 - cur);
  CurPane = other;
  if (!AskSavePane()) {
    CurPane = cur;
    return false;
  }
  ClearPane();
  ClearDiskLines(other);
  CurPane = cur;
  if (AskSavePane()) {
    ClearPane();
    return true;
  }
  // The current pane stays as it was; the other one is now empty and
  // carries the name of a pane without a file.
  PaneRec& o = Panes[other];
  o.FileName = FullFileName(kNoName);
  AssignFile(o.FileVar, o.FileName);
  o.Win.Title = PathTitle(o.FileName);
  RedrawPane(other);
  return false;
}

void RunInteractive() {
  // Without a terminal nobody could answer a question: refuse before any
  // file is touched.
  std::string error;
  if (!TerminalStart(error)) {
    ErrorWriteLine("zkmshift: interactive mode needs a terminal" +
                   (error.empty() ? std::string() : ": " + error));
    Halt(2);
  }
  ClearRect(1, 1, kScreenCols, kScreenRows, Colours[Desktop]);
  SetCursorShape(HiddenCursor);
  StatusLine(MainStatusList);
  ShowTitleRows();
  OpenInitialPanes();
  ShowFreeSpace();
  CommandLoop();
  ClearRect(1, 1, kScreenCols, kScreenRows, 0x07);
  DisplayPresent();
}

void ShowTitleRows() {
  if (!Interactive) return;
  PutStr(CentreStr("Zelkor Unit Librarian", 80), 1, 1, Colours[Desktop]);
  PutStr(CentreStr("Version " + std::string(VersionText), 80), 1, 2, Colours[Desktop]);
}

void CommandLoop() {
  g_jump = TypedPrefix{};
  // The quit asks its save questions only where they can be seen: while
  // the terminal cannot show the first one, the quit waits (and the size
  // notice says that a question is waiting) and the keys go on working as
  // they do on a small terminal; an Esc meanwhile gives the quit up.
  bool quitWaits = false;
  ScreenRect before{};
  for (;;) {
    if (quitWaits) {
      const ScreenRect q = FirstQuitQuestion();
      DisplaySetQuestion(q);
      if (IsNoRect(q) || DisplayShows(q) || KbdAwaitShown(q)) {
        quitWaits = false;
        DisplaySetQuestion(before);
        if (QuitCommand()) return;
        continue;
      }
    }
    const KeyCode key = GetKey();
    if (IsNameKey(key)) {
      TypeToJump(key, ClockMs());
      continue;
    }
    g_jump.Typed.clear();
    // While the terminal is too small to show the panes, nothing changes
    // that the user cannot see; moving the bar and the views still work.
    if (ChangesAPaneOrAFile(key) && !DisplayFits()) {
      RingBell();
      continue;
    }
    switch (key) {
      case KeyEsc:
        if (quitWaits) {
          quitWaits = false;
          DisplaySetQuestion(before);
          break;
        }
        if (const ScreenRect q = FirstQuitQuestion(); !IsNoRect(q) && !DisplayShows(q)) {
          quitWaits = true;
          before = DisplaySetQuestion(q);
          break;
        }
        if (QuitCommand()) return;
        break;
      case '+': ToggleMark(); break;
      case ' ': MarkAndMoveDown(); break;
      case '*': InvertMarks(); break;
      case KeyF1: ShowHelp(); break;
      case KeyF2: SaveCommand(); break;
      case KeyF3: LoadCommand(); break;
      case KeyF4: ShowUnitInfo(); break;
      case KeyF6: SwitchPanes(); break;
      case KeyHome: CursorHome(); break;
      case KeyUp: CursorUp(); break;
      case KeyEnd: CursorEnd(); break;
      case KeyDown: CursorDown(); break;
      case KeyPgUp: CursorPageUp(); break;
      case KeyPgDn: CursorPageDown(); break;
      case KeyIns: CopyMarkedUnits(); break;
      case KeyDel: DeleteMarkedUnits(); break;
      default: break;  // not a command: ignored without a sound
    }
  }
}

void SaveCommand() {
  PaneRec& p = CurrentPane();
  if (!p.Modified) return;
  SavePane();
  ShowFileSize();
  ShowFreeSpace();
  if (!p.Exists) ClearDiskLines(CurPane);
}

void LoadCommand() {
  if (!AskSavePane()) return;
  std::string name = FixedStr<79>(FullFileName("*.ZKM")).str();
  if (!PickFile(name, "Load File Name", false)) return;
  // A name typed by its host name loads that entry; one that is no DOS name
  // and names nothing would be cut into another file's name.
  std::string dos, refused;
  if (!DosFormOfTyped(name, "ZKM", TypedExt::Default, dos, refused)) {
    ErrorBox("Not a DOS file name (up to 8 characters, a dot and 3)\rFile: " + refused);
    return;
  }
  name = dos;
  // A name whose full form would be cut names another file: the command
  // stops as if cancelled and the pane stays.
  if (!FullFileNameFits(DefaultExt(name, "ZKM"))) {
    ErrorBox("Path too long\rFile: " + name);
    return;
  }
  ClearPane();
  ClearDiskLines(CurPane);
  PaneRec& p = CurrentPane();
  p.FileName = DefaultExt(name, "ZKM");
  if (!FileExists(p.FileName)) {
    MsgBox("New file");
    ClockDelay(1000);
    CloseWin();
  }
  LoadPane(true);
  ShowFreeSpace();
  if (!p.Exists) ClearDiskLines(CurPane);
}

void SwitchPanes() {
  const std::uint8_t old = CurPane;
  DrawPaneFrame(false);
  CurPane = static_cast<std::uint8_t>(1 - old);
  DrawUnitLine(old, Panes[old].CurLine);
  OpenWin(Panes[CurPane].Win);
  DrawPaneFrame(true);
  DrawUnitLine(CurPane, Panes[CurPane].CurLine);
}

bool AskSavePane() {
  PaneRec& p = CurrentPane();
  if (!p.Modified) return true;
  bool yes = false;
  bool result = AskYesNo("Save " + p.FileName.str(), yes);
  if (result && yes) {
    SavePane();
    // The store has reported a failed save already; the command that asked
    // stops as if Esc had been pressed, so the units are not thrown away.
    if (p.Modified) result = false;
    // The save of an empty pane deletes its file, which leaves no figure.
    if (!p.Exists) ClearDiskLines(CurPane);
  }
  return result;
}
