#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "monitor/monitor_events.h"

class TextOutput;

/// The monitor's log as people read it: the banner, time-stamped progress
/// and failure lines, the echo of the server's bytes and each record's
/// labelled report, CR LF line ends, through a TextOutput (which decides how
/// the bytes reach their reader and at which level the journal files each
/// line).
///
/// Lines, `hh:mm:ss.zzz` being the stamp:
///   "Version: V", an empty line                         Started
///   "hh:mm:ss.zzz Connected to HOST"                     Connected
///   "hh:mm:ss.zzzError: MESSAGE (CLASS)"                 ConnectFailed, ReadFailed
///   "hh:mm:ss.zzz GET PATH"                              RequestSent
///   the bytes themselves                                 Echoed
///   "", the stamp, "SYSLOG.ID: ID", "EVENT: ..."          RecordComplete
///   "Error: MESSAGE (CLASS) LogRec.Trace=N"              PassFailed
///   "hh:mm:ss.zzz Disconnected"                          ConnectionLost
class TextLog final : public MonitorEvents {
 public:
  /// `output` must outlive this object; `stamp` gives the time stamp of the
  /// moment it is called.
  TextLog(TextOutput& output, std::function<std::string()> stamp)
      : output_(output), stamp_(std::move(stamp)) {}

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
  void WriteError(const Exception& error);

  TextOutput& output_;
  std::function<std::string()> stamp_;
};
