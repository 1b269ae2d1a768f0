// Windows and message queues within one process: posting order, filters,
// sends between threads, destruction, subclassing, timers on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/Thread.h"
#include "platform/base/Time.h"
#include "platform/windows/Windows.h"
#include "tests/platform/WindowsTestSupport.h"
#include "tests/support/Pump.h"
#include "tests/support/TempDevice.h"
#include "tests/support/Wait.h"

namespace {

using namespace plat;

// Every test runs on the orvtest::DeviceTest fixture; the tests reach the windowing layer only
// through the Win32-style calls of plat.
class WindowsMessageTest : public orvtest::DeviceTest {};

constexpr UINT kEcho = WM_USER + 1;  // answers wParam * 2 + lParam
// CALLBACK_Echo has no case for kPing, so it falls through to DefWindowProcW; the tests mostly
// take it off the queue with PeekMessageW and use its wParam as a sequence number.
constexpr UINT kPing = WM_USER + 2;

// Counts the kEcho calls that reach CALLBACK_Echo on any thread. It is atomic because the owner's
// thread bumps it while the test thread reads it, and tests that check it reset it to 0 first.
std::atomic<int> g_received{0};
// Thread-local, so only windows of the thread that set it log into it. WM_CREATE is logged too,
// which is why the destroy test clears the log before destroying.
thread_local std::vector<std::pair<DWORD, UINT>>* t_log = nullptr;

// Logs create and destroy messages when a log is set, and answers kEcho with w * 2 + l; for
// example w = 4 and l = 1 give 9. Every other message goes to DefWindowProcW.
LRESULT CALLBACK_Echo(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (t_log && (msg == WM_DESTROY || msg == WM_NCDESTROY || msg == WM_CREATE)) t_log->push_back({HandleToValue(hwnd), msg});
  if (msg == kEcho) {
    ++g_received;
    return static_cast<LRESULT>(w * 2) + l;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// Registers the echo class on demand, then creates a 100 x 100 window. The id travels in the HMENU
// slot, and for WS_CHILD windows it is the control id that GetDlgItem and GetDlgCtrlID read back.
HWND MakeWindow(DWORD style = WS_POPUP, HWND parent = nullptr, int id = 0) {
  wmtest::EnsureClass(u"WmTestEcho", CALLBACK_Echo);
  return CreateWindowExW(0, u"WmTestEcho", u"echo", style, 0, 0, 100, 100, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

TEST_F(WindowsMessageTest, PostedMessagesKeepTheirOrder) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PostMessageW(w, kPing, static_cast<WPARAM>(i), 0));
  // The thread message continues the numbering at 50, so the loop below proves that window posts
  // and thread posts share one FIFO.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kPing, 50, 0));
  MSG m;
  // The loop takes 51 messages: numbers 0 to 49 carry w as hwnd, and number 50 carries no window.
  for (int i = 0; i <= 50; ++i) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, kPing, kPing, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
    EXPECT_EQ(m.hwnd, i < 50 ? w : nullptr);
  }
  // After all 51 are taken, the range filter finds nothing left.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, kPing, kPing, PM_REMOVE));
  DestroyWindow(w);
}

// Messages a loop took aside go back to the head of the queue, in their
// order and with their own times; refused whole for another thread's window.
TEST_F(WindowsMessageTest, MessagesPutFirstComeBeforeEverythingQueued) {
  HWND w = MakeWindow();
  HWND gone = MakeWindow();
  ASSERT_TRUE(w && gone);
  ASSERT_TRUE(PostMessageW(w, kPing, 10, 0));
  ASSERT_TRUE(PostMessageW(w, kPing, 11, 0));
  // The times 1234 to 1237 are given by the caller and must come back unchanged rather than
  // restamped.
  const MSG first[] = {{w, kPing, 1, 0, 1234, {0, 0}},
                       {gone, kPing, 99, 0, 1235, {0, 0}},
                       {w, kPing, 2, 0, 1236, {0, 0}},
                       {nullptr, kPing, 3, 0, 1237, {0, 0}}};
  // gone is destroyed before the batch is queued; the expected order 1, 2, 3, 10, 11 shows that
  // its entry (99) is dropped while the call still succeeds.
  DestroyWindow(gone);
  ASSERT_TRUE(PostMessagesFirst(first, 4));

  // A window of another thread: nothing is queued.
  HWND other = nullptr;
  std::atomic<bool> made{false}, done{false};
  // Holds a live window on another thread until done is set, so mixed holds a window that this
  // thread does not own.
  std::thread owner([&] {
    other = MakeWindow();
    made = true;
    while (!done) Sleep(1);
    DestroyWindow(other);
  });
  ASSERT_TRUE(orvtest::Eventually([&] { return made.load(); }));
  const MSG mixed[] = {{w, kPing, 50, 0, 0, {0, 0}}, {other, kPing, 51, 0, 0, {0, 0}}};
  // Refused as a whole: the entry 50 for w is not queued either, because the drained order never
  // holds 50.
  EXPECT_FALSE(PostMessagesFirst(mixed, 2));
  done = true;
  owner.join();

  MSG m;
  std::vector<WPARAM> order;
  std::vector<DWORD> times;
  while (PeekMessageW(&m, nullptr, kPing, kPing, PM_REMOVE)) {
    order.push_back(m.wParam);
    times.push_back(m.time);
  }
  // The batch comes before 10 and 11, even though those were posted earlier.
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3, 10, 11}));
  ASSERT_GE(times.size(), 3u);
  // times[0] is entry 1 (1234) and times[2] is the thread message 3 (1237); with gone's entry
  // dropped, 1235 never appears.
  EXPECT_EQ(times[0], 1234u);
  EXPECT_EQ(times[2], 1237u);
  DestroyWindow(w);
}

