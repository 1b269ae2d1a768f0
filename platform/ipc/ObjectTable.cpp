/*
 * Maps the device-wide object table file and keeps its slots, process entries and message names.
 * Two locks protect it, always taken in the same order: the process-local LocalLock guards each
 * ObjectTable's own members (localRefs_, the cached process entry), and the robust shared table
 * mutex guards the mapped data. AttachTable creates or initialises the file while holding an
 * exclusive flock, and Current caches one table per device generation. OpenOrCreate finds a slot
 * by name hash, forgetting dead openers on the way, or else initialises a free or reclaimable
 * slot. A process is recognised by pid plus start time, and ForgetProcess removes a dead one's
 * opener bits, waiter counts and surplus pulse tokens.
 */
#include "platform/ipc/ObjectTable.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"
#include "platform/base/ProcessStat.h"

namespace plat::ipc {

namespace {

constexpr std::uint32_t kMagic = 0x4F4F4252;  // "RBOO"
constexpr std::uint32_t kVersion = 2;

// Guards every ObjectTable's process-local state; held across fork so a child
// never inherits it locked.
std::mutex& LocalLock() {
  // The mutex is leaked so it outlives static destruction. The fork handlers lock it before fork
  // and unlock it in both parent and child, so fork never copies it while another thread holds it.
  static std::mutex* m = [] {
    auto* mu = new std::mutex;
    pthread_atfork([] { LocalLock().lock(); }, [] { LocalLock().unlock(); },
                   [] { LocalLock().unlock(); });
    return mu;
  }();
  return *m;
}

// Robust means a lock left by a dead holder is reported as EOWNERDEAD instead of blocking forever.
// Only the results of init and mutex_init are checked.
bool InitRobustMutex(pthread_mutex_t* m, int type) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, type);
  int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0;
}

// A thread counts as existing when /proc/<tid> can be stat'ed.
bool ThreadExists(int tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d", tid);
  struct stat st;
  return stat(path, &st) == 0;
}

std::uint32_t LoadWord(const void* p) {
  // The acquire load reads a word that other processes write. The const_cast exists only because
  // atomic_ref needs a non-const object.
  return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(const_cast<void*>(p)))
      .load(std::memory_order_acquire);
}

}  // namespace

// Each code unit feeds a as two bytes, low byte first, and feeds b whole. For "ab", a therefore
// takes four bytes and b takes two units before b's final mix.
NameHash HashName(std::u16string_view name) {
  // FNV-1a and a multiply-xorshift hash over the code units, both seeded
  // with the length.
  std::uint64_t a = 1469598103934665603ull ^ name.size();
  std::uint64_t b = 0x9E3779B97F4A7C15ull + name.size();
  for (char16_t c : name) {
    for (unsigned byte : {static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8)}) {
      a ^= byte;
      a *= 1099511628211ull;
    }
    b ^= c;
    b *= 0xBF58476D1CE4E5B9ull;
    b ^= b >> 31;
  }
  b ^= b >> 30;
  b *= 0x94D049BB133111EBull;
  b ^= b >> 31;
  return {a, b};
}

class ObjectTable::TableLock {
 public:
  explicit TableLock(TableData* d) : d_(d) {
    // Marking the mutex consistent after a holder died lets later lockers take it normally.
    // Unlocking it without this would leave it unrecoverable.
    if (pthread_mutex_lock(&d_->lock) == EOWNERDEAD) pthread_mutex_consistent(&d_->lock);
  }
  ~TableLock() { pthread_mutex_unlock(&d_->lock); }

 private:
  TableData* d_;
};

std::shared_ptr<ObjectTable> AttachTable() {
  // The generation is read before attaching, and Current later compares against it.
  const unsigned generation = DeviceGeneration();
  const std::string path = DeviceRunDir() + "/named-objects";
  int fd = OpenDeviceFile(path, O_RDWR);
  if (fd < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // The file lock makes creation and first initialisation one step for the
  // processes that attach at the same time.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st;
  bool fresh = false;
  // Any size other than the exact table size, such as a new empty file or another layout, is cut
  // to 0 and regrown, which zero-fills the file.
  if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != sizeof(TableData)) {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(TableData)) != 0) {
      close(fd);
      SetLastError(ERROR_DISK_FULL);
      return nullptr;
    }
    fresh = true;
  }
  void* p = mmap(nullptr, sizeof(TableData), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* data = static_cast<TableData*>(p);
  // The whole table is reset when it is new or its header does not match. The magic is written
  // last, with release order.
  if (fresh || data->magic != kMagic || data->version != kVersion || data->size != sizeof(TableData)) {
    std::memset(static_cast<void*>(data), 0, sizeof(TableData));
    InitRobustMutex(&data->lock, PTHREAD_MUTEX_NORMAL);
    for (Slot& s : data->slots) InitRobustMutex(&s.mutex, PTHREAD_MUTEX_ERRORCHECK);
    data->version = kVersion;
    data->size = sizeof(TableData);
    std::atomic_ref<std::uint32_t>(data->magic).store(kMagic, std::memory_order_release);
  }
  // The mapping stays valid after the descriptor is closed.
  flock(fd, LOCK_UN);
  close(fd);
  return std::shared_ptr<ObjectTable>(new ObjectTable(data, generation));
}

