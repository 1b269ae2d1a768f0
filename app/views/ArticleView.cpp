/*
 * Shows one article at a time as an HTML page in an HtmlView, inside a child host window of its
 * own. SetArticle subscribes to the article and the channel set and posts a rebuild message;
 * OnRebuild, on the UI thread, builds the page with ArticleHtmlBuilder, shows it and marks the
 * article read. The images the page names are collected while it is parsed, loaded by jobs on the
 * job manager and handed to the viewer by cookie, and a page generation counter drops any result
 * for an older page. A subclass of the viewer's inner window handles arrow keys at the page's
 * horizontal edge, the action key and the context menu, while link clicks are classified and then
 * queue a download, open another article, go to the shell or are refused. The image maps are
 * guarded by lock_, and where both locks are taken, the channel set's comes first.
 */
#include "app/views/ArticleView.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "app/dialogs/HelpTopic.h"
#include "core/DebugLog.h"
#include "core/ImageLoadingJob.h"
#include "core/JobManager.h"
#include "core/Localizer.h"
#include "core/RegisteredMessages.h"
#include "database/ArticleFilter.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/ViewState.h"
#include "layout/OwnControls.h"
#include "layout/WaitCursor.h"
#include "platform/base/LocalMemory.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/controls/Clipboard.h"
#include "platform/controls/ShellExecute.h"
#include "platform/gdi/Gdi.h"
#include "platform/htmlview/HtmlView.h"
#include "platform/windows/Menus.h"
#include "update/jobs/UpdateManager.h"

namespace {

using plat::DWORD;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::UINT;
using plat::WPARAM;

// Added to WM_NOTIFY and WM_COMMAND when the host hands a message back to the control it came
// from, so it can be told apart from a message sent to that control directly.
constexpr UINT kReflected = 0x2000;
// String resource ids for the page's notes and links and for the context menu's items.
constexpr UINT kStringLinkToArticle = 212;
constexpr UINT kStringWaitForDownload = 213;
constexpr UINT kStringTextLost = 365;
constexpr UINT kStringDownloadWhole = 214;
constexpr UINT kStringSelectAll = 209;
constexpr UINT kStringCopy = 210;
constexpr UINT kStringOpenImage = 211;
// Window property on the hooked inner window holding the ArticleView; KeyHookProc finds the view
// through it.
constexpr const char16_t* kKeyHookProp = u"OrvArticleKeyHook";
// Window property holding the ArticleViewHost, set on WM_NCCREATE and removed on WM_NCDESTROY.
constexpr const char16_t* kHostProp = u"OrvArticleViewHost";
// ClassifyArticleLink refuses any longer link target.
constexpr std::size_t kMaxLinkLength = 4096;

// The page template.
constexpr const char16_t* kHead = u"\t\t\t<html>\t\t\t<head>\t\t\t\t<title>%HEADER%</title>\t\t\t</head>\t\t\t<body>";
// Added only when the title is shown; its %HEADER% is filled with the same escaped title as the
// one in the head.
constexpr const char16_t* kTitleLine = u"<h4 align=center>%HEADER%</h4>\n";
constexpr const char16_t* kDateLineOpen = u"<div style=\"font-size:80%; text-align:right\">";
constexpr const char16_t* kDateLineClose = u"</div>";
// %BODY% is filled with the article body plus any note or link appended to it.
constexpr const char16_t* kTail = u"%BODY%\t\t\t</body>\t\t\t</html>\t\t\t";
// A link to kManualUpdateLink; clicking it queues the article's download through the updater.
constexpr const char16_t* kDownloadLinkOpen =
    u"<br /><br />\t\t\t\t\t\t<a href=\"__manual_update__\"><font color=0033cc>";
constexpr const char16_t* kDownloadLinkClose = u"</font></a>";
// Opens a note in the page; used for both the lost-text note and the wait-for-download note.
constexpr const char16_t* kWaitNoteOpen = u"<br /><br />\t\t\t\t\t\t<font color=cc3300>";
constexpr const char16_t* kWaitNoteClose = u"</font>";
// The article's url, escaped with quotes, goes between kSourceLinkOpen and kSourceLinkMiddle.
constexpr const char16_t* kSourceLinkOpen = u"<br /><hr />\t\t\t\t\t\t<a href=\"";
constexpr const char16_t* kSourceLinkMiddle = u"\">";
constexpr const char16_t* kSourceLinkClose = u"</a>";

// ClassifyArticleLink matches this exactly and case-sensitively, before any other check.
constexpr const char16_t* kManualUpdateLink = u"__manual_update__";
// Prefix of links to another article, matched without case; the rest of the link is the article
// id.
constexpr const char16_t* kArticleLinkPrefix = u"article://";

}  // namespace

// The default updater, which hands the article to the update manager.
void QueueArticleUpdate(IArticle* article) { CUpdateManager::GetInstance()->UpdateArticle(article); }

