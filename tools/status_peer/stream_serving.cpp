/*
 * Builds the byte streams a streaming status peer sends, and serves one accepted connection with
 * one of them. ServeStream polls the single socket, writing the plan's stream as the client takes
 * it while counting the client's requests, and stops once enough requests arrived or the client
 * closed.
 */
#include "tools/status_peer/stream_serving.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "demo_server/status_record_maker.h"
#include "platform/unique_fd_posix.h"

namespace {

constexpr std::string_view kRequest = "GET /\r\n";
constexpr std::string_view kTerminator = "</StatusChange>";

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(2);
}

}  // namespace

StreamPlan RecordsPlan(std::size_t bytes) {
  StreamPlan plan;
  StatusRecordMaker maker(7);
  // Fixed maker argument and start moment, so every run yields the same bytes.
  auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1733800000));
  plan.stream.reserve(bytes + 4096);
  // Stops after the first record that reaches `bytes`, so the stream can exceed it by up to one
  // record.
  while (plan.stream.size() < bytes) {
    plan.stream += maker.Next(moment);
    moment += std::chrono::seconds(1);
    ++plan.records;
  }
  return plan;
}

StreamPlan SingleRecordPlan(std::size_t bytes) {
  StreamPlan plan;
  plan.stream = "<StatusChange><Event>";
  const std::size_t frame = plan.stream.size() + kTerminator.size();
  // The frame is 21 + 15 = 36 bytes: asking for 100 gives 64 filler bytes; anything below 36 gives
  // none.
  const std::size_t filler = bytes > frame ? bytes - frame : 0;
  for (std::size_t i = 0; i < filler; ++i) {
    plan.stream.push_back(i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26));
  }
  plan.stream += kTerminator;
  plan.records = 1;
  return plan;
}

StreamPlan IdlePlan(int seconds) {
  StreamPlan plan;
  plan.idle_seconds = seconds;
  return plan;
}

int ServeStream(int listener, const StreamPlan& plan) {
  UniqueFd peer(::accept(listener, nullptr, nullptr));
  if (!peer.Valid()) Die("accept");
  const auto start = std::chrono::steady_clock::now();

  const bool idle = plan.idle_seconds >= 0;
  // One request for the connection plus one per record: 3 records wait for 4 requests.
  const std::size_t expected_requests = idle ? 1 : plan.records + 1;
  std::size_t sent = 0, requests = 0, request_bytes = 0;
  bool peer_closed = false;
  char scratch[65536];
  while (!peer_closed && requests < expected_requests) {
    pollfd entry{peer.Get(), POLLIN, 0};
    // POLLOUT only while bytes remain, or poll would wake at once forever.
    if (sent < plan.stream.size()) entry.events |= POLLOUT;
    if (::poll(&entry, 1, 60000) <= 0) Die("poll (nothing happens for a minute)");
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(peer.Get(), scratch, sizeof scratch, 0);
      if (n <= 0) {
        peer_closed = true;
      } else {
        request_bytes += static_cast<std::size_t>(n);
        // Counted from the total bytes, so a request split across reads counts only once its 7
        // bytes are all in.
        requests = request_bytes / kRequest.size();  // requests are all alike
      }
    }
    if (!peer_closed && (entry.revents & POLLOUT)) {
      ssize_t n =
          ::send(peer.Get(), plan.stream.data() + sent, plan.stream.size() - sent, MSG_NOSIGNAL);
      if (n < 0) Die("send");
      sent += static_cast<std::size_t>(n);
      // The client sees the stream end while its requests are still read.
      if (sent == plan.stream.size()) ::shutdown(peer.Get(), SHUT_WR);
    }
  }
  if (idle) {
    // The client closed before any request.
    if (requests == 0) return 1;
    std::printf("connected\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(plan.idle_seconds));
    return 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bytes=%zu records=%zu requests=%zu seconds=%.3f\n", sent, plan.records, requests,
              seconds);
  return sent == plan.stream.size() ? 0 : 1;
}
