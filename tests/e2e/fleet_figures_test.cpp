// The monitor's figures end to end: the real executable, pointed by its
// argument at a scripted status server, with --metrics-file in a folder of
// the test's own and a datagram socket of the test's own as NOTIFY_SOCKET,
// read back as node-exporter and the service manager read them.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/bound_unix_socket_posix.h"
#include "runtime/testing/wait_until.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/log_helpers.h"
#include "tests/e2e/log_lines.h"
#include "transport/testing/scripted_server.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FleetFiguresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fleet_figures_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  // Binds the socket the monitor is to notify; its path for NOTIFY_SOCKET.
  std::string BindNotifySocket() {
    const std::string path = (dir_ / "notify").string();
    notify_ = BoundUnixSocket(path, SOCK_DGRAM);
    EXPECT_TRUE(notify_.Valid()) << path;
    return path;
  }

  // Reads the states the monitor sent until one satisfies `condition`, or
  // `timeout` passes; every state read is kept in states_.
  bool WaitForState(const std::function<bool(const std::string&)>& condition,
                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    timeval slice{0, 100000};
    setsockopt(notify_.Get(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    while (Clock::now() < deadline) {
      char buffer[4096];
      const ssize_t n = recv(notify_.Get(), buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      states_.emplace_back(buffer, static_cast<std::size_t>(n));
      if (condition(states_.back())) return true;
    }
    return false;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Waits until the metrics file holds every one of `lines`.
  bool WaitForMetrics(const fs::path& path, const std::vector<std::string>& lines,
                      std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
          last_metrics_ = Read(path);
          for (const std::string& line : lines) {
            if (last_metrics_.find("\n" + line + "\n") == std::string::npos) return false;
          }
          return true;
        },
        timeout);
  }

  fs::path dir_;
  UniqueFd notify_;
  std::vector<std::string> states_;
  std::string last_metrics_;
};

// Connected with a record, then refused: the metrics file and the service
// manager's status follow each, and the first state says the monitor is
// ready.
TEST_F(FleetFiguresTest, MetricsAndStatusFollowTheConnection) {
  ScriptedServer server({{Expect(kGet), Send(kRecordA), Expect(kGet), Pause(1500ms), Close()}});
  const std::string server_name = "localhost:" + std::to_string(server.Port());
  const std::string label = "{server=\"" + server_name + "\"}";
  const fs::path metrics = dir_ / "monitor.prom";
  ChildProcess monitor({MONITOR_PATH, "--metrics-file=" + metrics.string(), ServerArgument(server)},
                       StdoutTo::kFile, {"LC_ALL=C", "NOTIFY_SOCKET=" + BindNotifySocket()});

  ASSERT_TRUE(WaitForState([](const std::string&) { return true; }, 30s)) << "no state at all";
  EXPECT_TRUE(states_.front().starts_with("READY=1\nSTATUS=")) << states_.front();

  ASSERT_TRUE(WaitForMetrics(
      metrics,
      {"status_monitor_connected" + label + " 1", "status_monitor_records_total" + label + " 1",
       "status_monitor_connects_total" + label + " 1"},
      30s))
      << last_metrics_;
  EXPECT_NE(std::string::npos,
            last_metrics_.find("status_monitor_info{server=\"" + server_name + "\",version=\""))
      << last_metrics_;
  ASSERT_TRUE(WaitForState(
      [&](const std::string& state) {
        return state.starts_with("STATUS=Connected to " + server_name + " since ") &&
               state.find("; 1 record, the last at ") != std::string::npos;
      },
      30s))
      << states_.back();

  // The server closes; its port refuses from then on.
  ASSERT_TRUE(WaitForMetrics(
      metrics,
      {"status_monitor_connected" + label + " 0", "status_monitor_losses_total" + label + " 1",
       "status_monitor_errors_total{server=\"" + server_name + "\",during=\"connect\"} 1"},
      30s))
      << last_metrics_;
  ASSERT_TRUE(WaitForState(
      [&](const std::string& state) {
        return state.starts_with("STATUS=Not connected to " + server_name + " for ") &&
               state.find("Connection refused") != std::string::npos;
      },
      30s))
      << states_.back();
  EXPECT_FALSE(fs::exists(dir_ / "monitor.prom.tmp"));
  EXPECT_EQ("", monitor.ErrorOutput());
  // READY=1 came once.
  int ready = 0;
  for (const std::string& state : states_) ready += state.find("READY=1") != std::string::npos;
  EXPECT_EQ(1, ready);
  EXPECT_TRUE(monitor.Running());
}

// A metrics file whose folder is missing: said once on standard error, and
// the monitor goes on as without it.
TEST_F(FleetFiguresTest, AMetricsFileThatCantBeWrittenIsSaidOnce) {
  ScriptedServer server({{Expect(kGet), Send(kRecordA), Expect(kGet), Close()}});
  const fs::path metrics = dir_ / "missing" / "monitor.prom";
  ChildProcess monitor({MONITOR_PATH, "--metrics-file=" + metrics.string(), ServerArgument(server)},
                       StdoutTo::kFile);
  // The record, the loss and two refused connects (2 s apart): several
  // seconds of writes that fail.
  ASSERT_TRUE(monitor.WaitFor(
      [](const std::string& out) {
        std::size_t refused = 0;
        for (std::size_t at = out.find("refused"); at != std::string::npos;
             at = out.find("refused", at + 1)) {
          ++refused;
        }
        return out.find("SYSLOG.ID: 1042") != std::string::npos && refused >= 2;
      },
      30s))
      << monitor.Output();
  const std::string errors = monitor.ErrorOutput();
  const std::string said = "status-monitor: the metrics file " + metrics.string() +
                           " can't be written (" + metrics.string() +
                           ".tmp: No such file or directory); the monitor goes on without it\n";
  EXPECT_EQ(said, errors);
  EXPECT_TRUE(monitor.Running());
}

}  // namespace
}  // namespace e2e