namespace {

// Called when the manual-update link is clicked.
ArticleView::ArticleUpdater g_updater = &QueueArticleUpdate;
// Called with each refused link when set; nothing is called while it is null.
ArticleView::LinkRefusedSink g_refusedSink = nullptr;

// Replaces every marker of the template in one left-to-right pass: text that
// a replacement brings in is never searched again.
std::u16string ReplaceMarkers(const std::u16string& page,
                              const std::vector<std::pair<std::u16string, const std::u16string*>>& markers) {
  std::u16string out;
  out.reserve(page.size());
  std::size_t at = 0;
  while (at < page.size()) {
    // Only a '%' can start a marker; the text between markers is copied unchanged.
    const std::size_t percent = page.find(u'%', at);
    if (percent == std::u16string::npos) break;
    out.append(page, at, percent - at);
    bool replaced = false;
    for (const auto& [marker, value] : markers) {
      // compare with a count running past the end compares fewer characters and fails, so a '%'
      // too near the end to hold a whole marker is copied as it is.
      if (page.compare(percent, marker.size(), marker) == 0) {
        // The value is appended as is and never searched, so a '%BODY%' inside the title stays
        // literal text.
        out += *value;
        at = percent + marker.size();
        replaced = true;
        break;
      }
    }
    // A '%' that starts no marker is kept and the search resumes one character later, so '50%'
    // passes through.
    if (!replaced) {
      out += u'%';
      at = percent + 1;
    }
  }
  // Copies the tail after the last '%'.
  if (at < page.size()) out.append(page, at, std::u16string::npos);
  return out;
}

// Opens a file or address with the shell's 'open' verb; SEE_MASK_FLAG_NO_UI suppresses the shell's
// error dialogs, so a failure shows only as false.
bool OpenWithShell(const std::u16string& file) {
  plat::SHELLEXECUTEINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = plat::SEE_MASK_FLAG_NO_UI;
  info.lpVerb = u"open";
  info.lpFile = file.c_str();
  info.nShow = plat::SW_SHOW;
  return plat::ShellExecuteEx(&info) != plat::FALSE;
}

// The horizontal scroll state of window; a null window or a failed read gives an all-zero state
// with fMask 0.
plat::SCROLLINFO HorizontalScroll(HWND window) {
  plat::SCROLLINFO si{sizeof(plat::SCROLLINFO), plat::SIF_ALL, 0, 0, 0, 0, 0};
  if (!window || !plat::GetScrollInfo(window, plat::SB_HORZ, &si)) si = plat::SCROLLINFO{sizeof(plat::SCROLLINFO), 0, 0, 0, 0, 0, 0};
  return si;
}

}  // namespace

// ---------------------------------------------------------------------------
// Links and the page

ArticleLinkAction ClassifyArticleLink(const std::u16string& target, std::u16string* id) {
  // Checked before the length and character tests, so the manual-update link is never refused.
  if (target == kManualUpdateLink) return ArticleLinkAction::kManualUpdate;
  if (target.empty() || target.size() > kMaxLinkLength) return ArticleLinkAction::kRefused;
  // Nothing unprintable: a control character could hide another address
  // from whoever reads the link.
  for (char16_t c : target)
    if (c < 0x20 || c == 0x7F) return ArticleLinkAction::kRefused;
  if (plat::StartsWithNoCase(target, kArticleLinkPrefix)) {
    const std::u16string rest = target.substr(std::char_traits<char16_t>::length(kArticleLinkPrefix));
    if (rest.empty()) return ArticleLinkAction::kRefused;
    if (id) *id = rest;
    return ArticleLinkAction::kOpenArticle;
  }
  // Only web addresses and mail go out of the program.
  if (plat::StartsWithNoCase(target, u"http://") || plat::StartsWithNoCase(target, u"https://")) {
    const std::size_t hostStart = target.find(u"//") + 2;
    if (hostStart < target.size() && target[hostStart] != u'/') return ArticleLinkAction::kBrowser;
    return ArticleLinkAction::kRefused;
  }
  // 'mailto:' alone, seven characters, is refused; any address after it goes out.
  if (plat::StartsWithNoCase(target, u"mailto:") && target.size() > 7) return ArticleLinkAction::kBrowser;
  // Any other scheme, and text with no scheme at all, is refused.
  return ArticleLinkAction::kRefused;
}

// Always escapes &, < and >, and escapes a double quote only when quotes is true, as inside the
// source link's href attribute.
std::u16string EscapeHtml(const std::u16string& text, bool quotes) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"':
        if (quotes) out += u"&quot;";
        else out += c;
        break;
      default: out += c; break;
    }
  }
  return out;
}

bool ArticleHtmlBuilder(IArticle* article, std::u16string& page, bool showLocation) {
  if (!article) return false;
  // The channel set's lock is held for the whole build, covering the article, its channel and its
  // properties.
  CSyncLock db(GetChannelSet(), u"ArticleHtmlBuilder");
  IChannel* channel = article->GetChannel();
  CStringToStringMap properties;
  // With no channel or unreadable properties the result is false, and OnRebuild keeps the page it
  // has.
  if (!channel || !channel->GetArticleProperties(article, properties)) return false;

  const auto headerFlag = properties.find(u"ShowHeaderInHTML");
  // The title shows unless ShowHeaderInHTML is present with a value other than '1', compared
  // without case.
  const bool showTitle = headerFlag == properties.end() || plat::EqualsNoCase(headerFlag->second, u"1");
  const auto bodyValue = properties.find(u"body");
  std::u16string body = bodyValue == properties.end() ? std::u16string() : bodyValue->second;
  std::u16string date;
  article->GetDateText(date);

  std::u16string layout = kHead;
  if (showTitle) layout += kTitleLine;
  // The date line is left out when the article gives no date text.
  if (!date.empty()) layout += kDateLineOpen + EscapeHtml(date, false) + kDateLineClose;
  layout += kTail;

  // Its stored text was lost (the data bank damaged from outside): the
  // reader is told, not shown an empty article.
  if (channel->IsArticleDataMissing(article)) {
    body += kWaitNoteOpen + EscapeHtml(LocalizeResourceString(kStringTextLost), false) + kWaitNoteClose;
  }
  const std::uint32_t status = article->GetUpdateStatus();
  const auto url = properties.find(u"url");
  // At most one of these is added. A manual-update article gets the download link; otherwise an
  // updating or waiting article gets the wait note; otherwise the source link is added, when there
  // is a url and showLocation is set.
  if (article->GetManualUpdate() != 0) {
    body += kDownloadLinkOpen + EscapeHtml(LocalizeResourceString(kStringDownloadWhole), false) + kDownloadLinkClose;
  } else if (status == US_UPDATING || status == US_WAITING) {
    body += kWaitNoteOpen + EscapeHtml(LocalizeResourceString(kStringWaitForDownload), false) + kWaitNoteClose;
  } else if (url != properties.end() && showLocation) {
    body += kSourceLinkOpen + EscapeHtml(url->second, true) + kSourceLinkMiddle +
            EscapeHtml(LocalizeResourceString(kStringLinkToArticle), false) + kSourceLinkClose;
  }

  // The title is escaped before it replaces both %HEADER% markers.
  const std::u16string header = EscapeHtml(article->GetTitle(), false);
  page = ReplaceMarkers(layout, {{u"%HEADER%", &header}, {u"%BODY%", &body}});
  return true;
}

