// Help as a person gets it, at each screen size: the help key on a page of
// the options sheet, in the folder picker of the content location and on the
// Today item's options opens the device's help viewer in front with that
// place's topic at the top; one viewer serves them all. In the viewer,
// "Contents", a tap on a contents link, a drag and Back. And the viewer's
// page moved by the finger, the wheel and the keys, one viewer for every
// request, its end by "Close".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/ProcessStat.h"
#include "platform/base/Text.h"
#include "platform/controls/ShellExecute.h"
#include "platform/windows/Windows.h"
#include "tests/support/DeviceUser.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/HelpViewerScreen.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/TodayScreen.h"

namespace {

using orvtest::DeviceUser;
using orvtest::HelpViewerScreen;
using orvtest::ScreenDriver;
using orvtest::WindowLine;
using namespace plat;

struct Screen {
  ScreenSettings settings;
  const char* name;
};

// The headings of the help file, top first.
const std::vector<std::string> kHeadings{
    "Orv News Help", "The channel list", "The article list", "Reading an article", "Adding channels",
    "Adding a feed by its address", "Choosing channels from the catalog", "Searching the catalog",
    "Importing an OPML list", "Adding channels from a template", "Options: Network", "Options: Content",
    "Options: Updating", "Options: Cleaning", "Channel properties: General", "Channel properties: Updating",
    "Channel properties: Cleaning", "Choosing a folder", "Today item: Channels", "Today item: Font",
    "Today item: View Style"};
// Where a heading is in the file (-1: not one of its headings).
int Order(const std::string& heading) {
  const auto at = std::find(kHeadings.begin(), kHeadings.end(), heading);
  return at == kHeadings.end() ? -1 : static_cast<int>(at - kHeadings.begin());
}

class HelpE2E : public ::testing::TestWithParam<Screen> {
 protected:
  static void Shot(ScreenDriver& device, int step, const std::string& what) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d-", step);
    EXPECT_FALSE(device.Screenshot(number + what).empty());
  }
  // The topmost visible window at the middle of the screen, the soft-key bars aside.
  static std::optional<WindowLine> InFront(ScreenDriver& device) {
    const int x = device.Screen().width / 2, y = device.Screen().height / 2;
    for (const WindowLine& w : device.Windows())
      if (w.visible && x >= w.left && x < w.right && y >= w.top && y < w.bottom && w.cls != "menu_worker") return w;
    return std::nullopt;
  }
  // The same when it is one of the program's.
  static std::optional<WindowLine> InFront(ScreenDriver& device, pid_t program) {
    const auto front = InFront(device);
    return front && front->pid == program ? front : std::nullopt;
  }
};

