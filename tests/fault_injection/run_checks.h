#pragma once

// The checks every run of the fault-injection sweeps gets, whatever failed
// in it and wherever; shared by the sweeps and by fault_plan_run, which
// looks at one run.

#include <string>

#include "tests/fault_injection/call_faults.h"
#include "tests/fault_injection/scripted_monitor_run.h"

/// How often `what` occurs in `text`.
int Count(const std::string& text, const std::string& what);

/// The records reported in `log`, by their id line.
int Reports(const std::string& log);

/// The end of `log`, enough to show where a run went wrong.
std::string Tail(const std::string& log);

/// Everything a run with `plan` must show, beside the clean run of the same
/// script; `threads_before` is the thread count before the run. Failures are
/// the running test's.
void CheckRun(const RunResult& run, const CallFaultPlan& plan, const RunResult& clean,
              int threads_before);
