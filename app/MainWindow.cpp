/*
 * Runs the interface window: one layout view shows the blank hint, channel or article-list
 * screens, and an article view covers the window for a single article. The database's view state
 * decides which screen shows: commands change it, and its change message makes ShowView pick a
 * layout. SwitchTo then swaps the layout, soft keys, caption and focus. Commands start and stop
 * updates through the update manager and write "UpdateLocked"; the manager's change messages
 * refresh rows and progress and report failures of updates the user started by hand. Run owns the
 * message loop from creation until the window is gone, and OnInit wires the views, listeners and
 * the slot that AppState reads.
 */
#include "app/MainWindow.h"

#include <utility>
#include <vector>

#include "app/AppState.h"
#include "app/dialogs/AboutBox.h"
#include "app/dialogs/ConnectionQuestions.h"
#include "app/dialogs/HelpTopic.h"
#include "app/dialogs/SettingsReset.h"
#include "app/dialogs/UnsavedChanges.h"
#include "app/views/ArticleView.h"
#include "app/wizard/NewChannelWizard.h"
#include "core/ImageDecoder.h"
#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "core/RegisteredMessages.h"
#include "core/StringUtils.h"
#include "core/Synchronized.h"
#include "core/VORegistry.h"
#include "database/Article.h"
#include "database/ArticleFilter.h"
#include "database/ChannelSet.h"
#include "database/ChannelsFilter.h"
#include "database/GlobalOptions.h"
#include "database/ViewState.h"
#include "layout/DefaultLayoutServices.h"
#include "layout/DialogFontCache.h"
#include "layout/KineticScroller.h"
#include "layout/LayoutServices.h"
#include "layout/ScreenScale.h"
#include "layout/WaitCursor.h"
#include "layout/WindowHelpers.h"
#include "platform/base/Format.h"
#include "platform/controls/MenuBar.h"
#include "platform/controls/Shell.h"
#include "platform/gdi/Gdi.h"
#include "platform/inet/Inet.h"
#include "resources/app/resource.h"
#include "update/jobs/UpdateFailures.h"
#include "update/jobs/UpdateManager.h"

namespace {

constexpr const char16_t* kUpdateLocked = u"UpdateLocked";
// Sent to the visible child on WM_HELP; a child that shows its own help
// answers non-zero.
constexpr plat::UINT kHelpRequestMessage = 8275;
// Codes of the article view's HTML viewer that its parent handles.
constexpr plat::UINT kHtmlNotifyCodes[] = {1125, 1126, 1128, 1134};
constexpr plat::UINT kExitMenuLoop = 530;
// Posted once the window is shown: the channels that could not be read are named.
constexpr plat::UINT kReportUnreadableChannels = plat::WM_APP + 610;
constexpr plat::UINT IDS_CHANNEL_UNREADABLE = 348;
constexpr plat::UINT IDS_MOVE_WAS_FINISHED = 340;
constexpr plat::UINT IDS_MOVE_WAS_UNDONE = 341;
constexpr plat::UINT IDS_ARTICLE_NOT_DOWNLOADED = 362;
constexpr plat::UINT IDS_CHANNEL_NOT_CLEARED = 367;
// Commands of the article screens (the article view's menus).
constexpr int kCmdStopChannel = 2074;
constexpr int kCmdMarkArticleRead = 2076;
constexpr int kCmdDeleteArticle = 2078;
constexpr int kCmdMarkArticleUnread = 2079;
constexpr int kCmdUpdateArticle = 2080;
constexpr int kCmdArticleLocation = 2082;

// One row per layout state: the layout the layout view loads, the soft-key menu, the help topic
// for WM_HELP, and an order code that sets the slide direction. Both article states share one
// layout name.
struct LayoutInfo {
  const char16_t* name;
  plat::UINT menu;
  const char16_t* helpTopic;
  int transitionCode;
};

const LayoutInfo& InfoOf(int state) {
  static const LayoutInfo infos[] = {
      {u"", 0, u"Main_contents", 0},
      {u"news_blank", IDR_MENU_BLANK, u"Main_contents", 0},
      {u"news_channels", IDR_MENU_CHANNELS, u"channels", 0},
      {u"news_articles", IDR_MENU_ARTICLES, u"articles", 1},
      {u"news_articles", IDR_MENU_ARTICLE, u"article", 2},
  };
  // States outside 0 to 4 read row 0, which has no layout name and no menu.
  return infos[state >= 0 && state <= 4 ? state : 0];
}

// Writes 2 for a channel, article or automatic update and 1 for updating all by hand; the hidden
// window's timer 777 later removes only a 2.
void WriteUpdateLocked(std::uint32_t value) {
  CVORegistry key = OpenSettingsKey();
  key.SetDWORD(kUpdateLocked, value);
}

// The current channel of the view state, or null.
IChannel* CurrentChannel() {
  // Found by name, so a channel renamed or deleted since the view state stored that name gives
  // null; every caller here holds the channel set's lock.
  return GetChannelSet()->FindByName(GetDBViewState()->GetCurrentChannelName());
}

int AskYesNo(plat::HWND owner, const std::u16string& text) {
  const std::u16string caption = GetApplicationTitle();
  return plat::MessageBoxW(owner, text.c_str(), caption.c_str(), plat::MB_YESNO | plat::MB_ICONQUESTION);
}


}  // namespace

// A shared holder, so the constructor can start the cursor and OnInit, or Run on a failed
// creation, ends it by resetting the holder.
std::shared_ptr<CWaitCursor>& GetStartupWaitCursor() {
  static std::shared_ptr<CWaitCursor> holder;
  return holder;
}

