#include "monitor/text_log.h"

#include "monitor/text_output.h"
#include "runtime/exception.h"

namespace {

// The levels the journal gets (elsewhere they change nothing). Failures are
// errors, so that filtering the journal for errors shows exactly them; a lost
// connection is a notice; the monitor's progress and its reports are
// information (a report value's own line breaks continue at its level). The
// server's bytes are echoed at one fixed level, below all of the monitor's
// own lines, whatever they hold: a line of them that begins like a level
// prefix is text after ours.
constexpr LineLevel kProgressLevel = LineLevel::kInfo;
constexpr LineLevel kReportLevel = LineLevel::kInfo;
constexpr LineLevel kLossLevel = LineLevel::kNotice;
constexpr LineLevel kFailureLevel = LineLevel::kError;
constexpr LineLevel kEchoLevel = LineLevel::kDebug;

// Composed as one string, like every error line: the fault sweeps hold the
// log to its allocations too, so that a monitor out of memory fails at the
// same lines.
std::string ErrorText(const Exception& error) {
  return "Error: " + error.Message() + " (" + error.ClassName() + ")";
}

}  // namespace

void TextLog::Started(std::string_view version, std::string_view, std::int32_t) {
  output_.WriteLine("Version: " + std::string(version), kProgressLevel);
  output_.WriteLine({}, kProgressLevel);
}

void TextLog::ConnectFailed(const Exception& error) { WriteError(error); }

void TextLog::Connected(std::string_view host, std::int32_t) {
  output_.WriteLineOf({stamp_(), " Connected to ", host}, kProgressLevel);
}

void TextLog::RequestSent(std::string_view path) {
  output_.WriteLineOf({stamp_(), " GET ", path}, kProgressLevel);
}

void TextLog::Echoed(std::string_view bytes, std::size_t* done) {
  output_.WriteBytewise(bytes, done, kEchoLevel);
}

void TextLog::AboutToWait(ServerInput&) { output_.WriteOutOpenLine(); }

void TextLog::RecordComplete(const StatusRecord& record, std::string_view) {
  // Reading stopped right after the terminator, so this usually ends the
  // echoed line rather than showing as an empty one.
  output_.WriteLine({}, kReportLevel);
  output_.WriteLine(stamp_(), kReportLevel);
  for (std::size_t i = 0; i < kRecordFieldCount; ++i) {
    const RecordFieldName& name = kRecordFieldNames[i];
    if (name.always_shown || !record.values[i].empty()) {
      output_.WriteLineOf({name.label, record.values[i]}, kReportLevel);
    }
  }
}

void TextLog::ReadFailed(const Exception& error) { WriteError(error); }

void TextLog::PassFailed(const Exception& error, std::int32_t trace_code) {
  output_.WriteLine(ErrorText(error) + " LogRec.Trace=" + std::to_string(trace_code),
                    kFailureLevel);
}

void TextLog::ConnectionLost(std::string_view) {
  output_.WriteLine(stamp_() + " Disconnected", kLossLevel);
}

void TextLog::WriteError(const Exception& error) {
  output_.WriteLine(stamp_() + ErrorText(error), kFailureLevel);
}
