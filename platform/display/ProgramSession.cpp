#include "platform/display/ProgramSession.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/base/Device.h"
#include "platform/base/ProcessStat.h"
#include "platform/base/Spawn.h"
#include "platform/windows/Windows.h"

namespace plat::display {
namespace {

// This process and the ones that started it.
std::vector<pid_t> SelfAndAncestors() {
  std::vector<pid_t> out{::getpid()};
  for (pid_t p = ::getppid(); p > 1 && out.size() < 64;) {
    out.push_back(p);
    auto st = ReadProcessStat(p);
    if (!st) break;
    p = st->parent;
  }
  return out;
}

}  // namespace

ProgramSession::ProgramSession() {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  reaper_ = std::thread([this] { ReapChildren(); });
}

ProgramSession::~ProgramSession() {
  stop_ = true;
  Wake();
  reaper_.join();
  ::close(wake_);
}

bool ProgramSession::Start(const std::vector<std::string>& program) {
  if (program.empty()) return true;
  SpawnOptions options;
  options.environment = {"ORVNEWS_DEVICE=" + DeviceRoot()};
  int pid = 0;
  if (int err = SpawnProcess(program, options, &pid)) {
    std::fprintf(stderr, "orv-display: cannot start %s: %s\n", program[0].c_str(), std::strerror(err));
    return false;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    children_.push_back(pid);
  }
  Wake();
  return true;
}

void ProgramSession::End() {
  for (int round = 0; round < 3; ++round) {
    std::vector<ProcessIdentity> programs = DevicePrograms();
    if (programs.empty()) break;
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          for (const ProcessIdentity& p : *reinterpret_cast<std::vector<ProcessIdentity>*>(lp))
            if (static_cast<DWORD>(p.pid) == pid) PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&programs));
    if (WaitGone(programs, 5000)) continue;
    for (const ProcessIdentity& p : programs)
      if (Running(p)) ::kill(p.pid, SIGTERM);
    if (WaitGone(programs, 2000)) continue;
    for (const ProcessIdentity& p : programs)
      if (Running(p)) ::kill(p.pid, SIGKILL);
    WaitGone(programs, 2000);
  }
  // Reading the window table drops the windows (and surfaces) of the programs that ended.
  EnumWindows([](HWND, LPARAM) -> BOOL { return TRUE; }, 0);
}

void ProgramSession::Wake() {
  std::uint64_t one = 1;
  ssize_t r = ::write(wake_, &one, sizeof one);
  (void)r;
}

bool ProgramSession::IsChild(pid_t pid) {
  std::lock_guard<std::mutex> g(lock_);
  return std::find(children_.begin(), children_.end(), pid) != children_.end();
}

// Still the same process, not ended (a child is reaped by the reaper).
bool ProgramSession::Running(const ProcessIdentity& p) {
  if (IsChild(p.pid)) return true;
  return ProcessRunning(p.pid, p.start);
}

bool ProgramSession::WaitGone(const std::vector<ProcessIdentity>& programs, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (std::none_of(programs.begin(), programs.end(), [&](const ProcessIdentity& p) { return Running(p); }))
      return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<ProcessIdentity> ProgramSession::DevicePrograms() {
  const std::vector<pid_t> spared = SelfAndAncestors();
  std::vector<ProcessIdentity> out;
  auto add = [&](pid_t pid, unsigned long long start) {
    if (pid <= 0 || std::find(spared.begin(), spared.end(), pid) != spared.end()) return;
    if (std::any_of(out.begin(), out.end(), [&](const ProcessIdentity& p) { return p.pid == pid; })) return;
    out.push_back(ProcessIdentity{static_cast<int>(pid), start});
  };
  // Its own children and every process with a window on the device, as they are now.
  std::vector<pid_t> pids;
  {
    std::lock_guard<std::mutex> g(lock_);
    pids = children_;
  }
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        reinterpret_cast<std::vector<pid_t>*>(lp)->push_back(static_cast<pid_t>(pid));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&pids));
  for (pid_t pid : pids)
    if (auto st = ReadProcessStat(pid)) add(pid, st->start);
  // The processes the device's program starter started, and its hosts, with
  // a window or not yet: only while they are the very process recorded.
  for (const ProcessIdentity& p : RunningDeviceProcesses()) add(p.pid, p.start);
  return out;
}

// Waits on each child's process descriptor and reaps it when it ends.
void ProgramSession::ReapChildren() {
  std::vector<std::pair<pid_t, int>> watched;  // child, its pidfd (-1: none)
  while (!stop_) {
    {
      std::lock_guard<std::mutex> g(lock_);
      for (pid_t p : children_)
        if (std::none_of(watched.begin(), watched.end(), [&](const auto& w) { return w.first == p; }))
          watched.emplace_back(p, static_cast<int>(::syscall(SYS_pidfd_open, p, 0)));
    }
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    bool unwatchable = false;
    for (const auto& w : watched) {
      if (w.second >= 0) fds.push_back({w.second, POLLIN, 0});
      else unwatchable = true;
    }
    // Without process descriptors (an old kernel) the children are looked at twice a second.
    ::poll(fds.data(), fds.size(), unwatchable ? 500 : -1);
    std::uint64_t v;
    ssize_t r = ::read(wake_, &v, sizeof v);
    (void)r;
    std::erase_if(watched, [&](const auto& w) {
      if (::waitpid(w.first, nullptr, WNOHANG) == 0) return false;
      if (w.second >= 0) ::close(w.second);
      std::lock_guard<std::mutex> g(lock_);
      std::erase(children_, w.first);
      return true;
    });
  }
  for (const auto& w : watched)
    if (w.second >= 0) ::close(w.second);
}

}  // namespace plat::display
