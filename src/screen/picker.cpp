#include "screen/picker.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/blocks.h"
#include "common/filenames.h"
#include "common/keys.h"
#include "common/numbers.h"
#include "common/strings.h"
#include "platform/dirsearch.h"
#include "platform/doserrors.h"
#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "screen/boxes.h"
#include "screen/lineinput.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace {

constexpr int kMaxEntries = 1000;
constexpr int kPageEntries = 36;  // 9 rows of 4 cells

// One call's listing. Each entry is a length-prefixed string in a heap block
// of its own, requested for the string's length + 1 bytes.
struct Picker {
  std::string Dir;
  std::string NamePat;
  std::string ExtPat;
  std::array<std::uint8_t*, kMaxEntries> Entries{};
  int Count = 0;
  int Current = 1;
  int Previous = 1;
  int Top = 1;
  int Last = 0;
  WinRec Window;
  // Dir is a subdirectory's name cut to fit, which can end at a separator
  // and so name one of its parents.
  bool DirCut = false;
  TypedPrefix Jump;  // letters typed to jump to an entry
};

std::string_view EntryText(const Picker& p, int i) {
  const std::uint8_t* block = p.Entries[static_cast<std::size_t>(i - 1)];
  return {reinterpret_cast<const char*>(block + 1), block[0]};
}

void FreeEntries(Picker& p) {
  for (int i = p.Count; i >= 1; --i) {
    std::uint8_t*& block = p.Entries[static_cast<std::size_t>(i - 1)];
    FreeBlock(block, static_cast<std::uint16_t>(block[0] + 1));
    block = nullptr;
  }
  p.Count = 0;
}

