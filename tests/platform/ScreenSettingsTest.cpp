// The device's screen settings and the screen's change notice.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/ScreenSettings.h"
#include "platform/gdi/Gdi.h"
#include "platform/ipc/ScreenNotice.h"
#include "platform/windows/SystemMetrics.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDevice.h"

namespace {

using namespace plat;

// Fixture with no members of its own; its inherited device_ supplies the device folder that holds
// the "screen" file the tests below write and damage.
class ScreenSettingsTest : public orvtest::DeviceTest {};

TEST(ScreenSpecTest, ParsesSizesDpisAndOrientation) {
  // Each case pairs a spec string with the settings it must parse to, or nullopt when it must be
  // refused. A spec without "@dpi" takes 192, so "640x480" gives {640, 480, 192}. An orientation
  // word swaps the sides so that they match it: "480x640@192,landscape" becomes 640x480. A
  // trailing space, a side of 10, a dpi of 5000, a sign, an unknown word or an empty string are
  // all refused.
  struct Case {
    const char* text;
    std::optional<ScreenSettings> want;
  } cases[] = {
      {"480x640@192", ScreenSettings{480, 640, 192}},
      {"240x320@96", ScreenSettings{240, 320, 96}},
      {"640x480", ScreenSettings{640, 480, 192}},
      {"480x640@192,landscape", ScreenSettings{640, 480, 192}},
      {"640x480@192,landscape", ScreenSettings{640, 480, 192}},
      {"640x480@192,portrait", ScreenSettings{480, 640, 192}},
      {"480x640@", std::nullopt},
      {"480x@192", std::nullopt},
      {"480*640", std::nullopt},
      {"480x640@192,sideways", std::nullopt},
      {"10x640@192", std::nullopt},
      {"480x640@5000", std::nullopt},
      {"480x640@192 ", std::nullopt},
      {"-480x640", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // SCOPED_TRACE puts the spec text into any failure message, so a failing row can be told apart
    // from the others.
    EXPECT_EQ(ParseScreenSpec(c.text), c.want);
  }
  // Formatting writes the "@dpi" part even when it equals the default.
  EXPECT_EQ(FormatScreenSpec(ScreenSettings{240, 320, 96}), "240x320@96");
  // 640 wide by 480 high counts as landscape.
  EXPECT_TRUE((ScreenSettings{640, 480, 192}.Landscape()));
}

TEST_F(ScreenSettingsTest, DeviceFileRoundTripsAndDamageMeansDefaults) {
  // With no file, ReadDeviceScreen falls back to the default settings, while ReadDeviceScreenFile
  // reports no value. This lets a caller tell "nothing stored" from a stored value that equals the
  // defaults.
  EXPECT_EQ(ReadDeviceScreen(), ScreenSettings{});  // no file yet
  EXPECT_FALSE(ReadDeviceScreenFile().has_value());
  ASSERT_TRUE(WriteDeviceScreen(ScreenSettings{240, 320, 96}));
  EXPECT_EQ(ReadDeviceScreen(), (ScreenSettings{240, 320, 96}));
  EXPECT_EQ(ReadDeviceScreenFile(), (ScreenSettings{240, 320, 96}));
  // A zero width is refused before anything is written, so the next read still returns the
  // previously stored 240x320@96.
  EXPECT_FALSE(WriteDeviceScreen(ScreenSettings{0, 320, 96}));
  EXPECT_EQ(ReadDeviceScreen(), (ScreenSettings{240, 320, 96}));  // a refused write changes nothing

  // A height that is not a number makes the whole file count as absent for both readers, not just
  // that one field.
  orvtest::WriteHostFile(device_.Root() + "/screen", "width=240\nheight=lots\ndpi=96\n");
  EXPECT_EQ(ReadDeviceScreen(), ScreenSettings{});
  EXPECT_FALSE(ReadDeviceScreenFile().has_value());
  // A width far out of range is treated the same way as unreadable text.
  orvtest::WriteHostFile(device_.Root() + "/screen", "width=99999\nheight=320\ndpi=96\n");
  EXPECT_EQ(ReadDeviceScreen(), ScreenSettings{});
}

TEST_F(ScreenSettingsTest, SystemMetricsFollowTheScreen) {
  struct Case {
    int w, h, dpi, scroll, icon;
  } cases[] = {{480, 640, 192, 26, 64}, {240, 320, 96, 13, 32}, {640, 480, 192, 26, 64}};
  for (const Case& c : cases) {
    SetScreenForTesting(c.w, c.h, c.dpi);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.w);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.h);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), c.scroll);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), c.icon);
  }
  // An index the table does not know yields 0 rather than an error.
  EXPECT_EQ(GetSystemMetrics(9999), 0);
  // Put back the default screen so later tests do not inherit the last case's 640x480.
  ResetScreenForTesting();
}

TEST_F(ScreenSettingsTest, ChangeNoticeWakesAWaiterOfAnotherProcess) {
  std::uint32_t before = ScreenChangeSerial();
  // WaitScreenChange returns the serial it finds. With a timeout of 0 and nothing changed, it
  // returns the caller's serial at once.
  EXPECT_EQ(WaitScreenChange(before, 0), before);  // nothing changed: at once
  // The child compares against the serial captured before it started. A notice that lands between
  // Ready() and the wait therefore still makes the wait return at once. Exit code 0 means the
  // child saw a new serial within 20000 ms.
  orvtest::ChildProcess child([before](orvtest::ChildContext& ctx) {
    ctx.Ready();
    std::uint32_t now = WaitScreenChange(before, 20000);
    return now != before ? 0 : 1;
  });
  ASSERT_TRUE(child.WaitReady());
  NotifyScreenChanged();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(ScreenChangeSerial(), before);

  // A waiting thread of this process is woken too.
  std::uint32_t seen = ScreenChangeSerial();
  // Atomic because the waiter thread writes it while the main thread reads it after join.
  std::atomic<std::uint32_t> got{seen};
  // An INFINITE wait is safe here only because seen was read before the thread started, so the
  // notice cannot be missed.
  std::thread waiter([&] { got = WaitScreenChange(seen, INFINITE); });
  NotifyScreenChanged();
  waiter.join();
  EXPECT_NE(got.load(), seen);
}

}  // namespace
