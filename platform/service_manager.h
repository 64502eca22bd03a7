#pragma once

#include <string_view>

/// The service manager's notification socket: a service of type notify tells
/// the manager that it is ready and keeps a one-line status that
/// `systemctl status` shows. The manager names the socket in the
/// environment (NOTIFY_SOCKET); a process started any other way has none.

/// True when the service manager asked to be told (NOTIFY_SOCKET is set).
bool ServiceManagerListens();

/// Sends `state`, newline-separated assignments such as "READY=1" and
/// "STATUS=Connected ...", to the socket of NOTIFY_SOCKET. Returns 0 when it
/// was sent or nobody listens, else the system's error number (the state is
/// then lost; the next one may get through). On Windows, which has no such
/// manager, nobody ever listens.
int NotifyServiceManager(std::string_view state);
