// The JSON Lines log, read back with a strict JSON parser: every line one
// valid object, its keys as promised, the received bytes whole.

#include "monitor/json_lines_log.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "monitor/testing/fake_console_sink.h"
#include "monitor/testing/json_lines.h"
#include "runtime/runtime_errors.h"
#include "transport/transport_errors.h"

namespace {

using namespace std::string_literals;
using nlohmann::json;

// The fixed clock reading behind every "time" key; the last field is the offset in minutes, so 60
// prints as +01:00.
constexpr LocalDateTime kMoment{2024, 3, 5, 9, 5, 3, 7, 60};

// Only the syslog id and the state are set. The other values keep their defaults, and the log
// still writes a key for each of them.
StatusRecord RecordOf(std::string_view id, std::string_view state) {
  StatusRecord record;
  record.values[static_cast<std::size_t>(RecordField::kSyslogId)] = id;
  record.values[static_cast<std::size_t>(RecordField::kState)] = state;
  return record;
}

// JSON Lines hold nothing back, so a wait needs no look at the socket.
class NotToBeAsked final : public ServerInput {
 public:
  // JsonLinesLog's AboutToWait is empty, so any call to this method fails the test.
  bool BytesWaiting() override {
    ADD_FAILURE() << "asked whether the server's bytes wait";
    return false;
  }
};

class JsonLinesLogTest : public ::testing::Test {
 protected:
  // The clock returns kMoment every time, so every object's "time" must be equal.
  JsonLinesLogTest() : log_(sink_, [] { return kMoment; }) {}

  // Each write, parsed as one line.
  std::vector<json> Objects() const {
    // Each write is parsed as a single line, which holds only while every object goes out in one
    // write.
    std::vector<json> objects;
    for (const std::string& block : sink_.writes) objects.push_back(ParseJsonLine(block));
    return objects;
  }

  // Declared before `log_`, so the sink is built first and destroyed last, and the reference that
  // `log_` holds stays valid.
  FakeConsoleSink sink_{false};
  JsonLinesLog log_;
};

TEST_F(JsonLinesLogTest, EachEventIsOneObjectOnALineOfItsOwnInOneWrite) {
  std::size_t done = 0;
  log_.Started("15.2", "status.example", 8080);
  log_.Connected("status.example", 8080);
  log_.RequestSent("/");
  log_.Echoed("<StatusChange>", &done);
  NotToBeAsked input;
  log_.AboutToWait(input);
  const std::string received = "<StatusChange><LogRec.SyslogID>7</LogRec.SyslogID>";
  log_.RecordComplete(RecordOf("7", "FAILED"), received);
  log_.ConnectionLost("tail");
  log_.ConnectionLost("");
  log_.ConnectFailed(EIdSocketError(10061, "Socket Error # 10061\r\nConnection refused."));
  log_.ReadFailed(EOutOfMemory());
  log_.PassFailed(EInOutError(101), 260);
  // All 14 bytes of "<StatusChange>" count as done, even though the JSON log writes nothing for an
  // echo.
  EXPECT_EQ(14u, done);

  const std::vector<json> objects = Objects();
  // Nine objects come from ten calls after Started is counted: Echoed and AboutToWait write none,
  // and each of the other calls writes one.
  ASSERT_EQ(9u, objects.size());
  for (const json& object : objects) {
    EXPECT_EQ("2024-03-05T09:05:03.007+01:00", object["time"]);
    EXPECT_EQ("status.example:8080", object["server"]);
  }
  EXPECT_EQ((json{{"time", "2024-03-05T09:05:03.007+01:00"},
                  {"event", "start"},
                  {"server", "status.example:8080"},
                  {"version", "15.2"}}),
            objects[0]);
  EXPECT_EQ("connected", objects[1]["event"]);
  EXPECT_EQ("request", objects[2]["event"]);
  EXPECT_EQ("/", objects[2]["path"]);

  const json& record = objects[3];
  EXPECT_EQ("record", record["event"]);
  EXPECT_EQ(received, record["received"]);
  EXPECT_FALSE(record.contains("received_base64"));
  const std::vector<std::string> keys = {
      "LogRec.SyslogID", "Event", "DateTime", "Version", "FileName",
      "Member.ID",       "Host",  "Temp",     "State"};
  // The "fields" object has all nine keys, even those the record left unset, which come out as "".
  ASSERT_EQ(keys.size(), record["fields"].size());
  for (const std::string& key : keys) EXPECT_TRUE(record["fields"].contains(key)) << key;
  EXPECT_EQ("7", record["fields"]["LogRec.SyslogID"]);
  EXPECT_EQ("FAILED", record["fields"]["State"]);
  EXPECT_EQ("", record["fields"]["Event"]);

  EXPECT_EQ("tail", objects[4]["received"]);
  // With nothing received, the key is left out rather than written as an empty string.
  EXPECT_FALSE(objects[5].contains("received"));  // a loss with nothing received

  EXPECT_EQ("connect", objects[6]["during"]);
  EXPECT_EQ("EIdSocketError", objects[6]["class"]);
  EXPECT_EQ("Socket Error # 10061\r\nConnection refused.", objects[6]["message"]);
  // Only PassFailed carries "trace"; a connect failure has none.
  EXPECT_FALSE(objects[6].contains("trace"));
  EXPECT_EQ("read", objects[7]["during"]);
  EXPECT_EQ("EOutOfMemory", objects[7]["class"]);
  EXPECT_EQ("Out of memory", objects[7]["message"]);
  EXPECT_EQ("pass", objects[8]["during"]);
  EXPECT_EQ(260, objects[8]["trace"]);
}

TEST_F(JsonLinesLogTest, ReceivedBytesThatAreNotUtf8AlsoComeExactlyInBase64) {
  log_.Started("1", "h", 1);
  // The received bytes mix a byte that is never UTF-8, an escape byte, a C1 control, and a quote
  // and line feed that try to close the string and start a forged object.
  const std::string received = "<State>\xFF\x1b[31m\xC2\x9B\"}\n{\"event\":\"forged</State>"s;
  log_.RecordComplete(RecordOf("", "\xFF"), received);
  const json record = Objects().back();
  EXPECT_EQ(received, DecodeBase64(record["received_base64"].get<std::string>()));
  // A State value that is not UTF-8 becomes a single U+FFFD.
  EXPECT_EQ("\xEF\xBF\xBD"s, record["fields"]["State"]);
  // Neither the escape byte nor the C1 control may appear raw in the written line.
  EXPECT_EQ(std::string::npos, sink_.writes.back().find('\x1b'));
  EXPECT_EQ(std::string::npos, sink_.writes.back().find("\xC2\x9B"));
  // The only line feed is the one that ends the object; the received one was escaped.
  EXPECT_EQ(1u, std::count(sink_.writes.back().begin(), sink_.writes.back().end(), '\n'));
}

// Whatever the server sends, the line parses, holds no raw control, and the
// received bytes come back from it exactly.
TEST_F(JsonLinesLogTest, AnyBytesGiveAValidLineThatKeepsThem) {
  // A fixed seed makes every run draw the same 300 byte strings.
  std::mt19937 random(20261213);
  log_.Started("1", "h", 1);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 200, '\0');
    for (char& byte : bytes) {
      // Mostly the bytes that matter: controls, quotes, UTF-8 leads and
      // continuations.
      static const char kInteresting[] = "\"\\\n\r\x1b\x7f\x80\x9b\xbf\xc2\xe2\xed\xf0\xf4\xff";
      // About one byte in three is drawn from all 256 values, and the rest from the list; `sizeof
      // - 1` leaves out the literal's terminating NUL.
      byte = random() % 3 == 0 ? static_cast<char>(random() % 256)
                               : kInteresting[random() % (sizeof kInteresting - 1)];
      if (byte == '\0') byte = 'n';  // the monitor never keeps a NUL
    }
    log_.ConnectionLost(bytes);
    const std::string& line = sink_.writes.back();
    EXPECT_EQ("", RawControlIn(line));
    // The bytes must come back exactly, from "received" or, when they were not UTF-8, from
    // "received_base64".
    EXPECT_EQ(bytes, ReceivedBytesOf(ParseJsonLine(line)));
  }
}

