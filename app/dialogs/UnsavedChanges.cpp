#include "app/dialogs/UnsavedChanges.h"

#include <algorithm>

#include "app/AppState.h"
#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "core/Synchronized.h"
#include "platform/base/Format.h"

namespace {

constexpr plat::UINT IDS_UNSAVED_CHANGES = 350;
constexpr plat::UINT IDS_UNSAVED_STORAGE_FULL = 351;
constexpr plat::UINT IDS_UNSAVED_CHANNEL_BUSY = 352;
constexpr plat::UINT IDS_UNSAVED_NOT_WRITTEN = 353;
constexpr plat::UINT IDS_UNSAVED_MORE = 354;
constexpr plat::UINT IDS_UNSAVED_BEFORE_FOLDER_CHANGE = 342;
// Channels named one by one; the rest are counted, so the box fits a small screen.
constexpr std::size_t kNamedChannels = 5;
// ERROR_HANDLE_DISK_FULL: a write past the end of a full disk.
constexpr plat::DWORD kHandleDiskFull = 39;

plat::UINT ReasonOf(plat::DWORD error) {
  switch (error) {
    case plat::ERROR_DISK_FULL:
    case kHandleDiskFull:
      return IDS_UNSAVED_STORAGE_FULL;
    case plat::ERROR_TIMEOUT:
    case plat::ERROR_SHARING_VIOLATION:
      return IDS_UNSAVED_CHANNEL_BUSY;
    default:
      return IDS_UNSAVED_NOT_WRITTEN;
  }
}

}  // namespace

std::u16string UnsavedChangesText(const std::vector<UnsavedChannel>& unsaved, bool folderChanges) {
  std::u16string lines;
  const std::size_t named = std::min(unsaved.size(), kNamedChannels);
  for (std::size_t i = 0; i < named; ++i) {
    lines += plat::FormatString(LocalizeResourceString(ReasonOf(unsaved[i].error)).c_str(), unsaved[i].name.c_str());
    lines += u"\n";
  }
  if (unsaved.size() > named) {
    lines += plat::FormatString(LocalizeResourceString(IDS_UNSAVED_MORE).c_str(), static_cast<int>(unsaved.size() - named));
    lines += u"\n";
  }
  const plat::UINT question = folderChanges ? IDS_UNSAVED_BEFORE_FOLDER_CHANGE : IDS_UNSAVED_CHANGES;
  return plat::FormatString(LocalizeResourceString(question).c_str(), lines.c_str());
}

namespace {

// Stores, and asks while something cannot be stored; true when everything
// was stored, false once the user answered No (or when not asking).
bool SaveOrAsk(plat::HWND owner, bool ask, bool folderChanges) {
  for (;;) {
    std::vector<UnsavedChannel> unsaved;
    {
      CSyncLock lock(GetChannelSet());
      unsaved = GetChannelSet()->SaveUnsavedChannels();
    }
    if (unsaved.empty()) return true;
    if (!ask) return false;
    // Asked with no lock held: the update worker may need the database meanwhile.
    const std::u16string text = UnsavedChangesText(unsaved, folderChanges);
    const std::u16string caption = GetApplicationTitle();
    if (plat::MessageBoxW(owner, text.c_str(), caption.c_str(), plat::MB_YESNO | plat::MB_ICONEXCLAMATION) !=
        plat::IDYES) {
      return false;
    }
  }
}

}  // namespace

void SaveChangesBeforeTheEnd(plat::HWND owner, bool quiet) {
  AppState& app = GetAppState();
  if (!SaveOrAsk(owner, !quiet && !app.endWithoutSaving, false) && !quiet) app.endWithoutSaving = true;
}

bool SaveChangesBeforeTheFolderChanges(plat::HWND owner) { return SaveOrAsk(owner, true, true); }
