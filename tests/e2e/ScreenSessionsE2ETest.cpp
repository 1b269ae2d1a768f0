// Several sessions of the device screen on one device, as a person has them:
// the display is started, programs are opened on it, the display is quit,
// and later started again on the same device, or on a device folder removed
// and made again at the same path. Every program of the device ends with the
// display, and the next session's windows show whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/HostRequests.h"
#include "platform/base/Device.h"
#include "platform/ipc/Ipc.h"
#include "platform/windows/Windows.h"
#include "database/ViewState.h"
#include "platform/base/ProcessStat.h"
#include "tests/support/DeviceUser.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/NewsArticlesE2E.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/TodayScreen.h"

namespace {

using orvtest::ScreenDriver;
using plat::ScreenSettings;

constexpr const char* kOptionsOwnerClass = "052DF53E-3074-4d3d-85BF-94F1D21E010C";

std::string Pids(const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t pid : pids) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    text += " " + std::to_string(pid) + " (" + exe.filename().string() + ")";
  }
  return text;
}

std::string WindowList(ScreenDriver& device) {
  std::string text;
  for (const auto& w : device.Windows())
    text += "  " + std::to_string(w.hwnd) + " " + std::to_string(w.pid) + " " + w.cls + " \"" + w.title + "\"" +
            (w.visible ? " shown" : "") + "\n";
  return text;
}

// The surfaces of this device in shared memory, by name.
std::vector<std::string> SurfaceNames() {
  std::vector<std::string> names;
  const std::string prefix = "orv-" + plat::DeviceToken() + "-";
  if (DIR* dir = ::opendir("/dev/shm")) {
    while (const dirent* d = ::readdir(dir))
      if (std::string(d->d_name).rfind(prefix, 0) == 0) names.push_back(d->d_name);
    ::closedir(dir);
  }
  return names;
}

// The options sheet as a person meets it: below the top bar with its menu
// bar, and the hidden owner window of its program.
void ExpectWholeSheet(ScreenDriver& device, orvtest::TodayScreen& today) {
  const auto sheet = today.Sheet();
  ASSERT_TRUE(sheet.has_value()) << WindowList(device);
  bool owner = false;
  for (const auto& w : device.Windows())
    if (w.pid == sheet->pid && w.cls == kOptionsOwnerClass) owner = true;
  EXPECT_TRUE(owner) << WindowList(device);
}

class ScreenSessionsE2E : public ::testing::Test {
 protected:
  // Session 1 of the device: the Today screen; a tap on the item's icon
  // strip starts the main program, Home brings the Today screen back, and
  // the item's menu opens its options. Then the display is quit.
  void FirstSession(ScreenDriver& device) {
    orvtest::TodayScreen today(device);
    ASSERT_NO_FATAL_FAILURE(today.Install());
    ASSERT_GT(today.StartHost(), 0) << today.HostLog();
    // Left of the text, beside the options icon: the main program.
    const plat::POINT strip = today.ItemPoint(22, 8);
    ASSERT_TRUE(device.Tap(strip.x, strip.y));
    ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::MainInterfaceOpen, 30000)) << WindowList(device) << today.HostLog();
    ASSERT_TRUE(device.Key("home"));
    ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return today.StartBarOnTop(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(today.OpenOptionsFromTheItem()) << WindowList(device);
    device.Screenshot("session-1-options");
  }
  // Session 2: the Today screen again; the item's menu opens the options,
  // which show whole.
  void SecondSession(ScreenDriver& device, const std::string& shot) {
    // The host's log of this session only.
    orvtest::RemoveTree(device.Device().Scratch() + "/host.log");
    orvtest::TodayScreen today(device);
    ASSERT_GT(today.StartHost(), 0) << today.HostLog();
    EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return today.StartBarOnTop(); }, 20000)) << WindowList(device);
    ASSERT_NO_FATAL_FAILURE(today.OpenOptionsFromTheItem()) << WindowList(device);
    ExpectWholeSheet(device, today);
    device.Screenshot(shot);
  }
};

