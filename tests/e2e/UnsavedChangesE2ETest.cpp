// A person's read marks on a device whose storage is full: an article is read
// by a tap, the program cannot store the mark, and Menu, Exit names the
// channel and why. The person frees space (deletes a big file), taps Yes to
// try again, and the program stores the mark and ends; started again, the
// channel shows one unread article less. At both screen sizes.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/ViewState.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/files/Files.h"
#include "platform/windows/Windows.h"
#include "tests/support/DeviceUser.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/ScreenDriver.h"

namespace {

using orvtest::DeviceUser;
using orvtest::ScreenDriver;
using plat::display::WindowLine;

constexpr int kArticles = 50;

// The unread articles of the channel as another program of the device reads
// them from its files; -1 when it cannot be read.
int StoredUnread(const std::u16string& name) {
  CChannelSet set;
  if (!set.Open()) return -1;
  IChannel* channel = set.FindByName(name);
  if (!channel) return -1;
  int user = 0;
  channel->Acquire(&user);
  const int unread = channel->GetUnreadCount();
  channel->Release(&user, false);
  return unread;
}

class UnsavedChangesE2E : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("ORVNEWS_TEST_FULL_WHILE"); }

  // The channel "Alpha" with its articles, an hour apart, the newest first.
  static bool MakeChannel() {
    if (!orvtest::InstallMainProgram()) return false;
    CChannelSet set;
    if (!set.Open()) return false;
    IChannel* channel = set.Add(u"Alpha");
    if (!channel) return false;
    channel->SetProperties(CStringToStringMap{{kPropUrl, u"http://127.0.0.1:9/alpha.xml"}, {kPropType, kChannelTypeRss}});
    int user = 0;
    channel->Acquire(&user);
    const plat::ULONGLONG now = plat::CurrentClock().NowUtcFileTime();
    bool ok = true;
    for (int i = 0; i < kArticles && ok; ++i) {
      const std::u16string n = plat::Utf8ToUtf16(std::to_string(i));
      IArticle* a = channel->CreateArticle(GetMd5Hex(u"alpha-" + n), US_UP_TO_DATE,
                                           plat::ULLToFileTime(now - static_cast<plat::ULONGLONG>(i + 1) * 36000000000ull));
      ok = a != nullptr && channel->SetArticleProperties(a, {{u"body", u"<p>Text of story " + n + u".</p>"}});
      if (ok) a->SetTitle(u"Story " + n);
    }
    channel->Release(&user, true);
    return ok;
  }

  // The program's message box, while one is open (narrower than the main
  // window, which has the same class and title).
  std::optional<WindowLine> MessageBox(ScreenDriver& device) {
    for (const WindowLine& w : device.Windows())
      if (w.pid == program_ && w.visible && w.cls == "#32770" && w.title == "Orv News" &&
          w.right - w.left < device.Screen().width)
        return w;
    return std::nullopt;
  }
  // The pixels of the channel list's first row (40 units high at the
  // window's top).
  static std::vector<std::uint32_t> FirstRow(ScreenDriver& device, const WindowLine& window, int scale) {
    const plat::PixelImage screen = device.ComposedScreen();
    std::vector<std::uint32_t> pixels;
    for (int y = window.top; y < window.top + 40 * scale && y < screen.height; ++y)
      for (int x = window.left; x < window.right && x < screen.width; ++x)
        pixels.push_back(screen.pixels[static_cast<std::size_t>(y) * screen.width + x]);
    return pixels;
  }

  void ReadOnAFullStorageThenExit(const plat::ScreenSettings& screen, const std::string& shot);

  pid_t program_ = -1;
};

