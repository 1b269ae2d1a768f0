// The process's own Today objects (the notifier, the channel selection and the
// view options) are made once per process. A process that moves to another
// device (each test of a test program has one) meets that device's named
// objects and stored values through them, and nothing it held for the first
// device reaches the second.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/FileUtils.h"
#include "core/ProductStrings.h"
#include "core/VORegistry.h"
#include "database/NotifyToday.h"
#include "database/TodayChannelFilter.h"
#include "database/TodayViewOptions.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"
#include "tests/database/HeldMutex.h"
#include "tests/support/Printers.h"
#include "tests/support/RegistryValues.h"
#include "tests/support/TempDevice.h"

namespace {

using orvtest::Utf8;

CVORegistry TodayKey() {
  const std::u16string path = GetTodayRegistryKey();
  return CVORegistry(GetSettingsRootKey(), path.c_str(), true, false, plat::KEY_ALL_ACCESS);
}

std::optional<std::u16string> StoredRecord() {
  return orvtest::ReadRegString(plat::HKEY_CURRENT_USER, GetProductRegistryKey(), kChangedItemsValue);
}

CStringToStringMap Entries(CTodayChannelFilter& filter) {
  CStringToStringMap entries;
  filter.GetEntries(entries);
  return entries;
}

// The first device is the fixture's; the second is made by MoveToSecondDevice.
class TodayObjectsDeviceChangeTest : public orvtest::DeviceTest {
 protected:
  void SetUp() override { UseContentFolder(); }
  void TearDown() override { plat::SetClock(nullptr); }
  void MoveToSecondDevice() {
    second_ = std::make_unique<orvtest::ScopedTempDevice>();
    UseContentFolder();
  }
  static void UseContentFolder() {
    ASSERT_TRUE(CreateFolderTree(u"\\Content"));
    ASSERT_TRUE(OpenSettingsKey().SetString(u"ContentFolder", u"\\Content"));
  }

  std::unique_ptr<orvtest::ScopedTempDevice> second_;
};

// A channel changed on the second device: the notice takes that device's
// mutex (held by another program there, nothing is written) and wakes that
// device's reader; a change the process had taken on the first device is
// not handed out on the second.
TEST_F(TodayObjectsDeviceChangeTest, TheNotifierUsesTheMutexAndEventOfTheDeviceInUse) {
  plat::ManualClock clock;
  plat::SetClock(&clock);
  CNotifyToday* notifier = CNotifyToday::GetInstance();
  {
    CNotifyToday writer;
    writer.NotifyItemChanged(u"First device's channel");
  }
  clock.Advance(CNotifyToday::kReadIntervalMs);
  ASSERT_EQ(notifier->ReadChanges(), CNotifyToday::kReadDone);

  MoveToSecondDevice();
  CNotifyToday reader;  // the second device's Today item
  reader.WaitForNotification(0);  // its initial signal
  {
    orvtest::HeldMutex held(kNotifyTodayMutex);
    ASSERT_TRUE(held.Held());
    CNotifyToday::GetInstance()->NotifyItemChanged(u"Beta");
    EXPECT_FALSE(StoredRecord().has_value()) << "written without the second device's mutex";
    EXPECT_FALSE(reader.WaitForNotification(0));
  }
  CNotifyToday::GetInstance()->NotifyItemChanged(u"Beta");
  EXPECT_EQ(StoredRecord(), std::optional<std::u16string>(u"Beta|"));
  EXPECT_TRUE(reader.WaitForNotification(0)) << "the second device's Today item was not woken";

  CStringToIntMap names;
  bool all = false;
  clock.Advance(CNotifyToday::kReadIntervalMs);
  EXPECT_EQ(CNotifyToday::GetInstance()->ReadChanges(), CNotifyToday::kReadDone);
  CNotifyToday::GetInstance()->TakePending(names, all);
  EXPECT_EQ(names, (CStringToIntMap{{u"Beta", 0}}));
  EXPECT_FALSE(all);
}

// The selection of the second device is the one stored there; a change
// waits for the second device's mutex, and a channel the process entered on
// the first device without a save is not written with it.
TEST_F(TodayObjectsDeviceChangeTest, TheChannelSelectionIsTheOneOfTheDeviceInUse) {
  CTodayChannelFilter* selection = CTodayChannelFilter::GetInstance();
  selection->Load();
  ASSERT_TRUE(selection->SetEntries({{u"Alpha", u"0"}}));
  EXPECT_TRUE(selection->IsIncluded(u"Entered unsaved", false));

  MoveToSecondDevice();
  {
    CTodayChannelFilter there;  // the options program of the second device
    ASSERT_TRUE(there.SetEntries({{u"Beta", u"1"}}));
  }
  EXPECT_EQ(Entries(*CTodayChannelFilter::GetInstance()), (CStringToStringMap{{u"Beta", u"1"}}));
  {
    orvtest::HeldMutex held(kChannelsFilterMutex);
    ASSERT_TRUE(held.Held());
    EXPECT_FALSE(CTodayChannelFilter::GetInstance()->SetEntries({{u"Beta", u"0"}}))
        << "written without the second device's mutex";
  }
  ASSERT_TRUE(CTodayChannelFilter::GetInstance()->SetEntries({{u"Beta", u"0"}}));
  CTodayChannelFilter reader;
  EXPECT_EQ(Entries(reader), (CStringToStringMap{{u"Beta", u"0"}}));
}

// The view options read on the first device within the last second are not
// taken for the second device's.
TEST_F(TodayObjectsDeviceChangeTest, TheViewOptionsAreTheOnesOfTheDeviceInUse) {
  plat::ManualClock clock;
  plat::SetClock(&clock);
  ASSERT_TRUE(TodayKey().SetDWORD(u"Font.UseSystem", 0));
  ASSERT_TRUE(TodayKey().SetString(u"Font.Name", u"Courier"));
  ASSERT_TRUE(TodayKey().SetDWORD(u"ViewStyle", 1));
  clock.Advance(CTodayViewOptions::kReloadIntervalMs);
  CTodayViewOptions* options = CTodayViewOptions::GetInstance();
  options->Reload();
  ASSERT_EQ(Utf8(options->GetFaceName()), "Courier");

  MoveToSecondDevice();
  ASSERT_TRUE(TodayKey().SetDWORD(u"Font.UseSystem", 0));
  ASSERT_TRUE(TodayKey().SetString(u"Font.Name", u"DejaVu Serif"));
  EXPECT_EQ(Utf8(CTodayViewOptions::GetInstance()->GetFaceName()), "DejaVu Serif");
  EXPECT_EQ(CTodayViewOptions::GetInstance()->GetViewStyle(), 0u);
}

}  // namespace
