// Named events: open or create, auto and manual reset across threads and
// processes, pulses, opening existing events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/ipc/Ipc.h"
#include "platform/ipc/NamedEvent.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDevice.h"
#include "tests/support/Wait.h"

namespace {

using namespace plat;
using orvtest::ChildContext;
using orvtest::ChildProcess;

class IpcEventTest : public orvtest::DeviceTest {
 protected:
  // Waits (boundedly) until n waiters block on the event.
  static bool WaitersInPlace(HANDLE e, unsigned n) {
    // Polls the waiter count until at least n are blocked, within the bound passed to Eventually.
    // Callers need this before a set or pulse: a pulse with nobody blocked releases nobody, and a
    // set that comes early could be taken by a waiter that arrives late.
    return orvtest::Eventually([&] { return ipc::NamedEventWaiters(e) >= n; }, 5000);
  }
};

// Two tests use this name. Each closes every handle it opens, so each test's first CreateEventW
// makes a new event.
constexpr const char16_t* kNotify = u"085B13A8-66A5-46f2-B03A-6A18BA1E4C43";

TEST_F(IpcEventTest, InitialStateAndResetModeApplyOnCreationOnly) {
  // Auto-reset and created signalled; ERROR_SUCCESS shows the name was new.
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, kNotify);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Opened again as manual, non-signalled: still the auto-reset event, still signalled.
  HANDLE b = CreateEventW(nullptr, TRUE, FALSE, kNotify);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The existing event keeps its auto-reset mode, so this wait through b takes the signal for
  // every handle.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // the first wait reset it
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(IpcEventTest, AutoResetReleasesOneWaitPerSet) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"auto");
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  // Two sets followed by two zero-timeout waits give one WAIT_OBJECT_0 and then one WAIT_TIMEOUT.
  EXPECT_TRUE(SetEvent(e));  // setting a set event does not count twice
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  // ResetEvent clears a pending set before any wait takes it.
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(IpcEventTest, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoThreads) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"one of two");
  std::atomic<int> released{0}, timedOut{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; i++) {
    waiters.emplace_back([&] {
      // Each thread opens the event by name rather than sharing e, so the waiters meet only
      // through the name.
      HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, u"one of two");
      // The 300 bound lets the thread that gets nothing finish, and it is then counted in
      // timedOut.
      const DWORD r = WaitForSingleObject(mine, 300);
      (r == WAIT_OBJECT_0 ? released : timedOut)++;
      CloseHandle(mine);
    });
  }
  // Both threads must be blocked when the single set arrives.
  ASSERT_TRUE(WaitersInPlace(e, 2));
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(timedOut.load(), 1);
  CloseHandle(e);
}

TEST_F(IpcEventTest, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoProcesses) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"one of two processes");
  auto body = [](ChildContext& ctx) {
    HANDLE ce = CreateEventW(nullptr, FALSE, FALSE, u"one of two processes");
    // Exit code 9 marks a failed create, kept apart from 0 (released) and 1 (timed out).
    if (!ce) return 9;
    ctx.Ready();
    return WaitForSingleObject(ce, 500) == WAIT_OBJECT_0 ? 0 : 1;
  };
  ChildProcess first(body), second(body);
  ASSERT_TRUE(first.WaitReady());
  ASSERT_TRUE(second.WaitReady());
  ASSERT_TRUE(WaitersInPlace(e, 2));
  SetEvent(e);
  const int a = first.Wait(), b = second.Wait();
  // Rejects any other code first, so a 9 cannot be added into the sum. For example, 0 and 1 give
  // 1, while 9 and 0 fail here.
  ASSERT_TRUE((a == 0 || a == 1) && (b == 0 || b == 1)) << a << " " << b;
  EXPECT_EQ(a + b, 1) << "exactly one child is released";
  CloseHandle(e);
}