// Quitting the display ends every program of the device: the Today host,
// the main program the item started and the options program. The next
// session on the same device shows the options with their menu bar.
TEST_F(ScreenSessionsE2E, EveryProgramEndsWithTheDisplayAndTheNextSessionShowsTheOptionsWhole) {
  ScreenDriver device(ScreenSettings{480, 640, 192});
  ASSERT_TRUE(device.Ready());
  ASSERT_NO_FATAL_FAILURE(FirstSession(device));
  EXPECT_EQ(device.Quit(30000), 0);
  EXPECT_EQ(Pids(device.ProgramsRunning()), "");

  ASSERT_TRUE(device.Restart());
  ASSERT_NO_FATAL_FAILURE(SecondSession(device, "session-2-options"));
}

// A reset: the device folder is removed and made again at the same path,
// after the display was quit or after the power went with everything
// running. What the programs of the earlier device left in shared memory
// goes when the new display starts, and the new session's windows show whole.
TEST_F(ScreenSessionsE2E, AfterAResetOfTheDeviceFolderTheOptionsShowWhole) {
  for (const bool powerCut : {false, true}) {
    SCOPED_TRACE(powerCut ? "power cut" : "display quit");
    ScreenDriver device(ScreenSettings{480, 640, 192});
    ASSERT_TRUE(device.Ready());
    ASSERT_NO_FATAL_FAILURE(FirstSession(device));
    if (powerCut) {
      device.PowerCut();
    } else {
      EXPECT_EQ(device.Quit(30000), 0);
      EXPECT_EQ(Pids(device.ProgramsRunning()), "");
    }
    const std::vector<std::string> left = SurfaceNames();
    if (powerCut) {
      EXPECT_FALSE(left.empty());  // nobody removed them
    }

    device.ResetDeviceFolder();
    ASSERT_TRUE(orvtest::InstallMainProgram());
    ASSERT_TRUE(device.Restart());
    const std::vector<std::string> now = SurfaceNames();
    for (const std::string& name : left) EXPECT_EQ(std::count(now.begin(), now.end(), name), 0) << name;
    ASSERT_NO_FATAL_FAILURE(SecondSession(device, powerCut ? "after-power-cut-reset" : "after-quit-reset"));
  }
}

// Programs started by the display and by hand: one that ends while the
// display runs is reaped at once (no zombie stays behind), and the one
// started by hand ends when the display is quit.
TEST(ScreenSessionsProgramsE2E, AProgramThatEndsIsReapedAndOneStartedByHandEndsWithTheDisplay) {
  const std::string scratch = orvtest::MakeTempDir("orvsessions");
  ScreenDriver::Options options;
  options.screen = ScreenSettings{240, 320, 96};
  options.session = {orvtest::TestAppPath(), "--log", scratch + "/session.log", "--class", "SessionApp"};
  {
    ScreenDriver device(options);
    ASSERT_TRUE(device.Ready());
    const auto session = device.WaitForWindow("SessionApp");
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(plat::PostMessageW(plat::ValueToHandle(session->hwnd), plat::WM_CLOSE, 0, 0));
    ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return orvtest::HasLine(scratch + "/session.log", "exit"); }));
    // Not left as a zombie of the display.
    EXPECT_TRUE(ScreenDriver::WaitUntil(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(session->pid)); }))
        << session->pid;
    EXPECT_TRUE(device.Ok("ping"));

    const pid_t byHand = device.Launch(orvtest::TestAppPath(), {"--log", scratch + "/hand.log", "--class", "HandApp"});
    ASSERT_GT(byHand, 0);
    ASSERT_TRUE(device.WaitForWindow("HandApp").has_value());
    EXPECT_EQ(device.Quit(20000), 0);
    EXPECT_EQ(device.WaitExit(byHand, 1000), 0);
    EXPECT_TRUE(orvtest::HasLine(scratch + "/hand.log", "exit"));
  }
  orvtest::RemoveTree(scratch);
}

