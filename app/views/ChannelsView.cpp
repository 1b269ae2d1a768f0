/*
 * Implements the channel list view: rows are built from the channels filter with a picture and the
 * update manager's queue status, and they are redrawn when the queue, the filter or the current
 * channel changes. Selecting or opening a row records its channel as current in the data-bank view
 * state. Deleting, clearing and pop-up actions look the channel up under the channel set's lock
 * and ask through the ui_ hooks. Failure messages are shown only after that lock is released. The
 * pop-up menu is built from the row's state with no lock held. Its chosen command is then run
 * against the channel found by name, because the channel may have gone while the menu was open.
 */
#include "app/views/ChannelsView.h"

#include <vector>

#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "database/GlobalOptions.h"
#include "database/ThumbnailsManager.h"
#include "database/ViewState.h"
#include "layout/ScreenScale.h"
#include "layout/WaitCursor.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/windows/Menus.h"

namespace {

// Returns true only when the user answers Yes; any other answer, including closing the box,
// declines.
bool DefaultConfirm(plat::HWND owner, const std::u16string& text) {
  const std::u16string caption = GetApplicationTitle();
  return plat::MessageBoxW(owner, text.c_str(), caption.c_str(), plat::MB_YESNO | plat::MB_ICONQUESTION) ==
         plat::IDYES;
}

// TPM_RETURNCMD makes TrackPopupMenuEx return the chosen id instead of posting a command message;
// a dismissed menu gives 0.
plat::UINT DefaultTrackMenu(plat::HMENU menu, plat::HWND owner, plat::POINT at) {
  return static_cast<plat::UINT>(
      plat::TrackPopupMenuEx(menu, plat::TPM_LEFTALIGN | plat::TPM_TOPALIGN | plat::TPM_RETURNCMD, at.x, at.y, owner,
                             nullptr));
}

void AppendString(plat::HMENU menu, plat::UINT id, plat::UINT stringId, plat::UINT flags = 0) {
  const std::u16string text = LocalizeResourceString(stringId);
  plat::AppendMenuW(menu, plat::MF_STRING | flags, id, text.c_str());
}

bool IsQueuedOrUpdating(std::int32_t status) { return status == UQS_WAITING || status == UQS_UPDATING; }

// Messages of channel commands that could not be done (another program
// holds the channel, its files could not be changed); the channel stays.
constexpr plat::UINT IDS_CHANNEL_NOT_DELETED = 366;
constexpr plat::UINT IDS_CHANNEL_NOT_CLEARED = 367;
// Cleared, but the deletions wait for the channel's next save.
constexpr plat::UINT IDS_CHANNEL_CLEAR_NOT_SAVED = 368;

// The localized string is a format that takes the channel name as its only argument; the box
// offers OK only.
void TellChannelFailure(plat::HWND owner, plat::UINT stringId, const std::u16string& name) {
  const std::u16string text = plat::FormatString(LocalizeResourceString(stringId).c_str(), name.c_str());
  const std::u16string caption = GetApplicationTitle();
  plat::MessageBoxW(owner, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONERROR);
}

}  // namespace

// Fills each unset hook with its default, so ui_.confirm and ui_.trackMenu can always be called
// without a null check, while callers may supply their own.
ListViewUi CompleteUi(ListViewUi ui) {
  if (!ui.confirm) ui.confirm = &DefaultConfirm;
  if (!ui.trackMenu) ui.trackMenu = &DefaultTrackMenu;
  return ui;
}

void AppendPopupString(plat::HMENU menu, plat::UINT id, plat::UINT stringId, bool greyed) {
  AppendString(menu, id, stringId, greyed ? plat::MF_GRAYED : 0);
}

// The listener is registered under the filter's own lock and removed in the same way in the
// destructor, so the filter must outlive the view.
ChannelsView::ChannelsView(CChannelsFilter* filter) : filter_(filter ? filter : GetChannelsFilter()) {
  ui_ = CompleteUi({});
  {
    CSyncLock lock(filter_, u"ChannelsView::ChannelsView");
    filter_->AddListener(static_cast<IChannelsFilterListener*>(this));
  }
  GetUIFontsStorage().AddListener(static_cast<IUIFontsListener*>(this));
}

ChannelsView::~ChannelsView() {
  {
    CSyncLock lock(filter_, u"ChannelsView::~ChannelsView");
    filter_->RemoveListener(static_cast<IChannelsFilterListener*>(this));
  }
  GetUIFontsStorage().RemoveListener(static_cast<IUIFontsListener*>(this));
}

