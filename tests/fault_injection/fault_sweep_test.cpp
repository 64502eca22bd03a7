// Every call fails once: the real monitor, in process, through one scripted
// run (scripted_monitor_run.h), first clean to count the calls of each kind,
// then again for every N with the N-th call of a kind (or of all kinds
// together) failing once, and with it and every later one failing. Each run
// is judged exactly where its first fault struck (expected_outcome.h) and
// checked as a whole: it ends, leaves nothing behind, writes nothing twice.
// A run whose failure leaves the monitor is run again in a child process,
// where the program's top-level handler takes it: the failure report and
// exit code 1. The program's own start-up steps are swept in child
// processes: there every failure ends as runtime error 217.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/time_stamp.h"
#include "monitor/version.h"
#include "platform/code_address.h"
#include "platform/testing/run_in_child.h"
#include "program/process_end.h"
#include "program/program_startup.h"
#include "program/testing/started_error_handling.h"
#include "runtime/testing/failing_allocation.h"
#include "tests/fault_injection/call_faults.h"
#include "tests/fault_injection/expected_outcome.h"
#include "tests/fault_injection/run_checks.h"
#include "tests/fault_injection/scripted_monitor_run.h"

namespace {

// The failure report on standard error as the top-level handler writes it
// for an error of `class_name` with `message`.
void ExpectFailureReport(const ChildOutcome& outcome, const std::string& class_name,
                         const std::string& message) {
  const std::string self(ModuleBaseName(ExecutableFileName()));
  const std::string head = "Exception " + class_name + " in module " + self + " at ";
  const std::string tail =
      ".\r\n" + message + (message.empty() || message.back() == '.' ? "" : ".") + "\r\n\r\n";
  const std::string& err = outcome.err;
  bool matches = err.size() == head.size() + 8 + tail.size() &&
                 err.compare(0, head.size(), head) == 0 &&
                 err.compare(head.size() + 8, std::string::npos, tail) == 0 &&
                 std::all_of(err.begin() + head.size(), err.begin() + head.size() + 8,
                             [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); });
  EXPECT_TRUE(matches) << "report: " << err;
  EXPECT_TRUE(outcome.Exited(1)) << "status " << outcome.status;
  EXPECT_EQ(outcome.out, "") << "the run's log goes to its own console, not standard output";
}

// The run again in a child process, where an error that leaves the monitor
// goes to the program's top-level handler.
void CheckEscapeInChild(const CallFaultPlan& plan, const RunResult& run) {
  SCOPED_TRACE("plan " + plan.Text() + " in a child process");
  ChildOutcome outcome = RunInChild([&plan] {
    StartedErrorHandling error_handling;
    RunScripted(plan, Escapes::kTopLevelHandler);
    std::_Exit(3);  // nothing left the monitor
  });
  ExpectFailureReport(outcome, run.escaped_class, run.escaped_message);
}

// Tallies of a sweep, for its summary line.
struct Tally {
  std::size_t runs = 0;
  std::array<std::size_t, kOutcomeCount> outcomes{};
  std::size_t went_on = 0, kept_retrying = 0;
};

void PrintSummary(const std::string& kind_name, bool stays_failed, std::size_t calls,
                  const Tally& tally) {
  std::printf("sweep %-13s %-12s calls %4zu runs %4zu |", kind_name.c_str(),
              stays_failed ? "stays-failed" : "once", calls, tally.runs);
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    std::printf(" %s %zu,", std::string(OutcomeName(static_cast<Outcome>(i))).c_str(),
                tally.outcomes[i]);
  }
  std::printf(" | went on to the end %zu, kept retrying %zu\n", tally.went_on, tally.kept_retrying);
}

