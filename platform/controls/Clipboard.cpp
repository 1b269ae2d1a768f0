// The clipboard calls over the device's clipboard text; a lock file of the
// device's run-time folder keeps the clipboard to one opener across programs.
#include "platform/controls/Clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"
#include "platform/base/Text.h"
#include "platform/controls/StandardControls.h"

namespace plat {
namespace {

// The text file shared by every program on the device. SetClipboardTextOfDevice replaces it by
// renaming a finished temporary file over it, so a reader finds either the old text or the new
// text, whole.
std::string ClipboardPath() { return DeviceRunDir() + "/clipboard.txt"; }

// Per-process clipboard state, reached only through State() and read or changed only with lock
// held. open, opener and lockFd describe the current open by one thread, and openedBy is the
// window passed to OpenClipboard. owner is the window that last emptied the clipboard, and it
// outlives CloseClipboard.
struct ClipboardState {
  std::mutex lock;
  std::thread::id opener;
  bool open = false;
  int lockFd = -1;
  HWND openedBy = nullptr;
  HWND owner = nullptr;
  HLOCAL handedOut = nullptr;  // the last GetClipboardData block
};
// Allocated once and never deleted, so the state is never destroyed during static destruction at
// exit.
ClipboardState& State() {
  static auto* s = new ClipboardState;
  return *s;
}

// With the state's lock held.
bool OpenByThisThread(ClipboardState& s) {
  // Fails both when the clipboard is not open and when another thread of this process opened it.
  if (s.open && s.opener == std::this_thread::get_id()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

// The caller's pointer from the last GetClipboardData names freed memory from here on. Called
// before a new block is handed out and on close and empty.
void DropHandedOut(ClipboardState& s) {
  LocalFree(s.handedOut);
  s.handedOut = nullptr;
}

}  // namespace

// Makes the run-time folder if needed, then writes the UTF-8 text to a temporary file named with
// this process id, so two processes writing at once never share one. On any failure the temporary
// file is removed, false is returned and the old text stays.
bool SetClipboardTextOfDevice(const std::u16string& text) {
  std::string bytes = Utf16ToUtf8(text);
  MakeDeviceFolder(DeviceRunDir());
  std::string path = ClipboardPath(), tmp = path + ".new." + std::to_string(::getpid());
  const int fd = OpenDeviceFile(tmp, O_WRONLY | O_TRUNC);
  FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    if (fd >= 0) ::close(fd);
    std::remove(tmp.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even when the write fell short, so the stream is always closed. A failed close
  // also counts as failure.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Reads the whole file in 4096-byte pieces. False only when the file cannot be opened, which means
// there is no text. An empty file gives true with empty text. A null text only asks whether text
// exists.
bool GetClipboardTextOfDevice(std::u16string* text) {
  FILE* f = std::fopen(ClipboardPath().c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  if (text) *text = Utf8ToUtf16(bytes);
  return true;
}

// A file that is already gone counts as removed, so emptying an empty clipboard succeeds.
bool RemoveClipboardTextOfDevice() { return std::remove(ClipboardPath().c_str()) == 0 || errno == ENOENT; }

// Opening again on the opening thread only replaces openedBy and takes no second lock. Otherwise a
// non-blocking exclusive flock on clipboard.lock keeps the clipboard to one opener across
// processes: if another holds it, ERROR_ACCESS_DENIED comes back at once. The state's mutex orders
// the threads of this process.
BOOL OpenClipboard(HWND owner) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.open) {
    if (s.opener != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    s.openedBy = owner;
    return TRUE;
  }
  MakeDeviceFolder(DeviceRunDir());
  int fd = OpenDeviceFile(DeviceRunDir() + "/clipboard.lock", O_RDWR);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  s.open = true;
  s.opener = std::this_thread::get_id();
  s.lockFd = fd;
  s.openedBy = owner;
  return TRUE;
}

// One close ends the open however many times OpenClipboard was called on this thread.
BOOL CloseClipboard() {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!OpenByThisThread(s)) return FALSE;
  DropHandedOut(s);
  ::close(s.lockFd);  // ends the lock
  s.lockFd = -1;
  s.open = false;
  s.opener = {};
  s.openedBy = nullptr;
  return TRUE;
}

// The opening window becomes the owner only when the text file is really gone.
BOOL EmptyClipboard() {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!OpenByThisThread(s)) return FALSE;
  DropHandedOut(s);
  if (!RemoveClipboardTextOfDevice()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  s.owner = s.openedBy;
  return TRUE;
}

// The text runs to its first zero or to the block's size in characters, whichever comes first. For
// example, a 10-byte block is read as at most 5 characters, so a block without a terminator is
// still read within its size. On success the block is freed and the returned value only marks
// success. On failure the caller keeps the block.
HLOCAL SetClipboardData(UINT format, HLOCAL data) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!OpenByThisThread(s)) return nullptr;
  if (format != CF_UNICODETEXT || !data) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const auto* text = static_cast<const char16_t*>(LocalLock(data));
  const std::size_t most = LocalSize(data) / sizeof(char16_t);
  std::size_t length = 0;
  while (length < most && text[length]) ++length;
  const bool stored = SetClipboardTextOfDevice(std::u16string(text, length));
  LocalUnlock(data);
  if (!stored) {
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  LocalFree(data);  // the clipboard's now
  return data;
}

HLOCAL GetClipboardData(UINT format) {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!OpenByThisThread(s)) return nullptr;
  std::u16string text;
  if (format != CF_UNICODETEXT || !GetClipboardTextOfDevice(&text)) return nullptr;
  DropHandedOut(s);
  // LPTR zero-fills, and the one extra character leaves the copy zero-terminated. For example,
  // "ab" takes 6 bytes. The block stays valid until the next GetClipboardData, EmptyClipboard or
  // CloseClipboard.
  s.handedOut = LocalAlloc(LPTR, (text.size() + 1) * sizeof(char16_t));
  if (s.handedOut) std::memcpy(s.handedOut, text.data(), text.size() * sizeof(char16_t));
  return s.handedOut;
}

// Needs no open clipboard: it only checks that the text file can be opened.
BOOL IsClipboardFormatAvailable(UINT format) {
  return format == CF_UNICODETEXT && GetClipboardTextOfDevice(nullptr);
}

HWND GetClipboardOwner() {
  ClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.owner;
}

}  // namespace plat