void ChannelsView::SetUi(ListViewUi ui) { ui_ = CompleteUi(std::move(ui)); }

// The fallback is chosen on every call, so SetUpdateManager(nullptr) returns to the process's
// update manager.
CUpdateManager* ChannelsView::Updates() { return updateManager_ ? updateManager_ : CUpdateManager::GetInstance(); }

int ChannelsView::QueueStatus(const std::u16string& channelName) { return Updates()->GetChannelStatus(channelName); }

bool ChannelsView::GetEntry(int index, ChannelInfo& row) {
  // Rejects a negative index before the filter sees it; GetCurrentIndex() can be -1 when no row is
  // current.
  if (index < 0) return false;
  return filter_->GetEntry(index, row);
}

bool ChannelsView::FillChannelInfo(int index, ChannelListRow& row) {
  if (!GetEntry(index, row.info)) return false;
  ListItemMetrics& m = GetListItemMetrics();
  // Resets the picture so that a reused row keeps nothing of an earlier channel; without an image
  // file, only the icon is set.
  row.picture = ListItemPicture{};
  if (!row.info.imageFile.empty()) {
    row.picture.imagePath = row.info.imageFile;
    row.picture.thumbnailSize = m.thumbnailWidth;
    row.picture.noThumbnail = false;
  }
  row.picture.icon = GetChannelItemIcon(row.info.imageFile, row.info.kind, m.iconSize);
  // The status is stored in the row so that OnQueueChanged can later tell which rows are out of
  // date.
  row.status = QueueStatus(row.info.name);
  return true;
}

int ChannelsView::SourceCount() { return filter_->GetCount(); }

void ChannelsView::OnQueueChanged() {
  // Indexes are collected first, and rows are refreshed only after the scan has read every row as
  // it was built.
  std::vector<int> changed;
  ChannelListRow row;
  for (int i = 0; GetRow(i, row); ++i) {
    if (!row.info.name.empty() && QueueStatus(row.info.name) != row.status) changed.push_back(i);
  }
  for (int index : changed) RefreshRow(index);
}

void ChannelsView::OnChannelsChanged() {
  // Must run before RefreshAll, because it reads the rows built before the change to find the
  // channel that was current.
  FollowCurrentChannel();
  RefreshAll();
}

void ChannelsView::FollowCurrentChannel() {
  // The rows built before the change still say which channel was current.
  ChannelListRow row;
  const int current = GetCurrentIndex();
  if (current < 0 || !GetRow(current, row) || row.info.name.empty()) return;
  int index = filter_->FindByName(row.info.name);
  std::u16string name = row.info.name;
  // The name is gone but the row still has its channel pointer: a linear scan finds the entry for
  // the same channel and takes its new name.
  if (index < 0 && row.info.channel) {
    // Not under its name: renamed, the same channel under another name.
    ChannelInfo entry;
    for (int i = 0; filter_->GetEntry(i, entry); ++i) {
      if (entry.channel == row.info.channel) {
        index = i;
        name = entry.name;
        break;
      }
    }
  }
  // Nothing changes when the channel is gone or still sits at the same row under the same name.
  if (index < 0 || (index == current && name == row.info.name)) return;
  SetCurrentIndex(index);
  // The view state is renamed only while it still holds the old name, so a current channel set
  // elsewhere in the meantime is kept.
  if (name != row.info.name && GetDBViewState()->GetCurrentChannelName() == row.info.name)
    GetDBViewState()->SetCurrentChannelName(name);
}

void ChannelsView::RefreshCurrent() {
  const std::u16string name = GetDBViewState()->GetCurrentChannelName();
  // When the name is empty or not in the filter, the current index stays as it was, and that row
  // is still refreshed.
  const int index = name.empty() ? -1 : filter_->FindByName(name);
  if (index >= 0) SetCurrentIndex(index);
  RefreshRow(GetCurrentIndex());
}

int ChannelsView::RowCount() {
  RefreshRows();
  return GetBuiltRowCount();
}

int ChannelsView::InitialSelection() {
  const std::u16string name = GetDBViewState()->GetCurrentChannelName();
  const int index = name.empty() ? -1 : filter_->FindByName(name);
  if (index >= 0) SetCurrentIndex(index);
  const int current = GetCurrentIndex();
  // Falls back to row 0 when the current index is outside the filter: with 3 channels, a current
  // index of 5 or -1 gives 0.
  return current >= 0 && current < filter_->GetCount() ? current : 0;
}

