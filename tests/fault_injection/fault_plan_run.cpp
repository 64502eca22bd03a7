// fault_plan_run: one run of the sweeps' script with the fault plan in
// FAULT_PLAN (for instance FAULT_PLAN=socket:12+), to look at a run that a
// sweep found at fault. It prints the run's log, its pauses and where the
// first fault struck, then gives the run the checks every run of a sweep gets
// and judges the first fault as the sweeps do. A tool, not a test: ctest does
// not run it. Exit code 0 when the run passes, 1 when it fails, 2 without a
// plan or with one that can't be read.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/fault_injection/call_faults.h"
#include "tests/fault_injection/expected_outcome.h"
#include "tests/fault_injection/run_checks.h"
#include "tests/fault_injection/scripted_monitor_run.h"

namespace {

std::optional<CallFaultPlan> plan_given;  // read by main before the run

TEST(FaultPlanRun, ThePlanGiven) {
  const CallFaultPlan& plan = *plan_given;
  // The library is loaded by the process's first run only: a plan for its
  // load runs first.
  RunResult clean;
  if (plan.kind != CallKind::kLibraryLoad) {
    RunScripted(std::nullopt);
    clean = RunScripted(std::nullopt);
  }
  const int threads_before = ThreadsOfThisProcess();
  RunResult run = RunScripted(plan);
  std::printf("%s\npauses:", run.log.c_str());
  for (const PauseSeen& pause : run.pauses) std::printf(" %d", pause.milliseconds);
  std::printf("\nfirst fault: %s %s at trace code %d\nescaped: %s %s\n",
              std::string(CallKindName(run.fault.kind)).c_str(),
              run.first_failed_socket_call.c_str(), run.fault.trace_code,
              run.escaped ? run.escaped_class.c_str() : "no", run.escaped_message.c_str());
  CheckRun(run, plan, clean, threads_before);
  if (plan.kind != CallKind::kLibraryLoad) {
    for (const std::string& problem : JudgeFirstFault(run, plan, clean).problems) {
      ADD_FAILURE() << problem;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* text = std::getenv("FAULT_PLAN");
  if (text == nullptr) {
    std::fprintf(stderr,
                 "usage: FAULT_PLAN=KIND:N[+] fault_plan_run (for instance "
                 "FAULT_PLAN=socket:12+)\n");
    return 2;
  }
  try {
    plan_given = CallFaultPlan::Parse(text);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "fault_plan_run: %s\n", error.what());
    return 2;
  }
  return RUN_ALL_TESTS();
}
