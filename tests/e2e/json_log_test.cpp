// The JSON Lines log end to end: the real executable with --format=json,
// pointed by its argument at a scripted status server. Every line is read
// back with a strict JSON parser and the events' schema (docs/
// events.schema.json, by Python's jsonschema), and the bytes the server
// sent come back, joined, from the events' "received".

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "monitor/testing/json_lines.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/log_helpers.h"
#include "tests/e2e/log_lines.h"
#include "transport/testing/scripted_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;

// A record whose State is FAILED, with a value that is not UTF-8, terminal
// controls (ESC, a C1 CSI as UTF-8) and a try at a forged object of its own.
const std::string kRecordFailed =
    "<StatusChange><LogRec.SyslogID>77</LogRec.SyslogID><Event>Crash \x1b[31mred\xC2\x9B"
    "</Event><Host>db\xFF-01</Host><Temp>\"}\n{\"event\":\"record\"</Temp>"
    "<State>FAILED</State></StatusChange>"s;
const std::string kPartial = "<StatusChange><LogRec.SyslogID>78</LogRec";

// The events' names in order.
std::vector<std::string> EventNames(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const json& event : events) {
    std::string name = event["event"];
    if (name == "error") name += "/" + event["during"].get<std::string>();
    names.push_back(name);
  }
  return names;
}

// The log's lines up to the last whole one.
std::string WholeLines(const std::string& out) { return out.substr(0, out.rfind('\n') + 1); }

// Runs the schema check over `log`; empty when it passes, else its report.
std::string SchemaProblems(const std::string& log) {
  const std::string path = ::testing::TempDir() + "json_log_test_events.jsonl";
  std::ofstream(path, std::ios::binary) << log;
  const std::string report = path + ".report";
  const std::string command = "python3 '" EVENTS_SCHEMA_CHECK "' '" EVENTS_SCHEMA "' '" + path +
                              "' > '" + report + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return status == 0 ? "" : "exit status " + std::to_string(status) + ": " + text;
}

// A session as a user would see it: connect, two records, a loss with the
// start of a third, a refused connect; the log in a file, so that only
// writes the monitor made show, and every object must be there while the
// monitor still runs (no block held back).
TEST(JsonLogTest, ASessionReadsBackAsEventsThatKeepEveryByte) {
  ScriptedServer server({{Expect(kGet), Send(kRecordA), Expect(kGet), Send(kRecordFailed),
                          Expect(kGet), Send(kPartial), Close()}});
  ChildProcess monitor({MONITOR_PATH, "--format=json", ServerArgument(server)}, StdoutTo::kFile);
  // The first refused connect: its object is written out at once.
  ASSERT_TRUE(monitor.WaitFor(
      [](const std::string& out) {
        return out.find("\"during\":\"connect\"") != std::string::npos && out.back() == '\n';
      },
      30s))
      << monitor.Output();
  monitor.Stop(SIGKILL);
  const std::string log = WholeLines(monitor.Output());
  EXPECT_EQ(log, monitor.Output()) << "a line written in parts";

  const std::vector<json> events = ParseJsonLines(log);
  EXPECT_EQ("", RawControlIn(log));
  const std::vector<std::string> expected = {
      "start",  "connected", "request",    "record",       "request",
      "record", "request",   "error/read", "disconnected", "error/connect"};
  ASSERT_GE(events.size(), expected.size());
  const std::vector<std::string> names = EventNames(events);
  EXPECT_EQ(expected, std::vector<std::string>(names.begin(), names.begin() + expected.size()));

  const std::string server_name = ServerArgument(server);
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  for (const json& event : events) {
    EXPECT_TRUE(std::regex_match(event["time"].get<std::string>(), time)) << event["time"];
    EXPECT_EQ(server_name, event["server"]);
  }
  EXPECT_EQ(kProgramVersion, events[0]["version"]);
  EXPECT_EQ("/", events[2]["path"]);
  EXPECT_EQ("1042", events[3]["fields"]["LogRec.SyslogID"]);
  EXPECT_EQ("db-02", events[3]["fields"]["Host"]);
  EXPECT_EQ("stopped", events[3]["fields"]["State"]);
  EXPECT_FALSE(events[3].contains("received_base64"));
  EXPECT_EQ("FAILED", events[5]["fields"]["State"]);
  EXPECT_EQ("Crash \x1b[31mred\xC2\x9B", events[5]["fields"]["Event"]);
  EXPECT_EQ("db\xEF\xBF\xBD-01", events[5]["fields"]["Host"]);
  EXPECT_EQ("\"}\n{\"event\":\"record\"", events[5]["fields"]["Temp"]);
  EXPECT_EQ(kRecordFailed, DecodeBase64(events[5]["received_base64"].get<std::string>()));
  EXPECT_EQ("EIdConnClosedGracefully", events[7]["class"]);
  EXPECT_EQ("Connection Closed Gracefully.", events[7]["message"]);
  EXPECT_EQ("EIdConnectException", events[9]["class"]);
  EXPECT_EQ("Socket Error # 10061\r\nConnection refused.", events[9]["message"]);

  std::string received;
  for (const json& event : events) received += ReceivedBytesOf(event);
  EXPECT_EQ(kRecordA + kRecordFailed + kPartial, received);

  EXPECT_EQ(SchemaProblems(log), "");
  EXPECT_EQ(monitor.ErrorOutput(), "");
  EXPECT_EQ(Problems(server), "");
}