int ChannelsView::RowHeight(int, int) { return style_.rowHeight; }

int ChannelsView::PaintRow(int row, CBitmapBuffer& target, int state, const plat::RECT& rect) {
  return DrawRow(row, target, state, rect) ? 1 : 0;
}

bool ChannelsView::DrawRow(int index, CBitmapBuffer& target, int state, const plat::RECT& rect) {
  RefreshRows();
  ChannelListRow row;
  if (!GetRow(index, row)) return false;
  // An empty rectangle or a row without a name counts as drawn, even though nothing is painted.
  if (rect.right <= rect.left || rect.bottom <= rect.top || row.info.name.empty()) return true;
  DrawItemBackground(target, rect, state, style_);
  plat::RECT box = style_.pictureBox;
  plat::OffsetRect(&box, rect.left, rect.top);
  const bool disabled = (state & kRowDisabled) != 0;
  DrawListItemImage(target, box, row.picture, disabled);
  plat::RECT text = rect;
  // The right margin grows with DPI: at 96 dpi, (96+16)*3/96 = 3 pixels; at 192 dpi, 208*3/96 = 6
  // after integer division.
  text.right -= (GetScreenDpiX() + 16) * 3 / 96;
  // A channel whose last update failed shows it in its title's colour.
  const bool failed = row.info.updateState == US_FAILED && !IsQueuedOrUpdating(row.status);
  DrawItemText(target, text, failed ? state | kRowFailed : state, row.info.name, row.info.unreadCount, style_);
  return true;
}

// The row chosen in the list (by a tap, a hold, a key or a press that became
// a drag) is the current channel: a later showing of the list (an update's
// progress band coming or going) selects it again instead of the one opened
// last.
void ChannelsView::OnSelectionChanged(int row) {
  SetCurrentIndex(row);
  ChannelInfo entry;
  CSyncLock lock(ChannelSet(), u"ChannelsView::OnSelectionChanged");
  if (row >= 0 && GetEntry(row, entry) && !entry.name.empty()) GetDBViewState()->SetCurrentChannelName(entry.name);
}

void ChannelsView::OpenChannel(int index) {
  ChannelInfo entry;
  {
    // The lock covers only reading the entry; the view state is told with no lock held.
    CSyncLock lock(ChannelSet(), u"ChannelsView::OpenChannel");
    if (!GetEntry(index, entry)) return;
  }
  SetCurrentIndex(index);
  GetDBViewState()->OpenChannel(entry.name);
}

void ChannelsView::DeleteCurrentChannel() { DeleteChannelAt(GetCurrentIndex()); }

void ChannelsView::DeleteChannelAt(int index) {
  ChannelInfo entry;
  {
    CChannelSet* set = ChannelSet();
    CSyncLock lock(set, u"ChannelsView::DeleteChannelAt");
    if (!GetEntry(index, entry)) return;
    // The question (string 141) is formatted with the channel name; declining leaves everything as
    // it was.
    const std::u16string question = plat::FormatString(LocalizeResourceString(141).c_str(), entry.name.c_str());
    if (!ui_.confirm(GetOwner(), question)) return;
    CWaitCursor wait;
    if (set->RemoveChannel(entry.name)) {
      const int count = filter_->GetCount();
      // The successor is the row now at the deleted index, else the last row. Deleting index 4 of
      // 5 leaves 4 rows and picks index 3. Deleting the only channel gives -1, so no channel is
      // current.
      const int next = index < count ? index : count - 1;
      ChannelInfo successor;
      if (next >= 0 && GetEntry(next, successor)) {
        GetDBViewState()->SetCurrentChannelName(successor.name);
        SetCurrentIndex(next);
      } else {
        SetCurrentIndex(-1);
      }
      RefreshAll();
      GetDBViewState()->NotifyChange();
      return;
    }
  }
  // The channel stays; told with no lock held, as other threads may need
  // the database meanwhile.
  TellChannelFailure(GetOwner(), IDS_CHANNEL_NOT_DELETED, entry.name);
}