MainWindow::MainWindow(plat::HWND* uiWindowSlot) : uiWindowSlot_(uiWindowSlot) {
  // The wait cursor shows until the window has been created.
  GetStartupWaitCursor() = std::make_shared<CWaitCursor>();
  CreateDataSources();
  caption_ = GetApplicationTitle();
  SetFlags(GetFlags() | kCloseOnSysCommand);
  InstallLayoutServices();
  // The internet library sets itself up once per process on first use, and
  // its TLS library keeps that set-up with the thread that did it: done here,
  // on the program's main thread, rather than by the update worker (which
  // ends before the process and would take it along unfreed).
  if (plat::HINTERNET session = plat::InternetOpenW(caption_.c_str(), 0, nullptr, nullptr, 0))
    plat::InternetCloseHandle(session);
  const OrvRegisteredMessages& messages = GetRegisteredMessages();
  // The registered ids are kept, so ProcessDerivedMessage can compare each message against them.
  updateManagerMessage_ = messages.updateManagerChanged;
  viewStateMessage_ = GetViewStateChangedMessage();
  updateNowMessage_ = messages.updateNow;
}

// Each window is destroyed only when it is still there; the empty-database picture is a GDI bitmap
// and is freed here as well.
MainWindow::~MainWindow() {
  if (hwnd_ && plat::IsWindow(hwnd_)) plat::DestroyWindow(hwnd_);
  DeleteEmptyPicture();
  if (layoutView_.GetWindow()) plat::DestroyWindow(layoutView_.GetWindow());
  RemoveLayoutServices();
  if (articleWindow_ && plat::IsWindow(articleWindow_)) plat::DestroyWindow(articleWindow_);
  articleWindow_ = nullptr;
}

// The two progress-form sources wrap the list views' sources, so either list can show the update
// progress form above it; listNameSource_ carries the hint text of the blank screen.
void MainWindow::CreateDataSources() {
  channelsSource_ = MakeDataSource<CProgressFormDataSource>(channelsView_.GetListSource());
  articlesSource_ = MakeDataSource<CProgressFormDataSource>(articlesView_.GetListSource());
  progressSource_ = MakeDataSource<CProgressDataSource>();
  listNameSource_ = MakeDataSource<CListNameDataSource>();
}

plat::HWND MainWindow::CreateUnder(plat::HWND owner) {
  plat::HWND window = Create(owner, kEmptyDialogId);
  // A failed creation returns null, and Run then ends the start-up wait cursor itself.
  if (!window) return nullptr;
  plat::ShowWindow(window, plat::SW_SHOW);
  plat::UpdateWindow(window);
  return window;
}

// Returns WM_QUIT's wParam, -1 on a GetMessageW error or a failed creation, or 0 when the window
// vanished without a quit. ID_EXIT and WM_CLOSE post a quit, which this loop consumes; the window
// is then destroyed here.
int MainWindow::Run(plat::HWND owner) {
  plat::HWND window = CreateUnder(owner);
  if (!window) {
    GetStartupWaitCursor().reset();
    return -1;
  }
  // The article page scrolls under the finger; a sideways fling on it
  // shows the previous or the next article.
  struct ArticleSwipe final : ISwipeHandler {
    explicit ArticleSwipe(MainWindow* owner) : owner(owner) {}
    void Previous() override { owner->ShowPreviousArticle(); }
    void Next() override { owner->ShowNextArticle(); }
    MainWindow* owner;
  } swipe(this);
  HtmlViewScrollFilter scrollFilter(&swipe);
  int code = 0;
  plat::MSG msg{};
  while (plat::IsWindow(window)) {
    const int got = plat::GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      code = got == 0 ? static_cast<int>(msg.wParam) : -1;
      break;
    }
    // The scroll filter sees each message first, so a fling on the article page becomes a previous
    // or next step instead of reaching the dialog manager.
    if (scrollFilter.Filter(msg)) continue;
    // Checked again because a message dispatched earlier may already have destroyed the window.
    if (plat::IsWindow(window) && plat::IsDialogMessageW(window, &msg)) continue;
    plat::TranslateMessage(&msg);
    plat::DispatchMessageW(&msg);
  }
  if (plat::IsWindow(window)) plat::DestroyWindow(window);
  return code;
}

void MainWindow::OnInit() {
  // Styles, caption and the navigation bar's text.
  plat::SHFullScreen(hwnd_, plat::SHFS_SHOWSIPBUTTON);
  plat::SetWindowTextW(hwnd_, caption_.c_str());

  // The view state now notifies this window, and its change message reaches ShowView.
  GetDBViewState()->SetNotifyWindow(hwnd_);

  plat::RECT client{};
  plat::GetClientRect(hwnd_, &client);
  CreateArticleView();
  layoutView_.Create(hwnd_, client, plat::WS_CHILD | plat::WS_VISIBLE);
  // Both list views report to this window and draw into the one layout view window.
  for (ListViewBase* view : {static_cast<ListViewBase*>(&channelsView_), static_cast<ListViewBase*>(&articlesView_)}) {
    view->SetOwner(hwnd_);
    view->SetListWindow(layoutView_.GetWindow());
  }
  channelsView_.SetPropertiesHandler([this](const std::u16string& name) { OpenChannelProperties(name); });
  // A channel update started from a row counts as a hand update, remembered by name for
  // ReportHandUpdateFailure.
  channelsView_.SetUpdateStartedHandler([this](const std::u16string& name) {
    automatic_ = false;
    handUpdated_ = name;
  });
  articlesView_.SetUpdateStartedHandler([this](IArticle* article) { NoteHandUpdatedArticle(article); });
  if (articleHost_)
    articleHost_->GetView().SetUpdateStartedHandler([this](IArticle* article) { NoteHandUpdatedArticle(article); });
  // The layout view, and the article view when it exists, each fill the client area.
  autoFit_ = std::make_unique<DialogAutoFit>(hwnd_, false, false, false);
  autoFit_->AddRow(layoutView_.GetWindow(), DialogAutoFit::kFill);
  if (articleWindow_) autoFit_->AddRow(articleWindow_, DialogAutoFit::kFill);

  ShowView();

  CUpdateManager::GetInstance()->AddEventListener(hwnd_, updateManagerMessage_);
  // The slot is set only now, so isInterfaceOpen and CloseMainUi see the window once it is ready.
  if (uiWindowSlot_) *uiWindowSlot_ = hwnd_;
  plat::SetActiveWindow(hwnd_);
  GetStartupWaitCursor().reset();
  // Handled from the message loop after creation returns, so these questions appear over the
  // finished window.
  plat::PostMessageW(hwnd_, kReportUnreadableChannels, 0, 0);
}

