#include "program/startup_modules.h"

#include <gtest/gtest.h>
#include <signal.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "monitor/application.h"
#include "monitor/text_output.h"
#include "platform/testing/run_in_child.h"
#include "program/failure_report.h"
#include "program/process_end.h"
#include "program/testing/started_error_handling.h"
#include "runtime/runtime_errors.h"
#include "runtime/testing/failing_allocation.h"

namespace {

int* volatile g_null_pointer = nullptr;
int* volatile g_low_pointer = reinterpret_cast<int*>(0x10);
volatile int g_zero = 0;
volatile int g_depth_limit = 1 << 30;
// More than any process's address space holds; kept where the compiler
// cannot see that the allocation is never used.
volatile std::size_t g_impossible_size = ~std::size_t{0} - 4096;
void* volatile g_allocation = nullptr;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void CloseStandardOutput() {
#if defined(_WIN32)
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
#else
  close(STDOUT_FILENO);
#endif
}

void ReadNullPointer() { std::printf("%d", *g_null_pointer); }
void WriteLowAddress() { *g_low_pointer = 1; }
void DivideByZero() { std::printf("%d", 7 / g_zero); }
void OverflowTheStack() { std::printf("%d", Recurse(0)); }

// 64-bit Wine ends a process whose thread overflows its stack at once, with
// exit code 0 and without calling any handler of ours; 32-bit Wine and the
// other systems report it. Those rows can't be checked there.
bool StackOverflowGoesUnreportedHere() {
#if defined(_WIN64)
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}
void ExecuteIllegalInstruction() { __builtin_trap(); }

// Starts the given modules as the program does, writes a log line that waits
// in standard output's buffer, then fails.
ChildOutcome FailAfterStartup(std::vector<StartupModule*> modules, void (*fail)()) {
  return RunInChild([&modules, fail] {
    ConsoleMode = true;  // as the program sets it before its start-up
    StartupSequence sequence(modules);
    sequence.RunStartup();
    SetProcessStartupSequence(&sequence);
    StandardOutput().WriteLine("last log line");
    fail();
  });
}

// The runtime core and the error machinery, as the program starts them.
ChildOutcome FailAfterStartup(void (*fail)()) {
  RuntimeCoreModule runtime_core;
  ErrorMachineryModule error_machinery;
  return FailAfterStartup({&runtime_core, &error_machinery}, fail);
}

TEST(ErrorMachineryTest, FaultsAndFailuresOfOtherThreadsAreReportedWithExitCode1) {
  const std::string self(ModuleBaseName(ExecutableFileName()));
  const auto head = [](const std::string& module) {
    return "Exception (\\S+) in module " + module + " at [0-9A-F]{8}\\.\r\n";
  };
  // The stack runs out wherever the next frame is pushed: in the program's
  // own code, or in a routine that instrumented builds call on every function
  // entry (a sanitizer's runtime library), so that report may name any module.
  const std::string any_module = "\\S+";
  struct Case {
    const char* title;
    void (*fail)();
    std::string second_line;  // a pattern
    std::string module = "";  // a pattern; empty: the test executable
  } cases[] = {
      {"null read", ReadNullPointer,
       "Access violation at address [0-9A-F]{8,16} in module '" + self +
           "'\\. Read of address 00000000\\."},
      {"write to a low address", WriteLowAddress,
       "Access violation at address [0-9A-F]{8,16} in module '" + self +
           "'\\. Write of address 00000010\\."},
      {"division by zero", DivideByZero, "Division by zero\\."},
      {"stack overflow", OverflowTheStack, "Stack overflow\\.", any_module},
      {"illegal instruction", ExecuteIllegalInstruction, "External exception C000001D\\."},
      {"error object escaping a thread",
       [] { std::thread([] { throw Exception("lost in a thread"); }).join(); },
       "lost in a thread\\."},
      {"foreign object escaping a thread",
       [] { std::thread([] { throw std::runtime_error("no message shown"); }).join(); }, ""},
  };
  const char* classes[] = {"EAccessViolation",  "EAccessViolation",   "EDivByZero",
                           "EStackOverflow",    "EExternalException", "Exception",
                           "std::runtime_error"};
  int i = 0;
  for (const Case& c : cases) {
    if (c.fail == OverflowTheStack && StackOverflowGoesUnreportedHere()) {
      ++i;
      continue;
    }
    ChildOutcome outcome = FailAfterStartup(c.fail);
    EXPECT_TRUE(outcome.Exited(1)) << c.title << ": " << outcome.status;
    EXPECT_EQ(outcome.out, "last log line\r\n") << c.title;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(
        outcome.err, match,
        std::regex(head(c.module.empty() ? self : c.module) + c.second_line + "\r\n\r\n")))
        << c.title << ": " << outcome.err;
    if (!match.empty()) {
      EXPECT_EQ(match[1].str(), classes[i]) << c.title;
    }
    ++i;
  }
}

