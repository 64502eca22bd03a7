#pragma once

#include <cstdint>
#include <string>

#include "monitor/fleet_figures.h"

/// The one line that `systemctl status` shows for the monitor at `now`
/// (Unix seconds): while connected, to which server since when, the
/// records and when the last came; otherwise for how long it has had no
/// connection and the last failure's message. Times in UTC.
///   Connected to status.example:80 since 2026-12-13 05:13:24 UTC; 12 records, the last at ...
///   Not connected to status.example:80 for 3 min 5 s (since ...): Connection refused.
std::string FleetStatusLine(const FleetSample& sample, std::int64_t now);

/// `seconds` as people read a duration: "42 s", "3 min 5 s", "2 h 10 min",
/// "4 d 3 h".
std::string DurationText(std::int64_t seconds);

/// A Unix time as "2026-12-13 05:13:24 UTC".
std::string UtcTimeText(std::int64_t unix_seconds);
