#include "front/loading.h"

#include <cstdint>
#include <limits>
#include <string>

#include "common/filenames.h"
#include "front/panes.h"
#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/transfers.h"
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
  const FileCheck found = FileExists(p.FileName.view());
  p.Exists = found == FileFound;
  p.Seen = found == FileMissing ? FileIdentity::Absent() : FileIdentity{};

  if (Interactive) {
    p.Win.Title = PathTitle(p.FileName.view());
    OpenWin(p.Win);
    DrawPaneFrame(active);
    ClearWin(Colours[PaneFrame]);
    DrawListHeader();
    // Shown now, so that a long read has the pane's frame and title on the
    // terminal rather than a blank screen.
    DisplayPresent();
  }

  AssignFile(p.FileVar, p.FileName.view());
  if (found == FileMissing) {
    // A missing file is no error: the pane stays empty under its name.
    ClearDiskLines(CurPane);
    return;
  }

  // A file whose existence could not be checked, or that is there but
  // cannot be opened or read, fails like a damaged one; the load only
  // reads, so a read-only library can be viewed too.
  // A check or an open that found no memory is told as that.
  int err = 0;
  if (found == FileNoMemory) {
    SetStoreStatus(StatusNoMemory);
  } else if (found == FileUnknown || (err = OpenExisting(p.FileVar, FileMode::Input)) != 0 ||
             FileSizeOf(p.FileVar, p.FileSize) != 0 || IdentityOfOpenFile(p.FileVar, p.Seen) != 0) {
    FailFromFile(err == kNoMemory ? StatusNoMemory : StatusReadError);
  } else if (Interactive) {
    ReadUnits(p.FileVar);
  } else {
    // Batch mode keeps of each unit where it lies, and copies it from the
    // file at the save.
    const std::int64_t size =
        p.FileSize == std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int64_t>::max() : p.FileSize;
    ReadLibrary(p.FileVar, size);
  }

  if (StoreStatus == StatusOk) {
    RedrawPane(CurPane);
    ShowFileSize();
  } else {
    ReportStatus(p.FileVar);
    // Only read from: whatever its close says, nothing of it is kept.
    AbandonFile(p.FileVar);
    p.Exists = false;
    const std::string noName = FullFileName(kNoName);
    if (Interactive && p.FileName.view() != noName) {
      // Nothing of a damaged file stays: the pane falls back to the name of
      // a pane without a file. The second run works on that name itself, so
      // it never falls back again. Batch mode has no such pane: its
      // commands belong to the library named.
      ClearPane();
      p.FileName = noName;
      LoadPane(active);
      return;
    }
    FreePaneUnits();
    ShowFileSize();
    ClearDiskLines(CurPane);
    return;
  }

  // Batch mode keeps its library open for the commands and the save.
  if (Interactive) IoCheck(CloseFile(p.FileVar));
}
