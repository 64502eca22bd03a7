#pragma once

#include "monitor/monitor_state.h"

/// Takes the values of the complete record in `state.ReceivedText` and tells
/// `services.events` of it (the text log writes an empty line, the time
/// stamp, then the labelled values). Stores the record id in
/// `state.LastSyslogID` first and sets `state.TraceCode` to 250, then 260.
/// Leaves the received text as it is. A failed write raises EInOutError: what
/// was written so far stays, the rest of the report is not written.
/// REQUIRES: `state.ReceivedText` holds the record terminator.
void ReportStatusRecord(MonitorState& state, const MonitorServices& services);