void Sweep(std::optional<CallKind> kind, bool stays_failed) {
  RunScripted(std::nullopt);  // the process's one-time set-up happens here
  RunResult clean = RunScripted(std::nullopt);
  const int threads_before = ThreadsOfThisProcess();
  const std::size_t calls = kind ? clean.counts.Of(*kind) : clean.counts.all;
  ASSERT_GE(calls, 1u);
  const std::string kind_name = kind ? std::string(CallKindName(*kind)) : "any";
  Tally tally;
  std::size_t injected = 0;
  for (std::size_t n = 1; n <= calls; ++n) {
    CallFaultPlan plan =
        CallFaultPlan::Parse(kind_name + ":" + std::to_string(n) + (stays_failed ? "+" : ""));
    RunResult run = RunScripted(plan);
    CheckRun(run, plan, clean, threads_before);
    Judgement judgement = JudgeFirstFault(run, plan, clean);
    for (const std::string& problem : judgement.problems) {
      ADD_FAILURE() << "plan " << plan.Text() << " (" << CallKindName(run.fault.kind)
                    << (run.first_failed_socket_call.empty() ? "" : " ")
                    << run.first_failed_socket_call << ", trace code " << run.fault.trace_code
                    << ", " << OutcomeName(judgement.outcome) << "): " << problem << "\n"
                    << Tail(run.log);
    }
    if (std::getenv("FAULT_SWEEP_SHOW") != nullptr) {
      std::printf("%-20s %-13s %-10s trace code %4d  %s\n", plan.Text().c_str(),
                  std::string(CallKindName(run.fault.kind)).c_str(),
                  run.first_failed_socket_call.c_str(), run.fault.trace_code,
                  std::string(OutcomeName(judgement.outcome)).c_str());
    }
    if (run.escaped) CheckEscapeInChild(plan, run);
    injected += stays_failed ? std::min<std::size_t>(run.counts.injected, 1) : run.counts.injected;
    ++tally.runs;
    ++tally.outcomes[static_cast<std::size_t>(judgement.outcome)];
    if (!run.escaped) (run.reached_end ? tally.went_on : tally.kept_retrying)++;
    if (::testing::Test::HasFailure() && std::getenv("FAULT_SWEEP_ALL") == nullptr) break;
  }
  EXPECT_EQ(injected, calls) << "every counted call must have been failed once";
  PrintSummary(kind_name, stays_failed, calls, tally);
}

// The journal refusing entries, each in turn (or from each on): the journal
// log loses the refused entry and nothing else. The monitor raises nothing,
// writes nothing elsewhere, pauses and requests as in the clean run, and
// every other entry goes out as in the clean run, in its order.
void SweepJournal(bool stays_failed) {
  RunScripted(std::nullopt);  // the process's one-time set-up happens here
  const RunResult clean = RunScripted(std::nullopt, Escapes::kRecorded, ScriptedLog::kJournal);
  const int threads_before = ThreadsOfThisProcess();
  const std::size_t calls = clean.counts.Of(CallKind::kJournalSend);
  ASSERT_GE(calls, 1u);
  ASSERT_EQ(clean.entries.size(), calls);
  Tally tally;
  for (std::size_t n = 1; n <= calls; ++n) {
    const CallFaultPlan plan =
        CallFaultPlan::Parse("journal-send:" + std::to_string(n) + (stays_failed ? "+" : ""));
    SCOPED_TRACE("plan " + plan.Text());
    const RunResult run = RunScripted(plan, Escapes::kRecorded, ScriptedLog::kJournal);
    std::vector<std::string> expected = clean.entries;
    if (stays_failed) {
      expected.resize(n - 1);
    } else {
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(n - 1));
    }
    std::vector<std::int32_t> pauses, clean_pauses;
    for (const PauseSeen& pause : run.pauses) pauses.push_back(pause.milliseconds);
    for (const PauseSeen& pause : clean.pauses) clean_pauses.push_back(pause.milliseconds);
    std::vector<std::string> texts, clean_texts;
    for (const RequestSeen& request : run.requests) texts.push_back(request.received_text);
    for (const RequestSeen& request : clean.requests) clean_texts.push_back(request.received_text);
    EXPECT_FALSE(run.escaped) << run.escaped_class << " " << run.escaped_message;
    EXPECT_FALSE(run.hung);
    EXPECT_TRUE(run.reached_end);
    EXPECT_EQ(run.entries, expected);
    EXPECT_EQ(run.refused_entries, stays_failed ? calls - n + 1 : 1u);
    EXPECT_EQ(pauses, clean_pauses);
    EXPECT_EQ(texts, clean_texts);
    EXPECT_EQ(run.log, "") << "nothing on the console";
    EXPECT_EQ(run.live_components_after, 0);
    EXPECT_EQ(run.open_sockets_after, 0);
    EXPECT_EQ(ThreadsOnceSettled(threads_before), threads_before);
    ++tally.runs;
    if (!::testing::Test::HasFailure()) {
      ++tally.outcomes[static_cast<std::size_t>(Outcome::kAbsorbed)];
      ++tally.went_on;
    }
    if (::testing::Test::HasFailure() && std::getenv("FAULT_SWEEP_ALL") == nullptr) break;
  }
  PrintSummary("journal-send", stays_failed, calls, tally);
}

