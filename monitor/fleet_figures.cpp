#include "monitor/fleet_figures.h"

#include <cstddef>

namespace {

// A failure's message as one line of bounded length: the status line must
// stay one line, and a server's host name or an error text may be long.
// Each line break (CR LF, as the socket errors have them, or a lone CR or
// LF) becomes one space.
std::string OneLine(std::string_view message) {
  constexpr std::size_t kLongest = 200;
  const std::string_view shown = message.substr(0, kLongest);
  std::string line;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
      line += ' ';
    } else {
      line += c;
    }
  }
  if (message.size() > kLongest) line += "...";
  return line;
}

}  // namespace

void FleetFigures::Started(std::string_view version, std::string_view host, std::int32_t port,
                           std::int64_t now) {
  std::lock_guard lock(mutex_);
  rare_.started = true;
  rare_.version = version;
  rare_.host = host;
  rare_.port = port;
  rare_.start_time = now;
  rare_.connected = false;
  rare_.disconnected_since = now;
}

void FleetFigures::Connected(std::int64_t now) {
  std::lock_guard lock(mutex_);
  rare_.connected = true;
  ++rare_.connects;
  rare_.last_connect_time = now;
  rare_.last_error.clear();
}

void FleetFigures::Failed(FailureDuring during, std::string_view message, std::int64_t now) {
  std::lock_guard lock(mutex_);
  ++rare_.errors[static_cast<std::size_t>(during)];
  if (during == FailureDuring::kConnect) ++rare_.failed_connects;
  rare_.last_error = OneLine(message);
  // A failed read or pass closes the connection.
  Disconnect(now);
}

void FleetFigures::ConnectionLost(std::int64_t now) {
  std::lock_guard lock(mutex_);
  ++rare_.losses;
  Disconnect(now);
}

void FleetFigures::Disconnect(std::int64_t now) {
  if (!rare_.connected) return;
  rare_.connected = false;
  rare_.disconnected_since = now;
}

FleetSample FleetFigures::Sample(std::int64_t now) {
  std::lock_guard lock(mutex_);
  FleetSample sample = rare_;
  sample.records = records_.load(std::memory_order_relaxed);
  sample.bytes_received = bytes_received_.load(std::memory_order_relaxed);
  if (sample.records != records_sampled_) {
    records_sampled_ = sample.records;
    last_record_time_ = now;
  }
  sample.last_record_time = last_record_time_;
  return sample;
}
