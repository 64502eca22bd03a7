// The notification path with a real datagram socket of the test's own as
// NOTIFY_SOCKET, read back as the service manager reads it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/service_manager.h"
#include "platform/testing/bound_unix_socket_posix.h"
#include "platform/unique_fd_posix.h"

namespace {

// Each test gets a datagram socket bound in a fresh folder under /tmp, which it names in
// NOTIFY_SOCKET itself; reading that socket shows exactly what the service manager would receive.
class NotifySocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/service_manager_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/notify";
    socket_ = BoundUnixSocket(path_, SOCK_DGRAM);
    ASSERT_TRUE(socket_.Valid()) << path_;
  }
  void TearDown() override {
    // The variable is unset before the socket file is removed, so a later test in the same process
    // does not see it still set and send to a path that no longer exists.
    unsetenv("NOTIFY_SOCKET");
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  // The next datagram, or "" when none comes within a generous deadline.
  std::string Receive() {
    timeval deadline{10, 0};
    // SO_RCVTIMEO makes recv give up after 10 s with -1, so a datagram that never arrives becomes
    // "" and fails the comparison instead of hanging the test.
    setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    char buffer[4096];
    const ssize_t n = recv(socket_.Get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  std::string dir_;
  std::string path_;
  UniqueFd socket_;
};

TEST_F(NotifySocket, StatesReachTheSocketAsSent) {
  setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  EXPECT_TRUE(ServiceManagerListens());
  EXPECT_EQ(0, NotifyServiceManager("READY=1\nSTATUS=Connected to h:1"));
  EXPECT_EQ("READY=1\nSTATUS=Connected to h:1", Receive());
  EXPECT_EQ(0, NotifyServiceManager("STATUS=Not connected"));
  EXPECT_EQ("STATUS=Not connected", Receive());
}

TEST_F(NotifySocket, NothingIsSentWithoutTheVariable) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(ServiceManagerListens());
  EXPECT_EQ(0, NotifyServiceManager("READY=1"));
  // An empty value counts as no listener, because ServiceManagerListens also checks that the first
  // character is not NUL.
  setenv("NOTIFY_SOCKET", "", 1);
  EXPECT_FALSE(ServiceManagerListens());
}

TEST_F(NotifySocket, AMissingSocketIsAnError) {
  const std::string gone = dir_ + "/gone";
  setenv("NOTIFY_SOCKET", gone.c_str(), 1);
  // sd_notify's negative error number comes back positive: a path with no file behind it gives
  // ENOENT.
  EXPECT_EQ(ENOENT, NotifyServiceManager("READY=1"));
}

}  // namespace
