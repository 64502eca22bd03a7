#pragma once

#include <cstddef>
#include <string>

/// What a streaming status peer sends on its one connection.
struct StreamPlan {
  std::string stream;       // all of it, as fast as the client takes it
  std::size_t records = 0;  // how many records the stream holds
  int idle_seconds = -1;    // >= 0: send nothing, hold the connection this long
};

/// Back-to-back status records, at least `bytes` in all: the demo server's
/// records, from the same seed every time, so that every run measures the
/// same bytes.
StreamPlan RecordsPlan(std::size_t bytes);
/// One record of `bytes` bytes (at least its frame), whose terminator is its
/// last 15 bytes.
StreamPlan SingleRecordPlan(std::size_t bytes);
/// Nothing at all, the connection held for `seconds` after its first request.
StreamPlan IdlePlan(int seconds);

/// Serves one connection on `listener` by `plan`, reading the client's
/// requests meanwhile (a client that sends one after every record would
/// otherwise stall on a full socket), and closes the sending side when all
/// is sent. Done when the client has sent one request for the connection
/// and one per record, or has closed the connection. Prints on standard
/// output
///   bytes=N records=N requests=N seconds=S
/// where S runs from the accept to the last request (or to the close); for
/// an idle plan, "connected" as soon as the first request has arrived.
/// Returns the exit code: 0 when the whole stream was sent.
int ServeStream(int listener, const StreamPlan& plan);