TEST(ErrorMachineryTest, WithoutItAFaultEndsAsTheRuntimeErrorOfItsKind) {
  // Only the runtime core has started: no report, no class, no message; the
  // number tells the kind, after what the log holds.
  struct Case {
    const char* title;
    void (*fail)();
    int number;
  } cases[] = {
      {"null read", ReadNullPointer, 216},
      {"write to a low address", WriteLowAddress, 216},
      {"division by zero", DivideByZero, 200},
      {"stack overflow", OverflowTheStack, 202},
      {"illegal instruction", ExecuteIllegalInstruction, 255},
  };
  for (const Case& c : cases) {
    if (c.fail == OverflowTheStack && StackOverflowGoesUnreportedHere()) continue;
    RuntimeCoreModule runtime_core;
    ChildOutcome outcome = FailAfterStartup({&runtime_core}, c.fail);
    EXPECT_TRUE(outcome.Exited(c.number)) << c.title << ": " << outcome.status;
    EXPECT_TRUE(std::regex_match(
        outcome.out, std::regex("last log line\r\nRuntime error " + std::to_string(c.number) +
                                " at [0-9A-F]{8,16}\r\n")))
        << c.title << ": " << outcome.out;
    EXPECT_EQ(outcome.err, "") << c.title;
  }
}

TEST(ErrorMachineryTest, ShutdownEmptiesTheHookAndFaultsAreRuntimeErrorsAgain) {
  ConsoleMode = true;
  ChildOutcome outcome = RunInChild([] {
    RuntimeCoreModule runtime_core;
    ErrorMachineryModule error_machinery;
    runtime_core.Startup();
    error_machinery.Startup();
    if (UncaughtFailureHook != ReportUncaughtFailure) _exit(10);
    error_machinery.Shutdown();
    if (UncaughtFailureHook != nullptr) _exit(11);
    ReadNullPointer();
  });
  EXPECT_TRUE(outcome.Exited(216)) << outcome.status;
  EXPECT_TRUE(std::regex_match(outcome.out, std::regex("Runtime error 216 at [0-9A-F]{8,16}\r\n")))
      << outcome.out;
  EXPECT_EQ(outcome.err, "");

  // And the error machinery can start again, as a second process start would.
  outcome = RunInChild([] {
    RuntimeCoreModule runtime_core;
    ErrorMachineryModule error_machinery;
    runtime_core.Startup();
    error_machinery.Startup();
    error_machinery.Shutdown();
    error_machinery.Startup();
    DivideByZero();
  });
  EXPECT_TRUE(outcome.Exited(1));
  EXPECT_NE(outcome.err.find("Division by zero."), std::string::npos) << outcome.err;
}

TEST(ErrorMachineryTest, AnAllocationThatFindsNoMemoryRaisesTheOutOfMemoryError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator reports an impossible request itself and never "
                  "calls the new handler";
#else
  ChildOutcome outcome = RunInChild([] {
    RuntimeCoreModule runtime_core;
    ErrorMachineryModule error_machinery;
    StartupSequence sequence({&runtime_core, &error_machinery});
    sequence.RunStartup();
    try {
      g_allocation = ::operator new(g_impossible_size);
      _exit(10);
    } catch (const Exception& error) {
      if (std::string(error.ClassName()) != "EOutOfMemory") _exit(11);
    }
    // Once the machinery is down, the C++ library's own error again.
    error_machinery.Shutdown();
    try {
      g_allocation = ::operator new(g_impossible_size);
      _exit(12);
    } catch (const Exception&) {
      _exit(13);
    } catch (const std::bad_alloc&) {
      _exit(0);
    }
  });
  EXPECT_TRUE(outcome.Exited(0)) << outcome.status;
#endif
}