// What earlier sessions left in shared memory is gone by the time the
// display answers: a client told that the device is ready finds none of it.
// Many names, as a device whose power went often leaves them, so that their
// removal takes a while.
TEST(ScreenSessionsProgramsE2E, WhatEarlierSessionsLeftIsGoneOnceTheDisplayAnswers) {
  ScreenDriver device(ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  EXPECT_EQ(device.Quit(20000), 0);
  std::vector<std::string> left;
  for (int i = 0; i < 4000; ++i) {
    const std::string name = "orv-" + plat::DeviceToken() + "-s1-w" + std::to_string(65536 + i) + "-1";
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    left.push_back(name);
  }
  const bool restarted = device.Restart();
  const std::vector<std::string> now = SurfaceNames();
  std::size_t kept = 0;
  for (const std::string& name : left) kept += static_cast<std::size_t>(std::count(now.begin(), now.end(), name));
  for (const std::string& name : left) ::shm_unlink(("/" + name).c_str());
  ASSERT_TRUE(restarted);
  EXPECT_EQ(kept, 0u);
}

// A program killed while its parent has not yet reaped it (a zombie) has
// ended: its windows leave the screen at once.
TEST(ScreenSessionsProgramsE2E, TheWindowsOfAProgramThatEndedLeaveBeforeItIsReaped) {
  ScreenDriver device(ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  const std::string log = device.Device().Scratch() + "/app.log";
  const pid_t app = device.Launch(orvtest::TestAppPath(), {"--log", log, "--class", "KilledApp"});
  ASSERT_GT(app, 0);
  ASSERT_TRUE(device.WaitForWindow("KilledApp").has_value());
  ASSERT_EQ(::kill(app, SIGKILL), 0);  // not reaped: a zombie of this process
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return device.Windows().empty(); })) << WindowList(device);
  EXPECT_EQ(device.Stop(app, true), 128 + SIGKILL);
}

}  // namespace

namespace {

bool MapsTheItem(pid_t pid) {
  return orvtest::ReadHostFile("/proc/" + std::to_string(pid) + "/maps").find("liborvnewstoday") != std::string::npos;
}

// The uninstaller after an earlier session, with the Today item tapped in
// each (its starter thread started the main program): the Today host lets
// go of the item as on a fresh device, and the main program has ended.
TEST_F(ScreenSessionsE2E, TheRemovalReachesTheTodayHostAfterAnEarlierSession) {
  ScreenDriver device(ScreenSettings{480, 640, 192});
  ASSERT_TRUE(device.Ready());
  ASSERT_NO_FATAL_FAILURE(FirstSession(device));
  EXPECT_EQ(device.Quit(30000), 0);
  ASSERT_TRUE(device.Restart());

  orvtest::RemoveTree(device.Device().Scratch() + "/host.log");
  const std::string hostLog = device.Device().Scratch() + "/host.log";
  orvtest::TodayScreen today(device);
  const pid_t host = today.StartHost();
  ASSERT_GT(host, 0) << today.HostLog();
  const plat::POINT strip = today.ItemPoint(22, 8);
  ASSERT_TRUE(device.Tap(strip.x, strip.y));
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::MainInterfaceOpen, 30000)) << WindowList(device);
  ASSERT_TRUE(MapsTheItem(host));

  const std::vector<plat::DWORD> before = device.ComposedScreen().pixels;
  const std::string removerLog = device.Device().FsRoot() + "/OrvNewsRemover_log.txt";
  EXPECT_EQ(orvtest::RunProgram(ORV_REMOVER), 0) << orvtest::ReadHostFile(removerLog);
  EXPECT_TRUE(orvtest::HasLine(hostLog, "unloaded")) << today.HostLog();
  EXPECT_FALSE(MapsTheItem(host));
  EXPECT_EQ(plat::FindWindowW(u"A377667C-B302-4767-B9C5-EC5210805251", nullptr), nullptr);
  // The host goes on answering: asked once more to let the item go, it holds none.
  const plat::HWND desktop = plat::FindWindowW(plat::hosts::kTodayHostWindowClass, nullptr);
  ASSERT_NE(desktop, nullptr);
  plat::DWORD_PTR held = 2;
  EXPECT_NE(plat::SendMessageTimeoutW(desktop, plat::RegisterWindowMessageW(plat::hosts::kUnloadProductMessage), 0, 0,
                                      plat::SMTO_NORMAL, 10000, &held),
            0);
  EXPECT_EQ(held, 0u);
  // The main program has left the screen: the Today screen shows.
  EXPECT_TRUE(device.WaitForStillScreen(&before));
  device.Screenshot("after-removal");
}

}  // namespace

