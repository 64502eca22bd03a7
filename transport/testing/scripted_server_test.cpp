// Tests of the scripted status server: if it were wrong, the end-to-end tests
// and the fault matrix, which judge the monitor by it, would prove nothing.

#include "transport/testing/scripted_server.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "transport/testing/loopback_peer.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// A loopback client for the scripted server.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(ConnectToLoopback(port, &error_)) {}
  int ConnectError() const { return error_; }
  void Send(const std::string& text) {
    ::send(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Everything until the end of the connection; `error` gets the errno of a
  // failed receive, 0 for an orderly end.
  std::string ReceiveAll(int* error) {
    std::string text;
    char buffer[256];
    for (;;) {
      ssize_t got = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        *error = got == 0 ? 0 : errno;
        return text;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  // Reads exactly `size` bytes (or less, when the connection ends).
  std::string Receive(size_t size) {
    std::string text;
    char buffer[256];
    while (text.size() < size) {
      ssize_t got = ::recv(socket_.Get(), buffer, std::min(sizeof buffer, size - text.size()), 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  int error_ = 0;  // set while socket_ is made, so declared first
  ScopedFd socket_;
};

TEST(ScriptedServerTest, FollowsEachConnectionsScriptThenRefuses) {
  ScriptedServer server({
      {Expect("GET /\r\n"), SendInPieces("hello world", 3, 10ms), Expect("GET /\r\n"), Close()},
      {Send("second"), Pause(50ms), Close()},
  });
  {
    Client client(server.Port());
    ASSERT_EQ(client.ConnectError(), 0);
    client.Send("GET /\r\n");
    EXPECT_EQ(client.Receive(11), "hello world");
    client.Send("GET /\r\n");
    int error = -1;
    EXPECT_EQ(client.ReceiveAll(&error), "");
    EXPECT_EQ(error, 0) << "an orderly end";
  }
  {
    Client client(server.Port());
    int error = -1;
    EXPECT_EQ(client.ReceiveAll(&error), "second");
    EXPECT_EQ(error, 0);
  }
  EXPECT_TRUE(server.WaitUntilDone(2s));
  EXPECT_EQ(Client(server.Port()).ConnectError(), ECONNREFUSED);
  EXPECT_TRUE(server.Problems().empty());
}

TEST(ScriptedServerTest, WithoutScriptsThePortRefuses) {
  ScriptedServer server({});
  EXPECT_EQ(Client(server.Port()).ConnectError(), ECONNREFUSED);
}

TEST(ScriptedServerTest, ResetDropsTheConnection) {
  ScriptedServer server({{Send("part"), Pause(100ms), Reset()}});
  Client client(server.Port());
  int error = 0;
  EXPECT_EQ(client.ReceiveAll(&error), "part");
  EXPECT_EQ(error, ECONNRESET);
}

TEST(ScriptedServerTest, ReportsUnexpectedBytesAndAnEarlyEnd) {
  ScriptedServer server({{Expect("GET /\r\n"), Close()}, {Expect("GET /\r\n"), Close()}});
  Client(server.Port()).Send("PUT /\r\n");
  {
    Client client(server.Port());
    client.Send("GET");
  }
  ASSERT_TRUE(server.WaitUntilDone(2s));
  const std::vector<std::string> problems = server.Problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "connection 1, step 1: expected \"GET /\\r\\n\", got \"PUT /\\r\\n\"");
  EXPECT_EQ(problems[1],
            "connection 2, step 1: the peer left while \"GET /\\r\\n\" was expected, got \"GET\"");
}

}  // namespace
}  // namespace testing_support
