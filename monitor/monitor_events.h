#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "monitor/status_record.h"

class Exception;

/// The server's side of the connection, as far as a log may ask about it.
class ServerInput {
 public:
  /// True when bytes of the server's have come and wait to be read: the
  /// next read takes them without waiting. Asking costs a call to the
  /// system and may raise the socket's error, like a read.
  virtual bool BytesWaiting() = 0;

 protected:
  ~ServerInput() = default;
};

/// What the monitor tells about what happens, in the order it happens: the
/// one place where the loop's decisions meet the log. The loop calls these
/// at the points where the log must show something; an implementation
/// decides how it shows (the text log, JSON Lines, the journal's entries).
///
/// Every call may raise EInOutError when its output fails; what was written
/// before the failure stays written, and the loop treats the failure like
/// any other at that point. Called by the main thread only.
class MonitorEvents {
 public:
  MonitorEvents() = default;
  MonitorEvents(const MonitorEvents&) = delete;
  MonitorEvents& operator=(const MonitorEvents&) = delete;
  virtual ~MonitorEvents() = default;

  /// The monitor starts, for the server `host`:`port`.
  virtual void Started(std::string_view version, std::string_view host, std::int32_t port) = 0;
  /// A connect attempt failed with `error`; the monitor pauses next.
  virtual void ConnectFailed(const Exception& error) = 0;
  /// A connection to `host`:`port` is open.
  virtual void Connected(std::string_view host, std::int32_t port) = 0;
  /// The request for `path` went out.
  virtual void RequestSent(std::string_view path) = 0;
  /// Bytes of the server's, echoed with the effect of one statement per byte
  /// (the text log's write-outs fall at the same bytes as if each came
  /// alone). `*done` counts the bytes whose statements ran; when one fails
  /// (it raises), `*done` includes the failed byte. NUL bytes are never
  /// passed.
  virtual void Echoed(std::string_view bytes, std::size_t* done) = 0;
  /// The next read may wait for the server: nothing that an implementation
  /// holds back may wait with it. `input` tells whether it will wait; an
  /// implementation that holds nothing back need not ask (asking is a call
  /// to the system). Valid during the call only.
  virtual void AboutToWait(ServerInput& input) = 0;
  /// A complete record: its values and the bytes of the pass it was found in
  /// (NUL bytes left out), both valid during the call only.
  virtual void RecordComplete(const StatusRecord& record, std::string_view received) = 0;
  /// A read failed with `error`; the connection is closed and the pause is
  /// over.
  virtual void ReadFailed(const Exception& error) = 0;
  /// A connected pass failed with `error` after the progress point
  /// `trace_code`; the connection is closed next.
  virtual void PassFailed(const Exception& error, std::int32_t trace_code) = 0;
  /// The connection ended with no record in the pass; `received` holds the
  /// pass's bytes (NUL bytes left out), possibly none.
  virtual void ConnectionLost(std::string_view received) = 0;
};