TEST_P(HelpE2E, TheHelpKeyOpensTheTopicOfEachPlaceInOneViewer) {
  ScreenDriver device(GetParam().settings);
  ASSERT_TRUE(device.Ready());
  DeviceUser user(device);
  HelpViewerScreen help(device);
  orvtest::TodayScreen today(device);
  ASSERT_NO_FATAL_FAILURE(today.Install());
  ASSERT_GT(today.StartHost(), 0) << today.HostLog();
  const pid_t program = user.StartMainProgram("Orv News");
  ASSERT_GT(program, 0);
  ASSERT_TRUE(user.Settled());

  // 1. "Menu", "Options...": the help key on the Network page.
  ASSERT_TRUE(device.Key("soft2"));
  const auto menu = user.WaitForMenu();
  ASSERT_TRUE(menu.has_value()) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  const POINT options = user.MenuRow(*menu, 0);
  ASSERT_TRUE(device.Tap(options.x, options.y));
  ASSERT_TRUE(user.WaitForCaption(program, "Orv News Options")) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  // The sheet leaves the host's task bar uncovered, as the program's window does.
  const auto taskBar = user.Visible("HHTaskBar");
  ASSERT_TRUE(taskBar.has_value()) << user.WindowList();
  EXPECT_EQ(user.MainWindow(program, "Orv News Options")->top, taskBar->bottom) << user.WindowList();
  ASSERT_TRUE(device.Key("help"));
  ASSERT_TRUE(help.ShowsTopic("Options: Network")) << user.WindowList();
  Shot(device, 1, "options-network");
  // "Close" ends it; the sheet is in front again.
  ASSERT_TRUE(device.Key("soft2"));
  ASSERT_TRUE(help.Gone()) << user.WindowList();
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] {
    const auto front = InFront(device, program);
    return front && front->title == "Orv News Options";
  })) << user.WindowList();
  ASSERT_TRUE(user.Settled());

  // 2. The Content page: its tab, "<Custom>", "Browse..." (the focus moved
  // to it and the action key); the help key in the folder picker.
  const WindowLine sheet = *user.MainWindow(program, "Orv News Options");
  const POINT content = user.SheetTab(sheet, {u"Network", u"Content", u"Updating", u"Cleaning"}, 1);
  const std::vector<DWORD> network = device.ComposedScreen().pixels;
  ASSERT_TRUE(device.Tap(content.x, content.y));
  ASSERT_TRUE(device.WaitForStillScreen(&network));
  for (const char* key : {"down", "tab", "tab"}) ASSERT_TRUE(user.KeyAndSettle(key)) << key;
  ASSERT_TRUE(device.Key("0x20"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] {
    const auto front = InFront(device, program);
    return front && front->title == "Orv News" && front->hwnd != sheet.hwnd && front->cls == "#32770";
  })) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  Shot(device, 2, "folder-picker");
  ASSERT_TRUE(device.Key("help"));
  ASSERT_TRUE(help.ShowsTopic("Choosing a folder")) << user.WindowList();
  Shot(device, 3, "browse-folder");
  const WindowLine viewer = *help.Window();

  // 3. Home, the Today item's options: the help key on its Channels page
  // brings the viewer that runs to the front with that page's topic.
  ASSERT_TRUE(device.Key("home"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] {
    const auto front = InFront(device);
    return front && front->cls == "DesktopExplorerWindow";
  })) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  const auto desktop = device.WaitForWindow("DesktopExplorerWindow");
  ASSERT_TRUE(desktop.has_value());
  ASSERT_TRUE(device.Tap(desktop->right - user.Px(20), desktop->bottom - user.Px(10)));  // the host's "Options"
  ASSERT_TRUE(today.SheetShown()) << user.WindowList();
  ASSERT_TRUE(device.Key("help"));
  ASSERT_TRUE(help.ShowsTopic("Today item: Channels")) << user.WindowList();
  Shot(device, 4, "today-channels");
  EXPECT_EQ(help.Window()->hwnd, viewer.hwnd) << "the viewer that ran showed it";
  EXPECT_EQ(help.Window()->pid, viewer.pid);
  EXPECT_EQ(help.Count(), 1);

  // 4. "Contents"; a tap on its third link, "Reading an article".
  ASSERT_TRUE(device.Key("soft1"));
  ASSERT_TRUE(help.ShowsTopic("Orv News Help"));
  Shot(device, 5, "contents");
  const std::vector<POINT> links = help.Links();
  ASSERT_GE(links.size(), 3u) << "the contents' links the screen shows";
  ASSERT_TRUE(device.Tap(links[2].x, links[2].y));
  ASSERT_TRUE(help.ShowsTopic("Reading an article"));
  Shot(device, 6, "article-topic");

  // 5. A finger drawn down the page brings what is above the topic into
  // view (a sections above it, further on when the page glides on).
  const WindowLine page = *help.Window();
  const int x = (page.left + page.right) / 2, y = page.top + (page.bottom - page.top) / 3;
  const std::vector<DWORD> before = help.Page();
  ASSERT_TRUE(device.Drag(x, y, x, y + user.Px(60), 400));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return help.Page() != before; })) << "the page did not move";
  ASSERT_TRUE(device.WaitForStillScreen());
  ASSERT_TRUE(help.Window().has_value());
  const int above = Order(help.Window()->title);
  EXPECT_GE(above, 0) << help.Window()->title;
  EXPECT_LT(above, Order("Reading an article")) << help.Window()->title;
  Shot(device, 7, "dragged");

  // 6. Back: where the link was tapped, the contents.
  ASSERT_TRUE(device.Key("back"));
  ASSERT_TRUE(help.ShowsTopic("Orv News Help"));
  Shot(device, 8, "back");
}