TEST_F(WindowsMessageTest, PeekFiltersByWindowAndRange) {
  HWND a = MakeWindow();
  HWND b = MakeWindow();
  // A child of a with control id 5; its posted message counts for a when a is the filter.
  HWND child = MakeWindow(WS_CHILD, a, 5);
  ASSERT_TRUE(a && b && child);
  PostMessageW(b, kPing, 1, 0);
  PostMessageW(child, kPing, 2, 0);
  PostMessageW(a, kEcho, 3, 0);
  PostThreadMessageW(GetCurrentThreadId(), kPing, 4, 0);
  MSG m;
  struct Case {
    HWND filter;
    UINT min, max;
    // expected = 0 means no match, since none of the posted messages carries wParam 0.
    WPARAM expected;
  };
  // Without removal, each filter sees the first message that matches it.
  const Case cases[] = {
      {nullptr, 0, 0, 1},
      {a, 0, 0, 2},  // the child's message counts for its parent
      {a, kEcho, kEcho, 3},
      {reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)), 0, 0, 4},
      {b, kEcho, kEcho, 0},
  };
  for (const Case& c : cases) {
    BOOL got = PeekMessageW(&m, c.filter, c.min, c.max, PM_NOREMOVE);
    if (c.expected == 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << c.expected;
      EXPECT_EQ(m.wParam, c.expected);
    }
  }
  // Removing through a filter leaves the others in place.
  ASSERT_TRUE(PeekMessageW(&m, a, kEcho, kEcho, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  std::vector<WPARAM> rest;
  // Drains everything; the kPing check skips any other message the queue may hold.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == kPing) rest.push_back(m.wParam);
  EXPECT_EQ(rest, (std::vector<WPARAM>{1, 2, 4}));
  EXPECT_EQ(PeekMessageW(&m, ValueToHandle(0x7FFFFFF0), 0, 0, PM_REMOVE), FALSE);
  // Destroying a also destroys child, as DestroyReachesChildrenInOrder shows for parents.
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(WindowsMessageTest, QuitEndsGetMessageAfterPostedMessages) {
  HWND w = MakeWindow();
  PostMessageW(w, kPing, 1, 0);
  // The quit is asked for after the ping, but GetMessageW still hands out the ping first and only
  // then returns FALSE, with the exit code 7 in wParam.
  PostQuitMessage(7);
  MSG m;
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, kPing);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 7u);
  DestroyWindow(w);
}

