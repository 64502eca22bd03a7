#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

/// What a failure happened during, as the JSON Lines log's "during" names it.
enum class FailureDuring : std::size_t { kConnect, kRead, kPass };
inline constexpr std::size_t kFailureDuringCount = 3;
inline constexpr std::array<std::string_view, kFailureDuringCount> kFailureDuringNames = {
    "connect", "read", "pass"};

/// The monitor's figures at one moment: what the service status and the
/// metrics file show. Times are Unix times in seconds, 0 for "never".
struct FleetSample {
  bool started = false;
  std::string version;
  std::string host;
  std::int32_t port = 0;
  bool connected = false;
  std::uint64_t connects = 0;
  std::uint64_t failed_connects = 0;
  std::uint64_t losses = 0;
  std::uint64_t records = 0;
  /// The server's bytes that the monitor took in (the NUL bytes, which it
  /// drops unseen, not counted).
  std::uint64_t bytes_received = 0;
  std::array<std::uint64_t, kFailureDuringCount> errors{};
  std::int64_t start_time = 0;
  std::int64_t last_connect_time = 0;
  /// To within a second: see FleetFigures::Sample.
  std::int64_t last_record_time = 0;
  /// Since when the monitor has had no connection (the start, or the loss
  /// of the last one); meaningful while not connected.
  std::int64_t disconnected_since = 0;
  /// The message of the last failure, one line; empty when none came since
  /// the last connect.
  std::string last_error;
};

/// The monitor's figures, kept as its events happen. The main thread tells
/// the events; one other thread (the one that writes them out) samples them.
///
/// A record and a run of received bytes cost the main thread no lock, no
/// clock read and no call to the system: two counters, each written by the
/// main thread alone. The rare events (connects, failures, losses) take a
/// lock and come with their time.
class FleetFigures {
 public:
  FleetFigures() = default;
  FleetFigures(const FleetFigures&) = delete;
  FleetFigures& operator=(const FleetFigures&) = delete;

  // The main thread's, in the order the events happen.
  void Started(std::string_view version, std::string_view host, std::int32_t port,
               std::int64_t now);
  void Connected(std::int64_t now);
  void Failed(FailureDuring during, std::string_view message, std::int64_t now);
  void ConnectionLost(std::int64_t now);
  void RecordComplete() { Bump(records_, 1); }
  void Received(std::size_t bytes) { Bump(bytes_received_, bytes); }

  /// The figures now. A record's time is not taken when it comes (that
  /// would be a clock read per record): the first sample that sees the
  /// record count grown dates the last record `now`. Sampled once a second,
  /// that time is at most a second late. One sampling thread only.
  FleetSample Sample(std::int64_t now);

 private:
  static void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t by) {
    // One writer: no read-modify-write instruction needed.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }
  void Disconnect(std::int64_t now);

  std::atomic<std::uint64_t> records_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::mutex mutex_;
  FleetSample rare_;                   // guarded by mutex_; records and bytes unused
  std::uint64_t records_sampled_ = 0;  // the sampler's own
  std::int64_t last_record_time_ = 0;  // the sampler's own
};