std::shared_ptr<ObjectTable> ObjectTable::Current() {
  static std::mutex* m = new std::mutex;
  static std::shared_ptr<ObjectTable>* current = new std::shared_ptr<ObjectTable>;
  std::lock_guard<std::mutex> g(*m);
  // When attaching fails, null is returned and the cached table stays as it was.
  if (!*current || (*current)->generation_ != DeviceGeneration()) {
    auto t = AttachTable();
    if (!t) return nullptr;
    *current = std::move(t);
  }
  return *current;
}

void ObjectTable::SetBit(Slot& s, int entry, bool on) {
  // Entry 70 maps to word 1, bit 6.
  std::uint64_t bit = 1ull << (entry % 64);
  if (on)
    s.openers[entry / 64] |= bit;
  else
    s.openers[entry / 64] &= ~bit;
}

bool ObjectTable::AnyBit(const Slot& s) {
  for (std::uint64_t w : s.openers)
    if (w) return true;
  return false;
}

bool ObjectTable::ProcessAlive(int entry) {
  const ProcessEntry& e = data_->processes[entry];
  if (e.pid == 0) return false;
  // The start time tells a live process from a later one that reuses the same pid.
  return ProcessRunning(e.pid, e.startTime);
}

// Runs under the table lock. Example of the token cut: 3 tokens with 2 dead waiters leaves 1, and
// 1 token with 2 dead waiters leaves 0.
void ObjectTable::ForgetProcess(int entry) {
  for (Slot& s : data_->slots) {
    if (s.kind == SlotKind::Free) continue;
    SetBit(s, entry, false);
    // Its waiters go, with the pulses they may have been given and not
    // taken: no later waiter takes those in their place.
    const std::uint16_t gone = std::atomic_ref<std::uint16_t>(s.waiters[entry]).exchange(0);
    std::atomic_ref<std::uint32_t> tokens(s.autoPulseTokens);
    std::uint32_t left = tokens.load();
    while (gone > 0 && left > 0 && !tokens.compare_exchange_weak(left, left - std::min<std::uint32_t>(left, gone))) {
    }
    // Any slot this leaves without openers is freed here.
    if (SlotReclaimable(s)) s.kind = SlotKind::Free;
  }
  data_->processes[entry].pid = 0;
  data_->processes[entry].startTime = 0;
}

void ObjectTable::SweepDeadProcesses() {
  for (int i = 0; i < kMaxProcesses; i++)
    if (data_->processes[i].pid != 0 && !ProcessAlive(i)) ForgetProcess(i);
}

bool ObjectTable::SlotReclaimable(Slot& s) {
  if (AnyBit(s)) return false;
  if (s.kind != SlotKind::Mutex) return true;
  // A robust mutex keeps its owner's tid in the low bits of the futex word, together with the
  // owner-died flag.
  const std::uint32_t word = LoadWord(&s.mutex.__data.__lock);
  const int owner = static_cast<int>(word & FUTEX_TID_MASK);
  if (owner == 0) return true;
  if (word & FUTEX_OWNER_DIED) {
    // Left by a thread that died: take it over once to clear the state.
    int rc = pthread_mutex_trylock(&s.mutex);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&s.mutex);
    if (rc == 0 || rc == EOWNERDEAD) pthread_mutex_unlock(&s.mutex);
    return true;
  }
  // Still owned by a live thread (which closed its handles): keep it until
  // released, unless that thread is gone.
  return !ThreadExists(owner);
}

// The event words are reset for every kind, but the signal can be set only for an event. A mutex
// created with an initial owner is taken by the calling thread, with recursion set to 1.
void ObjectTable::InitSlot(Slot& s, SlotKind kind, NameHash hash, bool manualReset, bool initialState) {
  // Nobody has the slot open and its mutex is not on any thread's robust
  // list, so it may be initialised afresh.
  InitRobustMutex(&s.mutex, PTHREAD_MUTEX_ERRORCHECK);
  s.recursion = 0;
  s.hash = hash;
  s.manualReset = manualReset ? 1 : 0;
  for (auto& w : s.openers) w = 0;
  std::atomic_ref<std::uint32_t>(s.signaled).store(kind == SlotKind::Event && initialState ? 1 : 0);
  std::atomic_ref<std::uint32_t>(s.manualPulses).store(0);
  std::atomic_ref<std::uint32_t>(s.autoPulses).store(0);
  std::atomic_ref<std::uint32_t>(s.autoPulseTokens).store(0);
  for (std::uint16_t& w : s.waiters) std::atomic_ref<std::uint16_t>(w).store(0);
  s.kind = kind;
  if (kind == SlotKind::Mutex && initialState) {
    if (pthread_mutex_trylock(&s.mutex) == 0) s.recursion = 1;
  }
}