// Each thread sends 200 kEcho to the other's window. A thread that is blocked in SendMessageW
// still has to handle sends that come in, or the two would wait on each other forever. The lParam
// values 1 and 3 tell the two directions apart.
TEST_F(WindowsMessageTest, TwoThreadsSendingToEachOtherComplete) {
  std::atomic<HWND> other{nullptr};
  std::atomic<bool> start{false};
  std::atomic<int> otherFailures{0};
  std::atomic<bool> mainDone{false};
  HWND mine = MakeWindow();
  ASSERT_NE(mine, nullptr);
  std::thread t([&] {
    HWND w = MakeWindow();
    other = w;
    while (!start) std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
      if (SendMessageW(mine, kEcho, static_cast<WPARAM>(i), 1) != i * 2 + 1) ++otherFailures;
    // Keep serving the main thread's sends until it has finished.
    orvtest::PumpUntil([&] { return mainDone.load(); });
    DestroyWindow(w);
  });
  while (!other) std::this_thread::yield();
  start = true;
  int failures = 0;
  for (int i = 0; i < 200; ++i)
    if (SendMessageW(other, kEcho, static_cast<WPARAM>(i), 3) != i * 2 + 3) ++failures;
  mainDone = true;
  // The other thread may still be sending to us.
  std::atomic<bool> joined{false};
  // Joining t here would block the main thread while t may still be sending to mine. The joiner
  // thread waits in its place, so the main thread keeps pumping.
  std::thread joiner([&] {
    t.join();
    joined = true;
  });
  EXPECT_TRUE(orvtest::PumpUntil([&] { return joined.load(); }));
  joiner.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(otherFailures, 0);
  DestroyWindow(mine);
}

TEST_F(WindowsMessageTest, SendToAWindowDestroyedMeanwhileFails) {
  std::atomic<HWND> target{nullptr};
  std::atomic<bool> pending{false};
  g_received = 0;
  std::thread owner([&] {
    HWND w = MakeWindow();
    target = w;
    // The send waits in this thread's queue, then the window goes: the
    // pending send is never handled.
    pending = orvtest::Eventually([] { return (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0; });
    DestroyWindow(w);
  });
  while (!target) std::this_thread::yield();
  DWORD_PTR result = 99;
  // The send must fail once the window goes, well before the 10 s time-out.
  LRESULT ok = SendMessageTimeoutW(target, kEcho, 1, 1, SMTO_NORMAL, 10000, &result);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  owner.join();
  EXPECT_TRUE(pending) << "the send never waited in the owner's queue";
  // A count of 0 proves that the queued send was thrown away, not handled late.
  EXPECT_EQ(g_received, 0);
  EXPECT_FALSE(IsWindow(target));
  EXPECT_EQ(SendMessageW(target, kEcho, 1, 1), 0);
  EXPECT_FALSE(PostMessageW(target, kPing, 0, 0));
}

TEST_F(WindowsMessageTest, QueueStatusTellsWhatWaitsWithoutHandlingIt) {
  g_received = 0;
  HWND mine = MakeWindow();
  ASSERT_NE(mine, nullptr);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE | QS_KEY), 0u);
  ASSERT_TRUE(PostMessageW(mine, kPing, 0, 0));
  // The high word gives the kinds that arrived since the last call, and the low word gives what
  // the queue holds; one post sets both.
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE), (QS_POSTMESSAGE << 16) | QS_POSTMESSAGE);
  EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE), 0u);  // only the kinds asked for
  // A message sent from another thread waits until this thread looks at its queue.
  std::atomic<LRESULT> answer{-1};
  std::thread sender([&] { answer = SendMessageW(mine, kEcho, 4, 1); });
  // Polling the status does not handle the send, so the answer stays -1 until the peek loop below.
  EXPECT_TRUE(orvtest::Eventually([] { return (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0; }));
  EXPECT_EQ(g_received, 0);
  EXPECT_EQ(answer, -1);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  sender.join();
  EXPECT_EQ(answer, 9);
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE), 0u);
  DestroyWindow(mine);
}

