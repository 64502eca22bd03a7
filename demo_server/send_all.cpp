/*
 * Loops send() until every byte is out, retrying on EINTR; any other error or a zero-byte send
 * gives false.
 */
#include "demo_server/send_all.h"

#include <sys/socket.h>

#include <cerrno>

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}