void UnsavedChangesE2E::ReadOnAFullStorageThenExit(const plat::ScreenSettings& screen, const std::string& shot) {
  ScreenDriver device(screen);
  ASSERT_TRUE(device.Ready());
  ASSERT_TRUE(MakeChannel());
  DeviceUser user(device);
  const int scale = screen.dpi / 96;
  // The big file that fills the storage, and the program told to find the
  // storage full while it is there.
  const std::u16string bigFile = u"\\My Documents\\Holiday video.wmv";
  const std::string bigHost = plat::HostPathFromDevicePath(bigFile);
  ::setenv("ORVNEWS_TEST_FULL_WHILE", bigHost.c_str(), 1);

  program_ = user.StartMainProgram("Orv News");
  ASSERT_GT(program_, 0);
  auto window = user.MainWindow(program_, "Orv News");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(user.Settled());
  const std::vector<std::uint32_t> fifty = FirstRow(device, *window, scale);
  device.Screenshot(shot + "-before");

  // The storage fills up; then a tap on the channel, a tap on its newest
  // article, and Back twice to the channels.
  orvtest::WriteHostFile(bigHost, std::string(4096, 'v'));
  ASSERT_TRUE(user.TapRow(*window, 0));
  ASSERT_TRUE(user.WaitForCaption(program_, "Alpha")) << user.WindowList();
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(user.TapRow(*window, 0));
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return CDBViewState().GetCurrentView() == DBV_ARTICLE; }, 10000));
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(device.Key("back"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return CDBViewState().GetCurrentView() == DBV_ARTICLE_LIST; }, 10000));
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(device.Key("back"));
  ASSERT_TRUE(user.WaitForCaption(program_, "Orv News"));
  ASSERT_TRUE(user.Settled());
  const std::vector<std::uint32_t> fortyNine = FirstRow(device, *window, scale);
  EXPECT_NE(fortyNine, fifty) << "the row shows the article read: \"[49]\"";
  device.Screenshot(shot + "-read");
  EXPECT_EQ(StoredUnread(u"Alpha"), kArticles) << "the mark could not be stored yet";

  // Menu, Exit (the menu's last item).
  ASSERT_TRUE(device.Key("soft2"));
  ASSERT_TRUE(user.WaitForMenu().has_value()) << user.WindowList();
  ASSERT_TRUE(device.Key("up"));
  ASSERT_TRUE(device.Key("return"));
  std::optional<WindowLine> box;
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return (box = MessageBox(device)).has_value(); }, 20000))
      << "no message about the changes not saved\n" << user.WindowList();
  ASSERT_TRUE(user.Settled());
  device.Screenshot(shot);
  EXPECT_EQ(StoredUnread(u"Alpha"), kArticles);
  // Asked over the channel list, which is still there behind the box.
  bool listBehind = false;
  for (const WindowLine& w : device.Windows())
    listBehind = listBehind || (w.pid == program_ && w.visible && w.hwnd == window->hwnd);
  EXPECT_TRUE(listBehind) << user.WindowList();

  // Space freed, then Yes (the box's first button): the mark is stored and
  // the program ends.
  ASSERT_TRUE(std::filesystem::remove(bigHost));
  const plat::MessageBoxGeometry geo = plat::LayOutMessageBox(u"", plat::MB_YESNO | plat::MB_ICONEXCLAMATION);
  const int buttonWidth = (box->right - box->left - 3 * geo.pad) / 2;
  const int yesX = box->left + geo.pad + buttonWidth / 2, yesY = box->bottom - geo.pad - geo.buttonHeight / 2;
  ASSERT_TRUE(device.Tap(yesX, yesY)) << user.WindowList();
  const int exitCode = device.WaitExit(program_, 30000);
  EXPECT_EQ(exitCode, 0);
  if (exitCode != 0) {
    device.Screenshot(shot + "-not-ended");
    ADD_FAILURE() << user.WindowList();
  }
  EXPECT_EQ(StoredUnread(u"Alpha"), kArticles - 1);

  // Started again, the channel shows the article read.
  program_ = user.StartMainProgram("Orv News");
  ASSERT_GT(program_, 0);
  window = user.MainWindow(program_, "Orv News");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(user.Settled());
  // The row as it showed once the article was read: "[49]".
  const std::vector<std::uint32_t> again = FirstRow(device, *window, scale);
  EXPECT_EQ(again, fortyNine);
  EXPECT_NE(again, fifty);
  device.Screenshot(shot + "-again");
  EXPECT_EQ(orvtest::ExitMainProgram(device, program_), 0);
  EXPECT_FALSE(MessageBox(device).has_value());
}

TEST_F(UnsavedChangesE2E, ReadOnAFullStorageThenExitAt240x320) {
  ReadOnAFullStorageThenExit({240, 320, 96}, "unsaved-changes-240x320");
}
TEST_F(UnsavedChangesE2E, ReadOnAFullStorageThenExitAt480x640) {
  ReadOnAFullStorageThenExit({480, 640, 192}, "unsaved-changes-480x640");
}

}  // namespace
