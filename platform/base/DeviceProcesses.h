// The processes that are the device's own: those its program starter
// started (ShellExecuteEx and CreateProcessW of a program of the device) and
// its hosts, which record themselves. Each is recorded in the device folder
// as the empty file "processes/<pid>.<start time>" (platform/base/ProcessStat.h),
// so a later look tells it from another process that got the same id after
// it ended. The display ends exactly these when it ends (besides its own
// program and the programs with a window on the device); nothing a device
// program hands to the desktop (a browser, a mail program) is recorded.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct ProcessIdentity {
  int pid = 0;
  unsigned long long start = 0;
};

// The folder of the records: DeviceRoot() + "/processes".
std::string DeviceProcessesFolder();

// Records the process as one of the device's; false when it cannot be written.
bool RecordDeviceProcess(const ProcessIdentity& process);
// Records this process (a host of the device); false when it cannot.
bool RecordThisProcessOnDevice();

// The recorded processes that still run as recorded (the same id with the
// same start time). Records of processes that have ended, or whose id now
// names another process, are dropped.
std::vector<ProcessIdentity> RunningDeviceProcesses();

}  // namespace plat
