// Windows of two processes of one device: finding, sending and posting over
// the owner's socket, a dead or silent owner, device-wide unique handles,
// another user of the machine.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Device.h"
#include "platform/base/Time.h"
#include "platform/ipc/Ipc.h"
#include "platform/windows/Windows.h"
#include "tests/platform/WindowsTestSupport.h"
#include "tests/support/Pump.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDevice.h"
#include "tests/support/Wait.h"

namespace {

using namespace plat;
using orvtest::ChildContext;
using orvtest::ChildProcess;

class WindowsCrossProcessTest : public orvtest::DeviceTest {};

constexpr UINT kHandleReport = WM_APP + 5;  // wParam: a handle of the other process
constexpr UINT kDone = WM_APP + 6;

std::atomic<int> g_posts{0};
std::atomic<bool> g_done{false};
std::set<DWORD>* g_reported = nullptr;

LRESULT CALLBACK_Target(HWND h, UINT m, WPARAM w, LPARAM l) {
  static const UINT question = RegisterWindowMessageW(u"Orv News acknowledge");
  if (m == question) return static_cast<LRESULT>(w) + l;
  if (m == kHandleReport) {
    if (g_reported) g_reported->insert(static_cast<DWORD>(w));
    return 0;
  }
  if (m == kDone) {
    ++g_posts;
    g_done = true;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

HWND MakeTarget(const char16_t* title) {
  wmtest::EnsureClass(u"OrvTestTarget", CALLBACK_Target);
  return CreateWindowExW(0, u"OrvTestTarget", title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(WindowsCrossProcessTest, ChildFindsSendsAndPostsToTheParentsWindow) {
  g_posts = 0;
  g_done = false;
  std::set<DWORD> reported;
  g_reported = &reported;
  HWND mine = MakeTarget(u"Parent window");
  ASSERT_NE(mine, nullptr);
  std::set<DWORD> parentHandles{HandleToValue(mine)};
  for (int i = 0; i < 3; ++i) {
    HWND extra = MakeTarget(u"extra");
    parentHandles.insert(HandleToValue(extra));
  }
  ChildProcess child([](ChildContext&) {
    HWND target = FindWindowW(u"orvtesttarget", u"Parent window");
    if (!target) return 1;
    if (!IsWindow(target)) return 2;
    WCHAR title[32];
    if (GetWindowTextW(target, title, 32) != 13) return 3;
    UINT question = RegisterWindowMessageW(u"ORV NEWS ACKNOWLEDGE");
    if (SendMessageW(target, question, 40, 2) != 42) return 4;
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(target, question, 1, 1, SMTO_ABORTIFHUNG, 5000, &r) || r != 2) return 5;
    // Windows of this process get handles of their own on the device.
    for (int i = 0; i < 4; ++i) {
      HWND w = MakeTarget(u"child");
      if (!w) return 6;
      if (!PostMessageW(target, kHandleReport, HandleToValue(w), 0)) return 7;
    }
    if (!PostMessageW(target, kDone, 0, 0)) return 8;
    return 0;
  });
  EXPECT_TRUE(orvtest::PumpUntil([] { return g_done.load(); }));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(g_posts, 1);
  g_reported = nullptr;
  EXPECT_EQ(reported.size(), 4u);  // posts arrived before the last one, none twice
  for (DWORD h : reported) {
    EXPECT_EQ(parentHandles.count(h), 0u);
    EXPECT_LE(h, 0x7FFFFFFFu);
  }
  // The child has ended: its windows are gone from the device.
  EXPECT_EQ(FindWindowW(nullptr, u"child"), nullptr);
  for (DWORD h : reported) EXPECT_FALSE(IsWindow(ValueToHandle(h)));
  for (DWORD h : parentHandles) DestroyWindow(ValueToHandle(h));
}

// Another process that finds a window can reach it from that moment: the
// owner serves its socket before it lists the window. The child's creating
// thread is held right after the listing while the parent posts; the post
// waits for it (the window is not yet handed out), and is never refused.
TEST_F(WindowsCrossProcessTest, AWindowFoundIsReachableFromTheMomentItIsListed) {
  constexpr UINT kEarly = WM_APP + 7;
  ChildProcess child([](ChildContext& ctx) {
    SetWindowListedHookForTesting([&ctx](HWND) {
      ctx.Ready();
      ctx.WaitFor("go");
    });
    HWND w = MakeTarget(u"Listed window");
    SetWindowListedHookForTesting(nullptr);
    if (!w) return 1;
    MSG m;
    const bool posted = orvtest::Eventually([&] { return PeekMessageW(&m, w, kEarly, kEarly, PM_REMOVE) != FALSE; });
    return posted && m.wParam == 42 ? 0 : 2;
  });
  ASSERT_TRUE(child.WaitReady());
  HWND target = FindWindowW(u"OrvTestTarget", u"Listed window");
  ASSERT_NE(target, nullptr);
  std::atomic<int> posted{-1};
  std::thread poster([&] { posted = PostMessageW(target, kEarly, 42, 0) ? 1 : 0; });
  // A refusal would come at once; a post the child took waits for its thread.
  EXPECT_TRUE(orvtest::StaysTrue([&] { return posted.load() == -1; }, 300)) << "the post was refused";
  child.Send("go");
  poster.join();
  EXPECT_EQ(posted.load(), 1);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(WindowsCrossProcessTest, SendFailsWhenTheOwnerDiesAndTimesOutWhenItIsSilent) {
  ChildProcess child([](ChildContext& ctx) {
    HWND w = MakeTarget(u"Silent window");
    if (!w) return 1;
    ctx.Ready();
    // Tells when a send waits in its queue; never reads the queue.
    if (!orvtest::Eventually([] { return (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0; }, 20000))
      return 3;
    ctx.Send("pending");
    ctx.WaitFor("never", 20000);
    return 0;
  });
  ASSERT_TRUE(child.WaitReady());
  HWND target = FindWindowW(u"OrvTestTarget", u"Silent window");
  ASSERT_NE(target, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child.Pid()));
  UINT question = RegisterWindowMessageW(u"Orv News acknowledge");

  // A send that waits in the owner's queue...
  std::atomic<int> outcome{-1};
  std::atomic<DWORD> error{0};
  std::thread sender([&] {
    DWORD_PTR res = 0;
    outcome = static_cast<int>(SendMessageTimeoutW(target, question, 1, 1, SMTO_NORMAL, 20000, &res));
    error = GetLastError();
  });
  const bool pending = child.WaitFor("pending", 20000);
  EXPECT_TRUE(pending) << "the send never waited in the owner's queue";
  // ...meanwhile another one times out: the owner is silent.
  DWORD_PTR r = 9;
  EXPECT_EQ(SendMessageTimeoutW(target, question, 1, 1, SMTO_NORMAL, 150, &r), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(outcome, -1);

  // The waiting send fails when the owner dies (not by its time-out).
  child.Kill();
  child.Wait();
  sender.join();
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(IsWindow(target));
  EXPECT_EQ(SendMessageW(target, question, 1, 1), 0);
  EXPECT_FALSE(PostMessageW(target, question, 1, 1));
}

TEST_F(WindowsCrossProcessTest, ParentsDeathMakesTheChildsSendFail) {
  // The roles turned round: the window's process ends while the other sends.
  ChildProcess owner([](ChildContext& ctx) {
    if (!MakeTarget(u"Owner")) return 1;
    ctx.Ready();
    ctx.WaitFor("end", 20000);
    return 0;
  });
  ASSERT_TRUE(owner.WaitReady());
  ChildProcess sender([](ChildContext& ctx) {
    HWND target = FindWindowW(u"OrvTestTarget", u"Owner");
    if (!target) return 1;
    ctx.Ready();
    UINT question = RegisterWindowMessageW(u"Orv News acknowledge");
    DWORD_PTR r;
    if (SendMessageTimeoutW(target, question, 1, 1, SMTO_NORMAL, 20000, &r)) return 2;
    return GetLastError() == ERROR_INVALID_WINDOW_HANDLE ? 0 : 3;
  });
  ASSERT_TRUE(sender.WaitReady());
  owner.Send("end");
  EXPECT_EQ(owner.Wait(), 0);
  EXPECT_EQ(sender.Wait(), 0);
}

}  // namespace

namespace {

// The shell's window in another process, as the auto-update service handles
// it: its procedure is not this process's to read or replace, but it can be
// moved, reordered, hidden and asked for its program; a screen DC copies it.
LRESULT CALLBACK_Green(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r{0, 0, 100, 20};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &r, green);
    DeleteObject(green);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

TEST_F(WindowsCrossProcessTest, AnotherProcesssWindowIsMovedReorderedAndCopiedButNotSubclassed) {
  HWND mine = MakeTarget(u"mine");
  ASSERT_NE(mine, nullptr);
  ShowWindow(mine, SW_SHOW);
  ChildProcess child([](ChildContext& ctx) {
    wmtest::EnsureClass(u"OrvShellStandIn", CALLBACK_Green);
    HWND w = CreateWindowExW(0, u"OrvShellStandIn", u"", WS_POPUP | WS_VISIBLE, 5, 7, 100, 20, nullptr, nullptr,
                             nullptr, nullptr);
    if (!w) return 1;
    UpdateWindow(w);
    ctx.Ready();
    for (;;) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (ctx.WaitFor("check", 5)) break;
    }
    // The moves reached this process's own idea of the window.
    RECT r{};
    GetWindowRect(w, &r);
    return r.left == 5 && r.top == 7 && r.right == 105 ? 0 : 2;
  });
  ASSERT_TRUE(child.WaitReady());
  HWND w = FindWindowW(u"OrvShellStandIn", nullptr);
  ASSERT_NE(w, nullptr);

  SetLastError(0);
  EXPECT_EQ(GetWindowLongW(w, GWL_WNDPROC), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetWindowLongW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW)), 0);

  // A screen DC copies what is on the screen now, the other process's window too.
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bits = CreateCompatibleBitmap(screen, 200, 50);
  HGDIOBJ old = SelectObject(copy, bits);
  ASSERT_TRUE(BitBlt(copy, 0, 0, 200, 50, screen, 0, 0, SRCCOPY));
  const COLORREF seen = GetPixel(copy, 50, 17);  // green, as the screen's 16 bits keep it
  EXPECT_LE(seen & 0xFF, 8u);
  EXPECT_GE((seen >> 8) & 0xFF, 0xF0u);
  EXPECT_LE((seen >> 16) & 0xFF, 8u);
  SelectObject(copy, old);
  DeleteObject(bits);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);

  RECT r{};
  ASSERT_TRUE(SetWindowPos(w, nullptr, 1000, 1000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 1000);
  EXPECT_EQ(r.bottom, 1020);

  ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(w, GW_HWNDPREV), nullptr);
  EXPECT_NE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  ASSERT_TRUE(SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  ASSERT_TRUE(SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetWindow(w, GW_HWNDNEXT), nullptr);
  bool below = false;
  for (HWND h = GetWindow(mine, GW_HWNDNEXT); h; h = GetWindow(h, GW_HWNDNEXT)) below = below || h == w;
  EXPECT_TRUE(below);

  ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW));
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE, 0);

  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  EXPECT_EQ(GetProcessProgramPath(pid), u"\\Program Files\\Orv News\\test_platform.exe");

