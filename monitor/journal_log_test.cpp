// The log in the journal's own protocol, over a fake journal: which entries
// go out, when, with which fields and levels, and that nothing the server
// sends can make a field or an entry of its own.

#include "monitor/journal_log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "monitor/monitor_state.h"
#include "monitor/status_record_report.h"
#include "monitor/testing/fake_journal.h"
#include "runtime/exception.h"

namespace {

// The server's side as the log sees it: whether bytes wait, and how often
// the log asked.
class Input final : public ServerInput {
 public:
  bool BytesWaiting() override {
    ++asked;
    return waiting;
  }
  bool waiting = false;
  int asked = 0;
};

const std::set<std::string> kCommonFields = {"PRIORITY", "SYSLOG_IDENTIFIER", "MESSAGE"};
const std::set<std::string> kRecordFields = {
    "PRIORITY",         "SYSLOG_IDENTIFIER", "MESSAGE",          "STATUS_SYSLOG_ID", "STATUS_EVENT",
    "STATUS_DATE_TIME", "STATUS_VERSION",    "STATUS_FILE_NAME", "STATUS_MEMBER_ID", "STATUS_HOST",
    "STATUS_TEMP",      "STATUS_STATE",      "STATUS_SERVER"};

std::set<std::string> Names(const JournalEntry& entry) {
  std::set<std::string> names;
  for (const auto& field : entry.fields) names.insert(field.first);
  return names;
}

class JournalLogTest : public ::testing::Test {
 protected:
  JournalLogTest() : log_(journal_, [] { return std::string("09:05:03.007"); }), state_(1 << 22) {
    services_.events = &log_;
    services_.now = [] { return EncodeDateTime({2024, 3, 5, 9, 5, 3, 7}); };
  }

  void Echo(std::string_view bytes) {
    std::size_t done = 0;
    log_.Echoed(bytes, &done);
    EXPECT_EQ(done, bytes.size());
  }

  // The record in `text` reported as the loop reports it, its bytes echoed
  // and kept first (NUL bytes left out, as the loop leaves them out).
  void Record(std::string text) {
    std::erase(text, '\0');
    Echo(text);
    state_.ReceivedText.Clear();
    for (char byte : text) state_.ReceivedText.Append(byte);
    ReportStatusRecord(state_, services_);
  }

  // Each entry as "PRIORITY MESSAGE", with every entry's common fields
  // checked on the way.
  std::vector<std::string> Messages() {
    std::vector<std::string> shown;
    for (const JournalEntry& entry : journal_.entries) {
      EXPECT_EQ(entry.Count("PRIORITY"), 1);
      EXPECT_EQ(entry.Count("MESSAGE"), 1);
      EXPECT_EQ(entry.Field("SYSLOG_IDENTIFIER"), "status-monitor");
      shown.push_back(entry.Field("PRIORITY") + " " + entry.Field("MESSAGE"));
    }
    return shown;
  }

