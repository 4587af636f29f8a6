#include "front/initial.h"

#include <string>

#include "common/filenames.h"
#include "common/strings.h"
#include "front/loading.h"
#include "front/panes.h"
#include "front/typednames.h"
#include "platform/process.h"
#include "screen/picker.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/units.h"
#include "store/writer.h"

namespace {

constexpr std::string_view kNoName = "NONAME.ZKM";
constexpr std::string_view kPrompt = "Load File Name";

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The name a pane's parameter stands for: the entry it spells, or, for an
// existing directory ("..", "units", "/srv/units/"), the pattern `pattern`
// there, so that the picker opens in it.
std::string PaneParam(int i, std::string_view ext, std::string_view pattern) {
  const std::string typed = ParamStr(i);
  std::string dir;
  if (TypedDirectory(typed, dir)) return FullFileName(dir + std::string(pattern));
  return UpperStr(TypedAsDos(typed, ext, TypedExt::Default));
}

// A parameter with a wildcard is chosen in the file picker at once; a
// cancelled picker leaves the pane without a file.
void PickIfWild(std::string& name) {
  if (!HasWildcard(name)) return;
  std::string picked = FixedStr<79>(name).str();
  name = PickFile(picked, kPrompt, true) ? picked : std::string(kNoName);
}

}  // namespace

void OpenInitialPanes() {
  CurPane = 0;
  ResetPane();
  std::string name = PaneParam(1, "ZKB", "*.ZKB");
  if (name.empty() && !FileExists("ZELKOR.ZKB")) name = FullFileName("*.ZKB");
  if (HasWildcard(name)) {
    PickIfWild(name);
  } else if (name.empty()) {
    name = "ZELKOR.ZKB";
  }
  PaneRec& left = Panes[0];
  left.FileName = DefaultExt(name, "ZKB");
  MakeWin(left.Win, 1, 4, 39, 20, false, PathTitle(left.FileName));
  LoadPane(true);

  CurPane = 1;
  DrawUnitLine(0, 1);  // pane 0 is no longer current: its bar goes

  ResetPane();
  name = PaneParam(2, "ZKM", "*.ZKM");
  if (HasWildcard(name)) {
    PickIfWild(name);
  } else if (name.empty()) {
    name = kNoName;
  }
  PaneRec& right = Panes[1];
  right.FileName = name;
  MakeWin(right.Win, 42, 4, 80, 20, false, PathTitle(right.FileName));
  LoadPane(false);

  CurPane = 0;
  DrawPaneFrame(false);
  DrawUnitLine(1, 1);
  OpenWin(left.Win);
  DrawUnitLine(0, 1);
}