// ---------------------------------------------------------------------------
// The view

void ArticleView::SetArticleUpdaterForTesting(ArticleUpdater updater) {
  // A null updater puts back QueueArticleUpdate.
  g_updater = updater ? updater : &QueueArticleUpdate;
}
void ArticleView::SetLinkRefusedSinkForTesting(LinkRefusedSink sink) { g_refusedSink = sink; }

// Subscribes to the article filter for the view's lifetime; the destructor unsubscribes.
ArticleView::ArticleView() {
  CSyncLock db(GetChannelSet(), u"ArticleView::ArticleView");
  Subscribe(GetArticleFilter());
}

ArticleView::~ArticleView() {
  {
    // Both locks are taken, channel set first, while the article is let go and the filter
    // subscription ends.
    CSyncLock db(GetChannelSet(), u"ArticleView::~ArticleView");
    CSyncLock view(&lock_, u"ArticleView::~ArticleView");
    DetachLocked();
    Unsubscribe(GetArticleFilter());
  }
  // Jobs still loading images for this view are cancelled after the locks are released.
  if (CJobManager* jobs = CJobManager::GetInstance()) jobs->CancelJobs(this);
  // The inner window's own procedure is put back last.
  RemoveKeyHook();
}

bool ArticleView::Create(plat::HWND parent) {
  owner_ = parent;
  if (!HtmlView::Create(parent)) return false;
  // SetTextSize before Create only stores the size; a stored size other than 2 is sent to the new
  // viewer here.
  if (textSize_ != 2) plat::SendMessageW(GetWindow(), plat::DTM_TEXTSIZE, static_cast<WPARAM>(textSize_), 0);
  // The key hook: arrows at the page's edges, the action key, the context
  // menu of the inner window.
  HWND inner = GetInnerWindow();
  // The property is set before the procedure is swapped, so KeyHookProc finds the view on the
  // first message it gets.
  plat::SetPropW(inner, kKeyHookProp, reinterpret_cast<plat::HANDLE>(this));
  // SetWindowLongW returns the previous procedure; OnInnerMessage passes every message it does not
  // take on to it.
  innerProc_ = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongW(inner, plat::GWL_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&ArticleView::KeyHookProc)));
  // hooked_ marks the hook as in place, and RemoveKeyHook clears it.
  hooked_ = inner;
  return true;
}

void ArticleView::RemoveKeyHook() {
  // Reached from WM_DESTROY, WM_NCDESTROY, OnViewerDestroyed and the destructor; after the first
  // call, hooked_ is null and the later calls do nothing.
  if (!hooked_) return;
  // A window that is already gone needs no property removed and no procedure restored.
  if (plat::IsWindow(hooked_)) {
    plat::RemovePropW(hooked_, kKeyHookProp);
    // Only when nobody hooked the window after us.
    if (reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongW(hooked_, plat::GWL_WNDPROC)) == &ArticleView::KeyHookProc)
      plat::SetWindowLongW(hooked_, plat::GWL_WNDPROC, reinterpret_cast<plat::LONG_PTR>(innerProc_));
  }
  hooked_ = nullptr;
}

void ArticleView::OnViewerDestroyed() { RemoveKeyHook(); }

// A view state set on the view is used in preference to the global one.
CDBViewState* ArticleView::ViewState() { return viewState_ ? viewState_ : GetDBViewState(); }

void ArticleView::SetArticle(IArticle* article) {
  CSyncLock db(GetChannelSet(), u"ArticleView::SetArticle");
  CSyncLock view(&lock_, u"ArticleView::SetArticle");
  // Setting the same article again does nothing, not even a rebuild.
  if (article == article_) return;
  // The old article's channel is released and its subscriptions end first.
  DetachLocked();
  article_ = article;
  // A null article leaves the view empty; DetachLocked has already posted the rebuild that clears
  // the page.
  if (!article) return;
  // The channel is acquired for this view, and DetachLocked releases it with the same this.
  if (IChannel* channel = article->GetChannel()) channel->Acquire(this);
  Subscribe(GetChannelSet());
  Subscribe(article);
  // The page is built later, on the UI thread, when the posted message arrives.
  PostRebuild();
}

IArticle* ArticleView::GetArticle() {
  CSyncLock view(&lock_, u"ArticleView::GetArticle");
  return article_;
}

// The caller holds both locks; this does nothing when no article is attached.
void ArticleView::DetachLocked() {
  if (!article_) return;
  Unsubscribe(GetChannelSet());
  Unsubscribe(article_);
  if (IChannel* channel = article_->GetChannel()) channel->Release(this, false);
  article_ = nullptr;
  // The page goes on the UI thread (a detach may come from a database event).
  PostRebuild();
}

