/*
 * Accepts a connected Unix socket only when the kernel-reported peer has this process's effective
 * user id.
 */
#include "platform/base/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace plat {

bool PeerIsThisUser(int fd, const char* what) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // A short reply counts as unknown, and the connection is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) {
    std::fprintf(stderr, "orv platform: %s: the other end of a connection cannot be told; refused\n", what);
    return false;
  }
  // Compared with the effective id, not the real one.
  if (peer.uid == ::geteuid()) return true;
  std::fprintf(stderr, "orv platform: %s: refused process %d of user %u\n", what, static_cast<int>(peer.pid),
               static_cast<unsigned>(peer.uid));
  return false;
}

}  // namespace plat
