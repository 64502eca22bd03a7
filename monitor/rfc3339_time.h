#pragma once

#include <string>

#include "platform/clock.h"

/// Appends `moment` as an RFC 3339 date-time with milliseconds and its UTC
/// offset: "2026-12-12T23:49:15.123+01:00" ("+00:00" for UTC). The fields are
/// written as they are, zero-padded (a leap second shows as second 60); a
/// year outside 0..9999 or an offset beyond 24 hours is clamped to the
/// nearest one RFC 3339 can write.
void AppendRfc3339Time(std::string& out, const LocalDateTime& moment);
