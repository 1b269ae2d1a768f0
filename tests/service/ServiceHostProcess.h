// The service host (orv-servicehost) as a process of the test's device,
// running either the tests' own copy of the service library (the service
// with short timings, tests/switches) or the test library whose thread
// outlives its stop until it is released (tests/apps/StuckServiceLibrary.cpp).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hosts/HostRequests.h"
#include "platform/windows/Windows.h"
#include "tests/support/TempDevice.h"
#include "tests/support/Wait.h"

namespace orvtest {

class ServiceHostProcess {
 public:
  // Starts the host with the library of that name, found in the folder, the
  // variables set for it alone.
  ServiceHostProcess(const std::string& library, const std::string& folder,
                     const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<std::string> set{"LD_LIBRARY_PATH"};
    ::setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
    for (const auto& [name, value] : environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
      set.push_back(name);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(ORV_SERVICE_HOST, ORV_SERVICE_HOST, "--library", library.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (const std::string& name : set) ::unsetenv(name.c_str());
  }
  virtual ~ServiceHostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  ServiceHostProcess(const ServiceHostProcess&) = delete;
  ServiceHostProcess& operator=(const ServiceHostProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The host's window once it has started the library; nullptr when it never shows.
  plat::HWND Window() const {
    plat::HWND window = nullptr;
    if (pid_ > 0) Eventually([&] { return (window = plat::FindWindowW(plat::hosts::kServiceHostWindowClass, nullptr)); });
    return window;
  }
  bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  // The host hangs (stopped by SIGSTOP) and goes on again (SIGCONT).
  void Hang() const { ::kill(pid_, SIGSTOP); }
  void GoOn() const { ::kill(pid_, SIGCONT); }
  // Stops the host as the device does (SIGTERM): its exit code, 128 + n
  // when ended by signal n.
  int Stop() {
    if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) return -1;
    return Reap();
  }

 private:
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
};

// The service library the device runs, as the tests build it: every check
// follows 50 ms without activity.
class ServiceHost : public ServiceHostProcess {
 public:
  ServiceHost() : ServiceHostProcess("orvnewsservice_switches", ORV_SWITCHED_DIR, {{"ORVNEWS_SERVICE_IDLE_MS", "50"}}) {}
};

// The test library whose thread outlives its stop until it is released; its
// files in the host folder `scratch`. A thread that is `released` from the
// start ends as soon as it runs, so the library's stop is clean.
class StuckServiceHost : public ServiceHostProcess {
 public:
  StuckServiceHost(const std::string& scratch, bool released)
      : ServiceHostProcess("orvstuckservice", ORV_STUCK_SERVICE_DIR,
                           {{"ORV_STUCK_SERVICE_RELEASE", Prepared(scratch, released)},
                            {"ORV_STUCK_SERVICE_ENDED", scratch + "/ended"}}),
        release_(scratch + "/release"),
        ended_(scratch + "/ended") {}

  // Lets the library's thread end; Ended() once it has, in the library's code.
  void Release() const { WriteHostFile(release_, "go"); }
  bool Ended() const { return ReadHostFile(ended_) == "ended\n"; }

 private:
  static std::string Prepared(const std::string& scratch, bool released) {
    if (released) WriteHostFile(scratch + "/release", "go");
    return scratch + "/release";
  }
  std::string release_;
  std::string ended_;
};

}  // namespace orvtest