TEST_F(WindowsMessageTest, SendToAThreadThatEndedFails) {
  HWND w = nullptr;
  std::thread t([&] { w = MakeWindow(); });
  // The window was made on t, so it goes when t ends; the checks below see a dead handle.
  t.join();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessageW(w, kEcho, 1, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowsMessageTest, SendTimeoutToABusyThreadTimesOut) {
  std::atomic<HWND> target{nullptr};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    target = MakeWindow();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the late send is handled; its answer goes nowhere
    DestroyWindow(target);
  });
  while (!target) std::this_thread::yield();
  DWORD_PTR result = 5;
  // The owner does not look at its queue while it sleeps, so the 100 ms time-out runs out and
  // result is overwritten from 5 to 0.
  EXPECT_EQ(SendMessageTimeoutW(target, kEcho, 1, 1, SMTO_BLOCK, 100, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  release = true;
  owner.join();
}

// "Hung" is a thread that has not looked at its queue for 5 s: one waiting
// in GetMessage all that while is not, one busy elsewhere is. The 5 s pass on
// the platform clock, which the test moves.
TEST_F(WindowsMessageTest, AbortIfHungSkipsOnlyAThreadThatStoppedReadingItsQueue) {
  // Installs itself as the platform clock for its lifetime and uninstalls on scope exit, even when
  // an ASSERT returns early.
  struct TestClock : ManualClock {
    TestClock() { SetClock(this); }
    ~TestClock() override { SetClock(nullptr); }
  } clock;
  std::atomic<HWND> idle{nullptr}, busy{nullptr};
  std::atomic<bool> release{false};
  std::thread idleOwner([&] {
    idle = MakeWindow();
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DestroyWindow(idle);
  });
  std::thread busyOwner([&] {
    HWND w = MakeWindow();
    MSG m;
    // Records the busy thread's last look at its queue before the clock moves.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    busy = w;  // its last look at the queue until released
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // would handle a send left waiting
    DestroyWindow(w);
  });
  while (!idle || !busy) std::this_thread::yield();
  // The idle thread is in GetMessage before the time passes.
  while (!IsWaitingForMessagesForTesting(idle)) std::this_thread::yield();
  // Past the 5 s that make a thread hung.
  clock.Advance(5300);
  g_received = 0;
  DWORD_PTR result = 0;
  // The idle thread handles the send normally and answers 2 * 2 + 1 = 5.
  EXPECT_EQ(SendMessageTimeoutW(idle, kEcho, 2, 1, SMTO_ABORTIFHUNG, 5000, &result), 1);
  EXPECT_EQ(result, 5u);
  EXPECT_EQ(g_received, 1);
  result = 7;
  // The busy thread is refused at once as hung, with result zeroed and ERROR_TIMEOUT.
  EXPECT_EQ(SendMessageTimeoutW(busy, kEcho, 2, 1, SMTO_ABORTIFHUNG, 5000, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  release = true;
  PostMessageW(idle, WM_QUIT, 0, 0);
  idleOwner.join();
  busyOwner.join();
  // Refused as hung, not sent and timed out: the busy thread's next look at
  // its queue found nothing to handle.
  EXPECT_EQ(g_received, 1);
}

TEST_F(WindowsMessageTest, ReplyMessageAndInSendMessage) {
  // It is static because Local::Proc is a plain function and cannot capture.
  static std::atomic<int> inSend{-1};
  struct Local {
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == kEcho) {
        inSend = InSendMessage() ? 1 : 0;
        // A sender on another thread gets 77 here and does not wait for the return; on the same
        // thread InSendMessage is false and the call simply returns 5.
        ReplyMessage(77);
        return 5;  // too late: the sender has its answer
      }
      return DefWindowProcW(h, m, w, l);
    }
  };
  wmtest::EnsureClass(u"WmTestReply", Local::Proc);
  HWND w = CreateWindowExW(0, u"WmTestReply", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(w, kEcho, 0, 0), 5);  // same thread: a plain call
  EXPECT_EQ(inSend, 0);
  LRESULT fromOther = 0;
  std::thread t([&] { fromOther = SendMessageW(w, kEcho, 0, 0); });
  std::atomic<bool> ended{false};
  // The watcher joins t so the main thread can keep pumping and handle t's send.
  std::thread watcher([&] {
    t.join();
    ended = true;
  });
  EXPECT_TRUE(orvtest::PumpUntil([&] { return ended.load(); }));
  watcher.join();
  EXPECT_EQ(fromOther, 77);
  EXPECT_EQ(inSend, 1);
  DestroyWindow(w);
}

TEST_F(WindowsMessageTest, DestroyReachesChildrenInOrder) {
  std::vector<std::pair<DWORD, UINT>> log;
  t_log = &log;
  HWND parent = MakeWindow();
  HWND child = MakeWindow(WS_CHILD, parent, 3);
  HWND grandChild = MakeWindow(WS_CHILD, child, 4);
  ASSERT_TRUE(parent && child && grandChild);
  EXPECT_EQ(GetParent(grandChild), child);
  EXPECT_EQ(GetDlgItem(parent, 3), child);
  EXPECT_EQ(GetDlgCtrlID(grandChild), 4);
  EXPECT_TRUE(IsChild(parent, grandChild));
  // Drops the WM_CREATE entries, leaving only the destroy messages.
  log.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  t_log = nullptr;
  DWORD p = HandleToValue(parent), c = HandleToValue(child), g = HandleToValue(grandChild);
  // WM_DESTROY goes from the parent down and WM_NCDESTROY from the grandchild up.
  std::vector<std::pair<DWORD, UINT>> expected = {{p, WM_DESTROY},   {c, WM_DESTROY},   {g, WM_DESTROY},
                                                   {g, WM_NCDESTROY}, {c, WM_NCDESTROY}, {p, WM_NCDESTROY}};
  EXPECT_EQ(log, expected);
  for (HWND h : {parent, child, grandChild}) EXPECT_FALSE(IsWindow(h));
  // Destroying a window that is already gone fails.
  EXPECT_FALSE(DestroyWindow(parent));
}

TEST_F(WindowsMessageTest, CreationRefusedByTheProcedureGivesNoWindow) {
  struct Local {
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      // Returning -1 from WM_CREATE makes CreateWindowExW return null, and FindWindowW below
      // confirms that no window is left listed.
      if (m == WM_CREATE) return -1;
      return DefWindowProcW(h, m, w, l);
    }
  };
  wmtest::EnsureClass(u"WmTestRefuse", Local::Proc);
  EXPECT_EQ(CreateWindowExW(0, u"WmTestRefuse", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindWindowW(u"WmTestRefuse", nullptr), nullptr);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// The procedure CALLBACK_Sub forwards to. The subclass sets it to CALLBACK_Echo, and the
// superclass window reuses it.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK_Sub(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kEcho) return CallWindowProcW(g_previous, h, m, w, l) + 1000;
  return CallWindowProcW(g_previous, h, m, w, l);
}

TEST_F(WindowsMessageTest, SubclassAndSuperclassChainProcedures) {
  HWND w = MakeWindow();
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_Sub)));
  EXPECT_EQ(g_previous, &CALLBACK_Echo);
  // CALLBACK_Echo gives 1 * 2 + 1 = 3, and CALLBACK_Sub adds 1000.
  EXPECT_EQ(SendMessageW(w, kEcho, 1, 1), 1003);

  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"WmTestEcho", &wc));
  EXPECT_EQ(wc.lpfnWndProc, &CALLBACK_Echo);
  wc.lpfnWndProc = CALLBACK_Sub;
  wc.lpszClassName = u"WmTestSuperEcho";
  WNDCLASSW exists{};
  // Registers only when the class is absent, so the RegisterClassW below always hits an existing
  // class.
  if (!GetClassInfoW(nullptr, u"WmTestSuperEcho", &exists)) {
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // The lower-case name still finds the class, because class lookup ignores case.
  HWND s = CreateWindowExW(0, u"wmtestsuperecho", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // CALLBACK_Sub calls CALLBACK_Echo through g_previous: 2 * 2 + 0 + 1000 = 1004.
  EXPECT_EQ(SendMessageW(s, kEcho, 2, 0), 1004);
  WCHAR name[64];
  // 15 characters, with the name kept in the case it was registered.
  EXPECT_EQ(GetClassNameW(s, name, 64), 15);
  EXPECT_EQ(std::u16string(name), u"WmTestSuperEcho");
  DestroyWindow(s);
  DestroyWindow(w);
}

TEST_F(WindowsMessageTest, LongsTextAndProperties) {
  HWND w = MakeWindow(WS_POPUP | WS_VISIBLE);
  // SetWindowLongW returns the previous value, which is 0 on a new window.
  EXPECT_EQ(SetWindowLongW(w, GWL_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), 1234);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE, static_cast<LONG_PTR>(WS_VISIBLE));
  EXPECT_EQ(GetWindowLongW(w, 0), 0);  // the class has no extra bytes
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetWindowTextW(w, u"Orv News"));
  WCHAR buf[5];
  // A 5-character buffer takes 4 characters and the terminator, and the call returns the 4 it
  // copied; the full length is 8.
  EXPECT_EQ(GetWindowTextW(w, buf, 5), 4);
  EXPECT_EQ(std::u16string(buf), u"Orv ");
  EXPECT_EQ(GetWindowTextLengthW(w), 8);
  EXPECT_EQ(FindWindowW(nullptr, u"Orv News"), w);
  int a = 0, b = 0;
  EXPECT_TRUE(SetPropW(w, u"First", reinterpret_cast<HANDLE>(&a)));
  EXPECT_TRUE(SetPropW(w, u"second", reinterpret_cast<HANDLE>(&b)));
  // Property names ignore case on get and remove.
  EXPECT_EQ(GetPropW(w, u"FIRST"), reinterpret_cast<HANDLE>(&a));
  EXPECT_EQ(RemovePropW(w, u"Second"), reinterpret_cast<HANDLE>(&b));
  EXPECT_EQ(GetPropW(w, u"second"), nullptr);
  // ShowWindow returns the previous visibility, which was visible.
  EXPECT_TRUE(ShowWindow(w, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(w));
  // EnableWindow returns FALSE because the window was not disabled before.
  EXPECT_FALSE(EnableWindow(w, FALSE));
  EXPECT_FALSE(IsWindowEnabled(w));
  DestroyWindow(w);
  EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowsMessageTest, GeometryAndZOrderOfChildren) {
  wmtest::EnsureClass(u"WmTestEcho", CALLBACK_Echo);
  HWND top = CreateWindowExW(0, u"WmTestEcho", u"", WS_POPUP | WS_VISIBLE, 10, 20, 200, 300, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  HWND a = MakeWindow(WS_CHILD | WS_VISIBLE, top, 1);
  HWND b = MakeWindow(WS_CHILD | WS_VISIBLE, top, 2);
  ASSERT_TRUE(MoveWindow(a, 5, 6, 50, 40, TRUE));
  ASSERT_TRUE(MoveWindow(b, 30, 30, 50, 40, TRUE));
  RECT r;
  ASSERT_TRUE(GetWindowRect(a, &r));
  // Screen coordinates are the parent origin plus the child offset: 10 + 5 = 15 and 20 + 6 = 26;
  // right is 15 + 50 = 65 and bottom is 26 + 40 = 66.
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.right, 65);
  EXPECT_EQ(r.bottom, 66);
  GetClientRect(a, &r);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 40);
  POINT p{1, 2};
  ClientToScreen(b, &p);
  // Point (1, 2) in b maps to 10 + 30 + 1 = 41 and 20 + 30 + 2 = 52.
  EXPECT_EQ(p.x, 41);
  EXPECT_EQ(p.y, 52);
  ScreenToClient(a, &p);
  // Back into a's client area: 41 - 15 = 26 and 52 - 26 = 26.
  EXPECT_EQ(p.x, 26);
  EXPECT_EQ(p.y, 26);
  // Creation order is z-order from the top; the overlap belongs to the upper one.
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  // Offset (40, 40) in top lies inside both a (5..55, 6..46) and b (30..80, 30..70), so the answer
  // depends on z-order.
  EXPECT_EQ(WindowFromPoint(POINT{10 + 40, 20 + 40}), a);
  ASSERT_TRUE(SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(WindowFromPoint(POINT{10 + 40, 20 + 40}), b);
  // Offset (150, 150) lies outside both children, so top itself is found.
  EXPECT_EQ(WindowFromPoint(POINT{10 + 150, 20 + 150}), top);
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(POINT{10 + 40, 20 + 40}), a);
  std::vector<HWND> kids;
  EnumChildWindows(top, [](HWND h, LPARAM l) {
    reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&kids));
  // After b was raised, enumeration follows z-order from the top: b, then a.
  EXPECT_EQ(kids, (std::vector<HWND>{b, a}));
  DestroyWindow(top);
}