  ASSERT_TRUE(SetWindowPos(w, nullptr, 5, 7, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW));
  child.Send("check");
  EXPECT_EQ(child.Wait(), 0);
  DestroyWindow(mine);
}

// The stylus's messages say when the stylus was there, not when the process
// that takes them heard of them: a finger's speed read from them stays true
// however late that process runs. The child is stopped while the press is
// sent to its window and let go 400 ms later.
TEST_F(WindowsCrossProcessTest, AStylusMessageCarriesTheTimeOfThePressIntoAProcessThatHearsLate) {
  constexpr DWORD kStoppedMs = 400;
  ChildProcess child([](ChildContext& ctx) {
    wmtest::EnsureClass(u"OrvStylusTaker", DefWindowProcW);
    HWND w = CreateWindowExW(0, u"OrvStylusTaker", u"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 60, nullptr, nullptr,
                             nullptr, nullptr);
    if (!w) return 1;
    ctx.Ready();
    MSG m{};
    if (!orvtest::Eventually([&] { return PeekMessageW(&m, w, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE) != FALSE; }))
      return 2;
    const DWORD heard = GetTickCount();
    // Stamped as it was sent, before the stop ended; heard after it.
    return heard - m.time >= kStoppedMs - 50 ? 0 : 3;
  });
  ASSERT_TRUE(child.WaitReady());
  ASSERT_EQ(::kill(child.Pid(), SIGSTOP), 0);
  std::atomic<int> sent{-1};
  std::thread stylus([&] { sent = InjectStylus(WM_LBUTTONDOWN, 20, 20) ? 1 : 0; });
  Sleep(kStoppedMs);
  ASSERT_EQ(::kill(child.Pid(), SIGCONT), 0);
  stylus.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_EQ(child.Wait(), 0) << "3: the message was stamped when the child heard it";
}

