#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "monitor/json_lines_log.h"
#include "monitor/monitor_events.h"
#include "platform/clock.h"
#include "platform/console.h"

class JournalSink;

/// The JSON Lines log in the journal, through the journal's own protocol:
/// one entry per event, its MESSAGE the event's object exactly as
/// JsonLinesLog writes it (without the line's LF), whole whatever its
/// length, with PRIORITY (3 for an error, 5 for a loss, 6 for the rest) and
/// SYSLOG_IDENTIFIER. A record's entry also has the fields that the text
/// log's record entries have (journal_fields.h): the nine values exact and
/// STATUS_SERVER, so that one query finds the records of every monitor,
/// whichever format it logs in.
///
/// An entry the journal refuses is lost and the monitor goes on, as with
/// JournalLog; Refused() counts them. An object is held whole in memory
/// until its entry is sent (the journal takes an entry at once), and what a
/// long one needed is given back after it.
class JournalJsonLog final : public MonitorEvents {
 public:
  /// `journal` must outlive this object; `now` reads the local clock.
  JournalJsonLog(JournalSink& journal, std::function<LocalDateTime()> now);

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

  /// The entries the journal refused so far.
  std::size_t Refused() const { return refused_; }

 private:
  // Collects what the JSON writer writes: "MESSAGE=" and the object.
  class MessageCollector final : public ConsoleSink {
   public:
    int Open() override { return 0; }
    bool IsCharacterDevice() const override { return false; }
    int Write(const char* data, std::size_t size) override {
      message.append(data, size);
      return 0;
    }
    std::string message;
  };

  // Sends the collected object at `priority` ('0'..'7'), with the record's
  // fields when `record` is given.
  void Send(char priority, const StatusRecord* record = nullptr);

  JournalSink& journal_;
  MessageCollector collector_;
  JsonLinesLog json_;
  std::string server_;  // "STATUS_SERVER=host:port"
  std::array<std::string, kRecordFieldCount> values_;
  std::size_t refused_ = 0;
};
