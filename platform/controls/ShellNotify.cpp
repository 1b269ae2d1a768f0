// Notices of file-system changes (SHChangeNotifyRegister): one watcher thread
// per process follows the host folders behind the watched device folders
// (inotify, every sub-folder, mounts included) and posts WM_FILECHANGEINFO to
// the windows that asked.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/Text.h"
#include "platform/controls/Shell.h"
#include "platform/controls/ShellNotifyEvents.h"
#include "platform/files/Files.h"

namespace plat {
namespace {

using detail::ShellChangeEvents;

// mask is tested bit by bit against the event id. recursive widens a match from direct children to
// every level below the folder.
struct Registration {
  DWORD mask;
  std::u16string folder;  // device path without a trailing backslash; empty: the whole device
  bool recursive;
};

// Avoids a double backslash after "\". For example, Join("\", "*") gives "\*" and Join("", "a")
// gives "\a".
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder.empty() || folder.back() != u'\\' ? folder + u"\\" + name : folder + name;
}

bool Under(const Registration& r, const std::u16string& path) {
  // Whole device: without recursion, only items with no backslash after the first character match.
  // For example, with "\Docs", "\Docs\a" matches, "\Docs\s\a" matches only recursively, and
  // "\DocsX\a" never matches.
  if (r.folder.empty()) return r.recursive || path.find(u'\\', 1) == std::u16string::npos;
  if (path.size() <= r.folder.size() + 1 || path[r.folder.size()] != u'\\' ||
      !EqualsNoCase(path.substr(0, r.folder.size()), r.folder))
    return false;
  return r.recursive || path.find(u'\\', r.folder.size() + 1) == std::u16string::npos;
}

// A notice in one block: the structure, then the paths it points to.
FILECHANGENOTIFY* MakeNotice(LONG event, const std::u16string& path, const std::u16string* old) {
  const std::size_t a = path.size() + 1, b = old ? old->size() + 1 : 0;
  // One calloc block holds the structure and both strings, so the single free in
  // SHChangeNotifyFree releases everything. calloc also leaves dwItem2 and dwAttributes zero when
  // they are not set.
  auto* n = static_cast<FILECHANGENOTIFY*>(std::calloc(1, sizeof(FILECHANGENOTIFY) + (a + b) * sizeof(WCHAR)));
  if (!n) return nullptr;
  auto* text = reinterpret_cast<WCHAR*>(n + 1);
  std::memcpy(text, path.c_str(), a * sizeof(WCHAR));
  n->dwRefCount = 1;
  n->fci.cbSize = sizeof(FILECHANGEINFO);
  n->fci.wEventId = event;
  n->fci.uFlags = SHCNF_PATH;
  n->fci.dwItem1 = reinterpret_cast<DWORD_PTR>(text);
  if (old) {
    std::memcpy(text + a, old->c_str(), b * sizeof(WCHAR));
    n->fci.dwItem2 = reinterpret_cast<DWORD_PTR>(text + a);
  }
  // Attributes are read at delivery time, so a deleted path leaves them zero.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) n->fci.dwAttributes = attributes;
  return n;
}

// lock_ guards the registrations, the watch table, both descriptors and thread_. Each window has
// one registration, and registering again replaces it. The thread starts with the first
// registration and stops when the last one is deregistered.
class Watcher {
 public:
  ~Watcher() { Stop(); }

  BOOL Register(HWND hwnd, Registration r) {
    std::lock_guard<std::mutex> g(lock_);
    // The thread and descriptors start lazily. The tree is watched before the registration is
    // stored.
    if (!Start()) return FALSE;
    WatchTree(r.folder.empty() ? u"\\" : r.folder);
    registrations_[HandleToValue(hwnd)] = std::move(r);
    return TRUE;
  }

  BOOL Deregister(HWND hwnd) {
    std::unique_lock<std::mutex> g(lock_);
    if (!registrations_.erase(HandleToValue(hwnd))) return FALSE;
    if (registrations_.empty()) {
      // Stop takes lock_ itself and joins a thread whose Deliver needs lock_, so holding it here
      // would deadlock.
      g.unlock();
      Stop();
    }
    return TRUE;
  }

 private:
  bool Start() {
    if (thread_.joinable()) return true;
    // Non-blocking, so the read after poll never stalls the thread.
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0) {
      CloseFds();
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // The eventfd write wakes poll. The join happens without lock_, so Run and Deliver can still
  // take the lock while finishing.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!thread_.joinable()) return;
      std::uint64_t one = 1;
      ssize_t w = ::write(wake_, &one, sizeof one);
      (void)w;
      t = std::move(thread_);
    }
    t.join();
    std::lock_guard<std::mutex> g(lock_);
    CloseFds();
    folders_.clear();
  }