INSTANTIATE_TEST_SUITE_P(Screens, HelpE2E,
                         ::testing::Values(Screen{{240, 320, 96}, "240x320"}, Screen{{480, 640, 192}, "480x640"},
                                           Screen{{640, 480, 192}, "640x480"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What another program of the device does to show a topic: starts
// "PegHelp.exe" with the help reference through the device's program starter.
pid_t AskForHelp(const std::string& topic) {
  const std::u16string reference = Utf8ToUtf16("file:OrvNews.htm" + (topic.empty() ? "" : "#" + topic));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(u"PegHelp.exe", reference.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info))
    return -1;
  return static_cast<pid_t>(info.dwProcessId);
}

TEST(HelpViewerE2E, ThePageMovesUnderTheFingerTheWheelAndTheKeysInTheOneViewer) {
  ScreenDriver device(ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  ASSERT_TRUE(orvtest::InstallMainProgram());
  DeviceUser user(device);
  HelpViewerScreen help(device);
  std::vector<pid_t> starts{AskForHelp("browse_folder")};
  ASSERT_GT(starts.back(), 0);
  ASSERT_TRUE(help.ShowsTopic("Choosing a folder")) << user.WindowList();
  const WindowLine viewer = *help.Window();
  const int x = (viewer.left + viewer.right) / 2, y = (viewer.top + viewer.bottom) / 2;

  // Each from the topic at the top: what is above it comes into view (the
  // section before it at the top, or one further up when the page glides
  // on after the finger), or the page moves on down the topic or past it.
  struct Move {
    const char* what;
    std::function<bool()> act;
    bool up;  // the page shows what is above the topic
  };
  const Move moves[] = {
      {"a drag down", [&] { return device.Drag(x, y, x, y + user.Px(40), 300); }, true},
      {"a drag up", [&] { return device.Drag(x, y, x, y - user.Px(40), 300); }, false},
      {"the wheel up", [&] { return device.Wheel(x, y, -1); }, true},
      {"the wheel down", [&] { return device.Wheel(x, y, 2); }, false},
      {"the up key", [&] { return device.Key("up"); }, true},
      {"the down key", [&] { return device.Key("down"); }, false},
  };
  const int topic = Order("Choosing a folder");
  for (const Move& move : moves) {
    SCOPED_TRACE(move.what);
    starts.push_back(AskForHelp("browse_folder"));
    ASSERT_GT(starts.back(), 0);
    // The request's own start ends once the running viewer has answered it.
    ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !ReadProcessStat(starts.back()).has_value(); })) << "the request was not handed over";
    ASSERT_TRUE(help.ShowsTopic("Choosing a folder"));
    const std::vector<DWORD> before = help.Page();
    ASSERT_TRUE(move.act());
    EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return help.Page() != before; }, 10000)) << "the page did not move";
    ASSERT_TRUE(device.WaitForStillScreen());
    ASSERT_TRUE(help.Window().has_value());
    const int shown = Order(help.Window()->title);
    EXPECT_GE(shown, 0) << help.Window()->title;
    if (move.up) EXPECT_LT(shown, topic) << help.Window()->title;
    else EXPECT_GE(shown, topic) << help.Window()->title;
  }
  // A topic the file does not have, or none: the contents; the file's last
  // topic, too, comes to the top.
  for (const char* topic : {"no_such_topic", ""}) {
    SCOPED_TRACE(topic);
    starts.push_back(AskForHelp(topic));
    EXPECT_TRUE(help.ShowsTopic("Orv News Help"));
    starts.push_back(AskForHelp("today_style"));
    EXPECT_TRUE(help.ShowsTopic("Today item: View Style"));
  }
  // One viewer showed them all; every later start handed over and ended.
  EXPECT_EQ(help.Count(), 1);
  EXPECT_EQ(help.Window()->hwnd, viewer.hwnd);
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return help.Processes() == std::vector<pid_t>{viewer.pid}; }))
      << "the viewer alone runs";
  EXPECT_EQ(starts.front(), viewer.pid);

  // "Close": the viewer ends.
  ASSERT_TRUE(device.Key("soft2"));
  EXPECT_TRUE(help.Gone());
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return help.Processes().empty(); })) << "the viewer ended";
}

}  // namespace