// ---------------------------------------------------------------------------
// Views

void MainWindow::ShowView() {
  // A non-empty hint wins over the view state: the blank screen shows whatever the current view
  // is.
  UpdateHintText();
  if (!hint_.empty()) {
    SwitchTo(kLayoutBlank);
  } else {
    DeleteEmptyPicture();
    switch (GetDBViewState()->GetCurrentView()) {
      case DBV_ARTICLE_LIST:
        SwitchTo(kLayoutArticles);
        channelsView_.RefreshCurrent();
        if (layoutView_.GetWindow()) plat::InvalidateRect(layoutView_.GetWindow(), nullptr, plat::FALSE);
        break;
      case DBV_ARTICLE: {
        SwitchTo(kLayoutArticle);
        channelsView_.RefreshCurrent();
        articlesView_.RefreshAll();
        IArticle* article = nullptr;
        {
          CSyncLock lock(GetChannelSet());
          // The lookup and the hand-over to the view share one lock, so the article found is the
          // one the view receives.
          article = GetArticleFilter()->FindById(GetDBViewState()->GetCurrentArticleID());
          ShowArticleInView(article);
        }
        ApplyArticleViewSettings();
        if (articleWindow_) plat::SetFocus(articleWindow_);
        break;
      }
      default:
        SwitchTo(kLayoutChannels);
        break;
    }
  }
  // Comes after the layout choice, because the progress form depends on whether the single article
  // shows.
  RecomputeUpdatingFlag();
  // The run may have started or ended since the bar was made.
  UpdateSoftKey();
  if (autoFit_) {
    std::vector<plat::HWND> shown;
    if (layoutView_.GetWindow()) shown.push_back(layoutView_.GetWindow());
    // The article view covers the whole window: the list stays behind it, hidden.
    if (articleWindow_ && layoutState_ == kLayoutArticle) shown.assign(1, articleWindow_);
    autoFit_->SetVisibleControls(shown);
    autoFit_->Layout();
  }
}

// The blank state uses the hint source and the channels state its own source; both article states,
// and anything else, use the articles source.
plat::IUnknown* MainWindow::SourceOf(int state) {
  switch (state) {
    case kLayoutBlank: return static_cast<IDataSource*>(listNameSource_.Get());
    case kLayoutChannels: return static_cast<IDataSource*>(channelsSource_.Get());
    default: return static_cast<IDataSource*>(articlesSource_.Get());
  }
}

// Loads the current layout again with no slide (direction 0); it does nothing before the first
// switch.
void MainWindow::ReloadLayout() {
  if (layoutState_ == kLayoutNone || !layoutView_.GetWindow()) return;
  layoutView_.EndTransition();
  layoutView_.ShowLayout(InfoOf(layoutState_).name, SourceOf(layoutState_), 0);
}

void MainWindow::SwitchTo(int state) {
  // Switching to the current state does nothing, so its layout is not reloaded.
  if (layoutState_ == state) return;
  // A slide still playing would draw the old switch over the new screen.
  layoutView_.EndTransition();
  CWaitCursor wait;
  if (hwnd_) plat::SHFullScreen(hwnd_, plat::SHFS_SHOWSIPBUTTON);
  const int previous = layoutState_;
  if (state == kLayoutChannels) {
    // Leaving the articles: no article is current; the current row's channel
    // is the current channel.
    GetDBViewState()->SetCurrentArticleID(u"");
    ChannelInfo entry;
    const int row = channelsView_.GetCurrentIndex();
    // The row is -1 when nothing is selected, and GetEntry can fail; the current channel then
    // stays as it was.
    if (row >= 0 && channelsView_.GetEntry(row, entry)) {
      CSyncLock lock(GetChannelSet());
      GetDBViewState()->SetCurrentChannelName(entry.name);
    }
  }
  layoutState_ = state;
  const LayoutInfo& info = InfoOf(state);

  plat::IUnknown* source = SourceOf(state);
  int direction = 0;
  // The article view covers the layout view: a transition played under it
  // would only paint the list over the article.
  if (transitions_ && previous != kLayoutNone && state != kLayoutArticle && previous != kLayoutArticle) {
    const int from = InfoOf(previous).transitionCode;
    const int to = info.transitionCode;
    // For example, channels (code 0) to article list (1) slides with 1 and the reverse with -1;
    // blank and channels share code 0 and do not slide.
    direction = to > from ? 1 : (to < from ? -1 : 0);
  }
  if (layoutView_.GetWindow()) layoutView_.ShowLayout(info.name, source, direction);
  // The soft-key bar is rebuilt from the new state's menu, and UpdateSoftKey then sets its left
  // key.
  if (hwnd_) softKeys_.Create(hwnd_, info.menu, false);
  UpdateSoftKey();
  // The caption last: once it names the screen, the screen and its soft
  // keys are in place.
  std::u16string caption = caption_;
  // The article states name the current channel; the other states show the program's title.
  if (state == kLayoutArticles || state == kLayoutArticle) caption = GetDBViewState()->GetCurrentChannelName();
  if (hwnd_) plat::SetWindowTextW(hwnd_, caption.c_str());

  // The blank screen takes no input of its own: with its layout view
  // disabled, a tap anywhere reaches this window (the hint's tap).
  plat::HWND layout = layoutView_.GetWindow();
  const bool articleShown = state == kLayoutArticle && articleWindow_;
  // For example, on the blank screen both children are disabled and focus goes to this window, so
  // a tap reaches WM_LBUTTONDOWN and OnHintTapped.
  plat::HWND inUse = articleShown ? articleWindow_ : (state == kLayoutBlank ? nullptr : layout);
  for (plat::HWND child : {layout, articleWindow_}) {
    if (child && child != inUse) plat::EnableWindow(child, plat::FALSE);
  }
  if (inUse) {
    plat::EnableWindow(inUse, plat::TRUE);
    plat::SetFocus(inUse);
  } else if (hwnd_) {
    plat::SetFocus(hwnd_);
  }
}