// ---- Another user of the machine ---------------------------------------------

// Makes this child process another user: root gives up its rights for
// "nobody". False where the test does not run as root.
bool BecomeAnotherUser() {
  return geteuid() == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
         geteuid() == 65534;
}

// The message socket of a process of this device, as any local process can
// name it (the names are listed in /proc/net/unix).
socklen_t MessageSocketOf(pid_t pid, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  const std::string name = "orv-wm-" + DeviceToken() + "-" + std::to_string(pid);
  std::memcpy(a->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// One request and its reply as the socket carries them.
struct RawRequest {
  std::uint32_t magic = 0x4F524D31u;
  std::uint32_t kind;  // 1 post, 2 send
  std::uint32_t hwnd;
  std::uint32_t msg;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint32_t flags = 0;
  std::uint32_t reserved = 0;
};
struct RawReply {
  std::int32_t status;
  std::int32_t reserved;
  std::int64_t result;
};

// Reads n bytes within 10 s; how many came before the other end closed.
std::size_t ReadSome(int fd, void* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t r = ::recv(fd, static_cast<char*>(out) + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Sends one request to process pid's message socket, written by hand as any
// local process could: 0 when the server answered it as done, 1 when it
// closed the connection unanswered, 2 when the socket could not be reached,
// 10 + the status of another answer.
int SendRawRequest(pid_t pid, std::uint32_t kind, DWORD hwnd, UINT msg, WPARAM wParam) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a;
  const socklen_t len = MessageSocketOf(pid, &a);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return 2;
  RawRequest req;
  req.kind = kind;
  req.hwnd = hwnd;
  req.msg = msg;
  req.wParam = wParam;
  req.lParam = 0;
  ::send(fd, &req, sizeof req, MSG_NOSIGNAL);
  RawReply rep{};
  const std::size_t got = ReadSome(fd, &rep, sizeof rep);
  ::close(fd);
  if (got == 0) return 1;
  if (got != sizeof rep) return 3;
  return rep.status == 0 ? 0 : 10 + rep.status;
}

constexpr UINT kFromAnywhere = WM_APP + 20;
std::vector<WPARAM>* g_arrived = nullptr;

LRESULT CALLBACK_Guarded(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kFromAnywhere) {
    if (g_arrived) g_arrived->push_back(w);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// A process of another user of the machine reaches the message socket of the
// device's programs (its name is public) but neither posts nor sends: the
// connection is closed unread and the window hears nothing. The same request
// from a process of the device's own user goes through, so the request is
// one the server takes.
TEST_F(WindowsCrossProcessTest, AnotherUsersProcessNeitherPostsNorSends) {
  if (geteuid() != 0) GTEST_SKIP() << "a process of another user needs a test run as root";
  std::vector<WPARAM> arrived;
  g_arrived = &arrived;
  wmtest::EnsureClass(u"OrvGuardedTarget", CALLBACK_Guarded);
  HWND target = CreateWindowExW(0, u"OrvGuardedTarget", u"guarded", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(target, nullptr);
  const pid_t self = getpid();
  const DWORD hwnd = HandleToValue(target);
  struct Case {
    const char* label;
    std::uint32_t kind;
  } const cases[] = {{"post", 1}, {"send", 2}};
  WPARAM mark = 100;
  for (const Case& c : cases) {
    for (const bool stranger : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (stranger ? " from another user" : " from the device's user"));
      ++mark;
      ChildProcess child([&](ChildContext&) {
        if (stranger && !BecomeAnotherUser()) return 90;
        return SendRawRequest(self, c.kind, hwnd, kFromAnywhere, mark);
      });
      // The window's thread answers sends while the child waits.
      ASSERT_TRUE(orvtest::PumpUntil([&] { return child.Wait(0) != ChildProcess::kTimedOut; }, 20000));
      orvtest::PumpMessages();
      const bool heard = std::find(arrived.begin(), arrived.end(), mark) != arrived.end();
      if (stranger) {
        EXPECT_EQ(child.Wait(), 1) << "0: answered as done; 2: no socket; 90: could not become another user";
        EXPECT_FALSE(heard);
      } else {
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_TRUE(heard);
      }
    }
  }
  g_arrived = nullptr;
  EXPECT_EQ(arrived.size(), 2u);
  DestroyWindow(target);
}

// A window's process whose message socket name another user took first (so
// it could not serve it) is not spoken to through that user's socket: the
// post fails, and the other user's process reads nothing of it.
TEST_F(WindowsCrossProcessTest, AMessageSocketHeldByAnotherUserIsNotSpokenTo) {
  if (geteuid() != 0) GTEST_SKIP() << "a process of another user needs a test run as root";
  ChildProcess child([](ChildContext& ctx) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    const socklen_t len = MessageSocketOf(getpid(), &a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return 1;
    // The window is listed with this process; its own server finds the name taken.
    wmtest::EnsureClass(u"OrvSquattedTarget", DefWindowProcW);
    if (!CreateWindowExW(0, u"OrvSquattedTarget", u"squatted", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                         nullptr))
      return 2;
    // The socket listens as the other user.
    if (!BecomeAnotherUser()) return 90;
    if (::listen(fd, 4) != 0) return 3;
    ctx.Ready();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return 4;
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return 5;
    RawRequest req{};
    if (ReadSome(conn, &req, sizeof req) == 0) return 0;
    // Answered as the window's server would.
    RawReply rep{0, 0, 0};
    ::send(conn, &rep, sizeof rep, MSG_NOSIGNAL);
    return 10;
  });
  ASSERT_TRUE(child.WaitReady());
  HWND target = FindWindowW(u"OrvSquattedTarget", u"squatted");
  ASSERT_NE(target, nullptr);
  EXPECT_FALSE(PostMessageW(target, kFromAnywhere, 7, 0));
  EXPECT_EQ(child.Wait(), 0) << "10: the other user's process read the message";
}

}  // namespace