TEST_F(IpcEventTest, ManualResetReleasesEveryWaiterAndStaysSet) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"PowerManager/UserActivity_Active");
  ChildProcess child([](ChildContext& ctx) {
    HANDLE ce = CreateEventW(nullptr, TRUE, FALSE, u"PowerManager/UserActivity_Active");
    // Requiring ERROR_ALREADY_EXISTS proves the child joined the parent's event instead of making
    // its own.
    if (!ce || GetLastError() != ERROR_ALREADY_EXISTS) return 9;
    ctx.Ready();
    return WaitForSingleObject(ce, 10000) == WAIT_OBJECT_0 ? 0 : 1;
  });
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; i++)
    threads.emplace_back([&] {
      if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) released++;
    });
  ASSERT_TRUE(child.WaitReady());
  // Four waiters: the three threads plus the child.
  ASSERT_TRUE(WaitersInPlace(e, 4));
  SetEvent(e);
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(child.Wait(), 0);
  // A manual-reset event stays set, so two zero-timeout waits in a row both succeed.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  // After ResetEvent, a wait times out again.
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  CloseHandle(e);
}

struct PulseCase {
  const char* label;
  BOOL manual;
  int waiters;
  // The number of threads released by one pulse.
  int expectReleased;
};

class IpcPulseTest : public IpcEventTest, public testing::WithParamInterface<PulseCase> {};

TEST_P(IpcPulseTest, PulseReleasesWaitersPresentAndLeavesTheEventClear) {
  const PulseCase& c = GetParam();
  HANDLE e = CreateEventW(nullptr, c.manual, FALSE, u"pulsed");
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < c.waiters; i++)
    threads.emplace_back([&] {
      if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) released++;
    });
  // With zero waiters this returns true at once.
  ASSERT_TRUE(WaitersInPlace(e, static_cast<unsigned>(c.waiters)));
  EXPECT_TRUE(PulseEvent(e));
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), c.expectReleased);
  // In every case the pulse leaves the event clear, even when nobody took it.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

// A pulse on a manual-reset event releases all three waiters; on an auto-reset event it releases
// one. Each label becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Pulses, IpcPulseTest,
                         testing::Values(PulseCase{"manual_none", TRUE, 0, 0}, PulseCase{"manual_three", TRUE, 3, 3},
                                         PulseCase{"auto_none", FALSE, 0, 0}, PulseCase{"auto_three", FALSE, 3, 1}),
                         [](const testing::TestParamInfo<PulseCase>& info) { return info.param.label; });

TEST_F(IpcEventTest, SetInAnotherProcessWakesABlockedWaiter) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, kNotify);
  ChildProcess child([](ChildContext& ctx) {
    // The event already exists, so this TRUE initial state is ignored, as the parent's timed-out
    // wait confirms.
    HANDLE ce = CreateEventW(nullptr, FALSE, TRUE, kNotify);
    // The child sets the event only after "set" arrives, so the parent first sees it unsignalled.
    if (!ctx.WaitFor("set")) return 1;
    return SetEvent(ce) ? 0 : 2;
  });
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  child.Send("set");
  EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(child.Wait(), 0);
  CloseHandle(e);
}

TEST_F(IpcEventTest, AKilledWaiterLeavesTheEventWorking) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"survives");
  ChildProcess child([](ChildContext& ctx) {
    HANDLE ce = CreateEventW(nullptr, FALSE, FALSE, u"survives");
    ctx.Ready();
    WaitForSingleObject(ce, 60000);
    return 0;
  });
  ASSERT_TRUE(child.WaitReady());
  ASSERT_TRUE(WaitersInPlace(e, 1));
  // The child is killed while blocked in its 60000 wait.
  child.Kill(SIGKILL);
  child.Wait();
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_OBJECT_0);
  // The parent's first wait took the one set, and the killed waiter left nothing signalled behind.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

// A waiter that dies while waiting on an auto-reset event is counted out:
// afterwards one pulse releases exactly one of two live waiters, whether the
// dead one died before any pulse or after one that it never took.
struct DeadWaiterCase {
  const char* label;
  bool pulseWhileStopped;  // a pulse reaches it while it is stopped; it dies without taking it
  bool pulseAfterDeath;    // a pulse with no live waiter, which releases nobody
};

// Lets gtest print the case by its label.
void PrintTo(const DeadWaiterCase& c, std::ostream* os) { *os << c.label; }

class IpcDeadWaiterTest : public IpcEventTest, public testing::WithParamInterface<DeadWaiterCase> {};