TEST(ErrorMachineryTest, AFailureEscapingWhileMemoryIsExhaustedIsStillReported) {
  // From the raise on, every allocation fails, and keeps failing through the
  // report and the shutdown: the report is built without memory.
  struct Case {
    const char* title;
    void (*raise)();
    const char* second_line;
  } cases[] = {
      {"error object", [] { throw Exception("no memory"); }, "no memory."},
      {"out of memory itself", [] { throw EOutOfMemory(); }, "Out of memory."},
      {"foreign object", [] { throw 7; }, ""},
  };
  const std::string self(ModuleBaseName(ExecutableFileName()));
  for (const Case& c : cases) {
    ChildOutcome outcome = RunInChild([&c] {
      StartedErrorHandling error_handling;
      StandardOutput().WriteLine("last log line");
      try {
        FailAllocation(1, true);
        c.raise();
      } catch (...) {
        HandleCurrentFailure(CurrentCodeAddress());
      }
    });
    EXPECT_TRUE(outcome.Exited(1)) << c.title << ": " << outcome.status;
    EXPECT_EQ(outcome.out, "last log line\r\n") << c.title;
    EXPECT_TRUE(std::regex_match(
        outcome.err, std::regex("Exception \\S+ in module " + self + " at [0-9A-F]{8}\\.\r\n" +
                                c.second_line + "\r\n\r\n")))
        << c.title << ": " << outcome.err;
  }
}

TEST(ErrorMachineryTest, AFaultWhileMemoryIsExhaustedIsReportedAsItself) {
  // Every allocation fails before the fault: the fault is described and
  // reported without memory, under its own class, message and address (not
  // as the out-of-memory error that making an error object would raise).
  struct Case {
    const char* title;
    void (*fail)();
    std::string report;  // a regular expression
  } cases[] = {
      {"null read",
       [] {
         FailAllocation(1, true);
         ReadNullPointer();
       },
       "Exception EAccessViolation in module SELF at [0-9A-F]{8}\\.\r\n"
       "Access violation at address [0-9A-F]{8,16} in module 'SELF'\\. Read of address "
       "00000000\\.\r\n\r\n"},
      {"division by zero",
       [] {
         FailAllocation(1, true);
         DivideByZero();
       },
       "Exception EDivByZero in module SELF at [0-9A-F]{8}\\.\r\nDivision by zero\\.\r\n\r\n"},
  };
  const std::string self(ModuleBaseName(ExecutableFileName()));
  for (const Case& c : cases) {
    ChildOutcome outcome = FailAfterStartup(c.fail);
    std::string report = std::regex_replace(c.report, std::regex("SELF"), self);
    EXPECT_TRUE(outcome.Exited(1)) << c.title << ": " << outcome.status;
    EXPECT_EQ(outcome.out, "last log line\r\n") << c.title;
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(report)))
        << c.title << ": " << outcome.err;
  }
}

// A module whose shutdown step fails in a given way: it runs inside the
// report of a failure, since the report's end runs the shutdown steps.
class FailingShutdownModule final : public StartupModule {
 public:
  explicit FailingShutdownModule(void (*fail)()) : fail_(fail) {}
  void Shutdown() override { fail_(); }

 private:
  void (*fail_)();
};

#if !defined(_WIN32)
// Waits for what will never come, as a report would that needs the heap
// while the faulting code held the heap's lock.
void WaitForever() {
  for (;;) pause();
}
#endif

TEST(ErrorMachineryTest, AFaultInsideAFaultsReportEndsAtOnceAsItsRuntimeError) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a program's signal handlers from its own: there a
  // second fault inside our handler ends the process by the signal before
  // our handler sees it (seen with GCC 12's runtime). The other builds check
  // the path.
  GTEST_SKIP() << "under ThreadSanitizer a fault inside a fault handler never reaches it";
