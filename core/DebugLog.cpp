/*
 * Keeps one process-wide log that appends lines to a file in the program's folder while the
 * "DeveloperMode" setting is non-zero, plus profiler entry points bound once from an optional
 * library. GetInstance creates the log under a mutex and restarts it (new path, old file deleted,
 * indent reset) whenever DeviceGeneration changes, while its fast path reads an atomic pointer
 * without locking. Every public write first asks IsEnabled, which caches the setting for
 * kRecheckIntervalMs ticks. Write then adjusts the shared indent from a ">>" or "<<" prefix and,
 * under writeMutex_, opens, appends, flushes and closes the file for each line.
 */
#include "core/DebugLog.h"

#include <mutex>
#include <string>

#include "core/FileUtils.h"
#include "core/ProductStrings.h"
#include "core/VORegistry.h"
#include "platform/base/Device.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/files/Files.h"
#include "platform/registry/Registry.h"

using namespace plat;

namespace {

// Guards only the creation and restart of the instance; writing lines uses each instance's own
// writeMutex_.
std::mutex g_instanceMutex;

// Text shorter than the prefix never matches, so an empty line neither opens nor closes a level.
bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

CDebugLog::CDebugLog() { Start(); }

// Clearing everRead_ makes the next IsEnabled read the setting again instead of trusting a value
// from an earlier device.
void CDebugLog::Start() {
  indent_.store(0);
  enabled_.store(0);
  lastReadTick_.store(0);
  everRead_.store(false);
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    path_ = CombinePath(GetModuleFolder(), GetLogFileName());
    // Every run starts a new log.
    DeleteFileIfExists(path_);
  }
  // Stored last, with release order, so a thread whose fast path sees the new generation also sees
  // path_ set and the old file gone.
  generation_.store(DeviceGeneration(), std::memory_order_release);
}

CDebugLog& CDebugLog::GetInstance() {
  // Never destroyed: threads may still log while the process ends.
  static std::atomic<CDebugLog*> instance{nullptr};
  CDebugLog* log = instance.load(std::memory_order_acquire);
  // Fast path: no lock once the instance exists and belongs to the current device.
  if (log && log->generation_.load(std::memory_order_acquire) == DeviceGeneration()) return *log;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Checked again under the lock, because another thread may have created or restarted the log
  // meanwhile.
  log = instance.load(std::memory_order_relaxed);
  if (!log) {
    log = new CDebugLog();
    instance.store(log, std::memory_order_release);
  } else if (log->generation_.load(std::memory_order_relaxed) != DeviceGeneration()) {
    log->Start();
  }
  return *log;
}

bool CDebugLog::IsEnabled() {
  DWORD now = GetTickCount();
  // Unsigned subtraction survives the tick counter wrapping: last read 0xFFFFFF00 and now 0x100
  // give 0x200, which is 512 ms and still inside the 10,000 ms window.
  if (everRead_.load(std::memory_order_acquire) &&
      now - lastReadTick_.load(std::memory_order_relaxed) <= kRecheckIntervalMs) {
    return enabled_.load(std::memory_order_relaxed) != 0;
  }
  lastReadTick_.store(now, std::memory_order_relaxed);
  everRead_.store(true, std::memory_order_release);
  // A missing value reads as 0, which disables the log.
  DWORD value = OpenSettingsKey().GetDWORD(u"DeveloperMode", 0);
  enabled_.store(value, std::memory_order_relaxed);
  return value != 0;
}

void CDebugLog::WriteLine(const char16_t* text) {
  if (!IsEnabled()) return;
  // A null pointer writes an empty line, still carrying the current indent.
  Write(std::u16string(text ? text : u""));
}

void CDebugLog::WriteLine(const std::u16string& text) {
  if (!IsEnabled()) return;
  Write(text);
}

