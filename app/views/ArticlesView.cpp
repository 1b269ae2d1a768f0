/*
 * Shows the articles of one article filter as owner-drawn two-line rows (picture or icon, title in
 * bold when unread) and turns the user's choices on them into database changes. The constructor
 * subscribes to the filter's database events and, when the view state has no filter yet, attaches
 * this one so the view state fills it with the current channel's articles. The destructor undoes
 * that registration. Row events refresh single rows and filter rebuilds refresh everything. The
 * current article is kept in the view state and also remembered per channel name, so a channel
 * reopened later returns to its last selected article.
 */
#include "app/views/ArticlesView.h"

#include <vector>

#include "core/IconCache.h"
#include "core/Localizer.h"
#include "core/TextFlow.h"
#include "database/Channel.h"
#include "database/ViewState.h"
#include "layout/WaitCursor.h"
#include "platform/base/Text.h"
#include "platform/windows/Menus.h"
#include "update/jobs/UpdateManager.h"

namespace {

constexpr plat::UINT kTwoLineFormat = 0x8824;  // DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS

// Articles that are not update items count as never updated, so their rows get no own update
// state.
std::uint32_t OwnStateOf(IArticle* article) {
  auto* item = dynamic_cast<CUpdateItem*>(article);
  return item ? item->GetOwnUpdateState() : US_NEVER_UPDATED;
}

}  // namespace

// A null filter falls back to the program's article filter.
ArticlesView::ArticlesView(CArticleFilter* filter) : filter_(filter ? filter : GetArticleFilter()) {
  ui_ = CompleteUi({});
  {
    CSyncLock lock(ChannelSet(), u"ArticlesView::ArticlesView");
    Subscribe(filter_);
    // The view state fills the filter with the current channel's articles.
    CDBViewState* state = GetDBViewState();
    // Another filter may already be attached; only one attached here is detached again by the
    // destructor.
    if (!state->GetArticleFilter()) {
      state->AttachArticleFilter(filter_);
      attachedFilter_ = true;
    }
  }
  CThumbnailsManager* thumbnails = CThumbnailsManager::GetInstance();
  {
    CSyncLock lock(thumbnails, u"ArticlesView::ArticlesView");
    thumbnails->AddListener(static_cast<IThumbnailsListener*>(this));
  }
  GetUIFontsStorage().AddListener(static_cast<IUIFontsListener*>(this));
}

ArticlesView::~ArticlesView() {
  GetUIFontsStorage().RemoveListener(static_cast<IUIFontsListener*>(this));
  CThumbnailsManager* thumbnails = CThumbnailsManager::GetInstance();
  {
    CSyncLock lock(thumbnails, u"ArticlesView::~ArticlesView");
    thumbnails->RemoveListener(static_cast<IThumbnailsListener*>(this));
  }
  CSyncLock lock(ChannelSet(), u"ArticlesView::~ArticlesView");
  // The filter is detached only while it is still the attached one, so a filter attached since
  // then by someone else stays in place.
  if (attachedFilter_ && GetDBViewState()->GetArticleFilter() == filter_) GetDBViewState()->AttachArticleFilter(nullptr);
  Unsubscribe(filter_);
}

void ArticlesView::SetUi(ListViewUi ui) { ui_ = CompleteUi(std::move(ui)); }

// An injected update manager takes precedence over the program-wide one; queue status, progress
// and the menu's downloads all go through this.
CUpdateManager* ArticlesView::Updates() { return updateManager_ ? updateManager_ : CUpdateManager::GetInstance(); }

void ArticlesView::OnDBEvent(CDBEvent* record) {
  if (record) {
    // A rebuild is not checked against this view's filter, so any filter's rebuild refreshes all
    // rows; row changes count only for this filter.
    if (record->type == DBE_FILTER_REBUILT) {
      RefreshAll();
    } else if (record->type == DBE_ROW_CHANGED && record->filter == filter_) {
      RefreshRow(record->index);
    }
  }
  CDBEventListener::OnDBEvent(record);
}

int ArticlesView::SourceCount() { return filter_->GetCount(); }

