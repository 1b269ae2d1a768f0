// The file-system change notices of one watcher turned from inotify's events:
// the two halves of a move (IN_MOVED_FROM, IN_MOVED_TO, one cookie) become
// one rename notice. The kernel queues the halves one after the other, not
// at once, so a read can end between them and other events can come between
// them: a half that went out waits for its other half until kMovePairMs have
// passed, and only then counts as the entry leaving the watched folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace plat::detail {

class ShellChangeEvents {
 public:
  // What a move's first half waits for its second at most.
  static constexpr std::uint32_t kMovePairMs = 200;
  // A notice: the SHCNE_ event, the path, the old path of a rename (else null).
  using Sink = std::function<void(LONG event, const std::u16string& path, const std::u16string* old)>;

  explicit ShellChangeEvents(Sink sink) : sink_(std::move(sink)) {}

  // One inotify event (its mask and cookie) on the device path, read at
  // nowMs (a steady millisecond count).
  void Take(std::uint32_t mask, std::uint32_t cookie, const std::u16string& path, std::uint64_t nowMs);
  // The halves that went out more than kMovePairMs before nowMs and met no
  // other half: told as deleted.
  void Expire(std::uint64_t nowMs);
  // Milliseconds from nowMs until the next half is due to expire; -1 when
  // none waits.
  int NextExpiry(std::uint64_t nowMs) const;

 private:
  struct Out {
    std::uint32_t cookie;
    std::u16string path;
    bool folder;
    std::uint64_t atMs;
  };
  Sink sink_;
  std::vector<Out> out_;  // oldest first
};

}  // namespace plat::detail