TEST_F(JsonLinesLogTest, ALongRecordGoesOutInBoundedPiecesThatJoinIntoOneLine) {
  log_.Started("1", "h", 1);
  // Started's line is dropped, so only the record's pieces are counted and joined.
  sink_.writes.clear();
  // Five write-outs, a character straddling each piece's end.
  std::string received;
  while (received.size() < JsonLinesLog::kWriteOutSize * 5 / 2) received += "ab\xE2\x82\xAC\x1b";
  // The value of a field as long as the record, too.
  log_.RecordComplete(RecordOf("1", received), received);
  // The received bytes, at least 2.5 × 2^20, appear twice, as "received" and as the State field.
  // That is at least 5 × 2^20 bytes, so with 2^20-byte pieces there are at least five writes.
  ASSERT_GE(sink_.writes.size(), 5u);
  std::string line;
  for (const std::string& block : sink_.writes) {
    // Each piece may exceed kWriteOutSize only by a fixed margin.
    EXPECT_LE(block.size(), JsonLinesLog::kWriteOutSize + 7 * 64 * 1024);
    line += block;
  }
  const json record = ParseJsonLine(line);
  EXPECT_EQ(received, record["received"]);
  EXPECT_EQ(received, record["fields"]["State"]);
  // Every byte was well-formed UTF-8, so no base64 copy is added.
  EXPECT_FALSE(record.contains("received_base64"));
}

TEST_F(JsonLinesLogTest, AFailedWriteRaisesAndTheNextObjectStartsALineOfItsOwn) {
  log_.Started("1", "h", 1);
  // From here every write fails with code 28, which becomes the code of the raised EInOutError.
  sink_.fail_write = [](std::string_view) { return 28; };
  try {
    log_.RequestSent("/");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(28, error.ErrorCode());
  }
  sink_.fail_write = nullptr;
  log_.RequestSent("/");
  // Started's line and the retry are the only writes counted; the failed one is not among them.
  ASSERT_EQ(2u, sink_.writes.size());
  // The leading line feed ends whatever part of the failed object reached the reader; the rest of
  // the write is one object.
  EXPECT_EQ('\n', sink_.writes.back().front());
  EXPECT_EQ("request", ParseJsonLine(sink_.writes.back().substr(1))["event"]);
  // Only right after the failure.
  log_.RequestSent("/");
  // The extra line feed is written only once, on the first object after a failure.
  EXPECT_EQ('{', sink_.writes.back().front());
}

TEST_F(JsonLinesLogTest, TheStreamIsOpenedOnceAtTheFirstEventAndAFailedOpenRaises) {
  // Opening fails with this code, so the first event raises before anything is written.
  sink_.open_error = 105;
  EXPECT_THROW(log_.Started("1", "h", 1), EInOutError);
  EXPECT_TRUE(sink_.writes.empty());
  sink_.open_error = 0;
  log_.RequestSent("/");
  log_.RequestSent("/");
  // Two opens in all: the one that failed and the one at the next event. The third event reuses
  // the stream that is already open.
  EXPECT_EQ(2, sink_.opens);
  EXPECT_EQ(2u, sink_.writes.size());
}

}  // namespace