  void CloseFds() {
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
    inotify_ = wake_ = -1;
  }

  // Watches the device folder and every folder below it (lock_ held).
  void WatchTree(const std::u16string& folder) {
    const std::string host = HostPathFromDevicePath(folder);
    if (host.empty()) return;
    // IN_ONLYDIR makes the add fail for anything that is not a folder. Adding a folder that is
    // already watched returns the same watch descriptor, so the map entry is overwritten rather
    // than duplicated.
    int wd = ::inotify_add_watch(inotify_, host.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_ONLYDIR);
    if (wd < 0) return;
    // The root is stored as "" so Join later builds "\name".
    folders_[wd] = folder == u"\\" ? std::u16string() : folder;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileW(Join(folder, u"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) WatchTree(Join(folder, fd.cFileName));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }

  void Run() {
    // Aligned because the records are read in place as inotify_event.
    alignas(inotify_event) char buffer[16 * 1024];
    ShellChangeEvents events(
        [this](LONG event, const std::u16string& path, const std::u16string* old) { Deliver(event, path, old); });
    const auto now = [] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
    };
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // A move's first half waits for its second a moment: a read can end between them.
      const int r = ::poll(fds, 2, events.NextExpiry(now()));
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A wake request ends the thread even if inotify events are waiting.
      if (fds[1].revents) return;
      if (fds[0].revents) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        for (char* p = buffer; n > 0 && p < buffer + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(p);
          // Records have variable length, so p advances before any continue skips one.
          p += sizeof(inotify_event) + e->len;
          std::u16string path;
          {
            std::lock_guard<std::mutex> g(lock_);
            auto it = folders_.find(e->wd);
            // Events for a watch no longer in the table, or with no name (about the watched folder
            // itself), are dropped.
            if (it == folders_.end() || e->len == 0) continue;
            path = Join(it->second, Utf8ToUtf16(e->name));
            // A folder created or moved in is watched at once so its later contents are seen.
            if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && (e->mask & IN_ISDIR)) WatchTree(path);
          }
          // Called after lock_ is released, because the sink calls Deliver, which locks lock_.
          events.Take(e->mask, e->cookie, path, now());
        }
      }
      // Reports as deletions any held moves that no partner arrived for.
      events.Expire(now());
    }
  }

  // Recipients are collected under the lock and posted outside it. Each window gets its own notice
  // because each receiver frees the one it is given. A rename reaches a window when either its new
  // or its old path is under the watched folder.
  void Deliver(LONG event, const std::u16string& path, const std::u16string* old) {
    std::vector<DWORD> to;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const auto& [hwnd, r] : registrations_)
        if ((r.mask & static_cast<DWORD>(event)) && (Under(r, path) || (old && Under(r, *old)))) to.push_back(hwnd);
    }
    for (DWORD hwnd : to) {
      FILECHANGENOTIFY* n = MakeNotice(event, path, old);
      if (!n) continue;
      // A failed post frees the notice and drops that window's registration.
      if (!PostMessageW(ValueToHandle(hwnd), WM_FILECHANGEINFO, 0, reinterpret_cast<LPARAM>(n))) {
        SHChangeNotifyFree(n);
        std::lock_guard<std::mutex> g(lock_);
        registrations_.erase(hwnd);  // the window is gone
      }
    }
  }

  std::mutex lock_;
  std::map<DWORD, Registration> registrations_;
  std::map<int, std::u16string> folders_;  // watch -> device folder ("" for "\")
  int inotify_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

// Function-local static. Its destructor runs at exit and stops the thread.
Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

}  // namespace

BOOL SHChangeNotifyRegister(HWND hwnd, const SHCHANGENOTIFYENTRY* entry) {
  DWORD pid = 0;
  // Only windows of the calling process may register.
  if (!entry || !hwnd || !IsWindow(hwnd) || !GetWindowThreadProcessId(hwnd, &pid) || pid != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registration r{entry->dwEventMask, u"", entry->fRecursive != FALSE};
  if (entry->pszWatchDir && entry->pszWatchDir[0]) {
    r.folder = entry->pszWatchDir;
    while (!r.folder.empty() && r.folder.back() == u'\\') r.folder.pop_back();
    if (!r.folder.empty()) {
      DWORD attributes = GetFileAttributesW(r.folder.c_str());
      // A named folder must already exist and be a folder.
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
      }
    }
  }
  return TheWatcher().Register(hwnd, std::move(r));
}

BOOL SHChangeNotifyDeregister(HWND hwnd) { return TheWatcher().Deregister(hwnd); }

// free matches the calloc in MakeNotice.
void SHChangeNotifyFree(FILECHANGENOTIFY* notify) { std::free(notify); }

}  // namespace plat