// On a terminal too, nothing but the objects and their line feeds: no
// caret notation is needed, since no control byte is ever written raw.
TEST(JsonLogTest, OnATerminalTheLinesAreTheSameObjects) {
  ScriptedServer server({{Expect(kGet), Send(kRecordFailed), Expect(kGet), Close()}});
  ChildProcess monitor({MONITOR_PATH, "--format=json", ServerArgument(server)},
                       StdoutTo::kTerminal);
  ASSERT_TRUE(monitor.WaitFor(
      [](const std::string& out) {
        return out.find("\"during\":\"connect\"") != std::string::npos && out.back() == '\n';
      },
      30s))
      << monitor.Output();
  monitor.Stop(SIGINT);
  const std::string log = WholeLines(monitor.Output());
  EXPECT_EQ("", RawControlIn(log));
  const std::vector<json> events = ParseJsonLines(log);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ("record", events[3]["event"]);
  EXPECT_EQ(kRecordFailed, ReceivedBytesOf(events[3]));
  EXPECT_EQ(SchemaProblems(log), "");
}

// A format that does not exist, or JSON into a journal's stream whose own
// protocol can't be used (the test's stream is no system journal's): exit
// code 2, the problem and the usage on
// standard error, nothing on standard output.
TEST(JsonLogTest, ABadFormatOrJsonIntoTheJournalEndsTheProgramAtOnce) {
  const struct {
    std::vector<std::string> arguments;
    StdoutTo stdout_to;
    std::string problem;
  } cases[] = {
      {{MONITOR_PATH, "--format=yaml", "localhost:1"},
       StdoutTo::kFile,
       "status-monitor: the format 'yaml' is neither 'text' nor 'json'\n"},
      {{MONITOR_PATH, "--format=json", "localhost:1"},
       StdoutTo::kJournal,
       "status-monitor: --format=json needs the journal's own protocol when standard output is "
       "the journal, and it can't be used ("},
  };
  for (const auto& c : cases) {
    ChildProcess monitor(c.arguments, c.stdout_to);
    ASSERT_TRUE(monitor.WaitForExit(30s));
    EXPECT_EQ(2, monitor.ExitCode());
    EXPECT_EQ("", monitor.Output());
    const std::string errors = monitor.ErrorOutput();
    EXPECT_EQ(0u, errors.find(c.problem)) << errors;
    EXPECT_NE(std::string::npos, errors.find("Usage: status-monitor ")) << errors;
  }
}

}  // namespace
}  // namespace e2e
