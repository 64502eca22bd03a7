/*
 * Samples the figures and writes the status line and the metrics file, either when a caller calls
 * Write or from the thread that Start launches. Run waits on the condition variable for up to a
 * second, or less when Wake or the destructor sets its flag. It then writes with the lock
 * released, so Wake and the destructor never wait behind a slow write.
 */
#include "monitor/fleet_report.h"

#include <chrono>
#include <utility>

#include "monitor/fleet_status_line.h"
#include "monitor/metrics_text.h"

FleetReport::FleetReport(FleetFigures& figures, std::function<void(std::string_view)> notify,
                         std::optional<MetricsFile> metrics, std::function<std::int64_t()> now)
    : figures_(figures),
      notify_(std::move(notify)),
      metrics_(std::move(metrics)),
      now_(std::move(now)) {}

FleetReport::~FleetReport() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FleetReport::Start() {
  thread_ = std::thread([this] { Run(); });
}

void FleetReport::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

// Holds the lock only around the flags; the predicate makes a spurious wake-up keep waiting, and a
// plain timeout still writes.
void FleetReport::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return woken_ || stopping_; });
    if (stopping_) break;
    woken_ = false;
    lock.unlock();
    Write();
    lock.lock();
  }
}

void FleetReport::Write() {
  const std::int64_t now = now_();
  const FleetSample sample = figures_.Sample(now);
  if (!sample.started) return;
  if (notify_) {
    std::string status = FleetStatusLine(sample, now);
    // The first status that goes out carries READY=1; after that, an unchanged line sends nothing.
    if (!ready_sent_ || status != last_status_) {
      notify_((ready_sent_ ? "STATUS=" : "READY=1\nSTATUS=") + status);
      ready_sent_ = true;
      last_status_ = std::move(status);
    }
  }
  if (metrics_) {
    std::string text = MetricsText(sample);
    if (!metrics_written_ || text != last_metrics_) {
      // A failed Replace leaves metrics_written_ false, so the next write tries again even if the
      // text has not changed.
      metrics_written_ = metrics_->Replace(text);
      last_metrics_ = std::move(text);
    }
  }
}
