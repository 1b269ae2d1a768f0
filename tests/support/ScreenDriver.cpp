/*
 * Drives the display program that stands in for the device's screen, and the programs run on it.
 * The constructor writes the device's screen settings and spawns the display with the device root.
 * A client then connects to it and sends one-line commands; each reply is a list of lines whose
 * first begins with "ok" on success. Programs from Launch stay in programs_ until reaped, so Stop,
 * WaitExit, PowerCut and the destructor can end them. Processes that the device's own programs
 * start are found instead through /proc by their environment.
 */
#include "tests/support/ScreenDriver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/Device.h"
#include "platform/base/Text.h"
#include "platform/windows/Windows.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

namespace orvtest {
namespace {

using Clock = std::chrono::steady_clock;

// Gives shell-style codes: the exit code, or 128 plus the signal (SIGKILL gives 137); any other
// status counts as kTimedOut.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return ChildProcess::kTimedOut;
}

// Waits for pid to end; its status, or kTimedOut.
int Reap(pid_t pid, int boundMs) {
  // Polls with WNOHANG every 5 ms instead of blocking, so a bound of 0 is a single check. An error
  // other than EINTR (ECHILD for a pid that is not this process's child) also reports kTimedOut.
  auto end = Clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusOf(status);
    if (r < 0 && errno != EINTR) return ChildProcess::kTimedOut;
    if (Clock::now() > end) return ChildProcess::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The parent gets the child's pid, or -1 when fork fails. If execv fails, the child ends with 127
// through _exit, which skips this process's exit handlers.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, bool noDisplay = false) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (noDisplay) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // execv wants non-const pointers; the strings live until exec replaces the image or _exit runs.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// A process that has not ended (a zombie has: only its parent has not reaped it).
bool Alive(const std::filesystem::path& proc) {
  // The name in parentheses may hold spaces or ')', so the state letter is read two characters
  // past the last ')'. For "12 (a) b) S 1", that is 'S'. A stat that cannot be read, because the
  // process is gone, counts as ended.
  std::ifstream in(proc / "stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

// Processes other than this one on the device `root` (their environment
// names it) that have not ended; startedOnly: only those that the device's
// programs started (ShellExecuteEx, CreateProcessW), which are detached from
// this process and found by the environment the device's program starter
// gives them.
std::vector<pid_t> ProcessesOnDevice(const std::string& root, bool startedOnly) {
  std::vector<pid_t> found;
  // Compared as a whole variable, so a root that is a prefix of another device's root does not
  // match.
  const std::string device = "ORVNEWS_DEVICE=" + root;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    bool onDevice = false, started = false;
    // environ is NUL-separated. An environ that cannot be read gives no variables, so that process
    // is skipped.
    for (std::string var; std::getline(in, var, '\0');) {
      onDevice = onDevice || var == device;
      started = started || var.rfind("ORVNEWS_SHOWCMD=", 0) == 0;
    }
    if (onDevice && (started || !startedOnly) && Alive(entry.path())) found.push_back(pid);
  }
  return found;
}
std::vector<pid_t> ProgramsStartedOnDevice(const std::string& root) { return ProcessesOnDevice(root, true); }

}  // namespace

std::string DisplayProgramPath() { return ORV_DISPLAY_PROGRAM; }
std::string TestAppPath() { return ORV_TEST_APP; }

// One folder per test, named "Suite.Test", with the '/' of parameterised names turned into '_'.
// Errors while creating it are ignored and the path is still returned.
std::string ScreenshotFolder() {
  std::string dir = ORV_SCREENSHOT_DIR;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir += "/" + name;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// When the screen settings cannot be written, neither the test screen size is set nor the display
// started.
ScreenDriver::ScreenDriver(const Options& options) : screen_(options.screen), options_(options) {
  if (!plat::WriteDeviceScreen(screen_)) return;
  plat::SetScreenForTesting(screen_.width, screen_.height, screen_.dpi);
  StartDisplay();
}

bool ScreenDriver::StartDisplay() {
  ready_ = false;
  std::vector<std::string> args{"--device", device_.Root()};
  if (options_.headlessFlag) args.push_back("--headless");
  if (!options_.session.empty()) {
    args.push_back("--");
    args.insert(args.end(), options_.session.begin(), options_.session.end());
  }
  display_ = Spawn(DisplayProgramPath(), args, !options_.headlessFlag);
  if (display_ < 0) return false;
  // Also ends the wait once the display has exited, so a display that dies at start does not use
  // the whole bound. The "ping" must then answer ok.
  ready_ = WaitUntil([&] { return client_.Connect() || Reap(display_, 0) != ChildProcess::kTimedOut; }) &&
           Ok("ping");
  return ready_;
}

bool ScreenDriver::Restart() {
  // Only after Quit or PowerCut has reaped the display and set display_ to -1; a running display
  // makes this return false.
  if (display_ > 0) return false;
  return StartDisplay();
}

// Leaves the device folder holding only the screen settings.
void ScreenDriver::ResetDeviceFolder() {
  RemoveTree(device_.Root());
  plat::SetDeviceRoot(device_.Root());
  plat::WriteDeviceScreen(screen_);
}

// Ends everything without asking: the display and every process whose environment names this
// device. display_ and programs_ forget only the processes reaped within 5 s.
void ScreenDriver::PowerCut() {
  if (display_ > 0) ::kill(display_, SIGKILL);
  for (pid_t pid : ProcessesOnDevice(device_.Root(), false)) ::kill(pid, SIGKILL);
  if (display_ > 0 && Reap(display_, 5000) != ChildProcess::kTimedOut) display_ = -1;
  // Loops over a copy because erase changes programs_.
  for (pid_t pid : std::vector<pid_t>(programs_))
    if (Reap(pid, 5000) != ChildProcess::kTimedOut) std::erase(programs_, pid);
  ready_ = false;
}

std::vector<pid_t> ScreenDriver::ProgramsRunning() const { return ProcessesOnDevice(device_.Root(), false); }

// Each launched program gets WM_CLOSE posted to its windows and 3 s to end before it is killed.
// Programs the device started are then killed, and the display is asked to quit, being killed if
// it has not ended after 5 s.
ScreenDriver::~ScreenDriver() {
  for (pid_t pid : std::vector<pid_t>(programs_)) {
    // Asked to close first, so that a program ends as it would on the device.
    struct Ask {
      pid_t pid;
    } ask{pid};
    plat::EnumWindows(
        [](plat::HWND hwnd, plat::LPARAM lp) -> plat::BOOL {
          plat::DWORD owner = 0;
          plat::GetWindowThreadProcessId(hwnd, &owner);
          if (static_cast<pid_t>(owner) == reinterpret_cast<Ask*>(lp)->pid)
            plat::PostMessageW(hwnd, plat::WM_CLOSE, 0, 0);
          return plat::TRUE;
        },
        reinterpret_cast<plat::LPARAM>(&ask));
    if (Reap(pid, 3000) == ChildProcess::kTimedOut) Stop(pid, true);
  }
  // A program started on the device that is still running (a test that
  // failed before it ended) would outlive the test and keep its output open.
  for (pid_t pid : ProgramsStartedOnDevice(device_.Root())) ::kill(pid, SIGKILL);
  if (display_ > 0 && Quit(5000) == ChildProcess::kTimedOut) {
    ::kill(display_, SIGKILL);
    Reap(display_, 5000);
  }
  plat::ResetScreenForTesting();
}

int ScreenDriver::Quit(int boundMs) {
  // With no display running, this returns kTimedOut at once.
  if (display_ <= 0) return ChildProcess::kTimedOut;
  // "quit" is sent only when the display answered ping; the process is waited for either way.
  if (ready_) Ok("quit");
  int r = Reap(display_, boundMs);
  if (r != ChildProcess::kTimedOut) display_ = -1;
  return r;
}

pid_t ScreenDriver::Launch(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = Spawn(program, args);
  if (pid > 0) programs_.push_back(pid);
  return pid;
}

// Sends SIGTERM unless kill is set. The pid leaves programs_ even when it has not ended within 10
// s.
int ScreenDriver::Stop(pid_t pid, bool kill) {
  ::kill(pid, kill ? SIGKILL : SIGTERM);
  int r = Reap(pid, 10000);
  std::erase(programs_, pid);
  return r;
}

int ScreenDriver::WaitExit(pid_t pid, int boundMs) {
  int r = Reap(pid, boundMs);
  // On a timeout the pid stays tracked, so teardown still ends it.
  if (r != ChildProcess::kTimedOut) std::erase(programs_, pid);
  return r;
}

std::vector<std::string> ScreenDriver::Command(const std::string& line) {
  // A failed call gives an empty reply, which Ok, Turn and Windows treat as failure or no data.
  auto reply = client_.Call(line);
  if (!reply) return {};
  return *reply;
}

bool ScreenDriver::Turn(const std::string& to) {
  const auto reply = Command(to.empty() ? "turn" : "turn " + to);
  int width = 0, height = 0;
  // A reply such as "ok 320 240" sets the new size, which keeps the old dpi, both here and in this
  // process's test screen.
  if (reply.empty() || std::sscanf(reply[0].c_str(), "ok %d %d", &width, &height) != 2) return false;
  screen_ = plat::ScreenSettings{width, height, screen_.dpi};
  plat::SetScreenForTesting(width, height, screen_.dpi);
  return true;
}

bool ScreenDriver::Ok(const std::string& line) {
  auto r = Command(line);
  return !r.empty() && r[0].rfind("ok", 0) == 0;
}

std::vector<plat::display::WindowLine> ScreenDriver::Windows() {
  std::vector<plat::display::WindowLine> out;
  auto r = Command("windows");
  // The first reply line is the status; the other lines are parsed as windows, and those that do
  // not parse are dropped.
  for (std::size_t i = 1; i < r.size(); ++i)
    if (auto w = plat::display::ParseWindowLine(r[i])) out.push_back(*w);
  return out;
}

std::optional<plat::display::WindowLine> ScreenDriver::WaitForWindow(const std::string& cls, int boundMs) {
  std::optional<plat::display::WindowLine> found;
  // Classes are compared case-insensitively. The first visible match is returned, or nullopt when
  // the bound runs out.
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  WaitUntil(
      [&] {
        for (const auto& w : Windows()) {
          if (w.visible && lower(w.cls) == lower(cls)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      boundMs);
  return found;
}

std::string ScreenDriver::Screenshot(const std::string& name) {
  std::string path = ScreenshotFolder() + "/" + name + ".png";
  // Returns the host path, or empty when the display refuses.
  return Ok("screenshot " + path) ? path : std::string();
}

plat::PixelImage ScreenDriver::ComposedScreen() {
  plat::ComposeScreen();
  return plat::ReadBitmapPixels(plat::ScreenBitmap());
}

bool ScreenDriver::AnyWindowAnimating() {
  for (const auto& w : Windows())
    if (w.animating) return true;
  return false;
}

bool ScreenDriver::WaitForStillScreen(const std::vector<plat::DWORD>* before, int boundMs) {
  return WaitForStillPart([this] { return ComposedScreen().pixels; }, before, boundMs);
}

bool ScreenDriver::WaitForStillPart(const std::function<std::vector<plat::DWORD>()>& part,
                                    const std::vector<plat::DWORD>* before, int boundMs) {
  std::vector<plat::DWORD> last;
  int still = 0;
  return WaitUntil(
      [&] {
        std::vector<plat::DWORD> now = part();
        // Looked at after the picture: a transition under way when it was
        // taken is marked by now.
        if (AnyWindowAnimating()) {
          still = 0;
          last.clear();
          return false;
        }
        // With before given, a screen equal to it never counts as still, so the wait also requires
        // a change from before.
        const bool changed = !before || now != *before;
        // still counts samples that equal the one before, so three counts means four equal,
        // non-empty samples in a row. Any difference resets it to 0.
        still = changed && !now.empty() && now == last ? still + 1 : 0;
        last = std::move(now);
        return still >= 3;
      },
      boundMs);
}

bool ScreenDriver::WaitUntil(const std::function<bool()>& cond, int boundMs) {
  // What the conditions look at is asked of the display: every 10 ms.
  return Eventually(cond, boundMs, 10);
}

std::vector<std::string> ReadLines(const std::string& hostPath) {
  std::vector<std::string> out;
  std::ifstream f(hostPath);
  std::string line;
  while (std::getline(f, line)) out.push_back(line);
  return out;
}

// With prefix set, line also matches when followed by a space and more text: "done" matches "done
// 3", not "done3".
bool HasLine(const std::string& hostPath, const std::string& line, bool prefix) {
  for (const auto& l : ReadLines(hostPath))
    if (l == line || (prefix && l.rfind(line + " ", 0) == 0)) return true;
  return false;
}

}  // namespace orvtest
