// Settings found damaged when the main program starts: the program starts
// afresh with what could still be read and tells the user once, in a message
// box over its window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/VORegistry.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/TempDevice.h"

namespace {

using orvtest::ScreenDriver;
using plat::display::WindowLine;

// Zeroes the page of the store's file holding the value name, after the
// store was flushed into its file (its journal goes with the flush).
bool DamagePageOf(const std::string& store, const std::u16string& name) {
  std::string bytes = orvtest::ReadHostFile(store);
  if (bytes.size() < 100) return false;
  std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  if (pageSize == 1) pageSize = 65536;
  const std::string needle(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  const std::size_t at = bytes.rfind(needle);
  if (at == std::string::npos || at < pageSize) return false;
  std::memset(bytes.data() + at / pageSize * pageSize, 0, pageSize);
  orvtest::WriteHostFile(store, bytes);
  for (const char* journal : {"-wal", "-shm"}) std::remove((store + journal).c_str());
  return true;
}

TEST(SettingsResetE2E, DamagedSettingsAreToldOfOnceAtTheStart) {
  ScreenDriver device(plat::ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  ASSERT_TRUE(orvtest::InstallMainProgram());
  {
    CVORegistry key = OpenSettingsKey();
    ASSERT_TRUE(key.SetDWORD(u"ArticleCountLimit", 77));
    for (int i = 0; i < 40; ++i) {
      const std::vector<plat::BYTE> data(200, static_cast<plat::BYTE>(i));
      const std::u16string name = u"Filler" + plat::Utf8ToUtf16(std::to_string(i));
      ASSERT_EQ(plat::RegSetValueExW(key.GetKey(), name.c_str(), 0, plat::REG_BINARY, data.data(), 200), 0);
    }
    ASSERT_EQ(plat::RegFlushKey(key.GetKey()), 0);
  }
  const std::string root = device.Device().Root();
  ASSERT_TRUE(DamagePageOf(root + "/registry.db", u"Filler30"));

  const pid_t program = device.Launch(orvtest::MainProgramPath(), {});
  ASSERT_GT(program, 0);
  auto box = [&]() -> std::optional<WindowLine> {
    for (const WindowLine& w : device.Windows())
      if (w.pid == program && w.visible && w.cls == "#32770" && w.title == "Orv News" && w.right - w.left < 240)
        return w;
    return std::nullopt;
  };
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return box().has_value(); }, 30000));
  device.WaitForStillScreen();
  EXPECT_FALSE(device.Screenshot("settings-reset").empty());
  // The damaged store lies beside the new one; what could be read is kept.
  EXPECT_TRUE(std::filesystem::exists(root + "/registry-damaged-1.db"));
  EXPECT_EQ(OpenSettingsKey().GetDWORD(u"ArticleCountLimit", 0), 77u);

  // Its one button answers it; the note is taken, so it is told once.
  const unsigned shown = box()->hwnd;
  ASSERT_TRUE(device.Key("return"));
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return !box() || box()->hwnd != shown; }, 20000));
  EXPECT_FALSE(box().has_value());
  std::u16string aside;
  EXPECT_FALSE(plat::RegReadStoreResetNote(&aside));
  device.Stop(program);

  // The next start says nothing.
  const pid_t again = device.Launch(orvtest::MainProgramPath(), {});
  ASSERT_GT(again, 0);
  ASSERT_TRUE(ScreenDriver::WaitUntil(
      [&] {
        for (const WindowLine& w : device.Windows())
          if (w.pid == again && w.visible && w.title == "Orv News" && w.right - w.left >= 240) return true;
        return false;
      },
      30000));
  device.WaitForStillScreen();
  for (const WindowLine& w : device.Windows()) EXPECT_FALSE(w.pid == again && w.cls == "#32770" && w.right - w.left < 240);
}

}  // namespace
