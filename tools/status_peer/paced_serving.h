#pragma once

#include <chrono>
#include <string>

/// How a paced status peer answers.
struct PacedPlan {
  int first_id = 1;                         // record ids count up from here, across connections
  int count = 0;                            // after this many records in all, it goes quiet
  std::chrono::duration<double> pace{1.0};  // at most one record per pace
  bool long_lines = false;                  // the records' shape: see LongRecord
};

/// A short one-line record: id `id`, state "s<id>".
std::string PacedRecord(int id);

/// Its line longer than journald's default LineMax (48 KiB): the echo of
/// the record, and the report line of its 60,000-byte <Temp> value, carry a
/// level prefix ("<0>INJECTED ", "<3>INJECTED ") at each point where
/// journald would cut such a line itself (were it given whole, after the
/// monitor's own level prefix), so that a cut there would let the server
/// choose the level of what follows.
std::string LongRecord(int id);

/// Serves every connection on `listener` until SIGTERM: each "GET /"
/// request line is answered with the next record, oldest request first, at
/// most one record per `plan.pace`; after `plan.count` records, requests are
/// still read but nothing more is sent. Each record is logged on standard
/// output as "sent ID SECONDS" (the wall clock just before its bytes went
/// to the kernel, in one send) and "record ID TEXT". Returns the exit code.
int ServePaced(int listener, const PacedPlan& plan);
