#include "front/loading.h"

#include <cstdint>
#include <string>

#include "common/filenames.h"
#include "front/panes.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/reader.h"
#include "store/status.h"
#include "store/units.h"
#include "store/writer.h"

namespace {

constexpr std::string_view kNoName = "NONAME.ZKM";

}  // namespace

void LoadPane(bool active) {
  PaneRec& p = CurrentPane();
  p.FileName = DefaultExt(FullFileName(p.FileName.view()), "ZKM");
  p.Exists = FileExists(p.FileName.view());

  if (Interactive) {
    p.Win.Title = PathTitle(p.FileName.view());
    OpenWin(p.Win);
    DrawFrame(active ? 1 : 0, Colours[PaneTitle], Colours[PaneFrame]);
    ClearWin(Colours[PaneFrame]);
    DrawListHeader();
    // Shown now, so that a long read has the pane's frame and title on the
    // terminal rather than a blank screen.
    DisplayPresent();
  }

  AssignFile(p.FileVar, p.FileName.view());
  if (!p.Exists) {
    // A missing file is no error: the pane stays empty under its name.
    ClearDiskLines(CurPane);
    return;
  }

  // The load only reads, so a read-only library can be viewed too.
  IoCheck(OpenExisting(p.FileVar, FileMode::Input));
  IoCheck(FileSizeOf(p.FileVar, p.FileSize));
  ReadUnits(p.FileVar);

  if (StoreStatus == StatusOk) {
    RedrawPane(CurPane);
    ShowFileSize();
  } else {
    ReportStatus(p.FileVar);
    IoCheck(CloseFile(p.FileVar));
    p.Exists = false;
    const std::string noName = FullFileName(kNoName);
    if (p.FileName.view() != noName) {
      // Nothing of a damaged file stays: the pane falls back to the name of
      // a pane without a file. The second run works on that name itself, so
      // it never falls back again.
      ClearPane();
      p.FileName = noName;
      LoadPane(active);
      return;
    }
    FreePaneUnits();
    ShowFileSize();
    ClearDiskLines(CurPane);
  }

  // Batch mode keeps its library open for the commands and the save.
  if (Interactive && p.Exists) IoCheck(CloseFile(p.FileVar));
}
