#pragma once

#include <string>

#include "platform/unique_fd_posix.h"

/// What a vanishing status peer answers, and where it notes what happens.
struct VanishingPlan {
  int record_id = 1;        // the id of the one record it sends
  std::string events_path;  // what happens, one line each, appended
  std::string hold_path;    // not empty: the record waits until this file exists
};

/// The one record that a vanishing peer sends.
std::string VanishingRecord(int id);

/// Serves one connection on `listener` as a server does between two status
/// changes: the first request (a CRLF-ended line) is answered with the
/// record, every later one is read and left unanswered. SIGUSR1, at any
/// point, makes this side vanish: SO_LINGER 0 and close of the connection
/// and the listener, so that the kernel forgets the connection at once (sent
/// while the path is down, the reset is lost and nothing here will ever
/// answer the client again), and the serving ends with 0. Appended to the
/// events file, a line each:
///   listening              before anything else
///   accepted               the connection
///   request N              each request, counted from 1
///   answered               the record sent
///   closed by the monitor  the client closed (then SIGUSR1 is awaited)
///   vanished               on SIGUSR1, once both sockets are closed
/// Returns the exit code: 1 when the connection fails, 2 when the events
/// file or the system refuses.
int ServeVanishing(UniqueFd listener, const VanishingPlan& plan);
