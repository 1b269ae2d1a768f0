/*
 * Turns raw inotify masks into shell event ids and hands them to a sink. A move-out is held, keyed
 * by its cookie, until a move-in with the same cookie makes it a rename. If no partner comes
 * within kMovePairMs, Expire reports it as a deletion. NextExpiry gives the poll timeout for the
 * oldest held move, so the caller must poll with it and call Expire after each wake.
 */
#include "platform/controls/ShellNotifyEvents.h"

#include <sys/inotify.h>

#include <algorithm>

#include "platform/controls/Shell.h"

namespace plat::detail {

void ShellChangeEvents::Take(std::uint32_t mask, std::uint32_t cookie, const std::u16string& path,
                             std::uint64_t nowMs) {
  const bool folder = (mask & IN_ISDIR) != 0;
  if (mask & IN_MOVED_FROM) {
    out_.push_back(Out{cookie, path, folder, nowMs});
  } else if (mask & IN_MOVED_TO) {
    // A move-in with no held move-out came from outside the watched folders, so it is reported as
    // a creation.
    const auto from = std::find_if(out_.begin(), out_.end(), [&](const Out& o) { return o.cookie == cookie; });
    if (from != out_.end()) {
      const std::u16string old = from->path;
      out_.erase(from);
      sink_(folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, path, &old);
    } else {
      sink_(folder ? SHCNE_MKDIR : SHCNE_CREATE, path, nullptr);  // moved in from outside
    }
  } else if (mask & IN_CREATE) {
    sink_(folder ? SHCNE_MKDIR : SHCNE_CREATE, path, nullptr);
  } else if (mask & IN_DELETE) {
    sink_(folder ? SHCNE_RMDIR : SHCNE_DELETE, path, nullptr);
  } else if (mask & IN_CLOSE_WRITE) {
    sink_(SHCNE_UPDATEITEM, path, nullptr);
  } else if (mask & IN_ATTRIB) {
    sink_(SHCNE_ATTRIBUTES, path, nullptr);
  }
}

void ShellChangeEvents::Expire(std::uint64_t nowMs) {
  // Entries are appended in arrival order with non-decreasing times, so checking only the front is
  // enough.
  while (!out_.empty() && nowMs - out_.front().atMs >= kMovePairMs) {
    const Out gone = out_.front();
    out_.erase(out_.begin());
    sink_(gone.folder ? SHCNE_RMDIR : SHCNE_DELETE, gone.path, nullptr);
  }
}

int ShellChangeEvents::NextExpiry(std::uint64_t nowMs) const {
  if (out_.empty()) return -1;
  const std::uint64_t due = out_.front().atMs + kMovePairMs;
  // An overdue move gives 0, so poll returns at once. -1 means wait without limit.
  return due <= nowMs ? 0 : static_cast<int>(due - nowMs);
}

}  // namespace plat::detail