void ArticleView::PostRebuild() {
  HWND window = GetWindow();
  // exchange collapses repeated requests into one message: the flag stays true until OnRebuild
  // clears it. With no window, nothing is posted and the flag stays as it was.
  if (!window || rebuildPosted_.exchange(true)) return;
  plat::PostMessageW(window, GetRegisteredMessages().currentArticleChanged, 0, 0);
}

void ArticleView::OnRebuild() {
  // The flag is cleared first, so a change that arrives during the build posts a new rebuild.
  rebuildPosted_ = false;
  CSyncLock db(GetChannelSet(), u"ArticleView::OnRebuild");
  if (!article_) {
    // With no article the page is cleared, but only when it still shows text.
    if (!GetText().empty()) ShowText(std::u16string());
    return;
  }
  std::u16string page;
  if (!ArticleHtmlBuilder(article_, page, showLocation_)) return;  // the old page stays
  ShowText(page);  // shown once the viewer is free
  // Only a page that was actually built marks the article read.
  if (IChannel* channel = article_->GetChannel()) channel->SetArticleRead(article_, true);
}

void ArticleView::SetTextSize(int size) {
  // Sizes are clamped to 0 through 4: 7 becomes 4 and -1 becomes 0.
  textSize_ = std::clamp(size, 0, 4);
  if (GetWindow()) plat::SendMessageW(GetWindow(), plat::DTM_TEXTSIZE, static_cast<WPARAM>(textSize_), 0);
}

void ArticleView::SetShowLocation(bool show) {
  // An unchanged setting posts no rebuild.
  if (show == showLocation_) return;
  showLocation_ = show;
  CSyncLock db(GetChannelSet(), u"ArticleView::SetShowLocation");
  if (article_) PostRebuild();
}

void ArticleView::ApplyOptions() {
  // Both settings come from the global options; any non-zero value turns the location on.
  SetTextSize(static_cast<int>(GetGlobalOptions().GetHTMLTextSize()));
  SetShowLocation(GetGlobalOptions().GetShowArticleLocation() != 0);
}

// ---------------------------------------------------------------------------
// Images

void ArticleView::OnBeforeSetText() {
  // Each new page gets a new generation, and OnImageLoaded drops any image result carrying an
  // older one.
  ++pageGeneration_;
  // Image jobs for the old page are cancelled before its waiting cookies are failed.
  if (CJobManager* jobs = CJobManager::GetInstance()) jobs->CancelJobs(this);
  CSyncLock view(&lock_, u"ArticleView::OnBeforeSetText");
  shownImages_.clear();
  for (const auto& [address, cookies] : pendingImages_)
    for (DWORD cookie : cookies) plat::SendMessageW(GetWindow(), plat::DTM_IMAGEFAIL, 0, static_cast<LPARAM>(cookie));
  pendingImages_.clear();
}

void ArticleView::OnAfterSetText() {
  CSyncLock db(GetChannelSet(), u"ArticleView::OnAfterSetText");
  CSyncLock view(&lock_, u"ArticleView::OnAfterSetText");
  // Starts an image job for each address collected while the new text was parsed.
  for (const auto& entry : pendingImages_) RequestImageLocked(entry.first);
}

void ArticleView::RequestImageLocked(const std::u16string& address) {
  // The caller holds both locks. Nothing is loaded while the file is not downloaded; OnDBEvent
  // calls again when a binary's state changes.
  if (!article_ || !GetWindow()) return;
  IBinarySet* binaries = article_->GetBinaries();
  std::u16string path;
  if (!binaries || !binaries->GetDownloadedFile(address, path) || path.empty()) return;
  CJobManager* jobs = CJobManager::GetInstance();
  if (!jobs) return;
  // One job per address; its bitmap serves every cookie waiting for it.
  auto* job = new CImageLoadingJob(this, path);
  job->SetKey(address);
  // The job's cookie is the page generation, not a viewer cookie; the viewer cookies stay in
  // pendingImages_ under the address.
  job->SetCookie(static_cast<std::int32_t>(pageGeneration_.load()));
  // The job reports to the viewer window with the imageLoaded message, whose wParam is the job
  // itself.
  job->SetTarget(GetWindow(), GetRegisteredMessages().imageLoaded);
  jobs->AddJob(job, true);
}

void ArticleView::OnImageLoaded(WPARAM wParam) {
  // The job stays the job manager's: it is only read here, during its
  // synchronous message, and its bitmap is taken over.
  auto* job = reinterpret_cast<CImageLoadingJob*>(wParam);
  // A job with no bitmap leaves its cookies waiting.
  if (!job || !job->GetBitmap()) return;
  // Drops a result for an older page: a job started under generation 3 that arrives after the page
  // moved to 4 is ignored.
  if (static_cast<unsigned>(job->GetCookie()) != pageGeneration_.load()) return;
  std::vector<DWORD> cookies;
  {
    CSyncLock view(&lock_, u"ArticleView::OnImageLoaded");
    const auto it = pendingImages_.find(job->GetKey());
    // An address that no cookie waits for any more is ignored, and its bitmap is not taken.
    if (it == pendingImages_.end()) return;
    // The cookies are moved out under the lock, and the viewer is then called without holding it.
    cookies = std::move(it->second);
    pendingImages_.erase(it);
  }
  plat::HBITMAP bitmap = job->TakeBitmap();
  plat::BITMAP info{};
  // The image's height and width come from the bitmap itself.
  plat::GetObjectW(bitmap, sizeof(info), &info);
  const std::u16string file = job->GetPath();
  // The viewer owns a bitmap it accepted (once, however many cookies show
  // it); one that no cookie accepted stays ours to delete.
  bool accepted = false;
  for (DWORD cookie : cookies) {
    plat::INLINEIMAGEINFO image{cookie, info.bmHeight, info.bmWidth, bitmap, plat::TRUE};
    if (plat::SendMessageW(GetWindow(), plat::DTM_SETIMAGE, plat::kSetImageLayoutLater,
                           reinterpret_cast<LPARAM>(&image))) {
      accepted = true;
      CSyncLock view(&lock_, u"ArticleView::OnImageLoaded");
      // Only accepted cookies are recorded, so Open Image is offered only for a picture the viewer
      // took.
      shownImages_[cookie] = file;
    }
  }
  if (!accepted) plat::DeleteObject(bitmap);
  // The page is laid out again and painted once the pictures arriving
  // together are in (the next paint).
  if (HWND inner = GetInnerWindow()) plat::InvalidateRect(inner, nullptr, plat::FALSE);
}

