#include "monitor/json_lines_log.h"

#include <algorithm>

#include "monitor/base64.h"
#include "monitor/json_string.h"
#include "monitor/rfc3339_time.h"
#include "platform/console.h"
#include "runtime/exception.h"
#include "runtime/runtime_errors.h"

namespace {

// Pieces of a long value are escaped this long at most, so that the buffer
// passes kWriteOutSize by little (an escape is at most 6 bytes a byte).
constexpr std::size_t kValuePiece = std::size_t{64} * 1024;
// A base64 piece: a multiple of 3, so that the pieces encode like the whole.
constexpr std::size_t kBase64Piece = std::size_t{48} * 1024;
// Memory kept between objects; a longer object's is given back.
constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

}  // namespace

void JsonLinesLog::Started(std::string_view version, std::string_view host, std::int32_t port) {
  server_.assign(host);
  server_ += ':';
  server_ += std::to_string(port);
  Begin("start");
  PutString("version", version);
  End();
}

void JsonLinesLog::ConnectFailed(const Exception& error) {
  Begin("error");
  PutError("connect", error);
  End();
}

void JsonLinesLog::Connected(std::string_view, std::int32_t) {
  Begin("connected");
  End();
}

void JsonLinesLog::RequestSent(std::string_view path) {
  Begin("request");
  PutString("path", path);
  End();
}

void JsonLinesLog::Echoed(std::string_view bytes, std::size_t* done) { *done = bytes.size(); }

void JsonLinesLog::RecordComplete(const StatusRecord& record, std::string_view received) {
  Begin("record");
  buffer_ += ",\"fields\":{";
  for (std::size_t i = 0; i < kRecordFieldCount; ++i) {
    if (i > 0) buffer_ += ',';
    buffer_ += '"';
    buffer_ += kRecordFieldNames[i].tag;  // plain ASCII
    buffer_ += "\":";
    PutQuoted(record.values[i]);
  }
  buffer_ += '}';
  PutReceived(received);
  End();
}

void JsonLinesLog::ReadFailed(const Exception& error) {
  Begin("error");
  PutError("read", error);
  End();
}

void JsonLinesLog::PassFailed(const Exception& error, std::int32_t trace_code) {
  Begin("error");
  PutError("pass", error);
  buffer_ += ",\"trace\":";
  buffer_ += std::to_string(trace_code);
  End();
}

void JsonLinesLog::ConnectionLost(std::string_view received) {
  Begin("disconnected");
  if (!received.empty()) PutReceived(received);
  End();
}

void JsonLinesLog::Begin(std::string_view event) {
  if (!open_) {
    if (int error = sink_.Open()) throw EInOutError(error);
    open_ = true;
  }
  // The clock is read before anything is put: the object's time is the
  // event's.
  const LocalDateTime moment = now_();
  buffer_.clear();
  if (line_broken_) buffer_ += '\n';
  buffer_ += "{\"time\":\"";
  AppendRfc3339Time(buffer_, moment);
  buffer_ += "\",\"event\":\"";
  buffer_ += event;  // plain ASCII
  buffer_ += '"';
  PutString("server", server_);
}

bool JsonLinesLog::PutString(std::string_view key, std::string_view value) {
  buffer_ += ",\"";
  buffer_ += key;  // plain ASCII
  buffer_ += "\":";
  return PutQuoted(value);
}

bool JsonLinesLog::PutQuoted(std::string_view value) {
  buffer_ += '"';
  bool exact = true;
  while (!value.empty()) {
    std::string_view piece = value.substr(0, kValuePiece);
    // A character cut by the piece's end is taken whole with the next piece.
    if (piece.size() < value.size()) {
      const std::size_t whole = WholeCharactersPrefix(piece);
      if (whole > 0) piece = piece.substr(0, whole);
    }
    exact = AppendJsonStringContent(buffer_, piece) && exact;
    value.remove_prefix(piece.size());
    WriteOutIfFull();
  }
  buffer_ += '"';
  return exact;
}

void JsonLinesLog::PutBase64(std::string_view key, std::string_view bytes) {
  buffer_ += ",\"";
  buffer_ += key;
  buffer_ += "\":\"";
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kBase64Piece);
    AppendBase64(buffer_, piece);
    bytes.remove_prefix(piece.size());
    WriteOutIfFull();
  }
  buffer_ += '"';
}

void JsonLinesLog::PutReceived(std::string_view received) {
  if (!PutString("received", received)) PutBase64("received_base64", received);
}

void JsonLinesLog::PutError(std::string_view during, const Exception& error) {
  buffer_ += ",\"during\":\"";
  buffer_ += during;  // plain ASCII
  buffer_ += '"';
  PutString("class", error.ClassName());
  PutString("message", error.Message());
}

void JsonLinesLog::End() {
  buffer_ += "}\n";
  WriteOut();
  if (buffer_.capacity() > kKeptCapacity) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
}

void JsonLinesLog::WriteOutIfFull() {
  if (buffer_.size() >= kWriteOutSize) WriteOut();
}

void JsonLinesLog::WriteOut() {
  // Emptied before the write: a failed piece is dropped, never sent twice.
  const int error = sink_.Write(buffer_.data(), buffer_.size());
  buffer_.clear();
  if (error != 0) {
    line_broken_ = true;
    throw EInOutError(error);
  }
  line_broken_ = false;
}
