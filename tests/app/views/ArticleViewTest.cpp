// The article view over real articles of the channel set: the page it
// builds, the links it follows or refuses, the pictures it supplies by
// cookie, previous and next, text size, copy, and the hostile articles it
// must open without harm.
#include "app/views/ArticleView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtils.h"
#include "core/Job.h"
#include "core/JobManager.h"
#include "core/Md5.h"
#include "core/RegisteredMessages.h"
#include "database/ArticleFilter.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/ViewState.h"
#include "layout/ScreenScale.h"
#include "layout/UiKitModule.h"
#include "platform/base/LocalMemory.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/controls/Clipboard.h"
#include "platform/controls/CommCtrl.h"
#include "platform/controls/ShellExecute.h"
#include "platform/gdi/Gdi.h"
#include "platform/htmlview/HtmlView.h"
#include "platform/windows/Menus.h"
#include "tests/app/PocketPcScreen.h"
#include "tests/database/ChannelFixture.h"
#include "tests/support/ImagingTestFiles.h"
#include "tests/support/Pump.h"

#ifndef ORV_APP_SHOTS
// Screenshots go to the current directory unless the build defines another folder.
#define ORV_APP_SHOTS "."
#endif

namespace {

using namespace plat;

// One hour in FILETIME units of 100 ns: 3600 s × 10,000,000 = 36,000,000,000.
constexpr ULONGLONG kHour = 36000000000ull;

// Targets handed to the desktop opener, in the order they were opened. SetUp clears this list for
// each test.
std::vector<std::string> g_opened;
// Link targets the view refused and reported to its refused-link sink.
std::vector<std::u16string> g_refused;
// Articles passed to the manual-update hook by a "__manual_update__" tap.
std::vector<IArticle*> g_updated;

// The parent window only needs default handling; the view host does all the work.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcW(hwnd, msg, wParam, lParam); }

// Each test gets an empty channel set holding one channel, "News", a view state over it and a
// full-screen parent window. The view host is built on the first call to View().
class ArticleViewTest : public orvtest::ChannelTest {
 protected:
  // Every test hook is installed before any view exists, so no tap can reach the real shell or the
  // real updater.
  void SetUp() override {
    ChannelTest::SetUp();
    InitCommonControls();
    InitUiKit(nullptr);
    g_opened.clear();
    g_refused.clear();
    g_updated.clear();
    // The opener records the target and reports success, so the view sees the link as opened.
    SetDesktopOpenerForTesting([](const std::string& target) {
      g_opened.push_back(target);
      return true;
    });
    SetShellLogForTesting([](const std::string&) {});
    ArticleView::SetLinkRefusedSinkForTesting([](const std::u16string& t) { g_refused.push_back(t); });
    ArticleView::SetArticleUpdaterForTesting([](IArticle* a) { g_updated.push_back(a); });
    // The set is emptied and reopened under its lock. The new channel is acquired so it stays
    // loaded for the whole test; TearDown releases it.
    set_ = GetChannelSet();
    {
      CSyncLock lock(set_);
      set_->RemoveAll();
      ASSERT_TRUE(set_->Open());
      channel_ = set_->Add(u"News");
      ASSERT_NE(channel_, nullptr);
      channel_->Acquire(this);
    }
    now_ = CurrentClock().NowUtcFileTime();
    state_ = std::make_unique<CDBViewState>(set_);
    WNDCLASSW wc{};
    // The window class lives for the process, so it is registered only on the first test that
    // needs it.
    if (!GetClassInfoW(nullptr, u"ArticleViewTestParent", &wc)) {
      wc.lpfnWndProc = &ParentProc;
      wc.lpszClassName = u"ArticleViewTestParent";
      ASSERT_TRUE(RegisterClassW(&wc));
    }
    parent_ = CreateWindowExW(0, u"ArticleViewTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, ScreenWidth(),
                              ScreenHeight(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }

  // The host goes before its parent, and the pump runs before the set is emptied. Messages the
  // view posted are then handled while the channel and filter still exist.
  void TearDown() override {
    host_.reset();
    if (parent_) DestroyWindow(parent_);
    orvtest::PumpMessages();
    if (pocketPcScreen_) apptest::ResetPocketPcScreen();
    {
      CSyncLock lock(set_);
      // The filter is detached before the channels it lists are removed.
      state_->AttachArticleFilter(nullptr);
      // channel_ is null when a test has already released and removed the channel itself.
      if (channel_) channel_->Release(this, false);
      set_->RemoveAll();
    }
    SetDesktopOpenerForTesting(nullptr);
    SetShellLogForTesting(nullptr);
    ArticleView::SetLinkRefusedSinkForTesting(nullptr);
    ArticleView::SetArticleUpdaterForTesting(nullptr);
    state_.reset();
  }

  // Article ids are digests; tests name them.
  static std::u16string IdOf(const std::u16string& name) { return GetMd5Hex(name); }

  // Creates the article under the set lock with a time hoursAgo hours before now_. It returns
  // null, and records a failure, if the channel refuses.
  IArticle* Make(const std::u16string& name, const std::u16string& title, const CStringToStringMap& properties,
                 int hoursAgo = 1, std::uint32_t state = US_UP_TO_DATE) {
    CSyncLock lock(set_);
    // A negative hoursAgo wraps in unsigned arithmetic. For example, -1 gives now_ + kHour, one
    // hour ahead of now.
    IArticle* a = channel_->CreateArticle(IdOf(name), state, ULLToFileTime(now_ - static_cast<ULONGLONG>(hoursAgo) * kHour));
    EXPECT_NE(a, nullptr) << "article not made";
    if (!a) return nullptr;
    a->SetTitle(title);
    EXPECT_TRUE(channel_->SetArticleProperties(a, properties)) << "properties not stored";
    return a;
  }

  // A downloaded picture of the article at the address.
  void AddPicture(IArticle* article, const std::u16string& address, int w, int h, std::uint32_t colour) {
    CSyncLock lock(set_);
    // The binary set chooses the file name for the address. The BMP is written there and then
    // marked up to date, so IsDownloaded() reports true.
    IBinarySet* binaries = article->GetBinaries();
    binaries->AddUrl(address);
    IBinary* binary = binaries->Lookup(address);
    ASSERT_NE(binary, nullptr);
    std::u16string file;
    binary->GetFileName(file, true);
    ASSERT_TRUE(CreateFolderTree(file.substr(0, file.rfind(u'\\'))));
    orvtest::WriteHostFile(Host(file), imgtest::Bmp(w, h, 24, imgtest::Solid(w, h, colour), false));
    binary->SetUpdateState(US_UP_TO_DATE);
    ASSERT_TRUE(binary->IsDownloaded());
  }

  // The view in its host, showing the channel's article list as the filter.
  ArticleView& View() {
    // On first use the filter is attached and the channel opened before the host is created. The
    // view's list then already holds the channel's articles, and later calls reuse the same host.
    if (!host_) {
      {
        CSyncLock lock(set_);
        state_->AttachArticleFilter(GetArticleFilter());
        state_->OpenChannel(u"News");
      }
      host_ = std::make_unique<ArticleViewHost>();
      // The view state must be set before Create, because the view reads it while it builds.
      host_->GetView().SetViewState(state_.get());
      const RECT r{0, 0, ScreenWidth(), ScreenHeight()};
      EXPECT_NE(host_->Create(parent_, r), nullptr);
    }
    return host_->GetView();
  }

  // Shows the article and lets every posted message run.
  void Show(IArticle* article) {
    View().SetArticle(article);
    orvtest::PumpMessages();
  }

  // Builds the page the way the view would, without any window. GetText() after Show() is compared
  // with this.
  std::u16string PageOf(IArticle* article, bool showLocation = true) {
    std::u16string page;
    EXPECT_TRUE(ArticleHtmlBuilder(article, page, showLocation));
    return page;
  }

  // What the viewer would report for a link tap, through the host.
  void TapLink(const std::u16string& target) {
    HWND inner = View().GetInnerWindow();
    NM_HTMLVIEWW nm{};
    nm.hdr.hwndFrom = inner;
    nm.hdr.idFrom = HtmlView::kControlId;
    nm.hdr.code = NM_HOTSPOT;
    nm.szTarget = target.c_str();
    // Sent rather than posted, so the view's reaction has finished when TapLink returns. szTarget
    // points into target, which stays alive until then.
    SendMessageW(host_->GetWindow(), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }

  // A fresh CDBViewState is read here, not state_, to see the stored current article id.
  std::u16string CurrentArticleId() { return CDBViewState().GetCurrentArticleID(); }

  std::u16string ClipboardText() {
    std::u16string text;
    // "<closed>" keeps a failed open apart from an empty clipboard.
    if (!OpenClipboard(nullptr)) return u"<closed>";
    if (HLOCAL block = GetClipboardData(CF_UNICODETEXT)) {
      const auto* p = static_cast<const char16_t*>(LocalLock(block));
      text = p ? p : u"";
      LocalUnlock(block);
    }
    CloseClipboard();
    return text;
  }

  bool Contains(const std::u16string& page, const std::u16string& what) { return page.find(what) != std::u16string::npos; }
  // Counts matches that do not overlap, because the search resumes after each one. For example,
  // "aa" occurs twice in "aaaa".
  int Count(const std::u16string& page, const std::u16string& what) {
    int n = 0;
    for (std::size_t at = page.find(what); at != std::u16string::npos; at = page.find(what, at + what.size())) ++n;
    return n;
  }

  CChannelSet* set_ = nullptr;
  IChannel* channel_ = nullptr;
  ULONGLONG now_ = 0;
  HWND parent_ = nullptr;
  // Owned by the fixture and shared with the view through SetViewState; it must outlive the host.
  std::unique_ptr<CDBViewState> state_;
  std::unique_ptr<ArticleViewHost> host_;
  // Set once a test switches to a Pocket PC screen, so TearDown puts the normal screen back.
  bool pocketPcScreen_ = false;
};

// Runs after every job queued before it on its queue has finished.
class MarkerJob : public CJob {
 public:
  explicit MarkerJob(std::atomic<bool>* ran) : CJob(nullptr), ran_(ran) {}
  // Always queue 0. Each test waits for Execute to set the flag, which tells it the queue has run
  // past the earlier work.
  int GetQueue() override { return 0; }
  void Execute() override { *ran_ = true; }
  void Stop() override {}

 private:
  std::atomic<bool>* ran_;
};

// ---------------------------------------------------------------------------
// The page

TEST_F(ArticleViewTest, PageHeaderFollowsShowHeaderInHtmlAndTitleIsEscaped) {
  // The header line shows only when the flag is absent or exactly "1". "0", "yes" and the empty
  // string all hide it.
  struct Row {
    const char16_t* flag;  // null: absent
    bool titleLine;
  };
  const Row rows[] = {{nullptr, true}, {u"1", true}, {u"0", false}, {u"yes", false}, {u"", false}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(n);
    CStringToStringMap props{{u"body", u"<p>Body text</p>"}};
    if (row.flag) props[u"ShowHeaderInHTML"] = row.flag;
    // A different name in each row gives each article its own digest id.
    IArticle* a = Make(u"h" + plat::Utf8ToUtf16(std::to_string(n++)), u"Fish & <Chips> today", props);
    ASSERT_NE(a, nullptr);
    const std::u16string page = PageOf(a);
    EXPECT_TRUE(Contains(page, u"<title>Fish &amp; &lt;Chips&gt; today</title>"));
    EXPECT_EQ(Contains(page, u"<h4 align=center>Fish &amp; &lt;Chips&gt; today</h4>"), row.titleLine);
    EXPECT_FALSE(Contains(page, u"<Chips>"));
    EXPECT_TRUE(Contains(page, u"<p>Body text</p>"));
    EXPECT_TRUE(Contains(page, u"<div style=\"font-size:80%; text-align:right\">"));  // it has a date
  }
}

TEST_F(ArticleViewTest, MarkersAreReplacedInOnePass) {
  // Both title and body contain text that looks like the page template's markers. The builder must
  // not substitute into text it has already inserted.
  IArticle* a = Make(u"m", u"About %BODY% and %HEADER%", {{u"body", u"<p>Text with %HEADER% and %BODY% 100%</p>"}});
  ASSERT_NE(a, nullptr);
  const std::u16string page = PageOf(a);
  // The title keeps its marker-like text; the body comes once, untouched.
  EXPECT_TRUE(Contains(page, u"<title>About %BODY% and %HEADER%</title>"));
  EXPECT_EQ(Count(page, u"<p>Text with %HEADER% and %BODY% 100%</p>"), 1);
  // A second replacement pass would have put the body in twice.
  EXPECT_EQ(Count(page, u"Text with"), 1);
}

TEST_F(ArticleViewTest, FooterByStateAndTheAddressEscapedInItsLink) {
  const std::u16string hostile = u"http://example.com/a?x=1&y=\"><script>alert(1)</script>";
  // manual and waiting share the state US_WAITING. Only SetManualUpdate(true) below tells them
  // apart: manual gets the download link and waiting gets the wait note.
  IArticle* manual = Make(u"manual", u"M", {{u"body", u"b"}, {u"url", u"http://example.com/m"}}, 1, US_WAITING);
  IArticle* waiting = Make(u"waiting", u"W", {{u"body", u"b"}, {u"url", u"http://example.com/w"}}, 1, US_WAITING);
  IArticle* done = Make(u"done", u"D", {{u"body", u"b"}, {u"url", hostile}});
  IArticle* bare = Make(u"bare", u"B", {{u"body", u"b"}});
  ASSERT_TRUE(manual && waiting && done && bare);
  {
    CSyncLock lock(set_);
    manual->SetManualUpdate(true);
  }
  // Exact page fragments: the download link, the wait note and the start of the link to the
  // article's address.
  const std::u16string downloadLink = u"<a href=\"__manual_update__\"><font color=0033cc>";
  const std::u16string waitNote = u"<font color=cc3300>";
  const std::u16string sourceLink = u"<br /><hr />\t\t\t\t\t\t<a href=\"";

  std::u16string page = PageOf(manual);
  EXPECT_TRUE(Contains(page, downloadLink + u"Click to download entire article.</font></a>"));
  EXPECT_FALSE(Contains(page, waitNote));
  EXPECT_FALSE(Contains(page, sourceLink));

  page = PageOf(waiting);
  EXPECT_TRUE(Contains(page, waitNote + u"Please wait for article to download.</font>"));
  EXPECT_FALSE(Contains(page, sourceLink));

  page = PageOf(done);
  // In the href, & " < and > are each replaced by their entity, so the address cannot close the
  // attribute or open a tag.
  EXPECT_TRUE(Contains(page, sourceLink +
                                 u"http://example.com/a?x=1&amp;y=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"
                                 u"\">Link to the article</a>"));
  EXPECT_FALSE(Contains(page, u"<script>"));
  // "ShowArticleLocation" off: no link to the address.
  EXPECT_FALSE(Contains(PageOf(done, false), sourceLink));
  // An article with no "url" property gets no source link even when the location option is on.
  EXPECT_FALSE(Contains(PageOf(bare), sourceLink));
}

// An article whose stored text was lost from outside (the data bank's file
// emptied while the channel is loaded) tells the reader so, whole ones do
// not.
TEST_F(ArticleViewTest, ArticleWhoseTextWasLostSaysSo) {
  IArticle* lost = Make(u"lost", u"L", {{u"body", u"the text"}});
  IArticle* kept = Make(u"kept", u"K", {{u"body", u"the text"}});
  ASSERT_TRUE(lost && kept);
  {
    CSyncLock lock(set_);
    // The headers are saved first, so both articles survive in the header store while their text
    // store is emptied.
    ASSERT_TRUE(static_cast<CChannel*>(channel_)->SaveHeaders());
  }
  const std::u16string note = u"The text of this article was lost. The next update of its channel fetches it again.";
  // Before the file is cut, the text reads normally and the note is absent.
  EXPECT_FALSE(Contains(PageOf(lost), note));
  EXPECT_TRUE(Contains(PageOf(lost), u"the text"));
  // The data file emptied from outside.
  std::filesystem::resize_file(Host(CombinePath(channel_->GetDataFolder(), u"data.bin")), 0);
  const std::u16string page = PageOf(lost);
  EXPECT_TRUE(Contains(page, note));
  EXPECT_FALSE(Contains(page, u"the text"));
  // kept shares that data file, so it shows the note too.
  EXPECT_TRUE(Contains(PageOf(kept), note));
}

TEST_F(ArticleViewTest, ShowingAnArticleMarksItReadAndUsesItsChannel) {
  IArticle* a = Make(u"r", u"Read me", {{u"body", u"<p>Hello reader</p>"}});
  ASSERT_NE(a, nullptr);
  CChannel* channel = static_cast<CChannel*>(channel_);
  // Building the view first attaches the filter. The filter's own use of the channel is then part
  // of the baseline count.
  View();  // the article list (the filter) uses the channel too
  const std::size_t users = channel->GetUserCount();
  Show(a);
  EXPECT_EQ(View().GetText(), PageOf(a));
  EXPECT_EQ(View().GetBusy(), 0);
  {
    CSyncLock lock(set_);
    EXPECT_TRUE(channel_->IsArticleRead(a));
  }
  EXPECT_EQ(channel->GetUserCount(), users + 1);
  View().SetArticle(nullptr);
  orvtest::PumpMessages();
  EXPECT_EQ(channel->GetUserCount(), users);
  EXPECT_TRUE(View().GetText().empty());
}

TEST_F(ArticleViewTest, TitleChangeRebuildsAndRemovingTheChannelLetsGo) {
  IArticle* a = Make(u"t", u"Old title", {{u"body", u"x"}});
  ASSERT_NE(a, nullptr);
  Show(a);
  {
    CSyncLock lock(set_);
    // Changing the title while the article is shown makes the view rebuild the page once the pump
    // runs.
    a->SetTitle(u"New title");
  }
  orvtest::PumpMessages();
  EXPECT_TRUE(Contains(View().GetText(), u"<title>New title</title>"));
  {
    CSyncLock lock(set_);
    // The fixture releases its own hold and clears channel_, so TearDown does not release the
    // channel twice.
    channel_->Release(this, false);
    set_->Remove(u"News");
    channel_ = nullptr;
  }
  // The view lets go of the article as soon as its channel is removed. The page text clears only
  // after the posted messages run.
  EXPECT_EQ(View().GetArticle(), nullptr);
  orvtest::PumpMessages();
  EXPECT_TRUE(View().GetText().empty());
}

// ---------------------------------------------------------------------------
// Links

TEST_F(ArticleViewTest, LinkPolicyTable) {
  struct Row {
    const char16_t* target;
    ArticleLinkAction action;
    const char16_t* id;
  };
  const Row rows[] = {
      {u"__manual_update__", ArticleLinkAction::kManualUpdate, u""},
      {u"article://abc-1", ArticleLinkAction::kOpenArticle, u"abc-1"},
      {u"ARTICLE://XyZ", ArticleLinkAction::kOpenArticle, u"XyZ"},
      {u"article://", ArticleLinkAction::kRefused, u""},
      {u"http://example.com/page", ArticleLinkAction::kBrowser, u""},
      {u"HTTPS://example.com/", ArticleLinkAction::kBrowser, u""},
      {u"mailto:someone@example.com", ArticleLinkAction::kBrowser, u""},
      {u"mailto:", ArticleLinkAction::kRefused, u""},
      {u"http:///etc/passwd", ArticleLinkAction::kRefused, u""},
      {u"file:///etc/passwd", ArticleLinkAction::kRefused, u""},
      {u"FILE:\\Windows\\x.exe", ArticleLinkAction::kRefused, u""},
      {u"javascript:alert(1)", ArticleLinkAction::kRefused, u""},
      {u" javascript:alert(1)", ArticleLinkAction::kRefused, u""},
      {u"\\Windows\\calc.exe", ArticleLinkAction::kRefused, u""},
      {u"\\Program Files\\Orv News\\OrvNews.exe", ArticleLinkAction::kRefused, u""},
      {u"calc.exe", ArticleLinkAction::kRefused, u""},
      {u"ftp://example.com/", ArticleLinkAction::kRefused, u""},
      {u"data:text/html,<b>x</b>", ArticleLinkAction::kRefused, u""},
      {u"http://example.com/\nfile:///etc", ArticleLinkAction::kRefused, u""},
      {u"relative/page.html", ArticleLinkAction::kRefused, u""},
      {u"", ArticleLinkAction::kRefused, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::Utf16ToUtf8(row.target));
    std::u16string id;
    EXPECT_EQ(ClassifyArticleLink(row.target, &id), row.action);
    EXPECT_EQ(id, row.id);
  }
}

TEST_F(ArticleViewTest, TappedLinksGoWhereThePolicySays) {
  IArticle* a = Make(u"links", u"Links", {{u"body", u"<a href=\"http://example.com/\">x</a>"}});
  // The article id is the digest of "Other-Id", and the tap later in this test links to that
  // digest.
  IArticle* b = Make(u"Other-Id", u"Other", {{u"body", u"y"}});
  ASSERT_TRUE(a && b);
  Show(a);
  TapLink(u"http://example.com/news?id=1");
  TapLink(u"mailto:editor@example.com");
  TapLink(u"file:///etc/passwd");
  TapLink(u"javascript:alert(document.cookie)");
  TapLink(u"\\Windows\\calc.exe");
  // Only the http and mailto taps reach the opener, in tap order. The other three go to the
  // refused-link sink.
  EXPECT_EQ(g_opened, (std::vector<std::string>{"http://example.com/news?id=1", "mailto:editor@example.com"}));
  EXPECT_EQ(g_refused.size(), 3u);
  TapLink(u"__manual_update__");
  // The manual-update link passes the article on show to the updater, once.
  ASSERT_EQ(g_updated.size(), 1u);
  EXPECT_EQ(g_updated[0], a);
  // A link to an article the list does not hold leaves the page as it is.
  const std::u16string before = CurrentArticleId();
  // A well-formed link whose id is not in the filter changes neither the current id nor the shown
  // article.
  TapLink(u"article://" + IdOf(u"no-such-article"));
  orvtest::PumpMessages();
  EXPECT_EQ(CurrentArticleId(), before);
  EXPECT_EQ(View().GetArticle(), a);
  // An uppercase scheme with a known id moves the current article to it and keeps the article view
  // current.
  TapLink(u"ARTICLE://" + IdOf(u"Other-Id"));
  EXPECT_EQ(CurrentArticleId(), IdOf(u"Other-Id"));
  EXPECT_EQ(CDBViewState().GetCurrentView(), static_cast<DWORD>(DBV_ARTICLE));
  // Without an article nothing is followed.
  View().SetArticle(nullptr);
  TapLink(u"http://example.com/late");
  // With no article shown, even an allowed link is ignored, so the opener still holds just the two
  // earlier targets.
  EXPECT_EQ(g_opened.size(), 2u);
}

TEST_F(ArticleViewTest, RealTapOnAPageLinkReachesTheOpenerOnce) {
  // The header is hidden and the link is drawn at 400%, so it covers the point (20, 20) scaled to
  // the screen. A hoursAgo of -1 dates the article one hour ahead.
  IArticle* a = Make(u"tap", u"Tap",
                     {{u"ShowHeaderInHTML", u"0"},
                      {u"body", u"<div style=\"font-size:400%\"><a href=\"http://example.com/tapped\">LINKLINKLINK</a>"
                                u"</div>"}},
                     -1);
  ASSERT_NE(a, nullptr);
  Show(a);
  HWND inner = View().GetInnerWindow();
  // ScaleX and ScaleY turn the logical point into device pixels for the current screen.
  const LPARAM at = MAKELPARAM(static_cast<WORD>(ScaleX(20)), static_cast<WORD>(ScaleY(20)));
  SendMessageW(inner, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(inner, WM_LBUTTONUP, 0, at);
  orvtest::PumpMessages();
  // A press and release on the link reach the opener exactly once, with the link's address.
  EXPECT_EQ(g_opened, std::vector<std::string>{"http://example.com/tapped"});
}

// A link to a place of the same page: nothing opens it, and the viewer
// itself scrolls the page there.
TEST_F(ArticleViewTest, RealTapOnALinkToAPlaceOfThePageScrollsThere) {
  // The link comes first, then 3000 px of space, the target paragraph and another 3000 px. The
  // page therefore has to scroll well past 3000 to show the target.
  IArticle* a = Make(u"place", u"Place",
                     {{u"ShowHeaderInHTML", u"0"},
                      {u"body", u"<div style=\"font-size:400%\"><a href=\"#later\">LINKLINKLINK</a></div>"
                                u"<div style=\"height:3000px\"></div><p id=\"later\">Later</p>"
                                u"<div style=\"height:3000px\"></div>"}},
                     -1);
  ASSERT_NE(a, nullptr);
  Show(a);
  HWND inner = View().GetInnerWindow();
  ASSERT_EQ(GetScrollPos(inner, SB_VERT), 0);
  const LPARAM at = MAKELPARAM(static_cast<WORD>(ScaleX(20)), static_cast<WORD>(ScaleY(20)));
  SendMessageW(inner, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(inner, WM_LBUTTONUP, 0, at);
  orvtest::PumpMessages();
  EXPECT_TRUE(g_opened.empty());
  // Scrolling past 3000 px shows the viewer moved to the anchor.
  EXPECT_GT(GetScrollPos(inner, SB_VERT), 3000);
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(ArticleViewTest, CookiesOfOneAddressShareOneDecodedPicture) {
  const std::u16string pic = u"http://img.example.com/a.bmp";
  const std::u16string missing = u"http://img.example.com/missing.bmp";
  // The downloaded address appears three times and the missing one once, so four pictures ask for
  // cookies.
  IArticle* a = Make(u"img", u"Pictures",
                     {{u"body", u"<img src=\"" + pic + u"\"><p>text</p><img src=\"" + pic + u"\"><img src=\"" + missing +
                                    u"\"><img src=\"" + pic + u"\">"}});
  ASSERT_NE(a, nullptr);
  AddPicture(a, pic, 40, 30, 0xFF0000FFu);
  Show(a);
  // The three cookies of the downloaded picture are shown; the missing one waits.
  ASSERT_TRUE(orvtest::PumpUntil([&] { return View().GetPendingImageCount() == 1; }));
  std::vector<DWORD> shown;
  // The scan assumes cookies are small numbers starting at 1. Cookies 1 to 63 cover this page's
  // four.
  for (DWORD cookie = 1; cookie < 64; ++cookie)
    if (!View().GetShownImageFile(cookie).empty()) shown.push_back(cookie);
  ASSERT_EQ(shown.size(), 3u);
  // All three cookies for one address name the same file.
  for (DWORD cookie : shown) EXPECT_EQ(View().GetShownImageFile(cookie), View().GetShownImageFile(shown[0]));
  // The next page fails the waiting cookie and forgets the shown ones; the
  // shared bitmap goes with the old page (the sanitizers watch for a second free).
  IArticle* b = Make(u"img2", u"Next", {{u"body", u"<p>no pictures</p>"}});
  Show(b);
  // Showing the next page fails the pending cookie and forgets the shown ones.
  EXPECT_EQ(View().GetPendingImageCount(), 0u);
  EXPECT_TRUE(View().GetShownImageFile(shown[0]).empty());
}

TEST_F(ArticleViewTest, PictureOfAReplacedPageIsDropped) {
  const std::u16string pic = u"http://img.example.com/late.bmp";
  IArticle* a = Make(u"late", u"Late", {{u"body", u"<img src=\"" + pic + u"\">"}});
  ASSERT_NE(a, nullptr);
  AddPicture(a, pic, 20, 20, 0xFF00FF00u);
  View().SetArticle(a);
  // Only the posted messages: the page is shown and its job queued.
  MSG m{};
  while (PeekMessageW(&m, View().GetWindow(), 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  const unsigned generation = View().GetPageGeneration();
  // The page is replaced (by one without the picture) before the picture can arrive.
  View().ShowText(u"<p>no picture</p>");
  // The reload replaces the page, and the generation goes up by exactly one.
  SendMessageW(View().GetWindow(), GetRegisteredMessages().htmlCtrlReload, 0, 0);
  EXPECT_EQ(View().GetPageGeneration(), generation + 1);
  // Whatever the job did (cancelled, or delivered to the newer page), nothing of it is shown.
  std::atomic<bool> ran{false};
  // The marker job shares the queue, so once its flag is set the earlier picture job has finished
  // or been cancelled. The pump then delivers whatever it posted.
  CJobManager::GetInstance()->AddJob(new MarkerJob(&ran));
  ASSERT_TRUE(orvtest::PumpUntil([&] { return ran.load(); }));
  orvtest::PumpMessages();
  // Cookies 1 to 15 cover this page's single picture, and none of them may show a file from the
  // old page.
  for (DWORD cookie = 1; cookie < 16; ++cookie) EXPECT_TRUE(View().GetShownImageFile(cookie).empty());
}

TEST_F(ArticleViewTest, PageWithPictureLooksRight) {
  const std::u16string pic = u"http://img.example.com/blue.bmp";
  IArticle* a = Make(u"look", u"A headline",
                     {{u"body", u"<p>First paragraph of the story.</p><img src=\"" + pic + u"\"><p>After the picture.</p>"},
                      {u"url", u"http://example.com/story"}});
  ASSERT_NE(a, nullptr);
  // The colour 0xFF2040C0 is read by the check below as red 0x20, green 0x40 and blue 0xC0, on a
  // 120 × 60 picture.
  AddPicture(a, pic, 120, 60, 0xFF2040C0u);
  Show(a);
  // The test waits for cookie 1 to be shown. If that never comes, it settles for no picture
  // pending.
  ASSERT_TRUE(orvtest::PumpUntil([&] { return View().GetPendingImageCount() == 0 && !View().GetShownImageFile(1).empty(); }) ||
              orvtest::PumpUntil([&] { return View().GetPendingImageCount() == 0; }));
  InvalidateRect(View().GetInnerWindow(), nullptr, FALSE);
  UpdateWindow(View().GetInnerWindow());
  HBITMAP surface = GetWindowSurfaceForTesting(parent_);
  std::filesystem::create_directories(ORV_APP_SHOTS);
  ASSERT_TRUE(SaveBitmapPng(surface, std::string(ORV_APP_SHOTS) + "/article-view.png"));
  const PixelImage img = ReadBitmapPixels(surface);
  int blue = 0;
  for (DWORD p : img.pixels)
    if (((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) > 0x30 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) > 0xA0) ++blue;
  // The picture has 120 × 60 = 7200 pixels. More than 5000 must match, which a shrunken or missing
  // picture would not reach.
  EXPECT_GT(blue, 100 * 50);  // the picture is painted (at its own size)
}

// ---------------------------------------------------------------------------
// Previous and next, text size, copy

TEST_F(ArticleViewTest, PreviousAndNextStopAtTheEnds) {
  // The articles are 1, 2 and 3 hours old. The filter puts the newest at index 0, so first,
  // second, third is the list order.
  IArticle* first = Make(u"first", u"First", {{u"body", u"1"}}, 1);
  IArticle* second = Make(u"second", u"Second", {{u"body", u"2"}}, 2);
  IArticle* third = Make(u"third", u"Third", {{u"body", u"3"}}, 3);
  ASSERT_TRUE(first && second && third);
  View();
  ASSERT_EQ(GetArticleFilter()->GetCount(), 3);
  ASSERT_EQ(GetArticleFilter()->GetAt(0), first);

  Show(first);
  // ShowAdjacentArticle counts from the stored current id, so the id is set to match the shown
  // article.
  state_->SetCurrentArticleID(IdOf(u"first"));
  // true asks for the previous article. At index 0 there is none, so the current id stays put.
  View().ShowAdjacentArticle(true);  // nothing before the first
  EXPECT_EQ(CurrentArticleId(), IdOf(u"first"));
  View().ShowAdjacentArticle(false);
  EXPECT_EQ(CurrentArticleId(), IdOf(u"second"));

  Show(third);
  state_->SetCurrentArticleID(IdOf(u"third"));
  // false asks for the next article. On the last one nothing changes.
  View().ShowAdjacentArticle(false);  // nothing after the last
  EXPECT_EQ(CurrentArticleId(), IdOf(u"third"));
  View().ShowAdjacentArticle(true);
  EXPECT_EQ(CurrentArticleId(), IdOf(u"second"));
}

TEST_F(ArticleViewTest, ArrowsAtThePageEdgeMoveThroughTheList) {
  // Both pages are narrow, so the viewer is already at its left and right edges. The arrow keys
  // then move through the list instead of scrolling.
  IArticle* first = Make(u"first", u"First", {{u"body", u"<p>narrow</p>"}}, 1);
  IArticle* second = Make(u"second", u"Second", {{u"body", u"<p>narrow</p>"}}, 2);
  ASSERT_TRUE(first && second);
  Show(first);
  HWND inner = View().GetInnerWindow();
  // 0x85 combines the dialog codes for arrows, all keys and characters, so a dialog will not take
  // the arrow keys away from the viewer.
  EXPECT_EQ(SendMessageW(inner, WM_GETDLGCODE, 0, 0), 0x85);
  // Left on the first article: nothing; right: the next one.
  SendMessageW(inner, WM_KEYDOWN, VK_LEFT, 0);
  SendMessageW(inner, WM_KEYUP, VK_LEFT, 0);
  orvtest::PumpMessages();
  EXPECT_NE(CurrentArticleId(), IdOf(u"second"));
  SendMessageW(inner, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(inner, WM_KEYUP, VK_RIGHT, 0);
  orvtest::PumpMessages();
  EXPECT_EQ(CurrentArticleId(), IdOf(u"second"));
}

TEST_F(ArticleViewTest, TextSizeGoesToTheViewerWithinItsRange) {
  IArticle* a = Make(u"size", u"Size", {{u"body", u"<p>text</p>"}});
  ASSERT_NE(a, nullptr);
  Show(a);
  HWND viewer = View().GetWindow();
  struct Row {
    int asked, applied;
  };
  // Sizes are clamped to 0 to 4. For example, 9 becomes 4 and -3 becomes 0.
  for (const Row row : {Row{4, 4}, Row{0, 0}, Row{9, 4}, Row{-3, 0}, Row{1, 1}}) {
    View().SetTextSize(row.asked);
    EXPECT_EQ(View().GetTextSize(), row.applied);
    // The viewer answers the size it had.
    EXPECT_EQ(SendMessageW(viewer, DTM_TEXTSIZE, static_cast<WPARAM>(row.applied), 0), row.applied);
  }
  GetGlobalOptions().SetHTMLTextSize(3);
  GetGlobalOptions().SetShowArticleLocation(0);
  // ApplyOptions reads the global options again, taking text size 3 and turning the location link
  // off.
  View().ApplyOptions();
  EXPECT_EQ(View().GetTextSize(), 3);
  EXPECT_FALSE(View().GetShowLocation());
}

TEST_F(ArticleViewTest, CopyPutsExactlyTheSelectedTextOnTheClipboard) {
  // Percent signs and %d and %s must reach the clipboard unchanged, with no formatting step on the
  // way.
  IArticle* a = Make(u"copy", u"Copy", {{u"ShowHeaderInHTML", u"0"}, {u"body", u"<p>100% sure, 50%d off %s</p>"}}, -1);
  ASSERT_NE(a, nullptr);
  Show(a);
  HMENU menu = View().BuildContextMenu(false);
  EXPECT_EQ(GetMenuItemCount(menu), 2);
  // EnableMenuItem returns the item's previous state, so this checks Copy was already grayed. With
  // nothing selected the menu has two items.
  EXPECT_EQ(EnableMenuItem(menu, kArticleCopy, MF_GRAYED) & MF_GRAYED, MF_GRAYED);  // nothing selected yet
  DestroyMenu(menu);
  View().SelectAll();
  // With true the menu gains a third item, Open image, at index 2.
  menu = View().BuildContextMenu(true);
  EXPECT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(GetMenuItemID(menu, 2), kArticleOpenImage);
  EXPECT_EQ(EnableMenuItem(menu, kArticleCopy, MF_GRAYED) & MF_GRAYED, 0u);
  DestroyMenu(menu);
  ASSERT_TRUE(View().CopySelection());
  const std::u16string text = ClipboardText();
  EXPECT_TRUE(Contains(text, u"100% sure, 50%d off %s")) << plat::Utf16ToUtf8(text);

  // Someone else holds the clipboard as Copy is chosen (a viewer reading
  // it): the copy waits for it instead of being dropped.
  std::atomic<bool> held{false};
  // Another thread holds the clipboard for 200 ms and then empties it. The copy must wait for the
  // clipboard instead of failing, and it lands after the EmptyClipboard.
  std::thread other([&] {
    ASSERT_TRUE(OpenClipboard(nullptr));
    held = true;
    plat::Sleep(200);
    EmptyClipboard();
    CloseClipboard();
  });
  while (!held) plat::Sleep(1);
  const bool copied = View().CopySelection();
  other.join();
  EXPECT_TRUE(copied);
  EXPECT_TRUE(Contains(ClipboardText(), u"100% sure, 50%d off %s")) << plat::Utf16ToUtf8(ClipboardText());
}

// ---------------------------------------------------------------------------
// Hostile articles

TEST_F(ArticleViewTest, HostileArticlesOpenWithoutHarm) {
  std::u16string deep;
  // 100,000 nested divs test how deep the layout can nest.
  for (int i = 0; i < 100000; ++i) deep += u"<div>";
  deep += u"deep";
  // 10 MB: some text to lay out, then a script that fills the rest (the
  // viewer's own tests and benchmark cover laying out megabytes of text).
  std::u16string big = u"<p>";
  while (big.size() < 100u * 1024u) big += u"Lorem ipsum dolor sit amet, consectetur adipiscing. ";
  big += u"</p><script>var x = '";
  // The script's string fills the body to just under 10 Mi characters, and the closing tag follows
  // it.
  big.resize(10u * 1024u * 1024u - 16, u'x');
  big += u"';</script>";
  std::u16string broken = u"<p>broken ";
  // Lone surrogates, U+FFFF and an unknown charset leave the text invalid as UTF-16 and give it no
  // usable encoding.
  broken += static_cast<char16_t>(0xD800);  // a lone surrogate
  broken += u" and \uFFFF and ";
  broken += static_cast<char16_t>(0xDFFF);
  broken += u"</p><meta charset=\"x-unknown\">";
  const std::vector<std::u16string> bodies = {
      u"<script>document.location='http://evil.example.com/'</script><p>s</p>",
      u"<body onload=\"location='file:///etc/passwd'\"><img src=\"x\" onerror=\"alert(1)\"></body>",
      u"<a href=\"javascript:alert(1)\">j</a><a href=\"file:///etc/passwd\">f</a>"
      u"<iframe src=\"http://evil.example.com/\"></iframe><link rel=stylesheet href=\"http://evil.example.com/s.css\">"
      u"<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example.com/\">",
      big,
      deep,
      broken,
  };
  int n = 0;
  for (const std::u16string& body : bodies) {
    SCOPED_TRACE(n);
    // The title is itself a script and the address a javascript: link, so the header and the
    // footer are both hostile too.
    IArticle* a = Make(u"hostile" + plat::Utf8ToUtf16(std::to_string(n++)), u"<script>alert(1)</script>",
                       {{u"body", body}, {u"url", u"javascript:alert(1)"}});
    ASSERT_NE(a, nullptr);
    Show(a);
    EXPECT_EQ(View().GetBusy(), 0);
    // The page is always longer than the body, because the header and footer are added around it.
    EXPECT_EQ(View().GetText().size() > body.size(), true);
    // Nothing was opened or fetched: no binary, no job.
    EXPECT_TRUE(g_opened.empty());
    // No job may be queued, so nothing on the page started a download.
    EXPECT_EQ(CJobManager::GetInstance()->GetPendingCount(), 0u);
  }
  // The page's own hostile links are refused when tapped.
  TapLink(u"javascript:alert(1)");
  TapLink(u"file:///etc/passwd");
  EXPECT_TRUE(g_opened.empty());
  EXPECT_EQ(g_refused.size(), 2u);
}

TEST_F(ArticleViewTest, HostileArticlesShowTheirTextOnSmallAndLargeScreens) {
  auto repeat = [](const std::u16string& s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Nests the tables the given number of levels deep, with the sentence in the innermost cell.
  auto tables = [&](int levels) {
    return repeat(u"<table border=1><tr><td>Level ", levels) + u"The deepest cell still reads." +
           repeat(u"</td></tr></table>", levels);
  };
  std::u16string rules = u"<style>";
  // 12,000 style rules, then story text repeated until the body reaches 880 Ki characters.
  for (int i = 0; i < 12000; ++i)
    rules += u".c" + Utf8ToUtf16(std::to_string(i)) + u" p span { color: #123456; margin: 1px }\n";
  rules += u"</style><p>The story begins here.</p>";
  while (rules.size() < 880u * 1024u) rules += u"<div><p><span>More of the story.</span></p></div>";
  struct Hostile {
    const char* name;
    std::u16string body;
    std::u16string shows;
  };
  const std::vector<Hostile> hostile = {
      {"tables18", tables(18), u"The deepest cell still reads."},
      {"tables30", tables(30), u"The deepest cell still reads."},
      {"colspan", u"<table border=1><tr><td colspan=\"50000000\">A cell as wide as can be.</td></tr>"
                  u"<tr><td>Below it.</td><td>Beside.</td></tr></table>",
       u"A cell as wide as can be."},
      {"rules", rules, u"The story begins here."},
  };
  struct Screen {
    int width, height, dpi;
  };
  // A small screen at 96 dpi and a large one at 192 dpi, for each hostile page in turn.
  for (const Screen& screen : {Screen{240, 320, 96}, Screen{480, 640, 192}}) {
    // The host and parent are destroyed, and the pump run, before the screen changes. The parent
    // is then recreated at the new size, and View() builds a new host inside it.
    host_.reset();
    DestroyWindow(parent_);
    orvtest::PumpMessages();
    apptest::UsePocketPcScreen(screen.width, screen.height, screen.dpi);
    pocketPcScreen_ = true;
    parent_ = CreateWindowExW(0, u"ArticleViewTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, ScreenWidth(),
                              ScreenHeight(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    for (const Hostile& h : hostile) {
      const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
      SCOPED_TRACE(std::string(h.name) + " at " + size);
      IArticle* a = Make(Utf8ToUtf16(std::string("hostile-") + h.name + "-" + size), u"A hostile page",
                         {{u"body", h.body}, {u"url", u"http://example.com/hostile"}});
      ASSERT_NE(a, nullptr);
      Show(a);
      EXPECT_EQ(View().GetBusy(), 0);
      // The page's text is all there to select.
      HWND viewer = View().HtmlView::GetWindow();
      SendMessageW(viewer, DTM_SELECTALL, 0, 0);
      IStream* stream = nullptr;
      ASSERT_TRUE(SendMessageW(viewer, DTM_COPYSELECTIONTONEWISTREAM, 0, reinterpret_cast<LPARAM>(&stream)));
      ASSERT_NE(stream, nullptr);
      STATSTG stat{};
      stream->Stat(&stat, STATFLAG_NONAME);
      // cbSize is in bytes, and each UTF-16 unit takes two, so the buffer holds cbSize / 2
      // characters.
      std::u16string text(stat.cbSize / 2, u'\0');
      ULONG read = 0;
      stream->Read(text.data(), static_cast<ULONG>(stat.cbSize), &read);
      stream->Release();
      EXPECT_TRUE(Contains(text, u"A hostile page"));
      EXPECT_TRUE(Contains(text, h.shows));
      // Shown as a person sees it (the selection ended by a tap).
      HWND inner = View().GetInnerWindow();
      // A tap at (1, 1) ends the selection, so the screenshot shows the page without highlighting.
      SendMessageW(inner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
      SendMessageW(inner, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
      InvalidateRect(inner, nullptr, FALSE);
      UpdateWindow(inner);
      HBITMAP surface = GetWindowSurfaceForTesting(parent_);
      std::filesystem::create_directories(ORV_APP_SHOTS);
      ASSERT_TRUE(SaveBitmapPng(surface, std::string(ORV_APP_SHOTS) + "/article-hostile-" + h.name + "-" + size + ".png"));
      const PixelImage img = ReadBitmapPixels(surface);
      ASSERT_EQ(img.width, screen.width);
      int dark = 0;
      // A pixel counts as text when all three channels are below 0x50.
      for (DWORD p : img.pixels) dark += ((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50;
      // More dark pixels than two full rows of the screen means text was drawn.
      EXPECT_GT(dark, screen.width * 2) << "text is drawn";
      // And its end.
      SendMessageW(inner, WM_KEYDOWN, VK_END, 0);
      UpdateWindow(inner);
      ASSERT_TRUE(SaveBitmapPng(GetWindowSurfaceForTesting(parent_),
                                std::string(ORV_APP_SHOTS) + "/article-hostile-" + h.name + "-" + size + "-end.png"));
    }
  }
}

}  // namespace
