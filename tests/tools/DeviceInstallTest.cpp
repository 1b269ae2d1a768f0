// The install step keeps what it makes in the device to the device's user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/base/Device.h"
#include "tests/support/TempDevice.h"
#include "tools/device/DeviceInstall.h"

namespace {

namespace fs = std::filesystem;

class DeviceInstallTest : public orvtest::DeviceTest {};

std::string ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return buf;
}

// Under a umask that takes nothing away, the device's own folders of the
// install folder, the manifest and the settings are made 0700 and 0600, and
// nothing else in the device gives the group or others any right.
TEST_F(DeviceInstallTest, WhatTheInstallMakesIsTheDevicesUsersAlone) {
  const mode_t old = ::umask(0);
  const std::string programs = device_.Scratch() + "/programs";
  fs::create_directories(programs);
  orvtest::WriteHostFile(programs + "/" + kProgramHostName, "");
  const std::string root = device_.Scratch() + "/fresh";
  plat::SetDeviceRoot(root);
  InstallReport report;
  const bool installed = InstallIntoDevice(programs, false, &report);
  ::umask(old);
  ASSERT_TRUE(installed) << report.error;

  for (const char* folder : {"programdata", "programdata/Content", "programdata/Templates"})
    EXPECT_EQ(ModeOf(root + "/" + folder), "0700") << folder;
  int seen = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    ++seen;
    EXPECT_EQ(ModeOf(it->path().string()), it->is_directory() ? "0700" : "0600") << it->path();
  }
  EXPECT_GT(seen, 5);
  plat::SetDeviceRoot(device_.Root());
}

}  // namespace
