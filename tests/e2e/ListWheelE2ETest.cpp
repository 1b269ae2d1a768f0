// The main program's channel and article lists under the wheel and during an
// update: the wheel over a list scrolls it a line (20 units) a click and back,
// opening nothing; the update's progress panel at the top of the channel list
// moves with the rows when the list is scrolled, so that no row runs under it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "database/ViewState.h"
#include "platform/base/Text.h"
#include "tests/support/DeviceUser.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/LiveArticles.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/UpdateLock.h"
#include "tools/loopback/HttpTestServer.h"

namespace {

using orvtest::ScreenDriver;
using plat::display::WindowLine;

std::string ChannelName(int i) { return "Channel " + std::string(i < 10 ? "0" : "") + std::to_string(i); }

class ListWheelE2E : public ::testing::TestWithParam<plat::ScreenSettings> {
 protected:
  ListWheelE2E() : device_(GetParam()), user_(device_) {}

  std::string Size() const { return std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height); }

  // Twelve channels of twelve articles each; each feed is answered once
  // `answer` holds.
  void Start() {
    std::vector<std::pair<std::u16string, std::string>> channels;
    for (int i = 0; i < 12; ++i) {
      const std::string name = ChannelName(i), path = "/" + std::to_string(i) + ".xml";
      server_.Route(path, [this, name](const orvtest::HttpRequest&) {
        ScreenDriver::WaitUntil([&] { return answer_.load(); }, 60000);
        orvtest::HttpResponse r;
        r.body = orvtest::RssFeed(name, 12, "item");
        return r;
      });
      channels.push_back({plat::Utf8ToUtf16(name), server_.Url(path)});
    }
    ASSERT_TRUE(device_.Ready());
    ASSERT_TRUE(orvtest::InstallWithFeedChannels(channels));
    program_ = user_.StartMainProgram("Orv News");
    ASSERT_GT(program_, 0);
    ASSERT_TRUE(user_.Settled());
    window_ = user_.MainWindow(program_, "Orv News");
    ASSERT_TRUE(window_.has_value());
  }

  // The window's part as the screen shows it now, once it holds still.
  plat::PixelImage Still() {
    EXPECT_TRUE(user_.Settled());
    return device_.ComposedScreen();
  }
  // A pixel's brightness: the rows' titles and the progress panel's face are
  // light, the backdrop behind the rows, the highlight of the chosen row and
  // the panel's text are not.
  static int Brightness(const plat::PixelImage& image, int x, int y) {
    const plat::DWORD p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
    return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
  }
  // One is light and the other clearly not: the soft edges of letters, which
  // blend with the backdrop that stays in place, differ by less.
  static bool Opposite(int a, int b) { return (a > 215 && b < 170) || (b > 215 && a < 170); }
  // Pixels of the window's upper part (left of the scroll bar, down to
  // `bottom`) where `after` and `before` moved up by `shift` rows are
  // opposite: 0 when everything there moved together by that much.
  int Mismatches(const plat::PixelImage& before, const plat::PixelImage& after, int bottom, int shift) const {
    int differ = 0;
    for (int y = std::max(0, static_cast<int>(window_->top)); y + shift < bottom; ++y)
      for (int x = window_->left; x < window_->right - user_.Px(16); ++x)
        differ += Opposite(Brightness(after, x, y), Brightness(before, x, y + shift));
    return differ;
  }
  // A click of the wheel moves the list by a line.
  int Line() const { return user_.Px(20); }
  int Middle() const { return (window_->top + window_->bottom) / 2; }

  // The wheel over the middle of the shown list: down two clicks moves
  // everything above the window's middle up by two lines; up two clicks
  // shows the list exactly as before; the screen stays what it was.
  void WheelDownAndBack(const std::string& shot, const std::string& caption) {
    const plat::PixelImage before = Still();
    const int x = (window_->left + window_->right) / 2;
    ASSERT_TRUE(device_.Wheel(x, Middle(), 2));
    const plat::PixelImage down = Still();
    device_.Screenshot(shot + "-" + Size());
    EXPECT_GT(Mismatches(before, down, Middle(), 0), 0) << "the list did not move";
    EXPECT_EQ(Mismatches(before, down, Middle(), 2 * Line()), 0) << "not moved by two lines";
    ASSERT_TRUE(device_.Wheel(x, Middle(), -2));
    ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return device_.ComposedScreen().pixels == before.pixels; }, 10000))
        << "the list did not come back";
    EXPECT_TRUE(user_.MainWindow(program_, caption).has_value()) << "the wheel opened something";
  }

  ScreenDriver device_;
  orvtest::DeviceUser user_;
  orvtest::HttpTestServer server_;
  std::atomic<bool> answer_{false};
  pid_t program_ = -1;
  std::optional<WindowLine> window_;
};

TEST_P(ListWheelE2E, TheWheelScrollsTheChannelListAndTheArticleListALineAClick) {
  answer_ = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(WheelDownAndBack("channels-wheel", "Orv News"));
  EXPECT_EQ(CDBViewState().GetCurrentView(), static_cast<plat::DWORD>(DBV_CHANNEL_LIST));

  // The articles of the first channel, opened by a tap on its row.
  ASSERT_TRUE(device_.Key("soft1"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([] { return orvtest::StoredLiveArticles(u"Channel 00") == 12; }, 30000));
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::UpdateLockRemoved, 30000));
  ASSERT_TRUE(user_.Settled());
  ASSERT_TRUE(user_.TapRow(*window_, 0));
  ASSERT_TRUE(user_.WaitForCaption(program_, "Channel 00"));
  window_ = user_.MainWindow(program_, "Channel 00");
  ASSERT_TRUE(window_.has_value());
  ASSERT_NO_FATAL_FAILURE(WheelDownAndBack("articles-wheel", "Channel 00"));
  EXPECT_EQ(CDBViewState().GetCurrentView(), static_cast<plat::DWORD>(DBV_ARTICLE_LIST));
  EXPECT_EQ(orvtest::ExitMainProgram(device_, program_), 0);
}

// An update of every channel runs (its feeds held back): the progress panel
// stands above the first row. The wheel moves the panel with the rows: after
// one click and after three (the first row then lies partly above the
// screen), everything down to the window's middle is the picture before,
// moved up by as many lines, so no row is drawn over the panel and the first
// row is still drawn.
TEST_P(ListWheelE2E, TheProgressPanelMovesWithTheRowsOfAScrolledList) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(device_.Key("soft1"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return server_.RequestCount("/0.xml") > 0; }, 20000));
  const plat::PixelImage before = Still();
  device_.Screenshot("progress-" + Size());
  int lines = 0;
  for (int clicks : {1, 2}) {
    lines += clicks;
    SCOPED_TRACE(lines);
    ASSERT_TRUE(device_.Wheel((window_->left + window_->right) / 2, Middle(), clicks));
    const plat::PixelImage down = Still();
    device_.Screenshot("progress-wheel" + std::to_string(lines) + "-" + Size());
    EXPECT_GT(Mismatches(before, down, Middle(), 0), 0) << "the list did not move";
    EXPECT_EQ(Mismatches(before, down, Middle(), lines * Line()), 0) << "the panel and the rows did not move together";
  }
  answer_ = true;
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::UpdateLockRemoved, 30000));
  EXPECT_EQ(orvtest::ExitMainProgram(device_, program_), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, ListWheelE2E,
                         ::testing::Values(plat::ScreenSettings{240, 320, 96}, plat::ScreenSettings{480, 640, 192},
                                           plat::ScreenSettings{640, 480, 192}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
