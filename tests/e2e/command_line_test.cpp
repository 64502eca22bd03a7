// The program's command line end to end: the real executable, as built with
// the project's settings. A bad command line must end the program before
// anything starts or is written to standard output; a server argument must
// send the monitor there instead of to the built-in server. Which arguments
// are bad, and the texts, are the parser's (program/command_line_test.cpp):
// the texts expected here are taken from it.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor_state.h"
#include "program/command_line.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/log_helpers.h"
#include "tests/e2e/log_lines.h"
#include "tests/e2e/log_mask.h"
#include "transport/testing/scripted_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = MONITOR_PATH;

std::vector<std::string> Argv(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{kProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// What the parser finds wrong with `arguments`; the parser's own tests check
// each kind of problem, these tests that the program shows it.
std::string ProblemOf(const std::vector<std::string_view>& arguments) {
  return ReadCommandLine(arguments, MonitorSettings{}).problem;
}

// A bad option and a bad server argument: the problem and the usage, on
// standard error alone, and exit code 2.
TEST(CommandLineTest, BadArgumentsEndWithTwoAndTheUsageOnStandardError) {
  for (const std::string argument : {"--verbose", "bad_host"}) {
    ChildProcess child(Argv({argument}), StdoutTo::kFile);
    ASSERT_TRUE(child.WaitForExit(10s)) << argument;
    EXPECT_EQ(2, child.ExitCode()) << argument;
    EXPECT_EQ("", child.Output()) << argument;
    EXPECT_EQ(BadArgumentsText(ProblemOf({argument})), child.ErrorOutput()) << argument;
  }
}

// Under the service manager standard error is the journal's stream (standard
// output's, shared): each line of the problem and the usage is an error line.
// With only standard output in the journal, standard error is a file like any
// other and gets the plain text.
TEST(CommandLineTest, BadArgumentsReachTheJournalAsErrors) {
  const std::string problem = ProblemOf({"bad_host"});

  ChildProcess both({"/bin/sh", "-c", "exec \"$0\" bad_host 2>&1", kProgram}, StdoutTo::kJournal);
  ASSERT_TRUE(both.WaitForExit(10s));
  EXPECT_EQ(2, both.ExitCode());
  std::string journal;
  for (const ChildProcess::Write& write : both.Writes()) journal += write.bytes;
  EXPECT_EQ(BadArgumentsText(problem, /*for_journal=*/true), journal);

  ChildProcess output_only(Argv({"bad_host"}), StdoutTo::kJournal);
  ASSERT_TRUE(output_only.WaitForExit(10s));
  EXPECT_EQ(2, output_only.ExitCode());
  EXPECT_TRUE(output_only.Writes().empty());
  EXPECT_EQ(BadArgumentsText(problem), output_only.ErrorOutput());
}

TEST(CommandLineTest, HelpAndVersionPrintOnStandardOutputAndEnd) {
  const struct {
    const char* option;
    std::string output_begins;
  } cases[] = {
      {"--help", UsageLine()},
      {"--version", VersionText()},
  };
  for (const auto& c : cases) {
    ChildProcess child(Argv({c.option}), StdoutTo::kFile);
    ASSERT_TRUE(child.WaitForExit(10s)) << c.option;
    EXPECT_EQ(0, child.ExitCode()) << c.option;
    EXPECT_EQ(0u, child.Output().find(c.output_begins)) << c.option << ": " << child.Output();
    EXPECT_EQ("", child.ErrorOutput()) << c.option;
  }
}

// The server argument, with and without "--", by name and by address, on a
// port that the kernel chose: the monitor connects there and reports the
// record it is sent, its log otherwise as without an argument.
TEST(CommandLineTest, ServerArgumentIsWhereTheMonitorConnects) {
  const struct {
    const char* option;
    const char* host;
  } cases[] = {
      {nullptr, "localhost"},
      {"--", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{Expect(kGet), Send(kRecordA), Expect(kGet)}});
    std::vector<std::string> arguments;
    if (c.option != nullptr) arguments.push_back(c.option);
    arguments.push_back(std::string(c.host) + ":" + std::to_string(server.Port()));
    ChildProcess child(Argv(arguments), StdoutTo::kTerminal);
    const std::string expected = kBanner + S + " Connected to " + c.host + "\r\n" + kRequest +
                                 kRecordA + kReportA + kRequest;
    EXPECT_TRUE(child.WaitFor(
        [&](const std::string& output) { return MaskTimeStamps(output) == expected; }, 10s))
        << c.host << ": " << MaskTimeStamps(child.Output());
    EXPECT_TRUE(server.WaitUntilDone(10s)) << c.host;
    EXPECT_TRUE(server.Problems().empty()) << c.host << ": " << server.Problems().front();
    child.Stop(SIGTERM);
    EXPECT_EQ("", child.ErrorOutput()) << c.host;
  }
}

}  // namespace
}  // namespace e2e