int ObjectTable::EnsureProcess() {
  const int pid = getpid();
  // The fast path needs three things: a cached entry, the same pid (so not a forked child), and
  // the entry still in the table (so no other process's sweep forgot it).
  if (processEntry_ >= 0 && processPid_ == pid && data_->processes[processEntry_].pid == pid)
    return processEntry_;
  // First use in this process, or a forked child that inherited the parent's state.
  SweepDeadProcesses();
  const auto self = ReadProcessStat(pid);
  // With no start time the process cannot be identified, so it gets no entry.
  if (!self) return -1;
  const std::uint64_t start = self->start;
  for (int i = 0; i < kMaxProcesses; i++) {
    if (data_->processes[i].pid != 0) continue;
    data_->processes[i].pid = pid;
    data_->processes[i].startTime = start;
    processEntry_ = i;
    processPid_ = pid;
    // Handles inherited across fork are this process's too.
    for (int s = 0; s < kSlotCount; s++)
      if (localRefs_[s] > 0 && data_->slots[s].kind != SlotKind::Free) SetBit(data_->slots[s], i, true);
    return i;
  }
  // All kMaxProcesses entries are taken.
  return -1;
}

int ObjectTable::OpenOrCreate(SlotKind kind, NameHash hash, bool create, bool manualReset,
                              bool initialState, bool* existed) {
  // The local lock is taken before the table lock, the same order as every other method.
  std::lock_guard<std::mutex> local(LocalLock());
  TableLock lock(data_);
  *existed = false;
  const int me = EnsureProcess();
  if (me < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  int found = -1;
  for (int i = 0; i < kSlotCount; i++) {
    Slot& s = data_->slots[i];
    // The first non-free slot with an equal 128-bit hash is taken as the same name.
    if (s.kind != SlotKind::Free && s.hash == hash) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    Slot& s = data_->slots[found];
    // Openers that died without closing do not keep the object alive.
    for (int e = 0; e < kMaxProcesses; e++) {
      // This process's own entry is skipped, since it is alive.
      if (e != me && (s.openers[e / 64] >> (e % 64) & 1) && !ProcessAlive(e)) ForgetProcess(e);
    }
    if (s.kind != SlotKind::Free && !SlotReclaimable(s)) {
      if (s.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
      }
      *existed = true;
      SetBit(s, me, true);
      localRefs_[found]++;
      return found;
    }
    // A slot that was found but is reclaimable is freed, and a new object is created in its place.
    s.kind = SlotKind::Free;
  }
  if (!create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  int pick = -1;
  // The second pass first sweeps dead processes, which may free slots the first pass could not
  // use.
  for (int pass = 0; pass < 2 && pick < 0; pass++) {
    if (pass == 1) SweepDeadProcesses();
    for (int i = 0; i < kSlotCount; i++) {
      Slot& s = data_->slots[i];
      if (s.kind == SlotKind::Free || SlotReclaimable(s)) {
        pick = i;
        break;
      }
    }
  }
  if (pick < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  Slot& s = data_->slots[pick];
  InitSlot(s, kind, hash, manualReset, initialState);
  SetBit(s, me, true);
  localRefs_[pick]++;
  return pick;
}

void ObjectTable::CloseSlot(int index) {
  std::lock_guard<std::mutex> local(LocalLock());
  // An unknown index, or one this process holds no reference to, is ignored without touching the
  // table.
  if (index < 0 || index >= kSlotCount || localRefs_[index] <= 0) return;
  TableLock lock(data_);
  // While other handles in this process still hold the slot, the opener bit stays set.
  if (--localRefs_[index] > 0) return;
  const int me = EnsureProcess();
  Slot& s = data_->slots[index];
  if (me >= 0) SetBit(s, me, false);
  if (s.kind != SlotKind::Free && SlotReclaimable(s)) s.kind = SlotKind::Free;
}

int ObjectTable::ThisProcess() {
  std::lock_guard<std::mutex> local(LocalLock());
  TableLock lock(data_);
  return EnsureProcess();
}

unsigned ObjectTable::LiveWaiters(int index) {
  std::lock_guard<std::mutex> local(LocalLock());
  if (index < 0 || index >= kSlotCount) return 0;
  TableLock lock(data_);
  const int me = EnsureProcess();
  Slot& s = data_->slots[index];
  unsigned live = 0;
  for (int e = 0; e < kMaxProcesses; e++) {
    const unsigned n = std::atomic_ref<std::uint16_t>(s.waiters[e]).load();
    if (n == 0) continue;
    // The caller's own entry is always counted. Entries of dead processes are forgotten and not
    // counted.
    if (e != me && !ProcessAlive(e)) {
      ForgetProcess(e);
      continue;
    }
    live += n;
  }
  return live;
}

UINT ObjectTable::RegisterMessage(NameHash hash) {
  std::lock_guard<std::mutex> local(LocalLock());
  TableLock lock(data_);
  const std::uint32_t count = data_->messageCount;
  for (std::uint32_t i = 0; i < count && i < kMessageCount; i++)
    if (data_->messages[i].hash == hash) return kFirstMessage + i;
  if (count >= kMessageCount) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  data_->messages[count].hash = hash;
  data_->messageCount = count + 1;
  return kFirstMessage + count;
}

}  // namespace plat::ipc
