// The main window's article layout: the article view covers the window,
// shows the view state's article with the text size of the options, and lets
// go of it when the window goes.
#include <gtest/gtest.h>

#include "app/views/ArticleView.h"
#include "core/Md5.h"
#include "platform/controls/ShellExecute.h"
#include "platform/htmlview/HtmlView.h"
#include "resources/app/resource.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/HelpRequests.h"
#include "tools/loopback/HttpTestServer.h"
#include "update/script/JSPlugin.h"
#include "update/script/TemplateNames.h"

namespace apptest {
namespace {

class MainWindowArticleTest : public MainWindowTest {
 protected:
  // Three articles with stored pages; their ids are digests of their names.
  void AddArticles() {
    IChannel* channel = AddChannel(u"News");
    ASSERT_NE(channel, nullptr);
    CSyncLock lock(GetChannelSet());
    const plat::ULONGLONG now = plat::CurrentClock().NowUtcFileTime();
    int i = 0;
    for (const char16_t* name : {u"one", u"two", u"three"}) {
      IArticle* a = channel->CreateArticle(GetMd5Hex(name), US_UP_TO_DATE,
                                           plat::ULLToFileTime(now - static_cast<plat::ULONGLONG>(++i) * 36000000000ull));
      ASSERT_NE(a, nullptr);
      a->SetTitle(std::u16string(u"Story ") + name);
      ASSERT_TRUE(channel->SetArticleProperties(a, {{u"body", std::u16string(u"<p>Body of ") + name + u"</p>"}}));
    }
  }
  // The channel "News" opened, then its article of that name, as the lists do.
  void ShowArticle(const char16_t* name) {
    {
      CSyncLock lock(GetChannelSet());
      GetDBViewState()->OpenChannel(u"News");
    }
    Pump();
    {
      CSyncLock lock(GetChannelSet());
      GetDBViewState()->OpenArticle(GetMd5Hex(name));
    }
    Pump();
  }
  // The article view's host among the window's children.
  plat::HWND ArticleHost() {
    for (plat::HWND child = plat::GetWindow(Hwnd(), plat::GW_CHILD); child;
         child = plat::GetWindow(child, plat::GW_HWNDNEXT)) {
      char16_t cls[64] = {};
      plat::GetClassNameW(child, cls, 64);
      if (std::u16string(cls) == ArticleViewHost::kClassName) return child;
    }
    return nullptr;
  }
};

TEST_F(MainWindowArticleTest, ArticleLayoutShowsTheArticleViewOverTheWindow) {
  AddArticles();
  GetGlobalOptions().SetHTMLTextSize(3);
  MainWindow& window = Open();
  plat::HWND host = ArticleHost();
  ASSERT_NE(host, nullptr);
  EXPECT_FALSE(plat::IsWindowVisible(host)) << "hidden outside the article layout";
  ShowArticle(u"two");
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticle);
  ASSERT_TRUE(plat::IsWindowVisible(host));
  plat::RECT client{}, shown{};
  plat::GetClientRect(Hwnd(), &client);
  plat::GetClientRect(host, &shown);
  EXPECT_GE(shown.bottom - shown.top, (client.bottom - client.top) * 9 / 10) << "the view covers the window";
  EXPECT_EQ(shown.right - shown.left, client.right - client.left);
  plat::HWND viewer = plat::GetWindow(host, plat::GW_CHILD);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(plat::IsWindowVisible(viewer));
  // The text size of the options reached the viewer (it answers the size it had).
  EXPECT_EQ(plat::SendMessageW(viewer, plat::DTM_TEXTSIZE, 3, 0), 3);
  {
    CSyncLock lock(GetChannelSet());
    IArticle* two = GetArticleFilter()->FindById(GetMd5Hex(u"two"));
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->GetChannel()->IsArticleRead(two)) << "the shown article is read";
  }
  Pump();
  std::filesystem::create_directories(ORV_APP_SHOTS);
  plat::SaveBitmapPng(plat::GetWindowSurfaceForTesting(Hwnd()), std::string(ORV_APP_SHOTS) + "/main-window-article.png");
  // The window's help request goes to the visible article view, which opens
  // the help viewer at its topic.
  {
    orvtest::HelpRequests help;
    EXPECT_NE(plat::SendMessageW(host, kArticleHelpMessage, 0, 0), 0);
    EXPECT_EQ(help.References(), std::vector<std::string>{"file:OrvNews.htm#article"});
  }