// An entry's block holding text; null when the heap refuses it.
std::uint8_t* NewEntry(std::string_view text) {
  std::uint8_t* block = nullptr;
  GetBlock(block, static_cast<std::uint16_t>(text.size() + 1));
  if (block == nullptr) return nullptr;
  block[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(block + 1, text.data(), text.size());
  return block;
}

// Appends text as the next entry; false when the heap refuses the block.
bool AddEntry(Picker& p, std::string_view text) {
  std::uint8_t* block = NewEntry(text);
  if (block == nullptr) return false;
  p.Entries[static_cast<std::size_t>(p.Count)] = block;
  ++p.Count;
  return true;
}

void DrawCell(const Picker& p, int i) {
  std::string text = " ";
  text += EntryText(p, i);
  // 14 wide: a blank, the entry, blanks; a full 8.3 directory's "\" takes
  // the last blank.
  text = PadSpaces(text, 14);
  auto col = static_cast<std::uint16_t>(((i - 1) % 4) * 15 + 1);
  auto row = static_cast<std::uint16_t>((i - p.Top + 4) / 4);
  WinPutStr(text, col, row, i == p.Current ? Colours[PickBar] : Colours[PickItem]);
}

void DrawPage(const Picker& p) {
  ClearWin(Colours[PickTitle]);
  for (int i = p.Top; i <= p.Last; ++i) DrawCell(p, i);
}

void Scroll(Picker& p) {
  p.Last = MinWord(static_cast<std::uint16_t>(p.Top + kPageEntries - 1), static_cast<std::uint16_t>(p.Count));
  DrawPage(p);
}

void MoveHighlight(const Picker& p) {
  DrawCell(p, p.Previous);
  DrawCell(p, p.Current);
}

void ListDirectory(Picker& p) {
  FreeEntries(p);
  p.Jump = TypedPrefix{};
  p.Window.Title = " " + p.Dir + p.NamePat + p.ExtPat + " ";
  DrawFrame(0, Colours[PickTitle], Colours[PickFrame]);
  ClearWin(Colours[PickTitle]);

  bool failed = false;
  bool leftOut = false;
  // A directory whose full name was cut to fit cannot be searched: listing
  // it would show (and hand back) names from some other directory.
  bool usable = !p.DirCut && !p.Dir.empty() && p.Dir.back() == '\\';

  SearchRec s;
  int err = usable ? FindFirst(p.Dir + p.NamePat + p.ExtPat, 0, s) : kNoMoreFiles;
  // A search that found no memory (for the directory or its listing): the
  // listing is cut short as when the heap refuses an entry.
  if (err == kNoMemory) failed = true;
  while (err == 0 && !failed) {
    if (p.Count == kMaxEntries) {
      leftOut = true;
      break;
    }
    std::string name = s.Name.str();
    if (name.find('.') == std::string::npos) name += '.';
    if (!AddEntry(p, name))
      failed = true;
    else
      err = FindNext(s);
  }

  // The directories and the way up are gathered apart and kept whole when
  // the listing is cut: dropping them instead of files would leave no way
  // out of a crowded directory but typing a name. The order stays files,
  // directories, "..\\".
  std::array<std::uint8_t*, kMaxEntries> dirs{};
  int dirCount = 0;
  bool hasParent = false;
  if (!failed) {
    err = usable ? FindFirst(p.Dir + "*.*", faDirectory, s) : kNoMoreFiles;
    if (err == kNoMemory) failed = true;
    while (err == 0 && !failed) {
      std::string name = s.Name.str();
      // A directory marked only read-only (its owner may not write in it)
      // is listed too: it can be browsed and its files loaded.
      if ((s.Attr & ~faReadOnly) == faDirectory && name != ".") {
        if (name == "..") {
          hasParent = true;
        } else if (dirCount == kMaxEntries) {
          leftOut = true;
          break;
        } else if (std::uint8_t* block = NewEntry(name + "\\"); block == nullptr) {
          failed = true;
          break;
        } else {
          dirs[static_cast<std::size_t>(dirCount++)] = block;
        }
      }
      err = FindNext(s);
    }
  }
  std::uint8_t* parent = nullptr;
  if (hasParent && !failed) {
    parent = NewEntry("..\\");
    if (parent == nullptr) failed = true;
  }
  // Room for the directories and the way up: files go from the end.
  const int keep = std::max(0, kMaxEntries - dirCount - (parent != nullptr ? 1 : 0));
  while (p.Count > keep) {
    std::uint8_t*& block = p.Entries[static_cast<std::size_t>(--p.Count)];
    FreeBlock(block, static_cast<std::uint16_t>(block[0] + 1));
    block = nullptr;
    leftOut = true;
  }
  const int dirRoom = kMaxEntries - p.Count - (parent != nullptr ? 1 : 0);
  for (int i = 0; i < dirCount; ++i) {
    std::uint8_t*& block = dirs[static_cast<std::size_t>(i)];
    if (i < dirRoom) {
      p.Entries[static_cast<std::size_t>(p.Count++)] = block;
    } else {
      FreeBlock(block, static_cast<std::uint16_t>(block[0] + 1));
      leftOut = true;
    }
    block = nullptr;
  }
  if (parent != nullptr) p.Entries[static_cast<std::size_t>(p.Count++)] = parent;

  if (failed)
    ErrorBox("Not enough memory for entire directory");
  else if (p.Count == 0)
    ErrorBox("No files found");
  if (leftOut) ErrorBox("Too many files");

  if (p.Count > 0) {
    p.Top = 1;
    p.Current = 1;
    p.Previous = 1;
    p.Last = MinWord(kPageEntries, static_cast<std::uint16_t>(p.Count));
    DrawPage(p);
  }
}

// Moves the bar to entry `to`. An entry off the page brings the page that
// starts at `top` (the first entry of a row), drawn anew; on the page only
// the bar's old and new cells are drawn. A bar that stays draws nothing.
void MoveBar(Picker& p, int to, int top) {
  if (to == p.Current) return;
  p.Current = to;
  if (to >= p.Top && to <= p.Last) {
    MoveHighlight(p);
  } else {
    p.Top = top;
    Scroll(p);
  }
}

// Letters typed jump to the next entry that begins with them, as in the
// panes: a fresh prefix looks from the entry after the bar, a longer one from
// the bar itself; the search goes round to the first entry. An entry off the
// page brings the least scrolling that shows it.
void JumpToTyped(Picker& p, KeyCode key) {
  const bool extends = ExtendPrefix(p.Jump, key, ClockMs());
  const std::string want = UpperStr(p.Jump.Typed);
  const int from = extends ? p.Current : p.Current % p.Count + 1;
  for (int n = 0; n < p.Count; ++n) {
    const int i = (from - 1 + n) % p.Count + 1;
    if (UpperStr(EntryText(p, i).substr(0, want.size())) != want) continue;
    const int row = i - (i - 1) % 4;  // the first entry of its row
    MoveBar(p, i, i > p.Last ? std::max(1, row - (kPageEntries - 4)) : row);
    return;
  }
  RingBell();
}

// Acts on one browsing key; true when browsing ends with a file chosen.
// key is cleared after a directory change so that browsing goes on.
bool ActOnKey(Picker& p, KeyCode& key, std::string& name) {
  if (p.Count == 0) return false;  // an empty listing takes only Enter and Esc
  if (!IsNameKey(key)) p.Jump.Typed.clear();
  const int cur = p.Current;
  // The page that ends with the last row.
  const int lastPageTop = p.Count - (p.Count - 1) % 4 - (kPageEntries - 4);
  switch (key) {
    // clang-format off
    case KeyUp:    if (cur > 4) MoveBar(p, cur - 4, p.Top - 4); break;
    case KeyDown:  if (cur + 4 <= p.Count) MoveBar(p, cur + 4, p.Top + 4); break;
    case KeyLeft:  if (cur > 1) MoveBar(p, cur - 1, p.Top - 4); break;
    case KeyRight: if (cur < p.Count) MoveBar(p, cur + 1, p.Top + 4); break;
    case KeyHome:  MoveBar(p, 1, 1); break;
    case KeyEnd:   MoveBar(p, p.Count, lastPageTop); break;
    // clang-format on
    case KeyPgUp:
      if (cur > kPageEntries) {
        MoveBar(p, cur - kPageEntries, p.Top > kPageEntries ? p.Top - kPageEntries : 1);
      } else {
        MoveBar(p, (cur - 1) % 4 + 1, 1);  // the first entry of its column
      }
      break;
    case KeyPgDn:
      if (cur + kPageEntries <= p.Count) {
        MoveBar(p, cur + kPageEntries, p.Top + kPageEntries);
      } else {
        MoveBar(p, cur + (p.Count - cur) / 4 * 4, lastPageTop);  // the last entry of its column
      }
      break;
    case KeyEnter: {
      std::string entry(EntryText(p, cur));
      if (entry.find('\\') != std::string::npos) {
        std::string target = p.Dir + entry;
        p.Dir = FullFileName(target);
        // A directory too deep for this drive is named from a drive of its
        // own, and ".." at a drive's root is its parent in the host tree;
        // only one that has no such name left would be cut.
        p.DirCut = !FullFileNameFits(target);
        ListDirectory(p);
        key = 0;
        return false;
      }
      name = TruncStr(p.Dir + entry, 79);
      return true;
    }
    default:
      if (IsNameKey(key)) JumpToTyped(p, key);
      break;
  }
  return false;
}

}  // namespace