#endif
  struct Case {
    const char* title;
    void (*fail_in_report)();
    int number;  // of the fault inside the report
  } cases[] = {
      {"null read", ReadNullPointer, 216},
      {"division by zero", DivideByZero, 200},
  };
  for (const Case& c : cases) {
    ChildOutcome outcome = RunInChild([&c] {
      ConsoleMode = true;
      RuntimeCoreModule runtime_core;
      ErrorMachineryModule error_machinery;
      FailingShutdownModule failing(c.fail_in_report);
      StartupSequence sequence({&runtime_core, &error_machinery, &failing});
      sequence.RunStartup();
      SetProcessStartupSequence(&sequence);
      StandardOutput().WriteLine("last log line");
      WriteLowAddress();
    });
    EXPECT_TRUE(outcome.Exited(c.number)) << c.title << ": " << outcome.status;
    // The first fault's report, then the line of the second, which ends it.
    EXPECT_TRUE(std::regex_match(
        outcome.out, std::regex("last log line\r\nRuntime error " + std::to_string(c.number) +
                                " at [0-9A-F]{8,16}\r\n")))
        << c.title << ": " << outcome.out;
    EXPECT_EQ(outcome.err.rfind("Exception EAccessViolation in module ", 0), 0u)
        << c.title << ": " << outcome.err;
  }
}

TEST(ErrorMachineryTest, AFaultReportThatHangsEndsAsTheFaultsRuntimeError) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX only: the report's time limit is an alarm signal";
#else
  auto start = std::chrono::steady_clock::now();
  ChildOutcome outcome = RunInChild([] {
    ConsoleMode = true;
    RuntimeCoreModule runtime_core;
    ErrorMachineryModule error_machinery;
    FailingShutdownModule hanging(WaitForever);
    StartupSequence sequence({&runtime_core, &error_machinery, &hanging});
    sequence.RunStartup();
    SetProcessStartupSequence(&sequence);
    DivideByZero();
  });
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(outcome.Exited(200)) << outcome.status;
  EXPECT_TRUE(std::regex_match(outcome.out, std::regex("Runtime error 200 at [0-9A-F]{8,16}\r\n")))
      << outcome.out;
  EXPECT_EQ(outcome.err.rfind("Exception EDivByZero in module ", 0), 0u) << outcome.err;
  EXPECT_GE(waited, std::chrono::seconds(kFaultReportTimeLimitSeconds - 1));
  EXPECT_LT(waited, std::chrono::seconds(kFaultReportTimeLimitSeconds + 30));
#endif
}

TEST(RuntimeCoreTest, ShutdownGivesFaultsBackToTheSystemsDefault) {
#if defined(_WIN32)
  GTEST_SKIP()
      << "POSIX only: the default is death by the signal; on Windows it is the "
         "system's crash handling (a debugger or error report), nothing a test can wait for";
#else
  ChildOutcome outcome = RunInChild([] {
    RuntimeCoreModule runtime_core;
    runtime_core.Startup();
    runtime_core.Shutdown();
    ReadNullPointer();
  });
  EXPECT_TRUE(outcome.KilledBy(SIGSEGV)) << outcome.status;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
#endif
}

TEST(RuntimeCoreTest, ShutdownWritesOutWhatTheLogHolds) {
  ChildOutcome outcome = RunInChild([] {
    RuntimeCoreModule runtime_core;
    runtime_core.Startup();
    StandardOutput().Write("held in the buffer");
    runtime_core.Shutdown();
  });
  EXPECT_TRUE(outcome.Exited(0));
  EXPECT_EQ(outcome.out, "held in the buffer");

  // When that last write fails, the step still ends without raising.
  outcome = RunInChild([] {
    RuntimeCoreModule runtime_core;
    runtime_core.Startup();
    StandardOutput().Write("lost");
    CloseStandardOutput();
    runtime_core.Shutdown();
  });
  EXPECT_TRUE(outcome.Exited(0));
  EXPECT_EQ(outcome.out, "");
}

TEST(WindowingTest, MakesAndDestroysTheApplicationObject) {
  WindowingModule windowing;
  ASSERT_EQ(Application, nullptr);
  windowing.Startup();
  ASSERT_NE(Application, nullptr);
  Application->PumpMessages();  // returns at once: nothing is pending
  windowing.Shutdown();
  EXPECT_EQ(Application, nullptr);
  windowing.Shutdown();  // a second time, or without start-up: harmless
  EXPECT_EQ(Application, nullptr);
}

}  // namespace
