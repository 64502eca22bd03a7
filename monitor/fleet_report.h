#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "monitor/fleet_figures.h"
#include "monitor/metrics_file.h"

/// Writes the figures out: the service manager's status line and the
/// metrics file, each only when its text changed, at most once a second and
/// at least once a second while something changes. The main thread never
/// waits for it and never calls the system for it; a thread of its own
/// samples the figures each second, so that what the monitor shows is at
/// most a second old even while the loop waits for the server without end.
///
/// The first write, once the monitor has started, tells the service manager
/// it is ready (READY=1) with the first status.
class FleetReport {
 public:
  /// `notify` sends a state to the service manager (empty: there is none);
  /// `metrics` is the metrics file, if any; `now` is Unix seconds.
  FleetReport(FleetFigures& figures, std::function<void(std::string_view)> notify,
              std::optional<MetricsFile> metrics, std::function<std::int64_t()> now);
  /// Stops and joins the thread, if it was started.
  ~FleetReport();
  FleetReport(const FleetReport&) = delete;
  FleetReport& operator=(const FleetReport&) = delete;

  /// Starts the thread that writes once a second.
  void Start();
  /// Makes the thread write at once (the monitor has started: the service
  /// manager waits for READY=1).
  void Wake();
  /// One write, as the thread makes it each second; for a caller without
  /// the thread.
  void Write();

 private:
  void Run();

  FleetFigures& figures_;
  std::function<void(std::string_view)> notify_;
  std::optional<MetricsFile> metrics_;
  std::function<std::int64_t()> now_;
  bool ready_sent_ = false;
  std::string last_status_;
  std::string last_metrics_;
  bool metrics_written_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