bool ArticlesView::FillRow(int index, ArticleInfo& row) {
  // An index out of range yields no article, and the row is reported missing rather than filled.
  IArticle* article = index >= 0 && index < filter_->GetCount() ? filter_->GetAt(index) : nullptr;
  if (!article) return false;
  ListItemMetrics& m = GetListItemMetrics();
  // The row is reset first so that a row without a downloaded image keeps the defaults and shows
  // only the icon.
  row = ArticleInfo{};
  row.id = article->GetId();
  row.title = article->GetTitle();
  row.ownState = OwnStateOf(article);
  row.complete = article->GetUpdateStatus() == US_UP_TO_DATE;
  std::u16string image;
  if (article->GetBinaries()->GetDownloadedFile(article->GetImageUrl(), image)) {
    row.picture.imagePath = image;
    row.picture.thumbnailSize = m.thumbnailWidth;
    row.picture.noThumbnail = false;
  }
  const int icon = row.complete && row.ownState >= US_FAILED ? kIconArticleComplete : kIconArticle;
  row.picture.icon = CResourceIconsManager::GetInstance().GetIcon(
      icon, CResourceIconsManager::GetIconForSize(icon, m.iconSize, m.allSizes));
  // A row whose own state is up to date gets status 1; otherwise the status comes from the update
  // manager's queue.
  row.status = row.ownState == US_UP_TO_DATE ? 1 : QueueStatus(article);
  IChannel* channel = article->GetChannel();
  row.read = channel && channel->IsArticleRead(article);
  return true;
}

int ArticlesView::QueueStatus(IArticle* article) { return Updates()->GetUpdateItemStatus(article); }

int ArticlesView::RowCount() {
  // Rows are brought up to date before counting, so the count matches what DrawRow will fetch.
  RefreshRows();
  return GetBuiltRowCount();
}

int ArticlesView::RowHeight(int, int) { return style_.rowHeight; }

int ArticlesView::PaintRow(int row, CBitmapBuffer& target, int state, const plat::RECT& rect) {
  return DrawRow(row, target, state, rect) ? 1 : 0;
}

bool ArticlesView::DrawRow(int index, CBitmapBuffer& target, int state, const plat::RECT& rect) {
  RefreshRows();
  ArticleInfo row;
  if (!GetRow(index, row)) return false;
  // A row with an empty rectangle still counts as painted, though nothing is drawn.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return true;
  DrawItemBackground(target, rect, state, style_);
  plat::RECT box = style_.pictureBox;
  plat::OffsetRect(&box, rect.left, rect.top);
  DrawListItemImage(target, box, row.picture, (state & kRowDisabled) != 0);

  plat::HDC dc = target.GetDC();
  if (!dc) return true;
  std::u16string text = plat::TrimRight(row.title, plat::IsXmlSpaceOrNbsp);
  // A title that is empty after trimming trailing spaces and no-break spaces shows the localized
  // fallback text instead.
  if (text.empty()) text = plat::TrimRight(LocalizeResourceString(170), plat::IsXmlSpaceOrNbsp);
  const plat::RECT& mg = style_.margins;
  const plat::RECT area{rect.left + mg.left, rect.top + mg.top, rect.right - mg.right, rect.bottom - mg.bottom};
  if (area.right <= area.left || area.bottom <= area.top) return true;
  // The text area is split into two equal halves, one per line; for example an area from 10 to 50
  // gives a middle of 30 and line boxes 10–30 and 30–50.
  const int middle = (area.top + area.bottom) / 2;
  const std::vector<plat::RECT> lines{plat::RECT{area.left, area.top, area.right, middle},
                                      plat::RECT{area.left, middle, area.right, area.bottom}};
  // Font 0 is used for read rows and font 1 for unread ones; mode, colour and font are restored in
  // reverse order below.
  plat::HGDIOBJ oldFont = plat::SelectObject(dc, style_.Font(row.read ? 0 : 1));
  const plat::COLORREF oldColour = plat::SetTextColor(dc, GetItemTextColour(style_, state));
  const int oldMode = plat::SetBkMode(dc, plat::TRANSPARENT);
  DrawTextInLineRects(dc, text, lines, kTwoLineFormat);
  plat::SetBkMode(dc, oldMode);
  plat::SetTextColor(dc, oldColour);
  plat::SelectObject(dc, oldFont);
  return true;
}

