#include "monitor/journal_log.h"

#include "monitor/control_bytes.h"
#include "monitor/journal_fields.h"
#include "platform/journal.h"
#include "runtime/exception.h"

namespace {

// The levels of the text log in the journal's stream (text_log.cpp), so
// that `journalctl -p` filters the same whichever way the entries came.
constexpr char kProgressLevel = '6';
constexpr char kReportLevel = '6';
constexpr char kLossLevel = '5';
constexpr char kFailureLevel = '3';
constexpr char kEchoLevel = '7';

constexpr std::string_view kMessageField = kJournalMessageField;
constexpr std::string_view kServerField = kJournalServerField;
constexpr std::string_view kIdentifierField = kJournalIdentifierField;
constexpr const auto& kValueFields = kJournalRecordFields;

// Memory kept between entries; a longer entry's is given back.
constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

bool Plain(unsigned char byte) { return byte != '\n' && !JournalTakesAsBinary(byte); }

void AppendCaret(std::string& out, unsigned char byte) {
  char caret[kCaretNotationSize];
  CaretNotation(byte, caret);
  out.append(caret, kCaretNotationSize);
}

// Appends `text` in its journal form: a CR LF is an LF, every byte the
// journal takes for binary data (a CR that no LF follows too) its caret
// notation. `*carriage_return_held` carries a CR at the end of `text` over
// to the next part, whose first byte decides what it was.
void AppendJournalForm(std::string& out, std::string_view text, bool* carriage_return_held) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (*carriage_return_held) {
      *carriage_return_held = false;
      if (byte != '\n') AppendCaret(out, '\r');
    }
    std::size_t plain = 0;
    while (plain < text.size() && Plain(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    if (byte == '\r') {
      *carriage_return_held = true;
    } else if (byte == '\n') {
      out += '\n';
    } else {
      AppendCaret(out, byte);
    }
    text.remove_prefix(1);
  }
}

// Empties `text` down to `keep`, giving back the memory of a long entry.
void Reset(std::string& text, std::string_view keep) {
  if (text.capacity() > kKeptCapacity) {
    std::string().swap(text);
  }
  text.assign(keep);
}

std::string ErrorText(const Exception& error) {
  return "Error: " + error.Message() + " (" + error.ClassName() + ")";
}

}  // namespace

JournalLog::JournalLog(JournalSink& journal, std::function<std::string()> stamp)
    : journal_(journal), stamp_(std::move(stamp)), server_(kServerField), echo_(kMessageField) {}

void JournalLog::Started(std::string_view version, std::string_view host, std::int32_t port) {
  server_ = kServerField;
  server_ += host;
  server_ += ':';
  server_ += std::to_string(port);
  SetMessage("Version: " + std::string(version));
  SendMessage(kProgressLevel);
}

void JournalLog::ConnectFailed(const Exception& error) { WriteError(stamp_() + ErrorText(error)); }

void JournalLog::Connected(std::string_view host, std::int32_t) {
  SetMessage(stamp_() + " Connected to " + std::string(host));
  SendMessage(kProgressLevel);
}

void JournalLog::RequestSent(std::string_view path) {
  SetMessage(stamp_() + " GET " + std::string(path));
  SendMessage(kProgressLevel);
}

void JournalLog::Echoed(std::string_view bytes, std::size_t* done) {
  *done = 0;
  while (*done < bytes.size()) {
    const std::string_view rest = bytes.substr(*done);
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) end = rest.size();
    // A part that fails (memory) counts its first byte as done, the one
    // whose statement failed, and leaves nothing of itself in the line.
    const std::size_t start = *done;
    const std::size_t line_before = echo_.size();
    const bool held_before = carriage_return_held_;
    *done = start + 1;
    try {
      AppendJournalForm(echo_, rest.substr(0, end), &carriage_return_held_);
    } catch (...) {
      echo_.resize(line_before);
      carriage_return_held_ = held_before;
      throw;
    }
    *done = start + end;
    if (end < rest.size()) {
      // The line's end: a CR held for it was the CR of its CR LF.
      carriage_return_held_ = false;
      *done += 1;
      SendEchoLine();
    }
  }
}

void JournalLog::AboutToWait(ServerInput& input) {
  // The line's start goes out only when the server has paused: a line that
  // comes in several reads without a pause stays one entry.
  if (echo_.size() > kMessageField.size() && !input.BytesWaiting()) SendEchoLine();
}

void JournalLog::RecordComplete(const StatusRecord& record, std::string_view) {
  // The text log's report without its first, empty line: the stamp, then
  // the labelled lines, each value as the report shows it.
  message_.assign(kMessageField);
  bool carriage_return_held = false;
  AppendJournalForm(message_, stamp_(), &carriage_return_held);
  for (std::size_t i = 0; i < kRecordFieldCount; ++i) {
    const RecordFieldName& name = kRecordFieldNames[i];
    if (name.always_shown || !record.values[i].empty()) {
      AppendJournalForm(message_, "\r\n", &carriage_return_held);
      AppendJournalForm(message_, name.label, &carriage_return_held);
      AppendJournalForm(message_, record.values[i], &carriage_return_held);
    }
  }
  if (carriage_return_held) AppendCaret(message_, '\r');  // the CR before the line's own CR LF
  std::array<std::string_view, kRecordFieldCount + 1> fields;
  for (std::size_t i = 0; i < kRecordFieldCount; ++i) {
    values_[i].assign(kValueFields[i]);
    values_[i] += record.values[i];
    fields[i] = values_[i];
  }
  fields[kRecordFieldCount] = server_;
  SendMessage(kReportLevel, fields);
  for (std::string& value : values_) Reset(value, {});
}

void JournalLog::ReadFailed(const Exception& error) { WriteError(stamp_() + ErrorText(error)); }

void JournalLog::PassFailed(const Exception& error, std::int32_t trace_code) {
  WriteError(ErrorText(error) + " LogRec.Trace=" + std::to_string(trace_code));
}

void JournalLog::ConnectionLost(std::string_view) {
  SetMessage(stamp_() + " Disconnected");
  SendMessage(kLossLevel);
}

void JournalLog::WriteError(const std::string& text) {
  SetMessage(text);
  SendMessage(kFailureLevel);
}

void JournalLog::SetMessage(std::string_view text) {
  message_.assign(kMessageField);
  bool carriage_return_held = false;
  AppendJournalForm(message_, text, &carriage_return_held);
  if (carriage_return_held) AppendCaret(message_, '\r');
}

void JournalLog::SendMessage(char priority, std::span<const std::string_view> extra) {
  // An open echo line ends before the monitor's own entry; a CR held for
  // it is the CR of the CR LF that the text log's line begins with.
  carriage_return_held_ = false;
  SendEchoLine();
  Send(priority, message_, extra);
  Reset(message_, {});
}

void JournalLog::SendEchoLine() {
  if (echo_.size() == kMessageField.size()) return;  // nothing, or an empty line
  Send(kEchoLevel, echo_, {});
  Reset(echo_, kMessageField);
}

void JournalLog::Send(char priority, std::string& message,
                      std::span<const std::string_view> extra) {
  const char priority_field[] = {'P', 'R', 'I', 'O', 'R', 'I', 'T', 'Y', '=', priority};
  std::array<std::string_view, 3 + kRecordFieldCount + 1> fields = {
      std::string_view(priority_field, sizeof priority_field), kIdentifierField, message};
  std::size_t count = 3;
  for (std::string_view field : extra) fields[count++] = field;
  if (journal_.Send(std::span(fields.data(), count)) != 0) ++refused_;
}