TEST(CallFaultPlanTest, ReadsKindCountAndStaysFailed) {
  CallFaultPlan once = CallFaultPlan::Parse("socket:3");
  EXPECT_EQ(once.kind, CallKind::kSocket);
  EXPECT_EQ(once.n, 3u);
  EXPECT_FALSE(once.stays_failed);
  CallFaultPlan stays = CallFaultPlan::Parse("allocation:12+");
  EXPECT_EQ(stays.kind, CallKind::kAllocation);
  EXPECT_TRUE(stays.stays_failed);
  EXPECT_FALSE(CallFaultPlan::Parse("any:1").kind.has_value());
  EXPECT_EQ(CallFaultPlan::Parse("console-write:7+").Text(), "console-write:7+");
  EXPECT_EQ(CallFaultPlan::Parse("clock-read:2").kind, CallKind::kClockRead);
  EXPECT_EQ(CallFaultPlan::Parse("locale-read:1+").kind, CallKind::kLocaleRead);
  EXPECT_EQ(CallFaultPlan::Parse("journal-send:4").kind, CallKind::kJournalSend);
  for (std::size_t i = 0; i < kCallKindCount; ++i) {
    const auto kind = static_cast<CallKind>(i);
    EXPECT_EQ(CallFaultPlan::Parse(std::string(CallKindName(kind)) + ":1").kind, kind);
  }
}

TEST(CallFaultPlanTest, RejectsWhatWouldInjectNothing) {
  struct Case {
    const char* plan;
    const char* message_part;
  } cases[] = {
      {"sockets:1", "unknown call kind 'sockets'"},
      {"clock:1", "unknown call kind 'clock'"},
      {"locale:1",
       "known: any, socket, console-write, thread-start, library-load, allocation, "
       "clock-read, locale-read, journal-send)"},
      {"socket:0", "must be 1 or more"},
      {"socket:-2", "must be 1 or more"},
      {"socket:", "is not a whole number"},
      {"socket:x+", "is not a whole number"},
      {"socket", "expected KIND:N"},
  };
  for (const Case& c : cases) {
    try {
      CallFaultPlan::Parse(c.plan);
      ADD_FAILURE() << "accepted " << c.plan;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
          << c.plan << ": " << error.what();
    }
  }
}

TEST(FaultSweepTest, TheCleanRunGoesThroughTheWholeScript) {
  RunScripted(std::nullopt);  // the process's one-time set-up happens here
  RunResult clean = RunScripted(std::nullopt);
  EXPECT_FALSE(clean.escaped) << clean.escaped_class;
  EXPECT_TRUE(clean.reached_end) << clean.log;
  for (const char* id : kScriptedRecordIds) {
    EXPECT_EQ(Count(clean.log, std::string("\r\nSYSLOG.ID: ") + id + "\r\nEVENT: up\r\n"), 1)
        << id << "\n"
        << clean.log;
  }
  EXPECT_EQ(Reports(clean.log), 3) << clean.log;
  EXPECT_EQ(Count(clean.log, " Disconnected\r\n"), 3) << "announced once per lost connection";
  EXPECT_EQ(Count(clean.log, "(EIdConnClosedGracefully)"), 3) << clean.log;
  EXPECT_EQ(Count(clean.log, "Connection refused. (EIdConnectException)"), 2) << clean.log;
  for (CallKind kind : {CallKind::kSocket, CallKind::kConsoleWrite, CallKind::kThreadStart,
                        CallKind::kAllocation}) {
    EXPECT_GE(clean.counts.Of(kind), 1u) << CallKindName(kind);
  }
  EXPECT_EQ(clean.counts.Of(CallKind::kLibraryLoad), 0u) << "loaded by the process's first run";
  // The script's clock is fixed, and its separator given: the sweeps have no
  // clock or locale read to fail (clock_and_locale_faults_test.cpp fails them).
  EXPECT_EQ(clean.counts.Of(CallKind::kClockRead), 0u);
  EXPECT_EQ(clean.counts.Of(CallKind::kLocaleRead), 0u);
  EXPECT_EQ(clean.counts.Of(CallKind::kJournalSend), 0u) << "the text log sends no entry";
  EXPECT_EQ(clean.counts.injected, 0u);
  // The same run again makes the same calls: the sweep's numbering holds.
  RunResult again = RunScripted(std::nullopt);
  EXPECT_EQ(again.counts.per_kind, clean.counts.per_kind);
  EXPECT_EQ(again.log, clean.log);
}

