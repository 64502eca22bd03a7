/*
 * Forwards each monitor event to a log first and then to the fleet figures, stamping failures,
 * connects, losses and the start with the injected clock. Most events pass through Both, which
 * runs the figures step whether the log step returns or throws, and then rethrows the log's
 * exception. RequestSent and AboutToWait go to the log alone. The started callback runs only once
 * the figures have recorded the start.
 */
#include "monitor/figures_events.h"

#include <utility>

#include "runtime/exception.h"

// Each event reaches the figures after the log, also when the log's output
// fails (it raises): the event happened all the same.
namespace {

template <typename LogCall, typename FiguresCall>
void Both(LogCall&& log_call, FiguresCall&& figures_call) {
  // If the figures step throws inside the catch, its exception replaces the log's.
  try {
    log_call();
  } catch (...) {
    figures_call();
    throw;
  }
  figures_call();
}

}  // namespace

FiguresEvents::FiguresEvents(MonitorEvents& log, FleetFigures& figures,
                             std::function<std::int64_t()> now, std::function<void()> started)
    : log_(log), figures_(figures), now_(std::move(now)), started_(std::move(started)) {}

void FiguresEvents::Started(std::string_view version, std::string_view host, std::int32_t port) {
  Both([&] { log_.Started(version, host, port); },
       [&] {
         figures_.Started(version, host, port, now_());
         // An empty started function is skipped, so the callback is optional.
         if (started_) started_();
       });
}

void FiguresEvents::ConnectFailed(const Exception& error) {
  Both([&] { log_.ConnectFailed(error); },
       [&] { figures_.Failed(FailureDuring::kConnect, error.Message(), now_()); });
}

void FiguresEvents::Connected(std::string_view host, std::int32_t port) {
  Both([&] { log_.Connected(host, port); }, [&] { figures_.Connected(now_()); });
}

void FiguresEvents::RequestSent(std::string_view path) { log_.RequestSent(path); }

// The log's Echoed must set *done even when it throws, since the figures read it in both cases.
void FiguresEvents::Echoed(std::string_view bytes, std::size_t* done) {
  // The bytes read: those echoed, and the one whose echo failed.
  Both([&] { log_.Echoed(bytes, done); }, [&] { figures_.Received(*done); });
}

void FiguresEvents::AboutToWait(ServerInput& input) { log_.AboutToWait(input); }

void FiguresEvents::RecordComplete(const StatusRecord& record, std::string_view received) {
  Both([&] { log_.RecordComplete(record, received); }, [&] { figures_.RecordComplete(); });
}

void FiguresEvents::ReadFailed(const Exception& error) {
  Both([&] { log_.ReadFailed(error); },
       [&] { figures_.Failed(FailureDuring::kRead, error.Message(), now_()); });
}

void FiguresEvents::PassFailed(const Exception& error, std::int32_t trace_code) {
  Both([&] { log_.PassFailed(error, trace_code); },
       [&] { figures_.Failed(FailureDuring::kPass, error.Message(), now_()); });
}

void FiguresEvents::ConnectionLost(std::string_view received) {
  Both([&] { log_.ConnectionLost(received); }, [&] { figures_.ConnectionLost(now_()); });
}