namespace {

// A person reads an article the Today item opened in the main program, taps
// a link in it (the desktop's opener, a stand-in here, starts its "browser"
// and stays beside it), then quits the display. Every program of the device
// ends; what the opener started for the desktop lives on, without the
// device's variables.
TEST(ScreenSessionsLinksE2E, WhatALinkOpenedOnTheDesktopOutlivesTheDisplay) {
  ScreenDriver device(ScreenSettings{480, 640, 192});
  ASSERT_TRUE(device.Ready());
  orvtest::TodayScreen today(device);
  ASSERT_NO_FATAL_FAILURE(today.Install());
  ASSERT_TRUE(orvtest::MakeNewsArticles({u"one"}, [](int, IArticle*) -> std::u16string {
    return u"<div style=\"font-size:250%\"><a href=\"http://example.com/web\">WEBLINK</a></div>"
           u"<p>Text of story one.</p>";
  }));
  // The desktop's opener: starts the "browser" for the address, notes the
  // process ids and the device's variables it was given, and stays.
  const std::string opened = device.Device().Scratch() + "/opened";
  const std::string opener = device.Device().Scratch() + "/opener.sh";
  orvtest::WriteHostFile(opener, "#!/bin/sh\n"
                                 "sleep 300 &\n"
                                 "echo \"$$ $! $1 [${ORVNEWS_DEVICE:-}] [${ORVNEWS_SHOWCMD:-}]\" > '" + opened + ".new'\n"
                                 "mv '" + opened + ".new' '" + opened + "'\n"
                                 "wait\n");
  ::chmod(opener.c_str(), 0755);
  ::setenv("ORVNEWS_OPENER", opener.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("ORVNEWS_OPENER"); }
  } unset;

  // The item shows the article; a tap on it starts the main program on it.
  const pid_t host = today.StartHost();
  ASSERT_GT(host, 0) << today.HostLog();
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return today.Shows("simple News: Story one"); }, 30000));
  const plat::POINT item = today.ItemPoint(100, 8);
  ASSERT_TRUE(device.Tap(item.x, item.y));
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::MainInterfaceOpen, 30000)) << WindowList(device);
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return CDBViewState().GetCurrentView() == DBV_ARTICLE; }, 20000));
  // The article's page, its link on the screen.
  std::optional<plat::display::WindowLine> page;
  std::vector<std::pair<int, int>> links;
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] {
    pid_t main = -1;
    const auto windows = device.Windows();
    for (const auto& w : windows)
      if (w.cls == orvtest::kHiddenClass) main = w.pid;
    page.reset();
    for (const auto& w : windows)  // topmost first
      if (!page && w.pid == main && w.visible && w.cls == "#32770") page = w;
    if (!page) return false;
    links = orvtest::LinkBands(device.ComposedScreen(), page->left, page->top, page->right, page->bottom);
    return !links.empty();
  }, 30000)) << WindowList(device);
  orvtest::DeviceUser user(device);
  ASSERT_TRUE(user.Settled());
  links = orvtest::LinkBands(device.ComposedScreen(), page->left, page->top, page->right, page->bottom);
  ASSERT_FALSE(links.empty());
  device.Screenshot("article-with-link");
  ASSERT_TRUE(device.Tap(page->left + 20 * device.Screen().dpi / 96, (links[0].first + links[0].second) / 2));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !orvtest::ReadHostFile(opened).empty(); }, 20000));
  std::istringstream words(orvtest::ReadHostFile(opened));
  int openerPid = 0, browserPid = 0;
  std::string address, deviceVar, showVar;
  words >> openerPid >> browserPid >> address >> deviceVar >> showVar;
  struct End {
    std::vector<int> pids;
    ~End() {
      for (int pid : pids)
        if (pid > 0) ::kill(pid, SIGKILL);
    }
  } leftovers{{openerPid, browserPid}};
  EXPECT_EQ(address, "http://example.com/web");
  EXPECT_EQ(deviceVar, "[]");
  EXPECT_EQ(showVar, "[]");

  // The display is quit: the device's programs end, the desktop's run on.
  EXPECT_EQ(device.Quit(30000), 0);
  EXPECT_EQ(Pids(device.ProgramsRunning()), "");
  EXPECT_EQ(plat::ReadProcessStat(host), std::nullopt);
  EXPECT_TRUE(plat::ReadProcessStat(openerPid).has_value()) << "the desktop's opener was ended with the device";
  EXPECT_TRUE(plat::ReadProcessStat(browserPid).has_value()) << "what the opener started was ended with the device";
}

}  // namespace