void CDebugLog::Write(const std::u16string& text) {
  int indent;
  // The level is shared by every thread; each update is one atomic step.
  if (StartsWith(text, u"<<")) {
    // The loop lowers the shared level by one but never below zero; the "<<" line itself is
    // printed at the lowered level, so with the level at 2 it gets one level of indent.
    indent = indent_.load();
    while (indent > 0 && !indent_.compare_exchange_weak(indent, indent - 1)) {
    }
    if (indent > 0) --indent;
  } else if (StartsWith(text, u">>")) {
    // fetch_add returns the old level, so the ">>" line sits at the outer level and only the lines
    // after it are indented further.
    indent = indent_.fetch_add(1);
  } else {
    indent = indent_.load();
  }
  std::string line;
  // Two spaces per level, plus the newline; the size is counted in UTF-16 units, so the
  // reservation is only a hint for the UTF-8 result.
  line.reserve(static_cast<std::size_t>(indent) * 2 + text.size() + 1);
  for (int i = 0; i < indent; ++i) line += "  ";
  line += Utf16ToUtf8(text);
  line += '\n';

  std::lock_guard<std::mutex> lock(writeMutex_);
  // The file is opened afresh for each line with write-through and then flushed, so every written
  // line is on disk before Write returns; OPEN_ALWAYS recreates the file after Start deleted it.
  HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;  // the line is lost
  LONG high = 0;
  SetLastError(ERROR_SUCCESS);
  // INVALID_SET_FILE_POINTER can also be a valid low part of a large offset, so the error is taken
  // from the last error, which is cleared just before the call.
  if (SetFilePointer(file, 0, &high, FILE_END) != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(file);
  }
  CloseHandle(file);
}

void LogSettingsReset(const std::u16string* asideName) {
  std::u16string noted;
  // Without a name given, the note is read from the settings store, and nothing is logged when the
  // store holds none.
  if (!asideName) {
    if (!RegReadStoreResetNote(&noted)) return;
    asideName = &noted;
  }
  CDebugLog::GetInstance().Printf(u"** the settings were damaged and reset; the damaged store was set aside as %s",
                                  asideName->c_str());
}

void CDebugLog::Printf(const char16_t* format, ...) {
  // Returning before va_start means nothing is formatted while the log is off or the format is
  // null.
  if (!IsEnabled() || !format) return;
  va_list args;
  va_start(args, format);
  std::u16string text = FormatStringV(format, args);
  va_end(args);
  Write(text);
}

// The caller owns va_start and va_end for args.
void CDebugLog::PrintfV(const char16_t* format, va_list args) {
  if (!IsEnabled() || !format) return;
  Write(FormatStringV(format, args));
}

// ---- Profiler hooks -------------------------------------------------------------

const ProfilerHooks& GetProfilerHooks() {
  // Runs once per process, and C++ makes the initialisation of a function-local static
  // thread-safe; the library is never freed, and any export it lacks stays null.
  static const ProfilerHooks hooks = [] {
    ProfilerHooks h;
    h.module = LoadLibraryW(u"orvprofiler.dll");
    if (h.module) {
      h.BeginDuration = reinterpret_cast<ProfilerHooks::DurationProc>(GetProcAddress(h.module, "BeginDuration"));
      h.EndDuration = reinterpret_cast<ProfilerHooks::DurationProc>(GetProcAddress(h.module, "EndDuration"));
      h.Flush = reinterpret_cast<ProfilerHooks::FlushProc>(GetProcAddress(h.module, "Flush"));
    }
    return h;
  }();
  return hooks;
}

void ProfileBegin(const char16_t* name) {
  const ProfilerHooks& hooks = GetProfilerHooks();
  if (hooks.BeginDuration) hooks.BeginDuration(name);
}

void ProfileEnd(const char16_t* name) {
  const ProfilerHooks& hooks = GetProfilerHooks();
  if (hooks.EndDuration) hooks.EndDuration(name);
}

void ProfileFlush() {
  const ProfilerHooks& hooks = GetProfilerHooks();
  if (hooks.Flush) hooks.Flush();
}

// bound_ records whether EndDuration existed at construction, and the destructor calls it only
// then.
CProfileScope::CProfileScope(const char16_t* name) : name_(name), bound_(GetProfilerHooks().EndDuration != nullptr) {
  ProfileBegin(name_);
}

CProfileScope::~CProfileScope() {
  if (bound_) GetProfilerHooks().EndDuration(name_);
}
