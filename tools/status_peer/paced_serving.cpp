/*
 * Serves numbered status records to any number of connections on one listening socket from a
 * single poll loop, answering each "GET /" request line with the next record no sooner than the
 * pace allows. Each connection's bytes collect until a whole request line appears, and each line
 * queues that socket once in a shared oldest-first queue, so two requests on one connection get
 * two answers. The poll timeout comes from the pace only while a request waits and ids remain;
 * otherwise poll blocks. SIGTERM sets a flag, and the interrupted poll lets the loop see it.
 */
#include "tools/status_peer/paced_serving.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/unique_fd_posix.h"
#include "transport/testing/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "GET /\r\n";
// journald's default LineMax, and the monitor's level prefixes.
constexpr std::size_t kJournaldLineMax = 48 * 1024;
constexpr std::size_t kLongValueSize = 60000;

volatile sig_atomic_t g_terminate = 0;

void OnTerminate(int) { g_terminate = 1; }

struct Connection {
  UniqueFd socket;
  std::string received;  // after the last whole request
};

}  // namespace

std::string PacedRecord(int id) {
  const std::string number = std::to_string(id);
  return "<StatusChange><LogRec.SyslogID>" + number +
         "</LogRec.SyslogID><Event>Heartbeat</Event><DateTime>2026-12-10T05:31:07Z</DateTime>"
         "<Version>3.4.1</Version><State>s" +
         number + "</State></StatusChange>";
}

std::string LongRecord(int id) {
  const std::string head = "<StatusChange>";
  const std::string first_mark = "<0>INJECTED ", second_mark = "<3>INJECTED ";
  // The A's fill LineMax less 3 bytes, so with a 3-byte level prefix a cut falls just before
  // first_mark; first_mark and the B's then fill exactly one LineMax, putting the next cut before
  // second_mark. With the 14-byte head that is 49135 A's and 49140 B's.
  const std::string echo = head + std::string(kJournaldLineMax - 3 - head.size(), 'A') +
                           first_mark + std::string(kJournaldLineMax - first_mark.size(), 'B') +
                           second_mark;
  const std::string report_prefix = "<6>TEMP: ";
  // "<6>TEMP: " is 9 bytes, so 49143 T's put second_mark where the report line would be cut; the
  // rest of the value is padded with T's up to kLongValueSize.
  std::string value = std::string(kJournaldLineMax - report_prefix.size(), 'T') + second_mark;
  value.append(kLongValueSize - value.size(), 'T');
  const std::string number = std::to_string(id);
  return echo + "<LogRec.SyslogID>" + number +
         "</LogRec.SyslogID><Event>Heartbeat</Event><DateTime>2026-12-10T05:31:07Z</DateTime>"
         "<Version>3.4.1</Version><Temp>" +
         value + "</Temp><State>s" + number + "</State></StatusChange>";
}

int ServePaced(int listener, const PacedPlan& plan) {
  struct sigaction action {};
  action.sa_handler = OnTerminate;  // no SA_RESTART: the poll below returns
  sigaction(SIGTERM, &action, nullptr);

  std::map<int, Connection> connections;  // by socket
  std::deque<int> waiting;                // sockets with an unanswered request, oldest first
  int next_id = plan.first_id;
  const int end_id = plan.first_id + plan.count;
  auto next_allowed = Clock::now();
  const auto pace = std::chrono::duration_cast<Clock::duration>(plan.pace);

  while (!g_terminate) {
    int timeout_ms = -1;
    if (!waiting.empty() && next_id < end_id) {
      // Rounding up keeps poll from waking just before next_allowed and spinning with a zero
      // timeout; a time already past gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_allowed - Clock::now());
      timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    // Rebuilt on each pass because connections come and go; index 0 is always the listener.
    std::vector<pollfd> entries{{listener, POLLIN, 0}};
    for (const auto& [fd, connection] : connections) entries.push_back({fd, POLLIN, 0});
    if (::poll(entries.data(), entries.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 2;
    }
    if (entries[0].revents & POLLIN) {
      UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.Valid()) {
        const int fd = accepted.Get();
        connections[fd].socket = std::move(accepted);
      }
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].revents == 0) continue;
      const int fd = entries[i].fd;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // On end of stream or error, the connection and all its queued requests go, so no record is
      // sent to a closed socket.
      if (n <= 0) {
        waiting.erase(std::remove(waiting.begin(), waiting.end(), fd), waiting.end());
        connections.erase(fd);
        continue;
      }
      std::string& received = connections[fd].received;
      received.append(buffer, static_cast<std::size_t>(n));
      // One read may hold several request lines; bytes after the last one stay for the next read.
      for (std::size_t at; (at = received.find(kRequest)) != std::string::npos;) {
        received.erase(0, at + kRequest.size());
        waiting.push_back(fd);
      }
    }
    if (!waiting.empty() && next_id < end_id && Clock::now() >= next_allowed) {
      const int fd = waiting.front();
      waiting.pop_front();
      const std::string text = plan.long_lines ? LongRecord(next_id) : PacedRecord(next_id);
      const double sent_at =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      testing_support::WriteAll(fd, text);
      // The pace counts from after the write, so a slow write delays the next record.
      next_allowed = Clock::now() + pace;
      std::printf("sent %d %.6f\nrecord %d %s\n", next_id, sent_at, next_id, text.c_str());
      std::fflush(stdout);
      ++next_id;
    }
  }
  return 0;
}
