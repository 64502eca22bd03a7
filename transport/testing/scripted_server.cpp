#include "transport/testing/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "transport/testing/loopback_peer.h"
#include "transport/testing/visible_bytes.h"

namespace testing_support {

namespace {

using std::chrono::milliseconds;

// How long a step may wait for the monitor before the script counts as failed.
constexpr milliseconds kStepTimeout{15000};

}  // namespace

Step Expect(std::string bytes) { return {Step::Kind::kExpect, std::move(bytes), 0, {}}; }
Step Send(std::string bytes) { return {Step::Kind::kSend, std::move(bytes), 0, {}}; }
Step SendInPieces(std::string bytes, size_t piece, milliseconds delay) {
  return {Step::Kind::kSend, std::move(bytes), piece, delay};
}
Step Pause(milliseconds length) { return {Step::Kind::kPause, "", 0, length}; }
Step Close() { return {Step::Kind::kClose, "", 0, {}}; }
Step Reset() { return {Step::Kind::kReset, "", 0, {}}; }

ScriptedServer::ScriptedServer(std::vector<Script> scripts)
    : scripts_(std::move(scripts)), stop_(::eventfd(0, EFD_CLOEXEC)) {
  if (!stop_.Valid()) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  if (!scripts_.empty()) listener_ = ListenOnLoopbackPort(port_.Number(), 4);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  const std::uint64_t one = 1;
  // Cannot fail short of a full counter, which a single raise never reaches.
  [[maybe_unused]] auto written = ::write(stop_.Get(), &one, sizeof one);
  thread_.join();
}

ScriptedServer::Wait ScriptedServer::WaitFor(int fd, short events, milliseconds timeout) const {
  pollfd entries[2] = {{stop_.Get(), POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int ready = ::poll(entries, 2, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;  // the timeout starts again; it is generous
    if (ready <= 0) return Wait::kTimedOut;
    // The stop wins when both happen at once.
    return entries[0].revents != 0 ? Wait::kStopped : Wait::kReady;
  }
}

bool ScriptedServer::SleepFor(milliseconds duration) const {
  return WaitFor(-1, 0, duration) != Wait::kStopped;
}

bool ScriptedServer::WaitUntilDone(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    SleepFor(milliseconds(10));
  }
}

std::vector<std::string> ScriptedServer::Problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

void ScriptedServer::Problem(const std::string& text) {
  std::lock_guard lock(mutex_);
  problems_.push_back(text);
}

void ScriptedServer::Serve() {
  for (size_t index = 0; index < scripts_.size(); ++index) {
    const std::string where = "connection " + std::to_string(index + 1);
    if (WaitFor(listener_.Get(), POLLIN, milliseconds(-1)) == Wait::kStopped) return;
    UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) {
      Problem(where + ": accept failed: " + std::strerror(errno));
      return;
    }
    // Pieces written apart must travel apart, not wait to be merged.
    int on = 1;
    ::setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Whatever comes next is refused: the port stays held, but unheard.
    if (index + 1 == scripts_.size()) listener_.Reset();
    // A failed step ends its connection; the next script still gets its turn.
    const Script& script = scripts_[index];
    bool failed = false;
    for (size_t step = 0; step < script.size() && !failed; ++step) {
      failed =
          !RunStep(connection.Get(), script[step], where + ", step " + std::to_string(step + 1));
    }
    if (stopping_) return;
    if (failed) continue;
    // A script without Close or Reset holds its connection until the end.
    if (script.empty() ||
        (script.back().kind != Step::Kind::kClose && script.back().kind != Step::Kind::kReset)) {
      if (index + 1 != scripts_.size()) Problem(where + ": only the last script may hold");
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      WaitFor(-1, 0, milliseconds(-1));
      return;
    }
  }
  std::lock_guard lock(mutex_);
  done_ = true;
}

bool ScriptedServer::RunStep(int fd, const Step& step, const std::string& where) {
  switch (step.kind) {
    case Step::Kind::kExpect: {
      std::string got;
      while (got.size() < step.bytes.size()) {
        if (WaitFor(fd, POLLIN, kStepTimeout) != Wait::kReady) {
          Problem(where + ": waited in vain for \"" + Visible(step.bytes, false) + "\", got \"" +
                  Visible(got, false) + "\"");
          return false;
        }
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, step.bytes.size() - got.size()), 0);
        if (n <= 0) {
          Problem(where + ": the peer left while \"" + Visible(step.bytes, false) +
                  "\" was expected, got \"" + Visible(got, false) + "\"");
          return false;
        }
        got.append(buffer, static_cast<size_t>(n));
      }
      if (got != step.bytes) {
        Problem(where + ": expected \"" + Visible(step.bytes, false) + "\", got \"" +
                Visible(got, false) + "\"");
        return false;
      }
      return true;
    }
    case Step::Kind::kSend: {
      const size_t piece = step.piece == 0 ? step.bytes.size() : step.piece;
      for (size_t at = 0; at < step.bytes.size(); at += piece) {
        if (at > 0 && !SleepFor(step.delay)) return false;
        if (!WriteAll(fd, step.bytes.data() + at, std::min(piece, step.bytes.size() - at))) {
          Problem(where + ": send failed: " + std::strerror(errno));
          return false;
        }
      }
      return true;
    }
    case Step::Kind::kPause:
      return SleepFor(step.delay);
    case Step::Kind::kClose: {
      // Our side ends first; the close waits for the peer's, so that no
      // unread request turns the end into a reset.
      ::shutdown(fd, SHUT_WR);
      char buffer[256];
      while (WaitFor(fd, POLLIN, kStepTimeout) == Wait::kReady) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
      }
      return !stopping_;
    }
    case Step::Kind::kReset: {
      linger option{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
      return true;  // the caller's close sends the reset
    }
  }
  return false;
}

}  // namespace testing_support