// Checks in order: the channels filter is empty (string 298), the storage is missing (206), or
// old-format channels exist (241 with the product name). The last case also resets the view state
// and sets oldFormatHint_, so a tap converts the channels instead of opening the wizard. Identical
// text returns early, with no repaint.
void MainWindow::UpdateHintText() {
  std::u16string hint;
  oldFormatHint_ = false;
  {
    CSyncLock lock(GetChannelSet());
    if (GetChannelsFilter()->GetCount() == 0) {
      hint = LocalizeResourceString(298);
    } else if (GetChannelSet()->IsStorageMissing()) {
      hint = LocalizeResourceString(206);
    } else if (GetChannelSet()->HasOldFormatChannels()) {
      GetDBViewState()->Reset();
      hint = ApplyProductName(LocalizeResourceString(241));
      oldFormatHint_ = true;
    }
  }
  if (hint == hint_) return;
  hint_ = hint;
  listNameSource_->SetListName(hint_);
  if (layoutView_.GetWindow()) plat::InvalidateRect(layoutView_.GetWindow(), nullptr, plat::FALSE);
}

void MainWindow::UpdateSoftKey() {
  // Only the blank and channels screens have their left key set here; GetLeftCommand gives a
  // negative value when the bar has no left key.
  if (layoutState_ != kLayoutBlank && layoutState_ != kLayoutChannels) return;
  const int left = softKeys_.GetLeftCommand();
  if (left < 0) return;
  if (CUpdateManager::GetInstance()->IsUpdating()) {
    // While an update runs, the key stops it; otherwise it updates all channels on the channels
    // screen and adds a channel on the blank screen.
    softKeys_.SetButton(left, plat::TBSTATE_ENABLED, LocalizeResourceString(295), ID_UPDATE_STOP);
  } else if (layoutState_ == kLayoutChannels) {
    softKeys_.SetButton(left, plat::TBSTATE_ENABLED, LocalizeResourceString(294), ID_UPDATE_ALL);
  } else {
    softKeys_.SetButton(left, plat::TBSTATE_ENABLED, LocalizeResourceString(134), ID_NEW_CHANNEL);
  }
}

void MainWindow::RecomputeUpdatingFlag() {
  // The progress form shows while updating, except in the single-article view, which covers the
  // lists.
  const bool updating =
      CUpdateManager::GetInstance()->IsUpdating() && GetDBViewState()->GetCurrentView() != DBV_ARTICLE;
  // Acts only on a change, so repeated notices do not force a relayout.
  if (updating == updating_) return;
  updating_ = updating;
  channelsSource_->SetProgressFormShown(updating);
  articlesSource_->SetProgressFormShown(updating);
  // The list moves down under the progress form or up into its room: the
  // screen is laid out again on its next paint.
  if (plat::HWND view = layoutView_.GetWindow()) {
    plat::SendMessageW(view, WM_LAYOUT_REPAINT_ALL, 0, 0);
    plat::InvalidateRect(view, nullptr, plat::FALSE);
  }
}

// ---------------------------------------------------------------------------
// The empty database

void MainWindow::DeleteEmptyPicture() {
  // Set to null afterwards, so the next paint of the hint loads the picture again.
  if (emptyPicture_) plat::DeleteObject(emptyPicture_);
  emptyPicture_ = nullptr;
}

// Draws the hint for WM_ERASEBKGND whenever a hint exists. It paints white, then a picture centred
// 16 scaled pixels from the top, then the hint wrapped within 10-pixel margins, 8 pixels below the
// picture or at 16 when there is none. A true result tells the caller the background is done.
bool MainWindow::PaintEmptyDatabase(plat::HDC dc) {
  if (hint_.empty() || !dc) return false;
  plat::RECT client{};
  plat::GetClientRect(hwnd_, &client);
  plat::FillRect(dc, &client, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::WHITE_BRUSH)));
  if (!emptyPicture_) {
    // Uses the dpi rounded to a whole scale: 192 or 144 dpi give 2 and the VGA picture, while 96
    // dpi gives 1 and the qVGA one.
    const bool vga = (GetScreenDpiX() + 48) / 96 == 2;
    const std::u16string path = GetGlobalOptions().GetProgramFolder() + u"\\Images\\" +
                                (vga ? u"Empty_db_VGA.png" : u"Empty_db_qVGA.png");
    emptyPicture_ = LoadImageFromFile(path, false);
  }
  int textTop = client.top + ScaleY(16);
  if (emptyPicture_) {
    plat::BITMAP info{};
    plat::GetObjectW(emptyPicture_, sizeof info, &info);
    plat::HDC memory = plat::CreateCompatibleDC(dc);
    plat::HGDIOBJ old = plat::SelectObject(memory, emptyPicture_);
    // For example, a 240-pixel client area and a 200-pixel picture give x = 20.
    const int x = client.left + (client.right - client.left - info.bmWidth) / 2;
    plat::BitBlt(dc, x, textTop, info.bmWidth, info.bmHeight, memory, 0, 0, plat::SRCCOPY);
    plat::SelectObject(memory, old);
    plat::DeleteDC(memory);
    textTop += info.bmHeight + ScaleY(8);
  }
  plat::RECT text{client.left + ScaleX(10), textTop, client.right - ScaleX(10), client.bottom};
  plat::HGDIOBJ oldFont = plat::SelectObject(dc, GetDialogFontCache().GetFont(true));
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextColor(dc, 0x000000);
  plat::DrawTextW(dc, hint_.c_str(), static_cast<int>(hint_.size()), &text,
                  plat::DT_CENTER | plat::DT_WORDBREAK | plat::DT_NOPREFIX);
  plat::SelectObject(dc, oldFont);
  return true;
}

// ---------------------------------------------------------------------------
// Commands

