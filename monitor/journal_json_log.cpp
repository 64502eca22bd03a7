/*
 * Turns each monitor event into one journal entry. JsonLinesLog writes the event's object into an
 * in-memory sink whose text already starts with MESSAGE=, and Send builds the field list from it
 * and hands the list to the journal. Failures go at priority 3, a loss at 5 and the other events
 * at 6. Echoed bytes make no entry.
 */
#include "monitor/journal_json_log.h"

#include "monitor/journal_fields.h"
#include "platform/journal.h"

namespace {

constexpr char kProgressLevel = '6';
constexpr char kLossLevel = '5';
constexpr char kFailureLevel = '3';

// Memory kept between entries; a longer entry's is given back.
constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

// Swapping with an empty string frees a buffer that grew past 64 KiB; assign alone would keep its
// capacity.
void Reset(std::string& text, std::string_view start) {
  if (text.capacity() > kKeptCapacity) {
    std::string().swap(text);
  }
  text.assign(start);
}

}  // namespace

JournalJsonLog::JournalJsonLog(JournalSink& journal, std::function<LocalDateTime()> now)
    : journal_(journal), json_(collector_, std::move(now)), server_(kJournalServerField) {
  // The collector must start with the MESSAGE= prefix before the first event, and Send puts it
  // back after each one.
  collector_.message.assign(kJournalMessageField);
}

void JournalJsonLog::Started(std::string_view version, std::string_view host, std::int32_t port) {
  // Rebuilt at each Started; until the first one, a record entry carries the bare prefix.
  server_.assign(kJournalServerField);
  server_ += host;
  server_ += ':';
  server_ += std::to_string(port);
  json_.Started(version, host, port);
  Send(kProgressLevel);
}

void JournalJsonLog::ConnectFailed(const Exception& error) {
  json_.ConnectFailed(error);
  Send(kFailureLevel);
}

void JournalJsonLog::Connected(std::string_view host, std::int32_t port) {
  json_.Connected(host, port);
  Send(kProgressLevel);
}

void JournalJsonLog::RequestSent(std::string_view path) {
  json_.RequestSent(path);
  Send(kProgressLevel);
}

// Counts every byte as done and makes no entry.
void JournalJsonLog::Echoed(std::string_view bytes, std::size_t* done) { *done = bytes.size(); }

void JournalJsonLog::RecordComplete(const StatusRecord& record, std::string_view received) {
  json_.RecordComplete(record, received);
  Send(kProgressLevel, &record);
}

void JournalJsonLog::ReadFailed(const Exception& error) {
  json_.ReadFailed(error);
  Send(kFailureLevel);
}

void JournalJsonLog::PassFailed(const Exception& error, std::int32_t trace_code) {
  json_.PassFailed(error, trace_code);
  Send(kFailureLevel);
}

void JournalJsonLog::ConnectionLost(std::string_view received) {
  json_.ConnectionLost(received);
  Send(kLossLevel);
}

void JournalJsonLog::Send(char priority, const StatusRecord* record) {
  std::string& message = collector_.message;
  if (message.ends_with('\n')) message.pop_back();  // the line's end is the entry's
  // Ten characters and no terminating NUL, so sizeof gives the field's exact length.
  const char priority_field[] = {'P', 'R', 'I', 'O', 'R', 'I', 'T', 'Y', '=', priority};
  // Room for the three fixed fields, the record's values and the server.
  std::array<std::string_view, 3 + kRecordFieldCount + 1> fields = {
      std::string_view(priority_field, sizeof priority_field), kJournalIdentifierField, message};
  std::size_t count = 3;
  if (record != nullptr) {
    for (std::size_t i = 0; i < kRecordFieldCount; ++i) {
      values_[i].assign(kJournalRecordFields[i]);
      values_[i] += record->values[i];
      fields[count++] = values_[i];
    }
    fields[count++] = server_;
  }
  // A nonzero result counts a refusal; the entry is dropped and not sent again.
  if (journal_.Send(std::span(fields.data(), count)) != 0) ++refused_;
  Reset(message, kJournalMessageField);
  // The record buffers are emptied too, so a later entry without a record reuses them from empty.
  for (std::string& value : values_) Reset(value, {});
}