// The same script with the journal log: one entry per line of the text log,
// a record's report one entry with its values as fields, nothing on the
// console.
TEST(FaultSweepTest, TheCleanJournalRunGoesThroughTheWholeScript) {
  RunScripted(std::nullopt);  // the process's one-time set-up happens here
  const RunResult clean = RunScripted(std::nullopt, Escapes::kRecorded, ScriptedLog::kJournal);
  EXPECT_FALSE(clean.escaped) << clean.escaped_class;
  EXPECT_TRUE(clean.reached_end);
  EXPECT_EQ(clean.log, "");
  EXPECT_EQ(clean.counts.Of(CallKind::kConsoleWrite), 0u);
  EXPECT_EQ(clean.counts.Of(CallKind::kJournalSend), clean.entries.size());
  std::string all;
  for (const std::string& entry : clean.entries) all += entry + "\n";
  for (const char* id : kScriptedRecordIds) {
    const std::string field = std::string("STATUS_SYSLOG_ID=") + id;
    EXPECT_EQ(Count(all, std::to_string(field.size()) + ":" + field), 1) << id << "\n" << all;
  }
  EXPECT_EQ(Count(all, "10:PRIORITY=6"), 1 + 3 + 6 + 3)
      << "the banner, 3 connects, 2 requests each, 3 reports\n"
      << all;
  EXPECT_EQ(Count(all, "10:PRIORITY=5"), 3) << "announced once per lost connection";
  EXPECT_EQ(Count(all, "10:PRIORITY=3"), 3 + 2) << "closes and refused connects";
  EXPECT_EQ(Count(all, "10:PRIORITY=7"), 3) << "the echo of each record, one line each";
  EXPECT_EQ(Count(all, "(EIdConnClosedGracefully)"), 3) << all;
  EXPECT_EQ(Count(all, "Connection refused. (EIdConnectException)"), 2) << all;
}

// The sockets library's one load per process, failed in a process of its
// own (fault_plan_run's): the client can't be made, and the failure leaves
// the monitor with the banner written.
TEST(FaultSweepTest, TheSocketsLibraryFailingToLoad) {
  for (const char* plan : {"library-load:1", "library-load:1+"}) {
    std::string command = std::string("FAULT_PLAN=") + plan + " '" + FAULT_PLAN_RUN_PATH + "' 2>&1";
    std::FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
    int status = pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << plan << "\n" << output;
    EXPECT_NE(output.find("escaped: EIdWS2StubError"), std::string::npos) << plan << "\n" << output;
    EXPECT_NE(output.find(std::string("[ RUN      ] FaultPlanRun.ThePlanGiven\nVersion: ") +
                          kProgramVersion + "\r\n\r\n\npauses:"),
              std::string::npos)
        << "the banner and nothing else: " << output;
  }
}