bool ArticlesView::GetCurrent(int* index, IArticle** article) {
  const int current = GetCurrentIndex();
  // Either out pointer may be null; nothing is written when the list has no valid current row.
  if (current < 0 || current >= filter_->GetCount()) return false;
  if (index) *index = current;
  if (article) *article = filter_->GetAt(current);
  return true;
}

std::u16string ArticlesView::GetRememberedArticle(const std::u16string& channelName) {
  CSyncLock lock(&lock_, u"ArticlesView::GetRememberedArticle");
  const auto found = currentByChannel_.find(channelName);
  return found == currentByChannel_.end() ? std::u16string() : found->second;
}

// The view state's current article id is tried first, then the id remembered for the current
// channel, and otherwise the first row. The remembered id is read before the channel set's lock is
// taken, so the view lock is never held while that lock is acquired.
int ArticlesView::FindCurrentIndex() {
  CDBViewState* state = GetDBViewState();
  const std::u16string id = state->GetCurrentArticleID();
  const std::u16string remembered = GetRememberedArticle(state->GetCurrentChannelName());
  CSyncLock lock(ChannelSet(), u"ArticlesView::FindCurrentIndex");
  int index = id.empty() ? -1 : filter_->FindIndexById(id);
  if (index < 0 && !remembered.empty()) index = filter_->FindIndexById(remembered);
  return index < 0 ? 0 : index;
}

void ArticlesView::SelectRow(int index) {
  // The list's own current index changes even for an out-of-range index; the view state and the
  // remembered id change only for a valid one.
  SetCurrentIndex(index);
  CDBViewState* state = GetDBViewState();
  CSyncLock lock(ChannelSet(), u"ArticlesView::SelectRow");
  if (index < 0 || index >= filter_->GetCount()) return;
  const std::u16string id = filter_->GetAt(index)->GetId();
  state->SetCurrentArticleID(id);
  const std::u16string channel = state->GetCurrentChannelName();
  CSyncLock viewLock(&lock_, u"ArticlesView::SelectRow");
  // Taken after the channel set's lock, keeping the order channel set then view.
  currentByChannel_[channel] = id;
}

void ArticlesView::OpenRow(int index) {
  SelectRow(index);
  std::u16string id;
  {
    CSyncLock lock(ChannelSet(), u"ArticlesView::OpenRow");
    if (index < 0 || index >= filter_->GetCount()) return;
    id = filter_->GetAt(index)->GetId();
  }
  // The article is opened after the database lock is released.
  GetDBViewState()->OpenArticle(id);
}

void ArticlesView::SetReadAt(int index, bool read) {
  {
    CSyncLock lock(ChannelSet(), u"ArticlesView::SetReadAt");
    if (index < 0 || index >= filter_->GetCount()) return;
    IArticle* article = filter_->GetAt(index);
    IChannel* channel = article->GetChannel();
    // An article without a channel has no read state, so nothing changes and the row is not
    // refreshed.
    if (!channel) return;
    channel->SetArticleRead(article, read);
  }
  RefreshRow(index);
}

void ArticlesView::SetCurrentRead(bool read) { SetReadAt(GetCurrentIndex(), read); }

void ArticlesView::DeleteAt(int index) {
  CWaitCursor wait;
  CDBViewState* state = GetDBViewState();
  {
    CSyncLock lock(ChannelSet(), u"ArticlesView::DeleteAt");
    if (index < 0 || index >= filter_->GetCount()) return;
    filter_->GetAt(index)->Delete();
    const int count = filter_->GetCount();
    // The selection stays at the same index, or moves to the new last row when the deleted one was
    // last; for example, deleting index 4 of 5 leaves 4 rows and selects index 3.
    const int next = index < count ? index : count - 1;
    const std::u16string channel = state->GetCurrentChannelName();
    if (next >= 0) {
      const std::u16string id = filter_->GetAt(next)->GetId();
      state->SetCurrentArticleID(id);
      CSyncLock viewLock(&lock_, u"ArticlesView::DeleteAt");
      currentByChannel_[channel] = id;
      current_ = next;
    } else {
      state->SetCurrentArticleID(u"");
      CSyncLock viewLock(&lock_, u"ArticlesView::DeleteAt");
      currentByChannel_.erase(channel);
      current_ = -1;
    }
  }
  // All rows are refreshed after the lock is released, because every later row has moved up by
  // one.
  RefreshAll();
}

