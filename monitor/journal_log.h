#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "monitor/journal_fields.h"
#include "monitor/monitor_events.h"
#include "monitor/status_record.h"

class JournalSink;

/// The monitor's log in the journal, through the journal's own protocol: the
/// text log's lines (see text_log.h), each as one entry whose MESSAGE is the
/// line exactly as the text log writes it, trailing white space included and
/// of any length, with the level the journal's stream would give it:
///
///   PRIORITY  entries
///   3 err     the connect, read and pass error lines
///   5 notice  "hh:mm:ss.zzz Disconnected"
///   6 info    the banner, "Connected to", "GET /", the record reports
///   7 debug   the echo of the server's bytes, one entry per line
///
/// Every entry has PRIORITY, SYSLOG_IDENTIFIER and MESSAGE. In MESSAGE a
/// line break of the text log (CR LF) is an LF; every other control byte the
/// journal would take for binary data (C0 but TAB and LF, and DEL; a CR that
/// ends no line too) is in caret notation (control_bytes.h), so journalctl
/// shows text. Empty lines make no entry, as in the journal's stream.
///
/// A complete record is ONE entry at level 6: MESSAGE is its report, the
/// time-stamp line first and the labelled lines after it, LF between them
/// (without the empty line that opens the report in the text log), and the
/// record's values are fields of their own, exact: every byte as the report
/// takes it, raw, control bytes and trailing white space included (a NUL
/// never, as the monitor leaves NUL bytes out of what it receives). All nine
/// are always there, empty when the record lacks the value, and the server
/// in STATUS_SERVER ("host:port"):
///   STATUS_SYSLOG_ID, STATUS_EVENT, STATUS_DATE_TIME, STATUS_VERSION,
///   STATUS_FILE_NAME, STATUS_MEMBER_ID, STATUS_HOST, STATUS_TEMP,
///   STATUS_STATE, STATUS_SERVER.
/// The protocol keeps each value in its own field whatever it holds: a line
/// feed followed by "PRIORITY=0" or "MESSAGE=" is a part of that value.
///
/// An echo line goes out when its LF comes. The start of a line whose end
/// has not come yet goes out as an entry of its own only when the monitor
/// is about to wait for the server with none of its bytes waiting, so that a
/// line that arrives in several reads without a pause is one entry; the rest
/// of it, when it comes, is the next entry. Before any other entry, an open
/// echo line goes out, so that the log keeps its order.
///
/// An entry that the journal refuses (its socket gone, its queue full) is
/// lost and the monitor goes on: the journal's trouble is not the server's,
/// and an error line about it would go to the journal that just refused.
/// Refused() counts them. Memory: an echo line is held until it goes out,
/// so a server line without an end is bounded by the received-text limit
/// (twice that where every byte is a control byte); what a long entry
/// needed is given back after it.
class JournalLog final : public MonitorEvents {
 public:
  /// The journal's name for the program's entries.
  static constexpr std::string_view kIdentifier = kJournalIdentifier;

  /// `journal` must outlive this object; `stamp` gives the time stamp of
  /// the moment it is called.
  JournalLog(JournalSink& journal, std::function<std::string()> stamp);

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

  /// The entries the journal refused so far.
  std::size_t Refused() const { return refused_; }

 private:
  // Sends `message_` (its "MESSAGE=" and text) at `priority` ('0'..'7')
  // with `extra` fields after the common ones, after an open echo line.
  void SendMessage(char priority, std::span<const std::string_view> extra = {});
  // Puts the text log's line `text` into message_ in its journal form.
  void SetMessage(std::string_view text);
  void SendEchoLine();
  void Send(char priority, std::string& message, std::span<const std::string_view> extra);
  void WriteError(const std::string& text);

  JournalSink& journal_;
  std::function<std::string()> stamp_;
  std::string server_;  // "STATUS_SERVER=host:port", the value empty until started
  // The echo's open line, "MESSAGE=" and its journal form so far; a CR came
  // last whose fate (line end or not) the next byte decides.
  std::string echo_;
  bool carriage_return_held_ = false;
  std::string message_;
  std::array<std::string, kRecordFieldCount> values_;
  std::size_t refused_ = 0;
};
