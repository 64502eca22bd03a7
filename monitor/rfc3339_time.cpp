/*
 * Writes a LocalDateTime as an RFC 3339 date-time: each field is clamped to the width it gets,
 * then zero-padded by AppendDigits, and the UTC offset is split into hours and minutes.
 */
#include "monitor/rfc3339_time.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Fills the buffer from the right, so only the low `digits` digits show; `digits` must be at most
// 4 and `value` non-negative. For example, 7 with 3 digits gives "007".
void AppendDigits(std::string& out, int value, int digits) {
  char text[4];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(text, static_cast<std::size_t>(digits));
}

}  // namespace

void AppendRfc3339Time(std::string& out, const LocalDateTime& moment) {
  AppendDigits(out, std::clamp(moment.year, 0, 9999), 4);
  out += '-';
  AppendDigits(out, std::clamp(moment.month, 0, 99), 2);
  out += '-';
  AppendDigits(out, std::clamp(moment.day, 0, 99), 2);
  out += 'T';
  AppendDigits(out, std::clamp(moment.hour, 0, 99), 2);
  out += ':';
  AppendDigits(out, std::clamp(moment.minute, 0, 99), 2);
  out += ':';
  AppendDigits(out, std::clamp(moment.second, 0, 99), 2);
  out += '.';
  AppendDigits(out, std::clamp(moment.millisecond, 0, 999), 3);
  // The offset is capped at ±23:59; -90 minutes gives "-01:30".
  const int offset = std::clamp(moment.utc_offset_minutes, -(23 * 60 + 59), 23 * 60 + 59);
  out += offset < 0 ? '-' : '+';
  AppendDigits(out, std::abs(offset) / 60, 2);
  out += ':';
  AppendDigits(out, std::abs(offset) % 60, 2);
}