void ArticlesView::DeleteCurrent() { DeleteAt(GetCurrentIndex()); }

std::u16string ArticlesView::GetEmptyText() {
  int count = 0;
  {
    CSyncLock lock(ChannelSet(), u"ArticlesView::GetEmptyText");
    count = filter_->GetCount();
  }
  // The empty-list text is shown only when the filter has no articles.
  return count == 0 ? LocalizeResourceString(302) : std::u16string();
}

int ArticlesView::GetProgress() { return ListProgress(Updates()); }

void ArticlesView::ShowPopupMenu(int index, plat::POINT point) {
  ArticleInfo row;
  bool redownload = false;
  {
    CSyncLock lock(ChannelSet(), u"ArticlesView::ShowPopupMenu");
    if (!FillRow(index, row)) return;
    IChannel* channel = filter_->GetAt(index)->GetChannel();
    if (channel) {
      const auto& properties = channel->GetProperties();
      const auto type = properties.find(kPropType);
      // A channel with no type property, or with the script type (compared ignoring case), offers
      // a redownload of complete articles.
      redownload = type == properties.end() || plat::EqualsNoCase(type->second, kChannelTypeScript);
    }
  }
  plat::HMENU menu = plat::CreatePopupMenu();
  if (!menu) return;
  // Only one download entry is offered: cancel while queued or updating, otherwise finish for an
  // incomplete or waiting article, otherwise redownload where the channel allows it.
  if (row.status == UQS_WAITING || row.status == UQS_UPDATING) {
    AppendPopupString(menu, kArticleMenuCancelDownload, 171, false);
  } else if (!row.complete || row.ownState == US_WAITING || row.ownState == US_CHILD_WAITING) {
    AppendPopupString(menu, kArticleMenuFinishDownload, 172, false);
  } else if (redownload) {
    AppendPopupString(menu, kArticleMenuRedownload, 196, false);
  }
  if (row.read) {
    AppendPopupString(menu, kArticleMenuMarkUnread, 147, false);
  } else {
    AppendPopupString(menu, kArticleMenuMarkRead, 148, false);
  }
  AppendPopupString(menu, kArticleMenuDelete, 149, false);
  // The menu runs with no lock held; 0 means it was dismissed.
  const plat::UINT chosen = ui_.trackMenu(menu, GetOwner(), point);
  plat::DestroyMenu(menu);
  if (chosen != 0) RunPopupAction(chosen, row.id);
}

void ArticlesView::RunPopupAction(plat::UINT id, const std::u16string& articleId) {
  CSyncLock lock(ChannelSet(), u"ArticlesView::RunPopupAction");
  // Looked up again: the article may have gone while the menu was open. The
  // action is the row's own article's, which need not be the current one.
  const int index = filter_->FindIndexById(articleId);
  if (index < 0) return;
  IArticle* article = filter_->GetAt(index);
  switch (id) {
    case kArticleMenuFinishDownload:
      Updates()->UpdateArticle(article);
      if (updateStartedHandler_) updateStartedHandler_(article);
      RefreshRow(index);
      break;
    case kArticleMenuCancelDownload:
      Updates()->StopUpdatingArticle(article);
      RefreshRow(index);
      break;
    case kArticleMenuRedownload:
      // A redownload clears the article's binaries and marks it waiting before queuing it, so
      // everything is fetched again.
      article->GetBinaries()->RemoveAll();
      article->SetUpdateState(US_WAITING);
      Updates()->UpdateArticle(article);
      if (updateStartedHandler_) updateStartedHandler_(article);
      break;
    case kArticleMenuMarkRead:
      SetReadAt(index, true);
      break;
    case kArticleMenuMarkUnread:
      SetReadAt(index, false);
      break;
    case kArticleMenuDelete:
      DeleteAt(index);
      break;
    default:
      break;
  }
}
