#pragma once

// Test support: a Unix-domain socket bound to a path, as the journal's and
// the service manager's sockets are, for tests that stand in for them.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "platform/unique_fd_posix.h"

/// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound to `path`; invalid, or
/// unbound, when the system refuses (the caller's checks then fail).
inline UniqueFd BoundUnixSocket(const std::string& path, int type) {
  UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return UniqueFd();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}