bool MainWindow::OnCommand(int id) {
  // True when the command was handled here; false lets the dialog base handle it.
  CUpdateManager* updates = CUpdateManager::GetInstance();
  switch (id) {
    case ID_UPDATE_CHANNEL: {
      automatic_ = false;
      // A hand update of the current channel writes 2 and remembers that channel for the failure
      // report.
      WriteUpdateLocked(2);
      {
        CSyncLock lock(GetChannelSet());
        if (IChannel* channel = CurrentChannel()) {
          updates->UpdateChannel(channel, 0);
          handUpdated_ = channel->GetName();
        }
      }
      UpdateSoftKey();
      return true;
    }
    case ID_UPDATE_ALL:
      automatic_ = false;
      // Updating all channels by hand clears the single-channel mark, so no single failure is
      // reported for this run; it writes 1.
      handUpdated_.clear();
      WriteUpdateLocked(1);
      updates->UpdateAllChannels(0);
      return true;
    case ID_UPDATE_STOP:
      automatic_ = false;
      // Both hand marks are cleared, so no failure report follows a stop.
      handUpdated_.clear();
      handArticleId_.clear();
      updates->StopUpdatingAllChannels();
      UpdateSoftKey();
      return true;
    case ID_MARK_CHANNEL_READ:
      MarkRead(false);
      return true;
    case kCmdStopChannel: {
      {
        CSyncLock lock(GetChannelSet());
        if (IChannel* channel = CurrentChannel()) updates->StopUpdatingChannel(channel);
      }
      UpdateSoftKey();
      return true;
    }
    case kCmdMarkArticleRead:
      articlesView_.SetCurrentRead(true);
      return true;
    case kCmdMarkArticleUnread:
      articlesView_.SetCurrentRead(false);
      return true;
    case kCmdDeleteArticle:
      articlesView_.DeleteCurrent();
      return true;
    case kCmdUpdateArticle:
      UpdateCurrentArticle();
      return true;
    case kCmdArticleLocation: {
      CGlobalOptions& options = GetGlobalOptions();
      // Toggles the option between 0 and 1 and applies it to the open article at once.
      options.SetShowArticleLocation(options.GetShowArticleLocation() ? 0 : 1);
      ApplyArticleViewSettings();
      return true;
    }
    case ID_DELETE_CHANNEL:
      channelsView_.DeleteCurrentChannel();
      // Deleting the last channel makes the hint appear, so the screen is chosen again.
      ShowView();
      return true;
    case ID_MARK_ALL_READ:
      if (AskYesNo(hwnd_, LocalizeResourceString(139)) == plat::IDYES) MarkRead(true);
      return true;
    case ID_CLEAR_CHANNEL:
      channelsView_.ClearChannel(GetDBViewState()->GetCurrentChannelName());
      return true;
    case ID_CLEAR_ALL:
      channelsView_.ClearAllChannels();
      return true;
    case ID_CHANNEL_PROPERTIES:
      OpenChannelProperties(GetDBViewState()->GetCurrentChannelName());
      return true;
    case ID_OPTIONS:
      OpenOptions();
      return true;
    case ID_ABOUT:
      OpenAbout();
      return true;
    case ID_NEW_CHANNEL:
      OpenAddChannelsWizard();
      ShowView();
      return true;
    case ID_FINISH_UPDATE: {
      CSyncLock lock(GetChannelSet());
      const std::u16string name = GetDBViewState()->GetCurrentChannelName();
      // An empty current channel name applies to all channels.
      if (name.empty()) {
        updates->UpdateAllChannels(1);
      } else if (IChannel* channel = GetChannelSet()->FindByName(name)) {
        updates->UpdateChannel(channel, 1);
      }
      return true;
    }
    case ID_BACK:
    case plat::IDOK: {
      const plat::DWORD view = GetDBViewState()->GetCurrentView();
      if (view == DBV_ARTICLE_LIST) {
        GetDBViewState()->GoToChannelList();
      } else if (view == DBV_ARTICLE) {
        GetDBViewState()->GoToArticleList();
      } else {
        // Already on the channel list: ID_BACK is taken with nothing done, while IDOK returns
        // false and goes to the base.
        return id == ID_BACK;
      }
      return true;
    }
    // Sizes 4 down to 0 match the indexes MarkTextSize checks.
    case ID_TEXT_LARGEST: SetTextSize(4); return true;
    case ID_TEXT_LARGER: SetTextSize(3); return true;
    case ID_TEXT_MEDIUM: SetTextSize(2); return true;
    case ID_TEXT_SMALLER: SetTextSize(1); return true;
    case ID_TEXT_SMALLEST: SetTextSize(0); return true;
    case ID_EXIT:
      // Saves with the user asked, then posts a quit that Run's loop consumes.
      SaveChangesBeforeTheEnd(hwnd_);
      plat::PostQuitMessage(0);
      return true;
    default:
      return false;
  }
}

void MainWindow::MarkRead(bool all) {
  CWaitCursor wait;
  CSyncLock lock(GetChannelSet());
  // Each channel is acquired while it is marked and released afterwards.
  auto mark = [this](IChannel* channel) {
    if (!channel) return;
    channel->Acquire(this);
    channel->MarkAllRead();
    channel->Release(this, true);
  };
  if (all) {
    CChannelSet* set = GetChannelSet();
    for (int i = 0; i < set->GetCount(); ++i) mark(set->GetAt(i));
    channelsView_.RefreshAll();
    return;
  }
  IChannel* channel = CurrentChannel();
  if (!channel) return;
  mark(channel);
  const plat::DWORD view = GetDBViewState()->GetCurrentView();
  // On the channel list, only that channel's row is refreshed; in the article list, the whole list
  // is refreshed.
  if (view == DBV_CHANNEL_LIST) channelsView_.RefreshRow(GetChannelsFilter()->FindByName(channel->GetName()));
  else if (view == DBV_ARTICLE_LIST) articlesView_.RefreshAll();
}

void MainWindow::UpdateCurrentArticle() {
  automatic_ = false;
  // Writes 2 before taking the lock; an article that cannot be found starts nothing.
  WriteUpdateLocked(2);
  CSyncLock lock(GetChannelSet());
  if (IArticle* article = GetArticleFilter()->FindById(GetDBViewState()->GetCurrentArticleID())) {
    CUpdateManager::GetInstance()->UpdateArticle(article);
    NoteHandUpdatedArticle(article);
  }
}