// Counts cookies, not addresses: two images from the same source count twice.
std::size_t ArticleView::GetPendingImageCount() {
  CSyncLock view(&lock_, u"ArticleView::GetPendingImageCount");
  std::size_t n = 0;
  for (const auto& entry : pendingImages_) n += entry.second.size();
  return n;
}

// Returns an empty string for a cookie that shows no picture on this page; OnBeforeSetText clears
// shownImages_ for each new page.
std::u16string ArticleView::GetShownImageFile(DWORD cookie) {
  CSyncLock view(&lock_, u"ArticleView::GetShownImageFile");
  const auto it = shownImages_.find(cookie);
  return it == shownImages_.end() ? std::u16string() : it->second;
}

void ArticleView::OnDBEvent(CDBEvent* record) {
  // A null record is only passed on to the base listener.
  if (record) {
    CSyncLock db(GetChannelSet(), u"ArticleView::OnDBEvent");
    CSyncLock view(&lock_, u"ArticleView::OnDBEvent");
    if (article_) {
      switch (record->type) {
        case DBE_BINARY_STATE_CHANGED:
          // A request is made only when the binary belongs to this article, the viewer is not busy
          // and a cookie waits for that url.
          if (record->article == article_ && record->binary && GetBusy() == 0) {
            const std::u16string& url = record->binary->GetUrl();
            if (pendingImages_.count(url)) RequestImageLocked(url);
          }
          break;
        case DBE_ARTICLE_TITLE_CHANGED:
        case DBE_ARTICLE_RESERVED:
        case DBE_ARTICLE_UPDATE_ENDED:
        case DBE_ARTICLE_MANUAL_UPDATE_CHANGED:
          // These events change what the page shows, so it is rebuilt.
          if (record->article == article_) PostRebuild();
          break;
        case DBE_CHANNEL_REMOVED:
          // Removing the article's channel detaches the article, and the detach posts the rebuild
          // that clears the page.
          if (record->channel && record->channel == article_->GetChannel()) DetachLocked();
          break;
        default:
          break;
      }
    }
  }
  // Every record, whatever its type, also goes to the base listener.
  CDBEventListener::OnDBEvent(record);
}

// ---------------------------------------------------------------------------
// Links, the context menu, the clipboard

void ArticleView::OnLink(const std::u16string& target) {
  CWaitCursor wait;
  CSyncLock db(GetChannelSet(), u"ArticleView::OnLink");
  // Links do nothing while no article is shown.
  if (!article_) return;
  std::u16string id;
  switch (ClassifyArticleLink(target, &id)) {
    case ArticleLinkAction::kManualUpdate:
      // The updater runs before the handler is told that the update started.
      g_updater(article_);
      if (updateStartedHandler_) updateStartedHandler_(article_);
      break;
    case ArticleLinkAction::kOpenArticle:
      // Only an article the list holds can be shown: a link to any other
      // leaves this page as it is.
      if (GetArticleFilter()->FindById(id))
        ViewState()->OpenArticle(id);
      else
        CDebugLog::GetInstance().WriteLine(u"** ArticleView: no article for link: " + target.substr(0, 256));
      break;
    case ArticleLinkAction::kBrowser:
      OpenWithShell(target);
      break;
    case ArticleLinkAction::kRefused:
      CDebugLog::GetInstance().WriteLine(u"** ArticleView: link refused: " + target.substr(0, 256));
      if (g_refusedSink) g_refusedSink(target);
      break;
  }
}

void ArticleView::SelectAll() {
  if (GetWindow()) plat::SendMessageW(GetWindow(), plat::DTM_SELECTALL, 0, 0);
}

namespace {

// Another program (a clipboard viewer, a paste in progress) may hold the
// clipboard for a moment: wait for it briefly instead of dropping the copy.
bool OpenClipboardWhenFree(plat::HWND owner) {
  constexpr int kTries = 100;  // 10 ms apart: one second in all
  for (int i = 0; i < kTries; ++i) {
    if (plat::OpenClipboard(owner)) return true;
    plat::Sleep(10);
  }
  return false;
}

}  // namespace

