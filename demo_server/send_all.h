#pragma once

#include <cstddef>

/// Sends all `size` bytes on the blocking socket `fd`, again after a signal
/// interrupts it; never raises SIGPIPE. False when the peer is gone.
bool SendAll(int fd, const char* data, std::size_t size);
