// The install tool's switch of the programs' debug log.
#include <gtest/gtest.h>

#include "core/DebugLog.h"
#include "core/VORegistry.h"
#include "tests/support/TempDevice.h"
#include "tools/device/DeviceInstall.h"

namespace {

class DeveloperModeTest : public orvtest::DeviceTest {};

// On and off, as the programs' debug log reads it.
TEST_F(DeveloperModeTest, SwitchesTheDebugLogOnAndOff) {
  for (const bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    ASSERT_TRUE(SetDeveloperMode(on));
    EXPECT_EQ(OpenSettingsKey().GetDWORD(u"DeveloperMode", 7), on ? 1u : 0u);
  }
  EXPECT_TRUE(CDebugLog::GetInstance().IsEnabled());
}

}  // namespace