void ChannelsView::ShowPopupMenu(int index, plat::POINT point) {
  ChannelListRow row;
  {
    CSyncLock lock(ChannelSet(), u"ChannelsView::ShowPopupMenu");
    // The row is copied under the lock, and the lock is released before the menu's modal loop;
    // only the channel name carries over to RunPopupAction.
    if (!FillChannelInfo(index, row)) return;
  }
  plat::HMENU menu = plat::CreatePopupMenu();
  if (!menu) return;
  const bool busy = IsQueuedOrUpdating(row.status);
  // "Clean update" appears only in developer mode and only for a channel that is neither queued
  // nor updating.
  if (GetGlobalOptions().GetDeveloperMode() != 0 && !busy) {
    AppendPopupString(menu, kChannelMenuCleanUpdate, 202, false);
    plat::AppendMenuW(menu, plat::MF_SEPARATOR, 0, nullptr);
  }
  if (busy) {
    AppendPopupString(menu, kChannelMenuCancelUpdate, 169, false);
  } else {
    AppendPopupString(menu, kChannelMenuUpdate, 145, false);
  }
  plat::AppendMenuW(menu, plat::MF_SEPARATOR, 0, nullptr);
  // "Mark read" is greyed when the channel has no unread articles.
  AppendPopupString(menu, kChannelMenuMarkRead, 146, row.info.unreadCount == 0);
  AppendPopupString(menu, kChannelMenuClear, 150, false);
  AppendPopupString(menu, kChannelMenuDelete, 138, false);
  plat::AppendMenuW(menu, plat::MF_SEPARATOR, 0, nullptr);
  AppendPopupString(menu, kChannelMenuProperties, 154, false);
  // popup_ holds the menu only while it is being tracked and is cleared before the menu is
  // destroyed.
  popup_ = menu;
  const plat::UINT chosen = ui_.trackMenu(menu, GetOwner(), point);
  popup_ = nullptr;
  plat::DestroyMenu(menu);
  if (chosen != 0) RunPopupAction(chosen, row.info.name, index);
}

void ChannelsView::RunPopupAction(plat::UINT id, const std::u16string& name, int index) {
  // These flags defer work until the lock is released: the clearing question, the properties
  // handler and the failure message.
  bool showProperties = false;
  bool notCleared = false;
  bool clear = false;
  {
    CChannelSet* set = ChannelSet();
    CSyncLock lock(set, u"ChannelsView::RunPopupAction");
    // The channel may have gone while the menu was open.
    IChannel* channel = set->FindByName(name);
    if (!channel) return;
    // A channel still in the set may be filtered out of the list; deleting then falls back to the
    // row the menu was opened on.
    const int row = filter_->FindByName(name);
    switch (id) {
      case kChannelMenuUpdate:
        Updates()->UpdateChannel(channel, 0);
        if (updateStartedHandler_) updateStartedHandler_(name);
        RefreshRow(row);
        break;
      case kChannelMenuCancelUpdate:
        Updates()->StopUpdatingChannel(channel);
        RefreshRow(row);
        break;
      case kChannelMenuMarkRead: {
        CWaitCursor wait;
        channel->MarkAllRead();
        RefreshRow(row);
        break;
      }
      case kChannelMenuClear:
        clear = true;
        break;
      case kChannelMenuDelete:
        DeleteChannelAt(row >= 0 ? row : index);
        break;
      case kChannelMenuProperties:
        showProperties = true;
        break;
      case kChannelMenuCleanUpdate: {
        // Stops any update and drops the thumbnail pools of the channel's binary folder before
        // clearing it. The update is queued again only if ClearData succeeded; otherwise the user
        // is told after the lock is released.
        Updates()->StopUpdatingChannel(channel);
        CWaitCursor wait;
        CThumbnailsManager::GetInstance()->RemovePools(channel->GetBinFolder());
        if (!channel->ClearData()) {
          notCleared = true;
          break;
        }
        Updates()->UpdateChannel(channel, 0);
        break;
      }
      default:
        break;
    }
  }
  if (notCleared) TellChannelFailure(GetOwner(), IDS_CHANNEL_NOT_CLEARED, name);
  if (clear) ClearChannel(name);
  if (showProperties && propertiesHandler_) propertiesHandler_(name);
}

