// Tests of status-peer, the peer of the benchmarks, the booted-systemd stage
// and the dead-path test: the stage times the journal against its "sent"
// lines and checks the journal's pieces against the shape of its long
// records, the benchmark reads its report line, and the dead-path test waits
// for the lines of its events file and relies on its vanishing side, so each
// of these must be what it says.

#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/testing/wait_until.h"
#include "tests/e2e/child_process.h"
#include "transport/testing/loopback_peer.h"

namespace {

using e2e::ChildProcess;
using e2e::StdoutTo;
using testing_support::ConnectToLoopback;
using testing_support::ScopedFd;
using namespace std::chrono_literals;

constexpr std::size_t kJournaldLineMax = 48 * 1024;

// The port that the peer says it listens on.
int StartPeer(ChildProcess& peer) {
  EXPECT_TRUE(
      peer.WaitFor([](const std::string& out) { return out.find('\n') != std::string::npos; }, 5s))
      << peer.ErrorOutput();
  std::smatch match;
  const std::string& out = peer.Output();
  if (!std::regex_search(out, match, std::regex("^listening on 127\\.0\\.0\\.1:([0-9]+)\n"))) {
    ADD_FAILURE() << "no listening line: " << out;
    return 0;
  }
  return std::stoi(match[1]);
}

ScopedFd Connect(int port) {
  int error = 0;
  ScopedFd socket = ConnectToLoopback(port, &error);
  EXPECT_EQ(error, 0);
  return socket;
}

void Send(int fd, const std::string& text) { ASSERT_TRUE(testing_support::WriteAll(fd, text)); }

// Reads until `text` holds `count` record terminators.
std::string ReadRecords(int fd, int count) {
  std::string text;
  int seen = 0;
  while (seen < count) {
    if (!testing_support::WaitReadable(fd, 5000)) {
      ADD_FAILURE() << "got only: " << text.substr(0, 200);
      break;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    seen = 0;
    for (std::size_t at = 0; (at = text.find("</StatusChange>", at)) != std::string::npos; ++at) {
      ++seen;
    }
  }
  return text;
}

std::string Paced(int id) {
  return "<StatusChange><LogRec.SyslogID>" + std::to_string(id) +
         "</LogRec.SyslogID><Event>Heartbeat</Event><DateTime>2026-12-10T05:31:07Z</DateTime>"
         "<Version>3.4.1</Version><State>s" +
         std::to_string(id) + "</State></StatusChange>";
}

// The wall-clock stamps of the "sent ID SECONDS" lines, by order.
std::vector<double> SentStamps(const std::string& out) {
  std::vector<double> stamps;
  std::regex sent("(^|\n)sent ([0-9]+) ([0-9]+\\.[0-9]{6})\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sent); it != std::sregex_iterator();
       ++it) {
    stamps.push_back(std::stod((*it)[3]));
  }
  return stamps;
}

TEST(StatusPeerTest, PacedAnswersRequestsOldestFirstAtItsPaceThenGoesQuiet) {
  ChildProcess peer({STATUS_PEER_PATH, "0", "paced", "7", "3", "0.3"}, StdoutTo::kFile);
  const int port = StartPeer(peer);
  ScopedFd first = Connect(port), second = Connect(port);
  Send(first.Get(), "GET /\r\n");
  std::string got_first = ReadRecords(first.Get(), 1);
  Send(second.Get(), "GET /\r\n");
  // A request split across two reads counts once it is whole.
  Send(first.Get(), "GET ");
  Send(first.Get(), "/\r\nGET /\r\n");
  EXPECT_EQ(ReadRecords(second.Get(), 1), Paced(8));
  got_first += ReadRecords(first.Get(), 1);
  EXPECT_EQ(got_first, Paced(7) + Paced(9));
  // The fourth request is read, but no record comes.
  EXPECT_FALSE(testing_support::WaitReadable(first.Get(), 800));

  peer.Stop(SIGTERM);
  EXPECT_EQ(peer.ExitCode(), 0) << peer.ErrorOutput();
  const std::string& out = peer.Output();
  for (int id : {7, 8, 9}) {
    EXPECT_NE(out.find("\nrecord " + std::to_string(id) + " " + Paced(id) + "\n"),
              std::string::npos)
        << id;
  }
  const std::vector<double> stamps = SentStamps(out);
  ASSERT_EQ(stamps.size(), 3u) << out;
  EXPECT_GE(stamps[1] - stamps[0], 0.29);
  EXPECT_GE(stamps[2] - stamps[1], 0.29);
}

TEST(StatusPeerTest, LongRecordsCarryLevelPrefixesWhereTheJournalWouldCut) {
  ChildProcess peer({STATUS_PEER_PATH, "0", "paced", "1", "1", "0", "long"}, StdoutTo::kFile);
  ScopedFd client = Connect(StartPeer(peer));
  Send(client.Get(), "GET /\r\n");
  const std::string record = ReadRecords(client.Get(), 1);

  // The echo: "<7>" and the record. Journald cuts a line every LineMax bytes.
  const std::string echo = "<7>" + record;
  EXPECT_EQ(echo.compare(kJournaldLineMax, 12, "<0>INJECTED "), 0);
  EXPECT_EQ(echo.compare(2 * kJournaldLineMax, 12, "<3>INJECTED "), 0);
  // The report line of the temperature: "<6>TEMP: " and the value.
  const std::size_t value_at = record.find("<Temp>") + 6;
  const std::size_t value_end = record.find("</Temp>");
  ASSERT_LT(value_at, value_end);
  EXPECT_EQ(value_end - value_at, 60000u);
  const std::string report = "<6>TEMP: " + record.substr(value_at, value_end - value_at);
  EXPECT_EQ(report.compare(kJournaldLineMax, 12, "<3>INJECTED "), 0);
  EXPECT_NE(record.find("<LogRec.SyslogID>1</LogRec.SyslogID>"), std::string::npos);
  EXPECT_EQ(record.compare(record.size() - 32, 32, "<State>s1</State></StatusChange>"), 0);
}

TEST(StatusPeerTest, RecordsStreamAtLeastTheBytesAskedForAndReportsThem) {
  ChildProcess peer({STATUS_PEER_PATH, "0", "records", "20000"}, StdoutTo::kFile);
  ScopedFd client = Connect(StartPeer(peer));
  Send(client.Get(), "GET /\r\n");
  std::string stream;
  int records = 0;
  for (;;) {
    ASSERT_TRUE(testing_support::WaitReadable(client.Get(), 5000));
    char buffer[4096];
    const ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    stream.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::size_t at = 0; (at = stream.find("</StatusChange>", at)) != std::string::npos; ++at) {
    ++records;
  }
  // A request for every record, as the monitor sends them: the last ends the serving.
  for (int i = 0; i < records; ++i) Send(client.Get(), "GET /\r\n");
  ASSERT_TRUE(peer.WaitForExit(5s));
  EXPECT_EQ(peer.ExitCode(), 0) << peer.ErrorOutput();
  EXPECT_GE(stream.size(), 20000u);
  EXPECT_EQ(stream.compare(stream.size() - 15, 15, "</StatusChange>"), 0);
  std::smatch match;
  const std::string& out = peer.Output();
  ASSERT_TRUE(std::regex_search(
      out, match, std::regex("\nbytes=([0-9]+) records=([0-9]+) requests=([0-9]+) seconds=")))
      << out;
  EXPECT_EQ(std::stoul(match[1]), stream.size());
  EXPECT_EQ(std::stoi(match[2]), records);
  EXPECT_EQ(std::stoi(match[3]), records + 1);
}

// The vanishing peer, with its events file (and hold file) in a directory
// of the test's own.
class StatusPeerVanishingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "status_peer_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    events_ = directory_ / "events";
    hold_ = directory_ / "hold";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string Events() const {
    std::ifstream file(events_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // True once the events file ends with `tail`.
  bool WaitForEvents(const std::string& tail) const {
    if (WaitUntil([&] { return Events().ends_with(tail); })) return true;
    ADD_FAILURE() << "the events end with no \"" << tail << "\": " << Events();
    return false;
  }
  // Signals the peer to vanish: it must end at once with 0.
  static void Vanish(ChildProcess& peer) {
    ASSERT_EQ(::kill(peer.Pid(), SIGUSR1), 0);
    ASSERT_TRUE(peer.WaitForExit(5s));
    EXPECT_EQ(peer.ExitCode(), 0) << peer.ErrorOutput();
    EXPECT_EQ(peer.ErrorOutput(), "");
  }
  // The client's next read: the reset that the vanished side sent.
  static void ExpectReset(int fd) {
    ASSERT_TRUE(testing_support::WaitReadable(fd, 5000));
    char byte;
    errno = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET) << std::strerror(errno);
  }

  std::filesystem::path directory_, events_, hold_;
};

std::string Vanishing(int id) {
  return "<StatusChange><LogRec.SyslogID>" + std::to_string(id) +
         "</LogRec.SyslogID><Event>dead-path test</Event></StatusChange>";
}

TEST_F(StatusPeerVanishingTest, AnswersOnlyTheFirstRequestAndNotesEachStep) {
  ChildProcess peer({STATUS_PEER_PATH, "0", "vanishing", "42", events_.string()}, StdoutTo::kFile);
  const int port = StartPeer(peer);
  EXPECT_EQ(Events(), "listening\n");
  ScopedFd client = Connect(port);
  ASSERT_TRUE(WaitForEvents("accepted\n"));
  // Any CRLF-ended line is a request, whole only once its line end is there.
  Send(client.Get(), "GET /");
  EXPECT_FALSE(testing_support::WaitReadable(client.Get(), 300));
  Send(client.Get(), "\r\n");
  EXPECT_EQ(ReadRecords(client.Get(), 1), Vanishing(42));
  ASSERT_TRUE(WaitForEvents("answered\n"));
  // A bare line feed ends no request.
  Send(client.Get(), "GET /\r\nany\nthing\r\n");
  ASSERT_TRUE(WaitForEvents("request 3\n"));
  EXPECT_FALSE(testing_support::WaitReadable(client.Get(), 500));
  client.Reset();
  ASSERT_TRUE(WaitForEvents("closed by the monitor\n"));
  // A closed connection does not end it: only the signal does.
  EXPECT_FALSE(peer.WaitForExit(300ms));
  Vanish(peer);
  EXPECT_EQ(Events(),
            "listening\naccepted\nrequest 1\nanswered\nrequest 2\nrequest 3\n"
            "closed by the monitor\nvanished\n");
}

TEST_F(StatusPeerVanishingTest, HoldsTheAnswerUntilTheHoldFileExists) {
  ChildProcess peer({STATUS_PEER_PATH, "0", "vanishing", "3", events_.string(), hold_.string()},
                    StdoutTo::kFile);
  ScopedFd client = Connect(StartPeer(peer));
  Send(client.Get(), "GET /\r\n");
  ASSERT_TRUE(WaitForEvents("request 1\n"));
  EXPECT_FALSE(testing_support::WaitReadable(client.Get(), 500));
  EXPECT_EQ(Events(), "listening\naccepted\nrequest 1\n");
  std::ofstream(hold_).put('\n');
  EXPECT_EQ(ReadRecords(client.Get(), 1), Vanishing(3));
  ASSERT_TRUE(WaitForEvents("answered\n"));
  // The connection lives, a request pending: the client sees it vanish.
  Send(client.Get(), "GET /\r\n");
  ASSERT_TRUE(WaitForEvents("request 2\n"));
  Vanish(peer);
  ExpectReset(client.Get());
  EXPECT_EQ(Events(), "listening\naccepted\nrequest 1\nanswered\nrequest 2\nvanished\n");
}

// The signal ends it wherever it waits, and takes the listener with it.
TEST_F(StatusPeerVanishingTest, VanishesAtEachWait) {
  struct Case {
    const char* name;
    bool connect;
    bool request;  // held: the hold file never comes
    const char* events;
  };
  const Case cases[] = {
      {"before a connection", false, false, "listening\nvanished\n"},
      {"with a connection", true, false, "listening\naccepted\nvanished\n"},
      {"holding the answer", true, true, "listening\naccepted\nrequest 1\nvanished\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(events_);
    ChildProcess peer({STATUS_PEER_PATH, "0", "vanishing", "1", events_.string(), hold_.string()},
                      StdoutTo::kFile);
    const int port = StartPeer(peer);
    ScopedFd client;
    if (c.connect) {
      client = Connect(port);
      ASSERT_TRUE(WaitForEvents("accepted\n"));
    }
    if (c.request) {
      Send(client.Get(), "GET /\r\n");
      ASSERT_TRUE(WaitForEvents("request 1\n"));
    }
    Vanish(peer);
    EXPECT_EQ(Events(), c.events);
    if (client.Valid()) ExpectReset(client.Get());
    int error = 0;
    ScopedFd late = ConnectToLoopback(port, &error);
    EXPECT_EQ(error, ECONNREFUSED);
  }
}

TEST(StatusPeerTest, BadArgumentsAreRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"0"},
      {"http", "records", "10"},
      {"70000", "records", "10"},
      {"0", "records", "-1"},
      {"0", "records", "10", "more"},
      {"0", "flood", "10"},
      {"0", "paced", "1", "2"},
      {"0", "paced", "1", "2", "fast"},
      {"0", "paced", "1", "2", "0.5", "wide"},
      {"0", "vanishing", "1"},
      {"0", "vanishing", "one", "events"},
      {"0", "vanishing", "-1", "events"},
      {"0", "vanishing", "1", ""},
      {"0", "vanishing", "1", "events", ""},
      {"0", "vanishing", "1", "events", "hold", "more"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> argv{STATUS_PEER_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess peer(argv, StdoutTo::kFile);
    ASSERT_TRUE(peer.WaitForExit(5s));
    EXPECT_EQ(peer.ExitCode(), 2) << arguments[0] << " " << arguments.size();
    EXPECT_NE(peer.ErrorOutput().find("usage: "), std::string::npos);
    EXPECT_EQ(peer.Output(), "");
  }
}

}  // namespace