TEST_P(IpcDeadWaiterTest, APulseAfterAWaiterDiedReleasesExactlyOne) {
  const DeadWaiterCase& c = GetParam();
  const char16_t* name = u"pulsed after a death";
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
  auto waiter = [name](ChildContext& ctx) {
    HANDLE ce = CreateEventW(nullptr, FALSE, FALSE, name);
    if (!ce) return 9;
    ctx.Ready();
    const DWORD r = WaitForSingleObject(ce, INFINITE);
    // Reports the wake-up before exiting, so the parent can tell which child was released while
    // both are still running.
    ctx.Send("released");
    return r == WAIT_OBJECT_0 ? 0 : 1;
  };
  {
    // Scoped so that the doomed child's object is gone before the live waiters start.
    ChildProcess doomed(waiter);
    ASSERT_TRUE(doomed.WaitReady());
    ASSERT_TRUE(WaitersInPlace(e, 1));
    if (c.pulseWhileStopped) {
      doomed.Kill(SIGSTOP);
      EXPECT_TRUE(PulseEvent(e));
    }
    // SIGKILL followed by Wait reaps the child, whether or not it was stopped first.
    doomed.Kill(SIGKILL);
    doomed.Wait();
  }
  // Both live waiters are in place before the pulse below, however the dead
  // one is counted.
  const unsigned left = ipc::NamedEventWaiters(e);
  EXPECT_EQ(left, 0u) << "the dead waiter is counted out";
  // Sent while no live waiter is blocked, so nobody takes it.
  if (c.pulseAfterDeath) {
    EXPECT_TRUE(PulseEvent(e));
  }

  ChildProcess a(waiter), b(waiter);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  ASSERT_TRUE(WaitersInPlace(e, left + 2));
  // With two blocked waiters, one pulse of this auto-reset event should release exactly one of
  // them.
  EXPECT_TRUE(PulseEvent(e));
  ChildProcess* first = nullptr;
  // Zero-timeout checks of both children until one reports "released".
  ASSERT_TRUE(orvtest::Eventually([&] {
    if (a.WaitFor("released", 0)) first = &a;
    else if (b.WaitFor("released", 0)) first = &b;
    return first != nullptr;
  }));
  ChildProcess& other = first == &a ? b : a;
  // The other child must stay silent for 200 to show the pulse released only one.
  EXPECT_TRUE(orvtest::StaysTrue([&] { return !other.WaitFor("released", 0); }, 200)) << "one pulse released both";
  // The one left is still waiting: a set releases it and is used up by it.
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(other.Wait(), 0);
  // The remaining waiter used up the set, so the event is clear.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

INSTANTIATE_TEST_SUITE_P(DeadWaiters, IpcDeadWaiterTest,
                         testing::Values(DeadWaiterCase{"killed_while_waiting", false, true},
                                         DeadWaiterCase{"killed_holding_a_pulse", true, false}),
                         [](const testing::TestParamInfo<DeadWaiterCase>& info) { return info.param.label; });

TEST_F(IpcEventTest, OpenFindsOnlyExistingEvents) {
  // Clearing the error first ensures the ERROR_FILE_NOT_FOUND checked next comes from OpenEventW.
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"not there"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A null name opens nothing.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"there");
  // EVENT_MODIFY_STATE is enough for SetEvent; the state is then checked through e.
  HANDLE o = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"there");
  ASSERT_NE(o, nullptr);
  SetEvent(o);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(o);
  CloseHandle(e);
  // Gone with its last handle.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"there"), nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, u"a mutex");
  // A name held by a mutex does not open as an event.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"a mutex"), nullptr);
  CloseHandle(m);
}

TEST_F(IpcEventTest, ANewEventAfterEveryHandleClosedStartsAfresh) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, u"fresh");
  CloseHandle(e);
  // ERROR_SUCCESS shows a new object was made, so this FALSE initial state applies, unlike the
  // opening test.
  e = CreateEventW(nullptr, TRUE, FALSE, u"fresh");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(IpcEventTest, UnnamedEventsAreLocal) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  // A nameless event reports no waiters.
  EXPECT_EQ(ipc::NamedEventWaiters(e), 0u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

}  // namespace
