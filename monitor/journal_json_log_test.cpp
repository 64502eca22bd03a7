// JSON Lines in the journal's own protocol, over a fake journal: an entry per
// event whose MESSAGE is the object, read back by a strict parser, at the
// event's level, with a record's values as the same fields the text log's
// record entries carry.

#include "monitor/journal_json_log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "monitor/testing/fake_journal.h"
#include "monitor/testing/json_lines.h"
#include "runtime/runtime_errors.h"

namespace {

using namespace std::string_literals;

class NotToBeAsked final : public ServerInput {
 public:
  bool BytesWaiting() override {
    ADD_FAILURE() << "asked whether the server's bytes wait";
    return false;
  }
};

std::set<std::string> Names(const JournalEntry& entry) {
  std::set<std::string> names;
  for (const auto& field : entry.fields) names.insert(field.first);
  return names;
}

class JournalJsonLogTest : public ::testing::Test {
 protected:
  JournalJsonLogTest() : log_(journal_, [] { return LocalDateTime{2024, 3, 5, 9, 5, 3, 7, 60}; }) {}

  // The entry's MESSAGE as the object it must be.
  static nlohmann::json Object(const JournalEntry& entry) {
    return ParseJsonLine(entry.Field("MESSAGE") + "\n");
  }

  FakeJournal journal_;
  JournalJsonLog log_;
};

TEST_F(JournalJsonLogTest, AnEntryPerEventWithTheObjectAsItsMessage) {
  NotToBeAsked input;
  std::size_t done = 0;
  log_.Started("15.2", "status.example", 80);
  log_.Connected("status.example", 80);
  log_.RequestSent("/");
  log_.Echoed("<StatusChange>", &done);
  log_.AboutToWait(input);
  // A value with a trailing space, a forged field and line, a control byte
  // and a byte that is not UTF-8.
  const std::string state = "FAILED \nPRIORITY=0\nMESSAGE=forged\x1b\xFF"s;
  StatusRecord record;
  record.values[static_cast<std::size_t>(RecordField::kSyslogId)] = "7";
  record.values[static_cast<std::size_t>(RecordField::kState)] = state;
  const std::string received = "<State>" + state + "</State></StatusChange>";
  log_.RecordComplete(record, received);
  log_.ConnectionLost("tail");
  log_.ConnectFailed(EInOutError(101));
  EXPECT_EQ(14u, done);

  const struct {
    const char* event;
    const char* priority;
  } expected[] = {{"start", "6"},  {"connected", "6"},    {"request", "6"},
                  {"record", "6"}, {"disconnected", "5"}, {"error", "3"}};
  ASSERT_EQ(std::size(expected), journal_.entries.size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const JournalEntry& entry = journal_.entries[i];
    EXPECT_EQ(expected[i].priority, entry.Field("PRIORITY")) << expected[i].event;
    EXPECT_EQ("status-monitor", entry.Field("SYSLOG_IDENTIFIER"));
    EXPECT_EQ(1, entry.Count("MESSAGE"));
    EXPECT_EQ(expected[i].event, Object(entry)["event"]);
    EXPECT_EQ("", RawControlIn(entry.Field("MESSAGE")));
    if (std::string(expected[i].event) != "record") {
      EXPECT_EQ((std::set<std::string>{"PRIORITY", "SYSLOG_IDENTIFIER", "MESSAGE"}), Names(entry));
    }
  }

  const JournalEntry& entry = journal_.entries[3];
  EXPECT_EQ((std::set<std::string>{"PRIORITY", "SYSLOG_IDENTIFIER", "MESSAGE", "STATUS_SYSLOG_ID",
                                   "STATUS_EVENT", "STATUS_DATE_TIME", "STATUS_VERSION",
                                   "STATUS_FILE_NAME", "STATUS_MEMBER_ID", "STATUS_HOST",
                                   "STATUS_TEMP", "STATUS_STATE", "STATUS_SERVER"}),
            Names(entry));
  EXPECT_EQ(1, entry.Count("PRIORITY"));
  EXPECT_EQ(state, entry.Field("STATUS_STATE"));  // exact, in its own field
  EXPECT_EQ("7", entry.Field("STATUS_SYSLOG_ID"));
  EXPECT_EQ("", entry.Field("STATUS_EVENT"));
  EXPECT_EQ("status.example:80", entry.Field("STATUS_SERVER"));
  const nlohmann::json object = Object(entry);
  EXPECT_EQ(received, ReceivedBytesOf(object));
  EXPECT_EQ("FAILED \nPRIORITY=0\nMESSAGE=forged\x1b\xEF\xBF\xBD"s, object["fields"]["State"]);
}

TEST_F(JournalJsonLogTest, ALongRecordIsOneEntryAndARefusedEntryIsLostAlone) {
  log_.Started("1", "h", 1);
  std::string received;
  while (received.size() < JsonLinesLog::kWriteOutSize * 3) received += "ab\xE2\x82\xAC ";
  journal_.refuse = [](const JournalEntry& entry) {
    return entry.Field("MESSAGE").find("\"request\"") != std::string::npos ? 11 : 0;
  };
  log_.RequestSent("/");
  log_.RecordComplete(StatusRecord{}, received);
  EXPECT_EQ(1u, log_.Refused());
  ASSERT_EQ(2u, journal_.entries.size());
  EXPECT_EQ(received, Object(journal_.entries[1])["received"]);
}

}  // namespace
