// The device's local sockets answer only their own user. They are abstract
// Unix sockets: no file permission guards them and any local user can reach
// their names, so each end asks the kernel who is at the other end.
#pragma once

namespace plat {

// Whether the process at the other end of the connected Unix socket fd runs
// as this process's user (effective user id, as the kernel recorded it when
// that end connected or listened). A server asks it of each connection it
// accepts, a client of the server it reached. When not, a line on stderr
// names the socket (what) and the other user; the caller closes fd.
bool PeerIsThisUser(int fd, const char* what);

}  // namespace plat