// Copies the viewer's selection as Unicode text. An empty or unreadable selection still empties
// the clipboard and puts an empty string on it.
bool ArticleView::CopySelection() {
  HWND window = GetWindow();
  if (!window) return false;
  std::u16string text;
  plat::IStream* stream = nullptr;
  // The viewer hands back a new stream holding the selection; it is released below once it has
  // been read.
  if (plat::SendMessageW(window, plat::DTM_COPYSELECTIONTONEWISTREAM, 0, reinterpret_cast<LPARAM>(&stream)) &&
      stream) {
    plat::STATSTG stat{};
    // Sizes that do not fit a ULONG are skipped.
    if (stream->Stat(&stat, 0) == plat::S_OK && stat.cbSize < 0xFFFFFFFFull) {
      const auto size = static_cast<plat::ULONG>(stat.cbSize);
      // The two extra zero bytes keep the buffer terminated.
      std::vector<char> buffer(static_cast<std::size_t>(size) + 2, 0);
      plat::ULONG read = 0;
      stream->Read(buffer.data(), size, &read);
      // A short read leaves the text empty; an odd byte count drops the last byte, so 7 bytes give
      // 3 characters.
      if (read == size) text.assign(reinterpret_cast<const char16_t*>(buffer.data()), size / sizeof(char16_t));
    }
    stream->Release();
  }
  // The clipboard is opened for owner_, the parent given to Create.
  if (!OpenClipboardWhenFree(owner_)) return false;
  bool put = false;
  plat::EmptyClipboard();
  // Room for the text and its terminating zero: 3 characters take 8 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (plat::HLOCAL block = plat::LocalAlloc(plat::LMEM_MOVEABLE | plat::LMEM_ZEROINIT, bytes)) {
    if (void* p = plat::LocalLock(block)) {
      std::memcpy(p, text.c_str(), bytes);
      plat::LocalUnlock(block);
      // Once SetClipboardData succeeds, the clipboard owns the block.
      put = plat::SetClipboardData(plat::CF_UNICODETEXT, block) != nullptr;
    }
    // The block is freed here only when the clipboard did not take it.
    if (!put) plat::LocalFree(block);
  }
  plat::CloseClipboard();
  return put;
}

// Opens the file of a picture on this page by its cookie; an unknown cookie opens nothing.
bool ArticleView::OpenImage(DWORD cookie) {
  const std::u16string file = GetShownImageFile(cookie);
  return !file.empty() && OpenWithShell(file);
}

plat::HMENU ArticleView::BuildContextMenu(bool overImage) {
  plat::HMENU menu = plat::CreatePopupMenu();
  if (!menu) return nullptr;
  // Copy is greyed while the viewer is busy or has no selection.
  const bool selection = GetBusy() == 0 && GetWindow() && plat::SendMessageW(GetWindow(), plat::DTM_ISSELECTION, 0, 0);
  plat::AppendMenuW(menu, plat::MF_STRING, kArticleSelectAll, LocalizeResourceString(kStringSelectAll).c_str());
  plat::AppendMenuW(menu, plat::MF_STRING | (selection ? 0 : plat::MF_GRAYED), kArticleCopy,
                    LocalizeResourceString(kStringCopy).c_str());
  if (overImage)
    plat::AppendMenuW(menu, plat::MF_STRING, kArticleOpenImage, LocalizeResourceString(kStringOpenImage).c_str());
  return menu;
}