// Keeps the channel name and article id rather than the pointer, so ReportHandArticleFailure can
// look the article up again later; a null article, or one without a channel, is ignored.
void MainWindow::NoteHandUpdatedArticle(IArticle* article) {
  IChannel* channel = article ? article->GetChannel() : nullptr;
  if (!channel) return;
  automatic_ = false;
  handArticleChannel_ = channel->GetName();
  handArticleId_ = article->GetId();
}

void MainWindow::OnHintTapped() {
  if (!oldFormatHint_) {
    // Posted, so the wizard opens from the message loop once the tap's message has been handled.
    plat::PostMessageW(hwnd_, plat::WM_COMMAND, ID_NEW_CHANNEL, 0);
    return;
  }
  ConvertOldFormatChannels();
  ShowView();
}

void MainWindow::ConvertOldFormatChannels() {
  // Updates stop first; a channel's old format is dropped only after its data was cleared.
  // Failures are named one box each, after the lock and the wait cursor have ended.
  std::vector<std::u16string> notCleared;
  {
    CWaitCursor wait;
    CUpdateManager::GetInstance()->StopUpdatingAllChannels();
    CSyncLock lock(GetChannelSet());
    CChannelSet* set = GetChannelSet();
    for (int i = 0; i < set->GetCount(); ++i) {
      IChannel* channel = set->GetAt(i);
      if (channel == nullptr) continue;
      // A channel that could not be cleared keeps its old format, and the
      // hint stays to try again.
      if (channel->ClearData()) {
        channel->ClearOldFormat();
      } else {
        notCleared.push_back(channel->GetName());
      }
    }
  }
  const std::u16string caption = GetApplicationTitle();
  for (const std::u16string& name : notCleared) {
    const std::u16string text = plat::FormatString(LocalizeResourceString(IDS_CHANNEL_NOT_CLEARED).c_str(), name.c_str());
    plat::MessageBoxW(hwnd_, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONERROR);
  }
}

void MainWindow::MarkTextSize(plat::HMENU menu) {
  // Items from "Largest" (4) down to "Smallest" (0); the size in use is checked.
  static constexpr int kItems[] = {ID_TEXT_SMALLEST, ID_TEXT_SMALLER, ID_TEXT_MEDIUM, ID_TEXT_LARGER, ID_TEXT_LARGEST};
  const std::uint32_t size = GetGlobalOptions().GetHTMLTextSize();
  // Index i in kItems is the size value: size 2 checks ID_TEXT_MEDIUM, and a size above 4 checks
  // nothing.
  for (std::uint32_t i = 0; i < std::size(kItems); ++i)
    plat::CheckMenuItem(menu, static_cast<plat::UINT>(kItems[i]),
                        plat::MF_BYCOMMAND | (i == size ? plat::MF_CHECKED : plat::MF_UNCHECKED));
}

void MainWindow::SetTextSize(std::uint32_t size) {
  GetGlobalOptions().SetHTMLTextSize(size);
  ApplyArticleViewSettings();
}

// Only in the single-article view. For example, the first article stepping -1 gives next = -1 and
// nothing happens, and an id the filter cannot find gives index -1 and also nothing; ShowView runs
// after the lock has been released.
void MainWindow::StepArticle(int delta) {
  if (GetDBViewState()->GetCurrentView() != DBV_ARTICLE) return;
  {
    CSyncLock lock(GetChannelSet());
    CArticleFilter* filter = GetArticleFilter();
    const int index = filter->FindIndexById(GetDBViewState()->GetCurrentArticleID());
    const int next = index + delta;
    if (index < 0 || next < 0 || next >= filter->GetCount()) return;
    IArticle* article = filter->GetAt(next);
    if (!article) return;
    GetDBViewState()->OpenArticle(article->GetId());
  }
  ShowView();
}

void MainWindow::ShowPreviousArticle() { StepArticle(-1); }
void MainWindow::ShowNextArticle() { StepArticle(1); }

int MainWindow::Minimize() {
  plat::ShowWindow(hwnd_, plat::SW_MINIMIZE);
  return 0;
}

void MainWindow::OnBackKey() {
  // On the channel list, the back key acts as the done key.
  if (GetDBViewState()->GetCurrentView() == DBV_CHANNEL_LIST) {
    OnDoneKey(0);
    return;
  }
  OnCommand(ID_BACK);
}

// ---------------------------------------------------------------------------
// The update manager

plat::LRESULT MainWindow::OnUpdateNowMessage() {
  // Marks the run as automatic, so its failures are not reported and connection questions follow
  // the options.
  automatic_ = true;
  handUpdated_.clear();
  WriteUpdateLocked(2);
  CUpdateManager::GetInstance()->UpdateAllChannels(0);
  return 0;
}

plat::LRESULT MainWindow::OnUpdateManagerChanged(plat::WPARAM wParam, plat::LPARAM lParam) {
  // lParam 0 is a notice: wParam 0 repaints the progress, 1 rebuilds the whole screen. The failure
  // reports then run, and each waits until nothing updates.
  if (lParam == 0) {
    // A channel's row shows whether it waits or updates.
    channelsView_.OnQueueChanged();
    if (wParam == 0) {
      if (plat::HWND view = layoutView_.GetWindow()) {
        plat::InvalidateRect(view, nullptr, plat::FALSE);
        plat::SendMessageW(view, WM_LAYOUT_REPAINT_ALL, 0, 0);
      }
      RecomputeUpdatingFlag();
      if (GetDBViewState()->GetCurrentView() == DBV_CHANNEL_LIST) UpdateSoftKey();
    } else if (wParam == 1) {
      ShowView();
    }
    ReportHandUpdateFailure();
    ReportHandArticleFailure();
    return 0;
  }
  // lParam 1 is a question, and the return value is the answer; anything else gets 0.
  if (lParam != 1) return 0;
  CGlobalOptions& options = GetGlobalOptions();
  if (wParam == CUpdateManager::kAskNoConnection) {
    // The user hears of the missing connection: that is the reason.
    handUpdated_.clear();
    handArticleId_.clear();
    // The hand marks are cleared, so no failure report follows; a box shows only for a run the
    // user started.
    if (!automatic_) ShowMessageBox(hwnd_, 220, plat::MB_OK | plat::MB_ICONERROR);
    return 1;
  }
  if (wParam == CUpdateManager::kAskPaidConnection) {
    // An automatic run may use a paid connection unless the options allow free connections only; a
    // hand run asks the user.
    if (automatic_) return options.GetUseFreeConnectionsOnly() ? 0 : 1;
    return AskToUsePaidConnection(hwnd_) ? 1 : 0;
  }
  return 0;
}