  // Back: the list shows again, the view hides.
  Command(ID_BACK);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticles);
  EXPECT_FALSE(plat::IsWindowVisible(host));
}

TEST_F(MainWindowArticleTest, TheTextSizeMenuChecksTheSizeInUse) {
  AddArticles();
  MainWindow& window = Open();
  ShowArticle(u"one");
  ASSERT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticle);
  // "Largest" (size 4) down to "Smallest" (size 0).
  const int items[] = {ID_TEXT_LARGEST, ID_TEXT_LARGER, ID_TEXT_MEDIUM, ID_TEXT_SMALLER, ID_TEXT_SMALLEST};
  plat::HMENU sizes = plat::CreatePopupMenu();
  for (int id : items) plat::AppendMenuW(sizes, plat::MF_STRING, static_cast<plat::UINT_PTR>(id), u"size");
  auto checkedItems = [&] {
    plat::SendMessageW(Hwnd(), plat::WM_INITMENUPOPUP, reinterpret_cast<plat::WPARAM>(sizes), 0);
    std::vector<int> checked;
    for (int id : items) {
      plat::MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = plat::MIIM_STATE;
      if (plat::GetMenuItemInfoW(sizes, static_cast<plat::UINT>(id), plat::FALSE, &info) &&
          (info.fState & plat::MFS_CHECKED))
        checked.push_back(id);
    }
    return checked;
  };
  for (int id : {ID_TEXT_SMALLER, ID_TEXT_LARGEST, ID_TEXT_MEDIUM}) {
    Command(id);
    EXPECT_EQ(checkedItems(), std::vector<int>{id}) << id;
  }
  plat::DestroyMenu(sizes);
}