  FakeJournal journal_;
  JournalLog log_;
  Input input_;
  MonitorServices services_;
  MonitorState state_;
};

TEST_F(JournalLogTest, EachLineOfTheTextLogIsAnEntryAtItsLevel) {
  log_.Started("1.2", "status.example", 8080);
  log_.Connected("status.example", 8080);
  log_.RequestSent("/");
  Echo("HTTP/1.0 200 OK  \r\n\r\n<0>\x1b]0;owned\x07 \r\n");
  Record(
      "<StatusChange><LogRec.SyslogID>42</LogRec.SyslogID><Event>up </Event>"
      "<Host>h\r\n1</Host></StatusChange>");
  log_.PassFailed(Exception("Out of memory"), 250);
  log_.ReadFailed(Exception("Socket Error # 10054\r\nConnection reset by peer."));
  log_.ConnectionLost("");
  log_.ConnectFailed(Exception("Socket Error # 10061\r\nConnection refused."));
  const std::vector<std::string> expected = {
      "6 Version: 1.2",
      "6 09:05:03.007 Connected to status.example",
      "6 09:05:03.007 GET /",
      "7 HTTP/1.0 200 OK  ",  // trailing spaces kept; the empty line makes no entry
      "7 <0>^[]0;owned^G ",   // a level prefix of the server's is text
      "7 <StatusChange><LogRec.SyslogID>42</LogRec.SyslogID><Event>up </Event>"
      "<Host>h",  // the record's own line break ends an echo line
      "7 1</Host></StatusChange>",
      "6 09:05:03.007\nSYSLOG.ID: 42\nEVENT: up \nDATETIME: \nVERSION: \nHOST: h\n1",
      "3 Error: Out of memory (Exception) LogRec.Trace=250",
      "3 09:05:03.007Error: Socket Error # 10054\nConnection reset by peer. (Exception)",
      "5 09:05:03.007 Disconnected",
      "3 09:05:03.007Error: Socket Error # 10061\nConnection refused. (Exception)",
  };
  EXPECT_EQ(Messages(), expected);
  for (const JournalEntry& entry : journal_.entries) {
    const bool record = entry.Field("MESSAGE").find("SYSLOG.ID") != std::string::npos;
    EXPECT_EQ(Names(entry), record ? kRecordFields : kCommonFields) << entry.Field("MESSAGE");
  }
  const JournalEntry& record = journal_.entries[7];
  EXPECT_EQ(record.Field("STATUS_SYSLOG_ID"), "42");
  EXPECT_EQ(record.Field("STATUS_EVENT"), "up ");
  EXPECT_EQ(record.Field("STATUS_HOST"), "h\r\n1");  // exact, raw
  EXPECT_EQ(record.Field("STATUS_STATE"), "");       // absent: there, empty
  EXPECT_EQ(record.Field("STATUS_SERVER"), "status.example:8080");
  EXPECT_EQ(log_.Refused(), 0u);
}

// Whatever a value holds, it stays in its own field, exact; the entry keeps
// our fields and level, and MESSAGE shows the value as text.
TEST_F(JournalLogTest, AValueCanForgeNoFieldNoLevelAndNoEntry) {
  struct Case {
    const char* name;
    std::string value;
    std::string in_message;  // how MESSAGE shows it
  } cases[] = {
      {"a priority", "x\nPRIORITY=0\n", "x\nPRIORITY=0\n"},
      {"a message and a unit", "\nMESSAGE=forged\n_SYSTEMD_UNIT=evil.service",
       "\nMESSAGE=forged\n_SYSTEMD_UNIT=evil.service"},
      {"a NUL, left out as everywhere", std::string("a\0PRIORITY=0", 12), "aPRIORITY=0"},
      {"trailing white space", "FAILED \t ", "FAILED \t "},
      {"control bytes", "\x1b[2J\r\x7f\x01", "^[[2J^M^?^A"},
      {"CR LF and a lone CR at the end", "a\r\nb\r", "a\nb^M"},
      {"200 KB", std::string(200 * 1024, 'v') + " ", std::string(200 * 1024, 'v') + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.entries.clear();
    Record("<StatusChange><LogRec.SyslogID>7</LogRec.SyslogID><State>" + c.value +
           "</State></StatusChange>");
    // The echo's lines, then the record: nothing at another level.
    ASSERT_FALSE(journal_.entries.empty());
    for (std::size_t i = 0; i + 1 < journal_.entries.size(); ++i) {
      EXPECT_EQ(journal_.entries[i].Field("PRIORITY"), "7");
      EXPECT_EQ(Names(journal_.entries[i]), kCommonFields);
    }
    const JournalEntry& entry = journal_.entries.back();
    EXPECT_EQ(Names(entry), kRecordFields);
    EXPECT_EQ(entry.Count("PRIORITY"), 1);
    EXPECT_EQ(entry.Field("PRIORITY"), "6");
    std::string exact = c.value;
    std::erase(exact, '\0');
    EXPECT_EQ(entry.Field("STATUS_STATE"), exact);
    const std::string message = entry.Field("MESSAGE");
    const std::string ending = "\nSTATE: " + c.in_message;
    ASSERT_GE(message.size(), ending.size());
    EXPECT_EQ(message.substr(message.size() - ending.size()), ending);
  }
}

TEST_F(JournalLogTest, AnOpenEchoLineGoesOutOnlyWhenTheServerPauses) {
  const std::string line(100 * 1024, 'w');
  // Arriving in reads with more bytes waiting each time: no entry yet.
  input_.waiting = true;
  for (std::size_t at = 0; at < line.size(); at += 32 * 1024) {
    Echo(std::string_view(line).substr(at, 32 * 1024));
    log_.AboutToWait(input_);
  }
  EXPECT_TRUE(journal_.entries.empty());
  // The server pauses: the line so far is an entry; its end is the next.
  input_.waiting = false;
  log_.AboutToWait(input_);
  Echo("end\r");
  log_.AboutToWait(input_);  // a CR held for a line end that may come
  Echo("\n");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"7 " + line, "7 end"}));
  // Nothing open: the log does not ask.
  const int asked = input_.asked;
  log_.AboutToWait(input_);
  EXPECT_EQ(input_.asked, asked);
  EXPECT_EQ(journal_.entries.size(), 2u);
}

TEST_F(JournalLogTest, AnOpenEchoLineEndsBeforeTheMonitorsOwnEntry) {
  Echo("half a line\r");  // its CR is the CR of the CR LF the next line starts with
  log_.ConnectionLost("");
  Echo("\x1b");
  log_.ReadFailed(Exception("gone"));
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"7 half a line", "5 09:05:03.007 Disconnected", "7 ^[",
                                      "3 09:05:03.007Error: gone (Exception)"}));
}

// A refused entry is lost, and the log goes on: the next entries go out.
TEST_F(JournalLogTest, ARefusedEntryIsLostAndTheNextGoesOut) {
  journal_.refuse = [](const JournalEntry& entry) {
    return entry.Field("MESSAGE").find("GET") != std::string::npos ? EAGAIN : 0;
  };
  log_.Started("1.2", "h", 1);
  log_.RequestSent("/");
  log_.RequestSent("/");
  Record("<StatusChange><LogRec.SyslogID>1</LogRec.SyslogID></StatusChange>");
  EXPECT_EQ(log_.Refused(), 2u);
  ASSERT_EQ(journal_.entries.size(), 3u);
  EXPECT_EQ(journal_.entries[0].Field("MESSAGE"), "Version: 1.2");
  EXPECT_EQ(journal_.entries[2].Field("STATUS_SYSLOG_ID"), "1");
}

}  // namespace