TEST_F(WindowsMessageTest, TimerFiresWhenTheClockPassesItsPeriod) {
  ManualClock clock;
  SetClock(&clock);
  HWND w = MakeWindow();
  ASSERT_EQ(SetTimer(w, 7, 1000, nullptr), 7u);
  MSG m;
  clock.Advance(999);
  EXPECT_FALSE(PeekMessageW(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  // At exactly 1000 ms the timer fires.
  clock.Advance(1);
  ASSERT_TRUE(PeekMessageW(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
  // The next period starts when the timer fired, so the following 1000 ms bring one more WM_TIMER.
  EXPECT_FALSE(PeekMessageW(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));  // the next period starts now
  clock.Advance(1000);
  EXPECT_TRUE(PeekMessageW(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  ASSERT_TRUE(KillTimer(w, 7));
  clock.Advance(5000);
  EXPECT_FALSE(PeekMessageW(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  // The timer is already gone, so a second KillTimer fails.
  EXPECT_FALSE(KillTimer(w, 7));

  // A callback timer of the thread runs from DispatchMessageW.
  static std::atomic<int> calls{0};
  calls = 0;
  // With no window the call chooses the id, and the message it queues carries the callback that
  // DispatchMessageW runs.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(id, 0u);
  clock.Advance(10);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DispatchMessageW(&m);
  EXPECT_EQ(calls, 1);
  KillTimer(nullptr, id);
  DestroyWindow(w);
  SetClock(nullptr);
}

TEST_F(WindowsMessageTest, WakingQueuesLetsABlockedThreadSeeItsTimer) {
  ManualClock clock;
  SetClock(&clock);
  std::atomic<bool> armed{false};
  std::atomic<UINT> got{0};
  std::thread t([&] {
    HWND w = MakeWindow();
    SetTimer(w, 3, 500, nullptr);
    armed = true;
    MSG m;
    GetMessageW(&m, nullptr, 0, 0);
    got = m.message;
    DestroyWindow(w);
  });
  while (!armed) std::this_thread::yield();
  // Moving the clock alone does not make a thread blocked in GetMessageW look again;
  // WakeMessageQueues makes it recheck its timers.
  clock.Advance(500);
  // Woken until it has seen the timer (it may not be blocked yet at the first wake).
  orvtest::Eventually([&] {
    WakeMessageQueues();
    return got != 0;
  });
  t.join();
  EXPECT_EQ(got, WM_TIMER);
  SetClock(nullptr);
}

}  // namespace
