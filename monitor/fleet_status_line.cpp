/*
 * Formats the one-line service status and its two helpers: a duration in at most two units, and a
 * Unix time as a UTC date and time. FleetStatusLine chooses the connected or the not-connected
 * form from the sample. It uses UtcTimeText for each time and DurationText for how long the
 * connection has been missing.
 */
#include "monitor/fleet_status_line.h"

#include <chrono>
#include <cstdio>

std::string DurationText(std::int64_t seconds) {
  // A negative span, such as when now is earlier than disconnected_since, reads as 0 s.
  if (seconds < 0) seconds = 0;
  // Leaves out the smaller unit when it is zero: 3600 gives "1 h" and 3660 gives "1 h 1 min".
  const auto two = [](std::int64_t big, const char* big_unit, std::int64_t small,
                      const char* small_unit) {
    std::string text = std::to_string(big) + " " + big_unit;
    if (small != 0) text += " " + std::to_string(small) + " " + small_unit;
    return text;
  };
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return two(seconds / 60, "min", seconds % 60, "s");
  // From an hour up, the seconds are dropped, not rounded: 7299 gives "2 h 1 min".
  if (seconds < 86400) return two(seconds / 3600, "h", seconds % 3600 / 60, "min");
  return two(seconds / 86400, "d", seconds % 86400 / 3600, "h");
}

std::string UtcTimeText(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds moment{seconds(unix_seconds)};
  // Floors to the day; the remainder is the time of day that hh_mm_ss splits up.
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

std::string FleetStatusLine(const FleetSample& s, std::int64_t now) {
  const std::string server = s.host + ":" + std::to_string(s.port);
  if (s.connected) {
    std::string line = "Connected to " + server + " since " + UtcTimeText(s.last_connect_time);
    // The record count is only read here; the last record time is shown only when a record has
    // come.
    if (s.records == 0) return line + "; no record yet";
    return line + "; " + std::to_string(s.records) + (s.records == 1 ? " record" : " records") +
           ", the last at " + UtcTimeText(s.last_record_time);
  }
  std::string line = "Not connected to " + server + " for " +
                     DurationText(now - s.disconnected_since) + " (since " +
                     UtcTimeText(s.disconnected_since) + ")";
  // The last error is added only when one is set; the sample keeps it empty when none has come
  // since the last connect.
  if (!s.last_error.empty()) line += ": " + s.last_error;
  return line;
}