bool PickFile(std::string& name, std::string_view prompt, bool browseNow) {
  if (!browseNow && !InputLine(name, prompt, 75)) return false;

  Picker p;
  // Directories typed by their host names are listed by their DOS names.
  std::string typed, refused;
  if (TypedDirectory(name, typed)) {
    // A directory named without its separator ("..", "SUB") is listed as
    // with it.
    name = typed;
  } else if (!DosFormOfTyped(name, "", TypedExt::Default, typed, refused)) {
    typed = name;
  }
  // An empty line stands for the current directory.
  const std::string_view given = typed.empty() ? std::string_view(".\\") : std::string_view(typed);
  PathParts parts = SplitPath(FullFileName(given));
  p.Dir = parts.Dir;
  // A directory cut to fit can end at a separator and name one of its
  // parents, as a subdirectory's name can after Enter.
  p.DirCut = !FullFileNameFits(given);
  p.NamePat = parts.Name;
  p.ExtPat = parts.Ext;
  if (p.NamePat.empty() && p.ExtPat.empty()) {
    // A directory, or nothing at all (the current directory): every file.
    name = TruncStr(p.Dir + "*.*", 79);
    p.NamePat.assign(1, '*');  // not = "*": g++ 12 -O3 reports a false -Wrestrict
    p.ExtPat = ".*";
  }
  if (name.find_first_of("*?") == std::string::npos) return true;

  MakeWin(p.Window, 9, 7, 72, 17, true, "");
  OpenWin(p.Window);
  ListDirectory(p);

  bool chosen = false;
  if (p.Count > 0) {
    // Enter counts only while the user can see what it picks: while the
    // terminal cannot show the window whole it rings the bell.
    const ScreenRect box = {p.Window.Left, p.Window.Top, p.Window.Right, p.Window.Bottom};
    const ScreenRect before = DisplaySetQuestion(box);
    KeyCode key = 0;
    do {
      p.Previous = p.Current;
      key = GetKey();
      if (key == KeyEnter && !DisplayShows(box)) {
        RingBell();
        key = 0;
        continue;
      }
      chosen = ActOnKey(p, key, name);
    } while (key != KeyEnter && key != KeyEsc);
    DisplaySetQuestion(before);
  }
  FreeEntries(p);
  CloseWin();
  return chosen;
}
