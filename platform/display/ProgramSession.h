// The programs of one session of the device's screen. The display starts its
// program (given after "--") as its child and reaps it on a thread of its own
// as soon as it ends, so none stays a zombie while the display runs. When the
// display ends, End() ends every program of the device:
//
//   - its own children;
//   - the device's recorded processes (platform/base/DeviceProcesses.h): what
//     the device's program starter started and the hosts, each known by its
//     process id and start time, so a process that got the id of one that
//     ended is never taken for it;
//   - every process with a window on the device (started by hand).
//
// Each is asked to close its windows, then ended when it does not. The
// processes that started the display (a shell, a test) are not its to end,
// nor is anything a device program handed to the desktop (a browser).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/DeviceProcesses.h"

namespace plat::display {

class ProgramSession {
 public:
  ProgramSession();
  ~ProgramSession();
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  // Starts the program (args[0] with its arguments) on the device; false,
  // with a line on standard error, when it cannot. Nothing to start is true.
  bool Start(const std::vector<std::string>& program);

  // The programs End() would end now, besides this process and its ancestors.
  std::vector<ProcessIdentity> DevicePrograms();

  // Asks every program of the device to close its windows, waits a little,
  // then ends those left. Programs started meanwhile are ended too.
  void End();

 private:
  void Wake();
  bool IsChild(pid_t pid);
  bool Running(const ProcessIdentity& p);
  bool WaitGone(const std::vector<ProcessIdentity>& programs, int ms);
  void ReapChildren();

  std::mutex lock_;
  std::vector<pid_t> children_;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reaper_;
};

}  // namespace plat::display