void MainWindow::ReportHandUpdateFailure() {
  CUpdateManager* updates = CUpdateManager::GetInstance();
  // Reports once per hand update: only once the manager is idle and the channel is neither waiting
  // nor updating; std::exchange then clears the name, so it is never reported twice.
  if (handUpdated_.empty() || automatic_ || updates->IsUpdating()) return;
  // A status from before the run began: the channel still waits in the queue.
  const int queued = updates->GetChannelStatus(handUpdated_);
  if (queued == UQS_WAITING || queued == UQS_UPDATING) return;
  const std::u16string name = std::exchange(handUpdated_, std::u16string());
  bool failed = false;
  {
    CSyncLock lock(GetChannelSet());
    IChannel* channel = GetChannelSet()->FindByName(name);
    failed = channel && ChannelListUpdateState(channel) == US_FAILED;
  }
  // Called whether or not the channel failed; resource string 364 stands in when no reason was
  // recorded.
  std::u16string reason = TakeUpdateFailure(name);
  if (!failed) return;
  if (reason.empty()) reason = LocalizeResourceString(364);
  const std::u16string text = plat::FormatString(LocalizeResourceString(360).c_str(), name.c_str(), reason.c_str());
  const std::u16string caption = GetApplicationTitle();
  plat::MessageBoxW(hwnd_, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void MainWindow::ReportSettledMove() {
  SettledContentMove settled;
  {
    CSyncLock lock(GetChannelSet());
    // The settled move is taken under the lock; the box names its destination, then its source.
    settled = GetChannelSet()->TakeSettledMove();
  }
  if (settled.kind == SettledContentMove::kNone) return;
  const bool finished = settled.kind == SettledContentMove::kFinished;
  const std::u16string format = LocalizeResourceString(finished ? IDS_MOVE_WAS_FINISHED : IDS_MOVE_WAS_UNDONE);
  const std::u16string text = plat::FormatString(format.c_str(), settled.to.c_str(), settled.from.c_str());
  const std::u16string caption = GetApplicationTitle();
  plat::MessageBoxW(hwnd_, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void MainWindow::ReportHandArticleFailure() {
  if (handArticleId_.empty() || automatic_ || CUpdateManager::GetInstance()->IsUpdating()) return;
  std::u16string title;
  {
    CSyncLock lock(GetChannelSet());
    // The channel is acquired while its article set is read. A channel or article that no longer
    // exists reads as up to date, which clears the mark silently.
    IChannel* channel = GetChannelSet()->FindByName(handArticleChannel_);
    if (channel) channel->Acquire(this);
    IArticleSet* articles = channel ? channel->GetArticleSet() : nullptr;
    IArticle* article = articles ? articles->FindById(handArticleId_) : nullptr;
    const std::uint32_t status = article ? article->GetUpdateStatus() : US_UP_TO_DATE;
    if (article) title = article->GetTitle();
    if (channel) channel->Release(this, false);
    // Still waiting or updating: the run that takes it has not ended yet.
    if (status <= US_CHILD_WAITING) return;
    handArticleId_.clear();
    // The id is cleared once the article's status has settled; a box shows only for the two failed
    // statuses.
    if (status != US_FAILED && status != US_CHILD_FAILED) return;
  }
  const std::u16string text = plat::FormatString(LocalizeResourceString(IDS_ARTICLE_NOT_DOWNLOADED).c_str(), title.c_str());
  const std::u16string caption = GetApplicationTitle();
  plat::MessageBoxW(hwnd_, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void MainWindow::ReportUnreadableChannels() {
  std::vector<std::u16string> names;
  {
    CSyncLock lock(GetChannelSet());
    // The names are copied under the lock, then each is asked about with one yes/no box; a yes
    // sets that channel aside under a fresh lock.
    names = GetChannelSet()->GetUnreadableChannels();
  }
  const std::u16string caption = GetApplicationTitle();
  for (const std::u16string& name : names) {
    // Asked with no lock held: other threads may need the database meanwhile.
    const std::u16string text = plat::FormatString(LocalizeResourceString(IDS_CHANNEL_UNREADABLE).c_str(), name.c_str());
    if (plat::MessageBoxW(hwnd_, text.c_str(), caption.c_str(), plat::MB_YESNO | plat::MB_ICONEXCLAMATION) !=
        plat::IDYES) {
      continue;
    }
    CSyncLock lock(GetChannelSet());
    GetChannelSet()->SetAsideUnreadable(name);
  }
}

// ---------------------------------------------------------------------------
// Messages

bool MainWindow::ProcessDerivedMessage(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam,
                                       plat::LRESULT& result) {
  // WM_SIZE lays the controls out again and then goes on through the switch. Returning true means
  // result holds the answer; false lets the base handle the message.
  if (msg == plat::WM_SIZE && autoFit_) autoFit_->Layout();
  result = 0;
  switch (msg) {
    case plat::WM_COMMAND:
      if (OnCommand(plat::LOWORD(wParam))) return true;
      break;
    case plat::WM_HOTKEY:
      if (plat::HIWORD(lParam) == plat::VK_TBACK) {
        // The bar reports the key's press and its release: one press is one
        // step back.
        if (!(plat::LOWORD(lParam) & plat::MOD_KEYUP)) OnBackKey();
        return true;
      }
      break;
    case plat::WM_HELP: {
      plat::HWND visible = nullptr;
      if (articleWindow_ && plat::IsWindowVisible(articleWindow_)) visible = articleWindow_;
      else if (layoutView_.GetWindow() && plat::IsWindowVisible(layoutView_.GetWindow())) visible = layoutView_.GetWindow();
      // The visible child shows its own help when it answers non-zero; otherwise the current
      // screen's topic shows.
      if (!visible || plat::SendMessageW(visible, kHelpRequestMessage, 0, 0) == 0)
        ShowHelpTopic(InfoOf(layoutState_).helpTopic);
      result = 1;
      return true;
    }
    // The open article is released under the lock, and the update listener is removed; the notify
    // window is cleared only if it is still this one. Returning false lets the base go on
    // destroying.
    case plat::WM_DESTROY:
      {
        CSyncLock lock(GetChannelSet());
        ReleaseArticleViewArticle();
      }
      CUpdateManager::GetInstance()->RemoveEventListener(hwnd);
      if (GetDBViewState()->GetNotifyWindow() == hwnd) GetDBViewState()->SetNotifyWindow(nullptr);
      return false;
    case plat::WM_INITMENUPOPUP: {
      const plat::DWORD view = GetDBViewState()->GetCurrentView();
      // The channel list enables its own menu items; the article view marks the text size in use.
      if (view == DBV_CHANNEL_LIST) channelsView_.EnableMenuItems(reinterpret_cast<plat::HMENU>(wParam));
      else if (view == DBV_ARTICLE) {
        ShowTouchShellStub(false);
        MarkTextSize(reinterpret_cast<plat::HMENU>(wParam));
      }
      return false;
    }
    // Posted from OnInit: the settled move, the unreadable channels, then any settings reset.
    case kReportUnreadableChannels:
      ReportSettledMove();
      ReportUnreadableChannels();
      TellOfSettingsReset(hwnd_);
      return true;
    case kExitMenuLoop:
      if (GetDBViewState()->GetCurrentView() == DBV_ARTICLE) ShowTouchShellStub(true);
      return false;
    case plat::WM_ERASEBKGND:
      if (PaintEmptyDatabase(reinterpret_cast<plat::HDC>(wParam))) {
        result = 1;
        return true;
      }
      return false;
    case plat::WM_LBUTTONDOWN:
      // A tap anywhere on the blank screen acts on the hint.
      if (!hint_.empty()) {
        OnHintTapped();
        return true;
      }
      break;
    case plat::WM_SETTINGCHANGE: {
      // The screen turned: its layout is chosen again (they differ by the
      // screen's shape); the window itself is fitted to the new work area
      // when that change follows.
      if (wParam == plat::SETTINGCHANGE_RESET) ReloadLayout();
      plat::InvalidateRect(hwnd, nullptr, plat::TRUE);
      for (plat::HWND child = plat::GetWindow(hwnd, plat::GW_CHILD); child;
           child = plat::GetWindow(child, plat::GW_HWNDNEXT)) {
        plat::SendMessageW(child, msg, wParam, lParam);
      }
      return false;  // the base fits the dialog to the input panel
    }
    case plat::WM_SETFOCUS:
      // Focus goes to the layout view when it can take input, else to a visible article view;
      // either way the message is taken here.
      if (layoutView_.GetWindow() && plat::IsWindowVisible(layoutView_.GetWindow()) &&
          plat::IsWindowEnabled(layoutView_.GetWindow())) {
        plat::SetFocus(layoutView_.GetWindow());
      } else if (articleWindow_ && plat::IsWindowVisible(articleWindow_)) {
        plat::SetFocus(articleWindow_);
      }
      return true;
    case plat::WM_CLOSE:
      SaveChangesBeforeTheEnd(hwnd_);
      plat::PostQuitMessage(0);
      // Closing the interface ends the program through the coordinating
      // window; a foreign owner (the window that asked for the interface) is
      // never told to close.
      if (plat::HWND hidden = GetAppState().hiddenWindow; hidden && plat::IsWindow(hidden) && hidden != hwnd) {
        plat::PostMessageW(hidden, plat::WM_CLOSE, 0, 0);
      }
      return true;
    case plat::WM_NOTIFY: {
      // The HTML viewer's notices go to the viewer's own parent; nothing is forwarded when that
      // parent is this window.
      const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
      if (!header || !articleWindow_) break;
      for (plat::UINT code : kHtmlNotifyCodes) {
        if (header->code != code) continue;
        plat::HWND parent = plat::GetParent(header->hwndFrom);
        if (!parent || parent == hwnd) break;
        result = plat::SendMessageW(parent, msg, wParam, lParam);
        return true;
      }
      break;
    }
    default:
      break;
  }
  // The registered messages are compared after the switch, each only when non-zero.
  if (msg != 0 && msg == viewStateMessage_) {
    ShowView();
    return true;
  }
  if (msg != 0 && msg == updateNowMessage_) {
    result = OnUpdateNowMessage();
    return true;
  }
  if (msg != 0 && msg == updateManagerMessage_) {
    result = OnUpdateManagerChanged(wParam, lParam);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The article view

void MainWindow::CreateArticleView() {
  plat::RECT client{};
  plat::GetClientRect(hwnd_, &client);
  articleHost_ = std::make_unique<ArticleViewHost>();
  // Hidden until the article layout shows it.
  articleWindow_ = articleHost_->Create(hwnd_, client, plat::WS_VISIBLE);
  // A failed creation drops the host, so every article-view helper below then does nothing.
  if (!articleWindow_) articleHost_.reset();
}

void MainWindow::ShowArticleInView(IArticle* article) {
  if (articleHost_) articleHost_->GetView().SetArticle(article);
}

void MainWindow::ApplyArticleViewSettings() {
  if (articleHost_) articleHost_->GetView().ApplyOptions();
}

void MainWindow::ReleaseArticleViewArticle() {
  if (articleHost_) articleHost_->GetView().SetArticle(nullptr);
}

// The "About..." command.
bool MainWindow::OpenAbout() {
  // The about box's help link points at the channels section of the help file.
  AboutBox box(GetApplicationTitle(), AboutBox::VersionText(), AboutBox::BuildText(), GetHelpFileUrl() + u"#channels");
  box.DoModal(hwnd_);
  // The view shows what changed meanwhile.
  ShowView();
  return true;
}

// The New Channel command: the add-channels wizard.
bool MainWindow::OpenAddChannelsWizard() {
  // True only when the wizard returns 1; ID_NEW_CHANNEL calls ShowView whatever the result.
  NewChannelWizard wizard;
  return wizard.Run(hwnd_) == 1;
}
