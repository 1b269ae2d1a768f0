// The device's screen turned while the programs run, at each screen size:
// the channel list, an article list, an article being read, an open dialog
// and the Today item are laid out again for the turned screen (landscape),
// and again when it turns back (portrait). The screen is turned as a person
// turns the device: the display's turn command.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "database/ViewState.h"
#include "platform/base/Text.h"
#include "platform/windows/Windows.h"
#include "tests/support/DeviceUser.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/LiveArticles.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/TodayScreen.h"
#include "tests/support/UpdateLock.h"
#include "tools/loopback/HttpTestServer.h"

namespace {

using orvtest::DeviceUser;
using orvtest::ScreenDriver;
using orvtest::WindowLine;
using namespace plat;

constexpr const char* kChannel = "Turned News";

// Three stories, each a page of paragraphs that run the whole width of any
// screen.
std::string StoriesFeed() {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + std::string(kChannel) + "</title>";
  for (int i = 0; i < 3; ++i) {
    std::string body;
    for (int p = 0; p < 12; ++p)
      body += "<p>Paragraph " + std::to_string(p) + " of story " + std::to_string(i) +
              " holds words enough to fill every line of the page from its left edge to its right edge.</p>";
    xml += "<item><title>Story " + std::to_string(i) + "</title><guid>story-" + std::to_string(i) +
           "</guid><pubDate>Thu, 10 Dec 2026 1" + std::to_string(9 - i) +
           ":30:00 GMT</pubDate><description><![CDATA[" + body + "]]></description></item>";
  }
  return xml + "</channel></rss>";
}

DWORD View() { return CDBViewState().GetCurrentView(); }

struct Screen {
  ScreenSettings settings;
  const char* name;
};

class ScreenTurnE2E : public ::testing::TestWithParam<Screen> {
 protected:
  // The program's window of that caption and its soft-key bar lie across the
  // whole screen as it is now: the window from the top bar down to the bar,
  // the bar along the screen's foot.
  bool FitsTheScreen(DeviceUser& user, pid_t program, const std::string& caption) {
    const ScreenSettings& s = user.Device().Screen();
    return ScreenDriver::WaitUntil([&] {
      const auto w = user.MainWindow(program, caption);
      const auto bar = user.MenuBar(program);
      return w && bar && w->left == 0 && w->right == s.width && w->top < s.height / 4 && w->bottom == bar->top &&
             bar->left == 0 && bar->right == s.width && bar->bottom == s.height;
    }, 20000);
  }
  // Turns the screen and waits until the window of that caption fits it and
  // the screen holds still; keeps a screenshot.
  void TurnAndSee(DeviceUser& user, pid_t program, const std::string& caption, const std::string& to,
                  const std::string& shot) {
    ScreenDriver& device = user.Device();
    ASSERT_TRUE(device.Turn(to));
    ASSERT_EQ(device.Screen().Landscape(), to == "landscape");
    EXPECT_TRUE(FitsTheScreen(user, program, caption))
        << caption << " does not fit the " << to << " screen:\n" << user.WindowList();
    ASSERT_TRUE(user.Settled());
    EXPECT_FALSE(device.Screenshot(shot + "-" + to).empty());
  }
  // Dark pixels (text) in the window's middle band between the columns
  // left and right.
  static int TextPixels(ScreenDriver& device, const WindowLine& w, int left, int right) {
    const PixelImage screen = device.ComposedScreen();
    int dark = 0;
    for (int y = w.top + (w.bottom - w.top) / 4; y < w.top + 3 * (w.bottom - w.top) / 4 && y < screen.height; ++y)
      for (int x = std::max(left, 0); x < right && x < screen.width; ++x) {
        const DWORD p = screen.pixels[static_cast<std::size_t>(y) * screen.width + x];
        dark += ((p >> 16) & 0xFF) < 90 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90;
      }
    return dark;
  }
};

TEST_P(ScreenTurnE2E, ListsAnArticleADialogAndTheTodayItemFollowTheTurnedScreen) {
  const Screen screen = GetParam();
  const int portraitWidth = screen.settings.width;
  orvtest::HttpTestServer server;
  server.Serve("/news.xml", StoriesFeed());
  ScreenDriver device(screen.settings);
  ASSERT_TRUE(device.Ready());
  DeviceUser user(device);
  orvtest::TodayScreen today(device);
  ASSERT_NO_FATAL_FAILURE(today.Install());
  ASSERT_TRUE(orvtest::AddFeedChannels({{Utf8ToUtf16(kChannel), server.Url("/news.xml")}}));
  ASSERT_GT(today.StartHost(), 0) << today.HostLog();
  const pid_t program = user.StartMainProgram("Orv News");
  ASSERT_GT(program, 0);
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(device.Key("soft1"));  // "Update"
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return orvtest::StoredLiveArticles(Utf8ToUtf16(kChannel)) == 3; }, 30000));
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::UpdateLockRemoved, 30000));

  // The lists: their rows run across the turned screen, in the layout made
  // for its shape (the landscape rows are lower: 34 units for a channel
  // instead of 40, 40 for an article instead of 48).
  auto firstRowHeight = [&](const std::string& caption) {
    const auto w = user.MainWindow(program, caption);
    if (!w) return -1;
    const auto rows = user.ListRows(*w);
    return rows.empty() ? -1 : rows[0].second - rows[0].first;
  };
  const int channelRow = firstRowHeight("Orv News");
  ASSERT_GT(channelRow, 0);
  for (const char* to : {"landscape", "portrait"}) {
    SCOPED_TRACE(to);
    ASSERT_NO_FATAL_FAILURE(TurnAndSee(user, program, "Orv News", to, "channels"));
    const auto w = user.MainWindow(program, "Orv News");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(user.ListRows(*w).size(), 1u) << "the channel's row across the window";
    EXPECT_EQ(firstRowHeight("Orv News"), channelRow - (device.Screen().Landscape() ? user.Px(6) : 0));
  }
  auto w = user.MainWindow(program, "Orv News");
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(user.TapRow(*w, 0));
  ASSERT_TRUE(user.WaitForCaption(program, kChannel));
  ASSERT_TRUE(user.Settled());
  const int articleRow = firstRowHeight(kChannel);
  ASSERT_GT(articleRow, 0);
  for (const char* to : {"landscape", "portrait"}) {
    SCOPED_TRACE(to);
    ASSERT_NO_FATAL_FAILURE(TurnAndSee(user, program, kChannel, to, "articles"));
    w = user.MainWindow(program, kChannel);
    ASSERT_TRUE(w.has_value());
    EXPECT_GE(user.ListRows(*w).size(), 3u) << "the stories' rows across the window";
    EXPECT_EQ(firstRowHeight(kChannel), articleRow - (device.Screen().Landscape() ? user.Px(8) : 0));
  }

  // An article being read: its text wraps at the turned screen's width, so
  // in landscape lines run on right of where the portrait page ended.
  w = user.MainWindow(program, kChannel);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(user.TapRow(*w, 0));
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return View() == DBV_ARTICLE; }, 10000)) << View();
  ASSERT_TRUE(user.WaitForCaption(program, ""));
  ASSERT_TRUE(user.Settled());
  const int margin = user.Px(24);
  for (const char* to : {"landscape", "portrait"}) {
    SCOPED_TRACE(to);
    ASSERT_TRUE(device.Turn(to));
    EXPECT_TRUE(ScreenDriver::WaitUntil([&] {
      const auto bar = user.MenuBar(program);
      return bar && bar->right == device.Screen().width && bar->bottom == device.Screen().height;
    }, 20000)) << user.WindowList();
    ASSERT_TRUE(user.Settled());
    device.Screenshot(std::string("article-") + to);
    w = user.MainWindow(program);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->right, device.Screen().width);
    EXPECT_EQ(View(), static_cast<DWORD>(DBV_ARTICLE));
    if (device.Screen().Landscape())
      EXPECT_GT(TextPixels(device, *w, portraitWidth, w->right - margin), 50) << "no text right of the portrait page";
    EXPECT_GT(TextPixels(device, *w, w->left, w->right / 2), 50) << "no text on the page";
  }

  // An open dialog: the options.
  ASSERT_TRUE(device.Key("back"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return View() == DBV_ARTICLE_LIST; }, 10000)) << View();
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(device.Key("back"));
  ASSERT_TRUE(user.WaitForCaption(program, "Orv News"));
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(device.Key("soft2"));
  const auto menu = user.WaitForMenu();
  ASSERT_TRUE(menu.has_value()) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  const POINT options = user.MenuRow(*menu, 3);
  ASSERT_TRUE(device.Tap(options.x, options.y));
  ASSERT_TRUE(user.WaitForCaption(program, "Orv News Options")) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  for (const char* to : {"landscape", "portrait"}) {
    SCOPED_TRACE(to);
    ASSERT_NO_FATAL_FAILURE(TurnAndSee(user, program, "Orv News Options", to, "options"));
  }
  ASSERT_TRUE(device.Key("soft1"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !user.MainWindow(program, "Orv News Options").has_value(); }, 20000));
  ASSERT_TRUE(user.WaitForCaption(program, "Orv News"));

  // The Today screen: the desktop and its bar take the turned screen, the
  // item is placed across its width.
  ASSERT_TRUE(device.Key("home"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return today.StartBarOnTop(); }, 20000)) << user.WindowList();
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return today.Shows(std::string("simple ") + kChannel + ": Story 0"); }, 30000));
  ASSERT_TRUE(user.Settled());
  for (const char* to : {"landscape", "portrait"}) {
    SCOPED_TRACE(to);
    ASSERT_TRUE(device.Turn(to));
    const ScreenSettings& s = device.Screen();
    EXPECT_TRUE(ScreenDriver::WaitUntil([&] {
      const auto desktop = user.Visible("DesktopExplorerWindow");
      const auto bar = user.Visible("HHTaskBar");
      return desktop && bar && desktop->right == s.width && desktop->bottom == s.height && bar->right == s.width &&
             desktop->top == bar->bottom;
    }, 20000)) << user.WindowList();
    // The host notes where it placed the item last.
    EXPECT_TRUE(ScreenDriver::WaitUntil([&] {
      std::string last;
      for (const std::string& line : orvtest::ReadLines(device.Device().Scratch() + "/host.log"))
        if (line.rfind("placed ", 0) == 0) last = line;
      return last == "placed " + std::to_string(s.width);
    }, 20000)) << today.HostLog();
    EXPECT_TRUE(today.StartBarOnTop());
    ASSERT_TRUE(user.Settled());
    device.Screenshot(std::string("today-") + to);
  }
  EXPECT_EQ(orvtest::ExitMainProgram(device, program), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenTurnE2E,
                         ::testing::Values(Screen{ScreenSettings{240, 320, 96}, "qvga"},
                                           Screen{ScreenSettings{480, 640, 192}, "vga"}),
                         [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

}  // namespace
