/*
 * Implements the cross-process change notifier. One process-wide instance holds the named mutex
 * and auto-reset event, and reopens them whenever the device generation changes. Writers lock the
 * mutex, rewrite the registry record and set the event. The reader wakes on the event, calls
 * ReadChanges to move the record into names_ and allPending_ under the same mutex, then calls
 * TakePending to hand that state out.
 */
#include "database/NotifyToday.h"

#include "core/FileUtils.h"
#include "core/MutexLock.h"
#include "core/StringUtils.h"
#include "core/VORegistry.h"
#include "platform/base/Device.h"
#include "platform/base/Time.h"
#include "platform/ipc/Ipc.h"

namespace {
// This value is process-wide and is read at each wait for the mutex.
plat::DWORD g_mutexTimeoutMs = CNotifyToday::kMutexTimeoutMs;
}

void CNotifyToday::SetMutexTimeoutForTests(plat::DWORD ms) { g_mutexTimeoutMs = ms; }

CNotifyToday* CNotifyToday::GetInstance() {
  static CNotifyToday instance;
  // The device is checked on every call, so a device switch is noticed the next time any caller
  // fetches the instance.
  instance.FollowDevice();
  return &instance;
}

CNotifyToday::CNotifyToday() { OpenNamedObjects(); }

CNotifyToday::~CNotifyToday() {
  CloseNamedObjects();
  names_.clear();
}

void CNotifyToday::OpenNamedObjects() {
  device_ = plat::DeviceGeneration();
  mutex_ = plat::CreateMutexW(nullptr, plat::FALSE, kNotifyTodayMutex);
  // The event is auto-reset and signalled when newly created, so the first wait returns at once
  // and each later wait consumes one signal.
  event_ = plat::CreateEventW(nullptr, plat::FALSE, plat::TRUE, kNotifyTodayEvent);
}

void CNotifyToday::CloseNamedObjects() {
  if (event_) plat::CloseHandle(event_);
  event_ = nullptr;
  if (mutex_) plat::CloseHandle(mutex_);
  mutex_ = nullptr;
}

void CNotifyToday::FollowDevice() {
  CSyncLock lock(this, u"CNotifyToday::FollowDevice");
  if (device_ == plat::DeviceGeneration()) return;
  // What was taken from the other device's record is not this device's news.
  CloseNamedObjects();
  OpenNamedObjects();
  // Pending names and the throttle clock belong to the old device's record, so they are cleared;
  // the first ReadChanges afterwards is not throttled.
  names_.clear();
  allPending_ = 0;
  hasRead_ = false;
}

std::u16string CNotifyToday::EncodeNames(const CStringToIntMap& names) {
  CStringList list;
  list.reserve(names.size());
  for (const auto& entry : names) list.push_back(entry.first);
  return ListToString(list);
}

void CNotifyToday::DecodeNames(const std::u16string& record, CStringToIntMap& names) {
  StringToList(record, names);
}

void CNotifyToday::Notify() {
  CSyncLock lock(this, u"CNotifyToday::Notify");
  if (!mutex_) return;
  CMutexLock mutexLock(mutex_, g_mutexTimeoutMs);
  // An abandoned mutex counts as acquired: each registry write is whole, so
  // the record a dead holder left is consistent.
  if (!mutexLock.IsLocked()) return;
  // This overwrites any list, since the all-channels marker covers every name.
  OpenSettingsKey().SetString(kChangedItemsValue, kAllItemsChanged);
  // The mutex is released before the event is set, so a reader woken by the event can take the
  // mutex at once.
  mutexLock.Release();
  if (event_) plat::SetEvent(event_);
}

void CNotifyToday::NotifyItemChanged(const std::u16string& name) {
  CSyncLock lock(this, u"CNotifyToday::NotifyItemChanged");
  if (!mutex_) return;
  CMutexLock mutexLock(mutex_, g_mutexTimeoutMs);
  if (!mutexLock.IsLocked()) return;

  CVORegistry key = OpenSettingsKey();
  const std::u16string record = key.GetString(kChangedItemsValue, kNoItemsChanged);
  if (record == kAllItemsChanged) return;  // already covered

  CStringToIntMap names;
  DecodeNames(record, names);
  // emplace fails on a name already listed; the record then stays unchanged and no event is set.
  if (!names.emplace(name, 0).second) return;  // already listed

  key.SetString(kChangedItemsValue, EncodeNames(names));
  if (event_) plat::SetEvent(event_);
}

plat::DWORD CNotifyToday::GetReadDelay() {
  CSyncLock lock(this, u"CNotifyToday::GetReadDelay");
  if (!hasRead_) return 0;
  const plat::DWORD elapsed = plat::GetTickCount() - lastReadTick_;  // wraps safely
  // Example with wrap-around: lastReadTick_ 0xFFFFFF00 and a tick of 0x100 give an elapsed value
  // of 0x200 (512), so the delay is 1000 - 512 = 488.
  return elapsed >= kReadIntervalMs ? 0 : kReadIntervalMs - elapsed;
}

CNotifyToday::ReadResult CNotifyToday::ReadChanges() {
  CSyncLock lock(this, u"CNotifyToday::ReadChanges");
  const plat::DWORD now = plat::GetTickCount();
  if (hasRead_ && now - lastReadTick_ < kReadIntervalMs) return kReadThrottled;
  hasRead_ = true;
  // The clock is stamped before the mutex is tried, so a kReadBusy result also starts a new
  // interval and the retry must wait for GetReadDelay too.
  lastReadTick_ = now;

  if (!mutex_) return kReadBusy;
  CMutexLock mutexLock(mutex_, g_mutexTimeoutMs);
  if (!mutexLock.IsLocked()) return kReadBusy;

  CVORegistry key = OpenSettingsKey();
  const std::u16string record = key.GetString(kChangedItemsValue, kNoItemsChanged);
  if (record == kAllItemsChanged) {
    names_.clear();
    // Names collected before are dropped because the all-pending flag already covers them.
    allPending_ = 1;
  } else if (record != kNoItemsChanged) {
    CStringToIntMap listed;
    DecodeNames(record, listed);
    // merge moves only names not yet pending; duplicates stay in listed and are discarded with it.
    names_.merge(listed);
  }
  // The record is reset only when something was taken, which spares a registry write when it was
  // already empty.
  if (record != kNoItemsChanged) key.SetString(kChangedItemsValue, kNoItemsChanged);
  return kReadDone;
}

bool CNotifyToday::TakePending(CStringToIntMap& names, bool& all) {
  CSyncLock lock(this, u"CNotifyToday::TakePending");
  names.clear();
  names.swap(names_);
  all = allPending_ != 0;
  allPending_ = 0;
  return all || !names.empty();
}

bool CNotifyToday::WaitForNotification(plat::DWORD timeoutMs) {
  // No object lock: a writer of this process must be able to notify meanwhile.
  if (!event_) return false;
  // A successful wait resets the auto-reset event, so several writes before one wait wake the
  // reader once, and the record holds all of them.
  return plat::WaitForSingleObject(event_, timeoutMs) == plat::WAIT_OBJECT_0;
}