// The program's start-up steps in a child process, as main runs them, with
// `plan`; when start-up went through, the child writes the calls it counted,
// the kind of the first fault and the separator the stamps will use.
ChildOutcome StartupInChild(const std::optional<CallFaultPlan>& plan) {
  return RunInChild([&plan] {
    ConsoleMode = true;
    ProgramStartup startup;
    StartupSequence& sequence = startup.Sequence();
    SetProcessStartupSequence(&sequence);
    SetAllocationGate([] { return CallFaults::Fails(CallKind::kAllocation); });
    std::optional<CallKind> first_fault;
    CallFaults::Start(plan, [&first_fault](CallKind kind) { first_fault = kind; });
    try {
      sequence.RunStartup();
    } catch (...) {
      HandleCurrentFailure(CurrentCodeAddress());
    }
    CallCounts counts = CallFaults::Stop();
    SetAllocationGate(nullptr);
    std::printf("calls");
    for (std::size_t count : counts.per_kind) std::printf(" %zu", count);
    std::printf("\nfirst fault: %s\nseparator '%s'\n",
                first_fault ? std::string(CallKindName(*first_fault)).c_str() : "none",
                ProcessTimeSeparator().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  });
}

// Start-up allocates and reads the locale's settings once (no start-up step
// writes, reads the clock, starts a thread or touches the network). Each
// allocation failing, once or from then on, ends the process as runtime
// error 217 before any line of the monitor; the locale read failing is no
// failure of start-up: the stamps take ":".
TEST(FaultSweepTest, EachCallOfTheProgramsStartUpFailing) {
  ChildOutcome clean = StartupInChild(std::nullopt);
  ASSERT_TRUE(clean.Exited(0)) << clean.out << clean.err;
  std::array<std::size_t, kCallKindCount> counts{};
  static_assert(kCallKindCount == 8, "read every kind's count below");
  ASSERT_EQ(std::sscanf(clean.out.c_str(), "calls %zu %zu %zu %zu %zu %zu %zu %zu", &counts[0],
                        &counts[1], &counts[2], &counts[3], &counts[4], &counts[5], &counts[6],
                        &counts[7]),
            8)
      << clean.out;
  for (CallKind kind : {CallKind::kSocket, CallKind::kConsoleWrite, CallKind::kThreadStart,
                        CallKind::kLibraryLoad, CallKind::kClockRead, CallKind::kJournalSend}) {
    EXPECT_EQ(counts[static_cast<std::size_t>(kind)], 0u) << CallKindName(kind);
  }
  EXPECT_EQ(counts[static_cast<std::size_t>(CallKind::kLocaleRead)], 1u) << "read once";
  const std::size_t allocations = counts[static_cast<std::size_t>(CallKind::kAllocation)];
  EXPECT_GE(allocations, 3u) << "the fault handlers, the application object, the probe's buffer";
  const std::size_t calls = allocations + counts[static_cast<std::size_t>(CallKind::kLocaleRead)];
  const std::regex runtime_error_217("Runtime error 217 at [0-9A-F]{8,16}\r\n");
  for (bool stays_failed : {false, true}) {
    std::size_t went_through = 0;
    for (std::size_t n = 1; n <= calls; ++n) {
      CallFaultPlan plan =
          CallFaultPlan::Parse("any:" + std::to_string(n) + (stays_failed ? "+" : ""));
      ChildOutcome outcome = StartupInChild(plan);
      if (outcome.Exited(0)) {
        ++went_through;
        EXPECT_NE(outcome.out.find("\nfirst fault: locale-read\nseparator ':'\n"),
                  std::string::npos)
            << plan.Text() << ": went through after another fault: " << outcome.out;
        EXPECT_EQ(outcome.err, "") << plan.Text();
        continue;
      }
      EXPECT_TRUE(outcome.Exited(217)) << plan.Text() << ": status " << outcome.status << "\n"
                                       << outcome.out << outcome.err;
      EXPECT_TRUE(std::regex_match(outcome.out, runtime_error_217))
          << plan.Text() << ": " << outcome.out;
      EXPECT_EQ(outcome.err, "") << plan.Text();
    }
    // Failed once, the locale read is the one call start-up goes on after;
    // failed from then on, the allocations of the steps after it fail too.
    EXPECT_EQ(went_through, stays_failed ? 0u : 1u);
    std::printf(
        "start-up sweep %-12s calls %zu runs %zu (%zu went through, the rest runtime "
        "error 217)\n",
        stays_failed ? "stays-failed" : "once", calls, calls, went_through);
  }
}

class FaultSweepTest : public ::testing::TestWithParam<std::optional<CallKind>> {};

TEST_P(FaultSweepTest, EachCallFailingOnce) { Sweep(GetParam(), false); }
TEST_P(FaultSweepTest, EachCallFailingFromThenOn) { Sweep(GetParam(), true); }

// The journal log's sweeps: journal-send is a call of the journal log's only.
TEST(JournalSendSweepTest, EachEntryRefusedOnce) { SweepJournal(false); }
TEST(JournalSendSweepTest, EachEntryRefusedFromThenOn) { SweepJournal(true); }

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweepTest,
                         ::testing::Values(CallKind::kSocket, CallKind::kConsoleWrite,
                                           CallKind::kThreadStart, CallKind::kAllocation,
                                           std::nullopt),
                         [](const ::testing::TestParamInfo<std::optional<CallKind>>& info) {
                           std::string name(info.param ? CallKindName(*info.param) : "any");
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
