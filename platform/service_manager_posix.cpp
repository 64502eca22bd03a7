#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

#include "platform/service_manager.h"

bool ServiceManagerListens() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

int NotifyServiceManager(std::string_view state) {
  // libsystemd reads NOTIFY_SOCKET on each call (a socket path, or an
  // abstract one starting with '@') and sends one datagram with our
  // credentials, which the manager needs to tell whose state it is. It
  // returns 0 when the variable is unset, a negative error number on failure.
  const std::string text(state);
  const int result = sd_notify(0, text.c_str());
  return result < 0 ? -result : 0;
}