void ArticleView::ShowContextMenu(plat::POINT screen, DWORD imageCookie, bool overImage) {
  // Open Image is offered only when the cookie maps to a file the view is showing.
  const bool image = overImage && !GetShownImageFile(imageCookie).empty();
  plat::HMENU menu = BuildContextMenu(image);
  if (!menu) return;
  // TPM_RETURNCMD returns the chosen id instead of sending WM_COMMAND; the result is 0 when the
  // menu is dismissed.
  const int command = plat::TrackPopupMenuEx(menu, plat::TPM_RETURNCMD | plat::TPM_NONOTIFY, screen.x, screen.y,
                                             GetWindow(), nullptr);
  // The menu is destroyed before the chosen command runs.
  plat::DestroyMenu(menu);
  switch (command) {
    case kArticleSelectAll: SelectAll(); break;
    case kArticleCopy: CopySelection(); break;
    case kArticleOpenImage: OpenImage(imageCookie); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Previous and next

void ArticleView::ShowAdjacentArticle(bool previous) {
  std::u16string id;
  {
    CSyncLock db(GetChannelSet(), u"ArticleView::ShowAdjacentArticle");
    CSyncLock view(&lock_, u"ArticleView::ShowAdjacentArticle");
    // Nothing moves while the viewer is busy or no article is shown.
    if (GetBusy() != 0 || !article_) return;
    CArticleFilter* filter = GetArticleFilter();
    const int index = filter->IndexOf(article_);
    if (index < 0) return;
    // The neighbour in the filter's order: index 5 goes to 4 or to 6, and the first and last
    // articles stop at their ends.
    const int target = previous ? index - 1 : index + 1;
    if (target < 0 || target >= filter->GetCount()) return;
    // Only the id leaves the locks; the article is opened after both are released.
    id = filter->GetAt(target)->GetId();
  }
  ViewState()->OpenArticle(id);
}

void ArticleView::OnHorizontalEdge(bool towardPrevious, const plat::SCROLLINFO& before) {
  // Read after the key was handled, for comparison with the state taken at key down.
  const plat::SCROLLINFO now = HorizontalScroll(hooked_);
  if (now.nPos != before.nPos) return;  // the page moved: not at its edge
  // The left edge is reached when nPos is at nMin; the right edge when nPos plus nPage reaches
  // nMax, as with nPos 80, nPage 20 and nMax 100.
  const bool atEdge = towardPrevious ? before.nPos <= before.nMin
                                     : before.nPos + static_cast<int>(before.nPage) >= before.nMax;
  if (atEdge && GetWindow())
    plat::PostMessageW(GetWindow(), GetRegisteredMessages().prevNextArticle, towardPrevious ? 1 : 0, 0);
}

// ---------------------------------------------------------------------------
// Messages

void ArticleView::OnViewerNotify(const plat::NMHDR* header, LRESULT& result) {
  // Handled unless the default case sets 0; ProcessWindowMessage then passes the message on to
  // HtmlView.
  result = 1;
  switch (header->code) {
    case plat::NM_TITLE:
      // Parsing has started: the view is busy, and images reported from now on belong to the
      // current generation.
      EnterBusy();
      parseGeneration_ = pageGeneration_.load();
      break;
    case plat::NM_DOCUMENTCOMPLETE:
      // The document is complete, so the view leaves the busy state.
      LeaveBusy();
      break;
    case plat::NM_INLINE_IMAGE: {
      const auto* nm = reinterpret_cast<const plat::NM_HTMLVIEWW*>(header);
      CSyncLock view(&lock_, u"ArticleView::OnViewerNotify");
      // An image is recorded only for the generation being parsed and only while an article is
      // shown; its cookie waits under its source address.
      if (parseGeneration_ == pageGeneration_ && article_ && nm->szTarget)
        pendingImages_[nm->szTarget].push_back(nm->dwCookie);
      break;
    }
    case plat::NM_HOTSPOT: {
      const auto* nm = reinterpret_cast<const plat::NM_HTMLVIEWW*>(header);
      if (nm->szTarget) OnLink(nm->szTarget);
      break;
    }
    case plat::NM_CONTEXTMENU: {
      const auto* nm = reinterpret_cast<const plat::NM_HTMLCONTEXTW*>(header);
      ShowContextMenu(nm->pt, nm->dwImageCookie, (nm->uTypeFlags & plat::HTMLCONTEXT_IMAGE) != 0);
      break;
    }
    default:
      result = 0;
      break;
  }
}

bool ArticleView::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const OrvRegisteredMessages& messages = GetRegisteredMessages();
  // Notifications arrive either directly or reflected by the host.
  if (msg == plat::WM_NOTIFY || msg == kReflected + plat::WM_NOTIFY) {
    const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
    if (!header) return false;
    OnViewerNotify(header, result);
    // A result of 1 means OnViewerNotify handled the notification.
    if (result == 1) return true;
    return HtmlView::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
  }
  if (msg == plat::WM_CONTEXTMENU) {
    // Only the action key's own WM_CONTEXTMENU shows the menu, and its position is unpacked as
    // signed 16-bit halves, so a point left of the screen stays negative. Every other
    // WM_CONTEXTMENU is swallowed.
    if (wParam == kActionKeyContextMenu)
      ShowContextMenu(plat::POINT{static_cast<plat::LONG>(static_cast<std::int16_t>(lParam & 0xFFFF)),
                                  static_cast<plat::LONG>(static_cast<std::int16_t>((lParam >> 16) & 0xFFFF))},
                      0, false);
    result = 0;
    return true;
  }
  if (msg == plat::WM_HELP || msg == kArticleHelpMessage) {
    ShowHelpTopic(kArticleHelpTopic);
    result = plat::TRUE;
    return true;
  }
  // msg != 0 keeps a registered id of 0 from matching message 0.
  if (msg != 0 && msg == messages.currentArticleChanged) {
    OnRebuild();
    result = 0;
    return true;
  }
  if (msg != 0 && msg == messages.imageLoaded) {
    OnImageLoaded(wParam);
    result = 0;
    return true;
  }
  if (msg != 0 && msg == messages.prevNextArticle) {
    ShowAdjacentArticle(wParam != 0);
    result = 0;
    return true;
  }
  if (msg == plat::WM_DESTROY) RemoveKeyHook();  // and on to the control
  return HtmlView::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

// The static procedure installed on the inner window; it reaches the view through the window
// property.
LRESULT ArticleView::KeyHookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ArticleView*>(plat::GetPropW(hwnd, kKeyHookProp));
  // With no view, or a view hooked to another window, the message gets default processing.
  if (!self || self->hooked_ != hwnd) return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->OnInnerMessage(hwnd, msg, wParam, lParam);
}

LRESULT ArticleView::OnInnerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const plat::WNDPROC proc = innerProc_;
  // passOn forwards to the inner window's own procedure, or to default processing when there is
  // none.
  auto passOn = [&] {
    return proc ? plat::CallWindowProcW(proc, hwnd, msg, wParam, lParam) : plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  };
  switch (msg) {
    case plat::WM_GETDLGCODE:
      return 0x85;  // every key, the arrows and characters
    case plat::WM_CHAR:
      return 4;
    case plat::WM_KEYDOWN:
      if (wParam == plat::VK_LEFT || wParam == plat::VK_RIGHT) {
        // The scroll position is remembered at key down, and the edge test happens at key up.
        keyScroll_ = HorizontalScroll(hwnd);
        keyDown_ = static_cast<UINT>(wParam);
      } else if (wParam == kActionKey && GetWindow()) {
        plat::RECT client{};
        plat::GetClientRect(hwnd, &client);
        plat::POINT centre{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
        plat::ClientToScreen(hwnd, &centre);
        plat::PostMessageW(GetWindow(), plat::WM_CONTEXTMENU, kActionKeyContextMenu,
                           plat::MAKELPARAM(static_cast<plat::WORD>(centre.x), static_cast<plat::WORD>(centre.y)));
        return 0;
      }
      return passOn();
    case plat::WM_KEYUP:
      // Only the key-up of the last arrow pressed counts. The original procedure handles that
      // key-up first, so the edge test sees the scroll position after the key.
      if ((wParam == plat::VK_LEFT || wParam == plat::VK_RIGHT) && keyDown_ == wParam) {
        keyDown_ = 0;
        const plat::SCROLLINFO before = keyScroll_;
        const LRESULT answer = passOn();
        OnHorizontalEdge(wParam == plat::VK_LEFT, before);
        return answer;
      }
      return passOn();
    case plat::WM_NOTIFY: {
      const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
      // The inner window's own context-menu notification goes to its parent, the viewer, and is
      // not passed on.
      if (header && header->hwndFrom == hwnd && header->code == plat::NM_CONTEXTMENU) {
        plat::SendMessageW(plat::GetParent(hwnd), plat::WM_NOTIFY, wParam, lParam);
        return 1;
      }
      return passOn();
    }
    case plat::WM_NCDESTROY: {
      // The hook comes off before the last message, which still reaches the original procedure.
      RemoveKeyHook();
      return proc ? plat::CallWindowProcW(proc, hwnd, msg, wParam, lParam)
                  : plat::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    default:
      return passOn();
  }
}

// ---------------------------------------------------------------------------
// The host window

const char16_t* const ArticleViewHost::kClassName = u"OrvArticleViewHost";

ArticleViewHost::~ArticleViewHost() {
  // window_ is null once WM_NCDESTROY has run, so only a window that still exists is destroyed.
  if (window_ && plat::IsWindow(window_)) plat::DestroyWindow(window_);
}

HWND ArticleViewHost::Create(HWND parent, const plat::RECT& rect, DWORD removeStyle) {
  // A host that already has a window creates no second one and returns null.
  if (window_) return nullptr;
  plat::WNDCLASSW wc{};
  // The class is registered the first time a host is created in the process.
  if (!plat::GetClassInfoW(nullptr, kClassName, &wc)) {
    wc.lpfnWndProc = &ArticleViewHost::Proc;
    wc.lpszClassName = kClassName;
    wc.hbrBackground = static_cast<plat::HBRUSH>(plat::GetStockObject(plat::WHITE_BRUSH));
    plat::RegisterClassW(&wc);
  }
  // removeStyle strips bits from kDefaultChildStyle; this goes in as the creation parameter, and
  // Proc stores it on WM_NCCREATE.
  HWND window = plat::CreateWindowExW(0, kClassName, u"", kDefaultChildStyle & ~removeStyle, rect.left, rect.top,
                                      rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, nullptr, this);
  return window;
}

bool ArticleViewHost::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  HWND viewer = view_.GetWindow();
  switch (msg) {
    case plat::WM_CREATE:
      // The view is created inside WM_CREATE; a result of -1 makes CreateWindowExW fail.
      result = view_.Create(hwnd) ? 0 : -1;
      if (result == 0) {
        plat::RECT client{};
        plat::GetClientRect(hwnd, &client);
        // view_.GetWindow() is read again, because viewer was taken before the view existed.
        plat::MoveWindow(view_.GetWindow(), 0, 0, client.right, client.bottom, plat::TRUE);
      }
      return true;
    case plat::WM_SIZE:
      // The viewer fills the host's client area.
      if (viewer) {
        plat::RECT client{};
        plat::GetClientRect(hwnd, &client);
        plat::MoveWindow(viewer, 0, 0, client.right, client.bottom, plat::TRUE);
      }
      result = 0;
      return true;
    case plat::WM_SETFOCUS:
      if (viewer) plat::SetFocus(viewer);
      result = 0;
      return true;
    case plat::WM_HELP:
    case kArticleHelpMessage:  // the main window's help request for its visible view
      // Both help messages reach the viewer as WM_HELP.
      result = viewer ? plat::SendMessageW(viewer, plat::WM_HELP, wParam, lParam) : 0;
      return true;
    case plat::WM_NOTIFY: {
      const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
      if (!header || !header->hwndFrom) return false;
      switch (header->code) {
        case plat::NM_HOTSPOT:
        case plat::NM_INLINE_IMAGE:
        case plat::NM_TITLE:
        case plat::NM_DOCUMENTCOMPLETE: {
          // The page's notifications name the viewer's inner window; its
          // parent is the viewer. One that names a child of this window
          // directly is reflected to it instead, never sent back here.
          HWND target = plat::GetParent(header->hwndFrom);
          if (target && target != hwnd) plat::SendMessageW(target, plat::WM_NOTIFY, wParam, lParam);
          else plat::SendMessageW(header->hwndFrom, kReflected + plat::WM_NOTIFY, wParam, lParam);
          result = 0;
          return true;
        }
        default:
          // Any other notification goes back to its sender reflected, and the sender's answer is
          // returned.
          result = plat::SendMessageW(header->hwndFrom, kReflected + plat::WM_NOTIFY, wParam, lParam);
          return true;
      }
    }
    case plat::WM_COMMAND:
      // A command from a control, whose window is in lParam, is reflected to it; any other command
      // falls through to default processing.
      if (lParam) {
        result = plat::SendMessageW(reinterpret_cast<HWND>(lParam), kReflected + plat::WM_COMMAND, wParam, lParam);
        return true;
      }
      return false;
    default:
      return false;
  }
}

LRESULT ArticleViewHost::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE comes before WM_CREATE, so the host is bound to its window before
  // ProcessWindowMessage first runs.
  if (msg == plat::WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const plat::CREATESTRUCTW*>(lParam);
    auto* self = static_cast<ArticleViewHost*>(cs->lpCreateParams);
    self->window_ = hwnd;
    plat::SetPropW(hwnd, kHostProp, reinterpret_cast<plat::HANDLE>(self));
    return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  auto* self = reinterpret_cast<ArticleViewHost*>(plat::GetPropW(hwnd, kHostProp));
  // Messages before WM_NCCREATE, or after WM_NCDESTROY, find no host.
  if (!self) return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  if (msg == plat::WM_NCDESTROY) {
    // The property and window_ are cleared on the window's last message.
    plat::RemovePropW(hwnd, kHostProp);
    self->window_ = nullptr;
    return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  if (self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result)) return result;
  return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
}