void ChannelsView::ClearChannel(const std::u16string& name) {
  const std::u16string question = plat::FormatString(LocalizeResourceString(166).c_str(), name.c_str());
  if (!ui_.confirm(GetOwner(), question)) return;
  std::vector<std::pair<std::u16string, ClearResult>> results;
  {
    CChannelSet* set = ChannelSet();
    CSyncLock lock(set, u"ChannelsView::ClearChannel");
    CWaitCursor wait;
    // The channel may have gone while the question was asked.
    CChannel* channel = set->GetChannelAt(set->FindIndexByName(name));
    if (!channel) return;
    results.emplace_back(name, ClearArticles(*channel));
    RefreshRow(filter_->FindByName(name));
  }
  TellClearResults(results);
}

void ChannelsView::ClearAllChannels() {
  // One question covers every channel; there is no per-channel confirmation.
  if (!ui_.confirm(GetOwner(), LocalizeResourceString(167))) return;
  std::vector<std::pair<std::u16string, ClearResult>> results;
  {
    CChannelSet* set = ChannelSet();
    CSyncLock lock(set, u"ChannelsView::ClearAllChannels");
    CWaitCursor wait;
    for (int i = 0; i < set->GetCount(); ++i) {
      CChannel* channel = set->GetChannelAt(i);
      if (channel) results.emplace_back(channel->GetName(), ClearArticles(*channel));
    }
    RefreshAll();
  }
  TellClearResults(results);
}

ChannelsView::ClearResult ChannelsView::ClearArticles(CChannel& channel) {
  // Every path releases the channel it acquired, so the channel's user count returns to where it
  // was.
  channel.Acquire(this);
  // Nothing loaded (another program holds the channel, or its headers
  // cannot be read): deleting would delete nothing, and the stored articles
  // would stay with the user believing them gone.
  if (!channel.AreHeadersLoaded()) {
    channel.Release(this, false);
    return ClearResult::kNotLoaded;
  }
  channel.GetArticleSet()->DeleteAll();
  // Other users keep the channel loaded; the last of them saves. The last
  // release here saves, and keeps what it could not save for the next save.
  channel.Release(this, false);
  // kNotSaved is reported only when this release left no other users and data remains unsaved;
  // with other users still present, their later save carries the deletions.
  if (channel.GetUserCount() == 0 && channel.HasUnsavedData()) return ClearResult::kNotSaved;
  return ClearResult::kCleared;
}

void ChannelsView::TellClearResults(const std::vector<std::pair<std::u16string, ClearResult>>& results) {
  for (const auto& [name, result] : results) {
    // One message box appears for each channel that was not cleared or not saved.
    if (result == ClearResult::kNotLoaded) TellChannelFailure(GetOwner(), IDS_CHANNEL_NOT_CLEARED, name);
    if (result == ClearResult::kNotSaved) TellChannelFailure(GetOwner(), IDS_CHANNEL_CLEAR_NOT_SAVED, name);
  }
}

void ChannelsView::EnableMenuItems(plat::HMENU menu) {
  if (!menu) return;
  const auto enable = [menu](plat::UINT id, bool on) {
    plat::EnableMenuItem(menu, id, plat::MF_BYCOMMAND | (on ? plat::MF_ENABLED : plat::MF_GRAYED));
  };
  // Stop is enabled only while an update runs; the other channel commands in this list are always
  // enabled.
  enable(kCmdStop, Updates()->IsUpdating());
  for (plat::UINT id : {kCmdUpdateAll, kCmdUpdateChannel, kCmdMarkAllRead, kCmdClearChannel, kCmdClearAll,
                        kCmdDeleteChannel, kCmdChannelProperties}) {
    enable(id, true);
  }
  const int current = GetCurrentIndex();
  ChannelInfo entry;
  bool unread = false;
  {
    CSyncLock lock(ChannelSet(), u"ChannelsView::EnableMenuItems");
    // With no current row, row 0 is checked instead.
    unread = GetEntry(current < 0 ? 0 : current, entry) && entry.unreadCount != 0;
  }
  enable(kCmdMarkChannelRead, unread);
}

int ListProgress(CUpdateManager* updates) {
  // Returns -1 when no update runs or the article view is shown.
  if (!updates->IsUpdating() || GetDBViewState()->GetCurrentView() == DBV_ARTICLE) return -1;
  UpdateManagerState state;
  updates->GetState(&state);
  if (state.count <= 0) return -1;
  // Combines the position within the run and the current item's percent: with count 4, position 2
  // and percent 50, the result is (50+100)/4 = 37.
  return (state.percent + (state.position - 1) * 100) / state.count;
}

int ChannelsView::GetProgress() { return ListProgress(Updates()); }