// A download the user asks for that fails says so once the try is over: the
// page's "Click to download entire article." link of a script article whose
// page the host does not give, and "Finish Download" on the row of an
// article whose picture failed before and fails again. A download that
// succeeds says nothing.
TEST_F(MainWindowArticleTest, ADownloadAskedForByHandThatFailsSaysSo) {
  RegisterScriptUpdater();
  const std::u16string unreachable = u"http://127.0.0.1:1/";
  IChannel* stories = AddChannel(u"Stories");
  IChannel* pictures = AddChannel(u"Pictures");
  ASSERT_TRUE(stories && pictures);
  {
    CSyncLock lock(GetChannelSet());
    stories->SetProperties({{u"@url", u"file://\\Templates\\stories.xml?name=News"},
                            {u"@type", kChannelTypeScript},
                            {kPropParseArticle, u"var p = Document('" + unreachable + u"story'); "
                                                u"if (p.getElementsByTagName('p').length == 0) throw new Error('no page');"
                                                u"article.updated = '1';"}});
    const plat::FILETIME now = plat::ULLToFileTime(plat::CurrentClock().NowUtcFileTime());
    IArticle* story = stories->CreateArticle(GetMd5Hex(u"story"), US_UP_TO_DATE, now);
    ASSERT_NE(story, nullptr);
    story->SetTitle(u"The story");
    story->SetManualUpdate(true);
    ASSERT_TRUE(stories->SetArticleProperties(story, {{u"body", u"<p>Its summary</p>"}}));
    IArticle* pictured = pictures->CreateArticle(GetMd5Hex(u"pictured"), US_UP_TO_DATE, now);
    ASSERT_NE(pictured, nullptr);
    pictured->SetTitle(u"With a picture");
    ASSERT_TRUE(pictures->SetArticleProperties(pictured, {{u"body", u"<p>Look</p>"}}));
    pictured->GetBinaries()->AddUrl(unreachable + u"pic.png");
    IBinary* picture = pictured->GetBinaries()->Lookup(unreachable + u"pic.png");
    ASSERT_NE(picture, nullptr);
    picture->SetUpdateState(US_FAILED);
    ASSERT_EQ(pictured->GetUpdateStatus(), static_cast<std::uint32_t>(US_CHILD_FAILED));
  }
  MainWindow& window = Open();
  auto status = [&](IChannel* channel, const char16_t* name) {
    CSyncLock lock(GetChannelSet());
    IArticle* article = channel->GetArticleSet()->FindById(GetMd5Hex(name));
    return article ? article->GetUpdateStatus() : 0xFFFFFFFFu;
  };
  auto triedAndOver = [&](IChannel* channel, const char16_t* name) {
    return [&, channel, name] {
      return !CUpdateManager::GetInstance()->IsUpdating() && status(channel, name) > US_CHILD_WAITING;
    };
  };

  // The page's download link.
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenChannel(u"Stories");
  }
  Pump();
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenArticle(GetMd5Hex(u"story"));
  }
  Pump();
  ASSERT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticle);
  plat::HWND host = ArticleHost();
  ASSERT_NE(host, nullptr);
  const std::u16string link = u"__manual_update__";
  plat::NM_HTMLVIEWW nm{};
  nm.hdr.hwndFrom = plat::GetWindow(host, plat::GW_CHILD);
  nm.hdr.idFrom = HtmlView::kControlId;
  nm.hdr.code = plat::NM_HOTSPOT;
  nm.szTarget = link.c_str();
  plat::SendMessageW(host, plat::WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<plat::LPARAM>(&nm));
  ASSERT_TRUE(Pump([&] { return !boxes.empty(); }, 20000)) << "no word of the failed download: status "
                                                           << status(stories, u"story");
  EXPECT_EQ(status(stories, u"story"), static_cast<std::uint32_t>(US_FAILED));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"The article \"The story\" could not be downloaded.");
  EXPECT_EQ(boxes[0].type, static_cast<plat::UINT>(plat::MB_OK | plat::MB_ICONEXCLAMATION));
  boxes.clear();

  // "Finish Download" on the row of the article whose picture failed.
  Command(ID_BACK);
  Command(ID_BACK);
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenChannel(u"Pictures");
  }
  Pump();
  ASSERT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticles);
  ArticlesView& rows = window.GetArticlesView();
  rows.SetUi({nullptr, [](plat::HMENU, plat::HWND, plat::POINT) -> plat::UINT {
                return kArticleMenuFinishDownload;
              }});
  rows.ShowPopupMenu(0, plat::POINT{10, 10});
  ASSERT_TRUE(Pump([&] { return !boxes.empty(); }, 20000)) << "no word of the failed download: status "
                                                           << status(pictures, u"pictured");
  EXPECT_EQ(status(pictures, u"pictured"), static_cast<std::uint32_t>(US_CHILD_FAILED));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"The article \"With a picture\" could not be downloaded.");
  boxes.clear();

  // Asked for again once the picture is there to be had: it is fetched, and
  // no word.
  orvtest::HttpTestServer server;
  server.Serve("/pic.png", std::string(300, 'P'));
  const std::u16string served = plat::Utf8ToUtf16(server.Url("/pic.png"));
  {
    CSyncLock lock(GetChannelSet());
    IArticle* pictured = pictures->GetArticleSet()->FindById(GetMd5Hex(u"pictured"));
    ASSERT_NE(pictured, nullptr);
    pictured->GetBinaries()->RemoveAll();
    pictured->GetBinaries()->AddUrl(served);
    pictured->GetBinaries()->Lookup(served)->SetUpdateState(US_FAILED);
  }
  rows.ShowPopupMenu(0, plat::POINT{10, 10});
  EXPECT_TRUE(Pump(triedAndOver(pictures, u"pictured"), 20000));
  Pump();
  EXPECT_EQ(status(pictures, u"pictured"), static_cast<std::uint32_t>(US_UP_TO_DATE));
  EXPECT_EQ(server.RequestCount("/pic.png"), 1u);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace apptest
