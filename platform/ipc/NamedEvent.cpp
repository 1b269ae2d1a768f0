/*
 * Implements a named event whose whole state lives in a slot of the shared object table, so every
 * process that opens the name sees the same words. Set, Reset and Pulse change the signaled word
 * and the pulse counters, then bump seq and wake every sleeper on it. WaitOne first tries to
 * consume the signal. If that fails, it counts itself under its process entry and snapshots the
 * pulse counters. It then loops: read seq, check the signal and the pulses, and sleep on seq until
 * it changes or the deadline passes. An automatic pulse releases a waiter only through a token,
 * and Pulse caps the tokens at the number of live waiters.
 */
#include "platform/ipc/NamedEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace plat::ipc {

namespace {

using Word = std::atomic_ref<std::uint32_t>;

// Uses the monotonic clock, so a wall-clock change cannot stretch or cut a deadline.
std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Sleeps while *word == expected (shared futex: the word is in a mapping
// shared between processes), at most relNs when relNs >= 0.
void FutexWait(std::uint32_t* word, std::uint32_t expected, std::int64_t relNs) {
  timespec ts;
  timespec* tp = nullptr;
  if (relNs >= 0) {
    ts.tv_sec = relNs / 1000000000LL;
    ts.tv_nsec = relNs % 1000000000LL;
    tp = &ts;
  }
  // The kernel returns at once when *word no longer equals expected. The result and EINTR are
  // ignored because every caller checks its condition again in a loop.
  syscall(SYS_futex, word, FUTEX_WAIT, expected, tp, nullptr, 0);
}

void FutexWakeAll(std::uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace

NamedEvent::~NamedEvent() { table_->CloseSlot(slot_); }

// A manual-reset event is only read and stays signaled. For auto reset, the compare-exchange from
// 1 to 0 lets exactly one of several racing consumers win each Set.
bool NamedEvent::TryConsume() {
  Slot& s = S();
  if (s.manualReset) return Word(s.signaled).load() != 0;
  std::uint32_t one = 1;
  return Word(s.signaled).compare_exchange_strong(one, 0);
}

void NamedEvent::Wake() {
  Slot& s = S();
  // Bumping seq before the wake matters: a waiter that loaded the old seq but has not yet slept
  // gets an immediate return from FUTEX_WAIT instead of missing the change.
  Word(s.seq).fetch_add(1);
  FutexWakeAll(&s.seq);
}

KernelObject::Probe NamedEvent::TryAcquire() { return TryConsume() ? Probe::Signaled : Probe::NotSignaled; }

DWORD NamedEvent::WaitOne(DWORD timeoutMs) {
  Slot& s = S();
  if (TryConsume()) return WAIT_OBJECT_0;
  // A zero timeout only polls and never registers as a waiter.
  if (timeoutMs == 0) return WAIT_TIMEOUT;
  const std::int64_t deadline =
      timeoutMs == INFINITE ? -1 : NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000LL;
  // Pulses that happen from now on release this waiter. It is counted under
  // its process, which counts it out should it die waiting.
  const int process = table_->ThisProcess();
  if (process < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  std::atomic_ref<std::uint16_t> counted(s.waiters[process]);
  counted.fetch_add(1);
  // The counters are snapshotted after registering, so any pulse seen here came after this waiter
  // was counted, and Pulse's LiveWaiters already includes it.
  const std::uint32_t manualStart = Word(s.manualPulses).load();
  const std::uint32_t autoStart = Word(s.autoPulses).load();
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    // seq is read before the checks, so a Set or Pulse that lands between the checks and the sleep
    // changes seq and the futex wait does not block.
    const std::uint32_t seq = Word(s.seq).load();
    if (TryConsume()) {
      result = WAIT_OBJECT_0;
      break;
    }
    if (s.manualReset) {
      if (Word(s.manualPulses).load() != manualStart) {
        result = WAIT_OBJECT_0;
        break;
      }
    } else if (Word(s.autoPulses).load() != autoStart) {
      std::uint32_t tokens = Word(s.autoPulseTokens).load();
      bool claimed = false;
      while (tokens > 0 && !claimed) claimed = Word(s.autoPulseTokens).compare_exchange_weak(tokens, tokens - 1);
      if (claimed) {
        result = WAIT_OBJECT_0;
        break;
      }
    }
    std::int64_t rel = -1;
    if (deadline >= 0) {
      rel = deadline - NowNs();
      if (rel <= 0) break;
    }
    FutexWait(&s.seq, seq, rel);
  }
  // Reached on every way out of the loop, so the waiter count never keeps this call.
  counted.fetch_sub(1);
  return result;
}

bool NamedEvent::Set() {
  Word(S().signaled).store(1);
  Wake();
  return true;
}

bool NamedEvent::Reset() {
  Word(S().signaled).store(0);
  return true;
}

bool NamedEvent::Pulse() {
  Slot& s = S();
  // The signal is cleared first, so a pulse never leaves the event signaled.
  Word(s.signaled).store(0);
  if (s.manualReset) {
    Word(s.manualPulses).fetch_add(1);
  } else {
    // One more waiter may go, but never more than are waiting now (in
    // processes still alive).
    const std::uint32_t waiting = table_->LiveWaiters(slot_);
    std::uint32_t tokens = Word(s.autoPulseTokens).load();
    // The new token count is min(tokens + 1, waiting). With 2 waiters and 0 tokens the count
    // becomes 1. With no waiters it stays 0, so the pulse frees nobody.
    while (!Word(s.autoPulseTokens).compare_exchange_weak(tokens, std::min(tokens + 1, waiting))) {
    }
    // autoPulses is bumped after the token exists, so a waiter that sees the new count can find
    // its token.
    Word(s.autoPulses).fetch_add(1);
  }
  Wake();
  return true;
}

unsigned NamedEvent::Waiters() { return table_->LiveWaiters(slot_); }

unsigned NamedEventWaiters(HANDLE h) {
  // Null and the pseudo handles (small negative values) are no objects.
  const auto bits = reinterpret_cast<std::uintptr_t>(h);
  // Only values outside the lowest and highest 0x10000 addresses are passed to dynamic_cast.
  auto* e = bits < 0x10000 || bits > UINTPTR_MAX - 0x10000 ? nullptr : dynamic_cast<NamedEvent*>(h);
  return e ? e->Waiters() : 0;
}

}  // namespace plat::ipc
