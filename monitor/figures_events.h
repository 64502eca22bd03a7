#pragma once

#include <cstdint>
#include <functional>

#include "monitor/fleet_figures.h"
#include "monitor/monitor_events.h"

/// The monitor's events told to its log and, after the log, to its figures:
/// what the log writes is exactly what it writes alone. A record or a run of
/// echoed bytes costs the figures two counter updates; the rare events read
/// the clock (`now`, Unix seconds). `started` runs after the Started event
/// has reached the figures, for the writer that waits for it.
class FiguresEvents final : public MonitorEvents {
 public:
  FiguresEvents(MonitorEvents& log, FleetFigures& figures, std::function<std::int64_t()> now,
                std::function<void()> started);

  void Started(std::string_view version, std::string_view host, std::int32_t port) override;
  void ConnectFailed(const Exception& error) override;
  void Connected(std::string_view host, std::int32_t port) override;
  void RequestSent(std::string_view path) override;
  void Echoed(std::string_view bytes, std::size_t* done) override;
  void AboutToWait(ServerInput& input) override;
  void RecordComplete(const StatusRecord& record, std::string_view received) override;
  void ReadFailed(const Exception& error) override;
  void PassFailed(const Exception& error, std::int32_t trace_code) override;
  void ConnectionLost(std::string_view received) override;

 private:
  MonitorEvents& log_;
  FleetFigures& figures_;
  std::function<std::int64_t()> now_;
  std::function<void()> started_;
};
