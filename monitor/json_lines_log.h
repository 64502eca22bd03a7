#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "monitor/monitor_events.h"
#include "platform/clock.h"

class ConsoleSink;

/// The monitor's log for programs: one JSON object per event, each on a line
/// of its own ended by LF (JSON Lines), UTF-8. Every object has "time" (RFC
/// 3339, milliseconds and the local offset) and "event"; docs/events.schema.json
/// lists each event's keys. The echo has no event: its bytes are in the
/// "received" of the record or disconnected event that ends the pass.
///
/// Every line is valid JSON and valid UTF-8, whatever the server sends, and
/// holds no raw control byte (see AppendJsonStringContent); where bytes of
/// "received" were not UTF-8, "received_base64" carries them exactly.
///
/// An object goes out when its event happens, in one write to the sink when
/// it is no longer than kWriteOutSize; a longer one goes out in pieces of
/// that size while it is made, so memory stays bounded by it whatever the
/// record's size. A failed write raises EInOutError; what it held is lost,
/// and since a part of it may have reached the reader, the next object
/// starts with a line feed, so that it stands on a line of its own.
class JsonLinesLog final : public MonitorEvents {
 public:
  static constexpr std::size_t kWriteOutSize = std::size_t{1} << 20;

  /// `sink` must outlive this object; it is opened at the first event.
  /// `now` reads the local clock.
  JsonLinesLog(ConsoleSink& sink, std::function<LocalDateTime()> now)
      : sink_(sink), now_(std::move(now)) {}

  void Started(std::string_view version, std::string_view host, std::int32_t port) override;
  void ConnectFailed(const Exception& error) override;
  void Connected(std::string_view host, std::int32_t port) override;
  void RequestSent(std::string_view path) override;
  void Echoed(std::string_view bytes, std::size_t* done) override;
  void AboutToWait(ServerInput&) override {}
  void RecordComplete(const StatusRecord& record, std::string_view received) override;
  void ReadFailed(const Exception& error) override;
  void PassFailed(const Exception& error, std::int32_t trace_code) override;
  void ConnectionLost(std::string_view received) override;

 private:
  // Starts an object: its time, its event and the server.
  void Begin(std::string_view event);
  // `,"key":` then the value as a JSON string; for a long value piece by
  // piece, writing out on the way. Returns what AppendJsonStringContent does.
  bool PutString(std::string_view key, std::string_view value);
  // `value` as a JSON string, quotes included, the same way.
  bool PutQuoted(std::string_view value);
  void PutBase64(std::string_view key, std::string_view bytes);
  void PutReceived(std::string_view received);
  void PutError(std::string_view during, const Exception& error);
  // Ends the object and its line and writes it out.
  void End();
  void WriteOutIfFull();
  void WriteOut();

  ConsoleSink& sink_;
  std::function<LocalDateTime()> now_;
  bool open_ = false;
  bool line_broken_ = false;
  std::string server_;  // "host:port", once started
  std::string buffer_;
};
