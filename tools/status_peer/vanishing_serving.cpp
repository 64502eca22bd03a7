#include "tools/status_peer/vanishing_serving.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "transport/testing/loopback_peer.h"

namespace {

// How often the first answer looks for the hold file.
constexpr int kHoldCheckMs = 50;

// SIGUSR1 as a descriptor to poll beside the sockets: blocked for the
// process, so that it is never delivered as a handler would have it, only
// read here. Nothing runs in signal context, and a signal that comes while
// the serving is busy elsewhere waits in the descriptor for the next poll.
class VanishSignal final {
 public:
  VanishSignal() {
    sigemptyset(&mask_);
    sigaddset(&mask_, SIGUSR1);
    if (::sigprocmask(SIG_BLOCK, &mask_, &previous_) != 0) return;
    blocked_ = true;
    fd_ = UniqueFd(::signalfd(-1, &mask_, SFD_CLOEXEC));
  }
  ~VanishSignal() {
    if (blocked_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  VanishSignal(const VanishSignal&) = delete;
  VanishSignal& operator=(const VanishSignal&) = delete;

  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  // Takes the signal that the descriptor reported: left pending, it would
  // end the process with its default action once the destructor unblocks it.
  void Consume() const {
    signalfd_siginfo info;
    while (::read(fd_.Get(), &info, sizeof info) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t mask_{};
  sigset_t previous_{};
  bool blocked_ = false;
  UniqueFd fd_;
};

// What a wait ended with.
enum class Woken { kReady, kVanish, kTimeout, kFailed };

// Waits for `fd` (-1: none) to be readable, for SIGUSR1 or for `timeout_ms`
// (-1: no limit).
Woken Wait(const VanishSignal& signal, int fd, int timeout_ms) {
  pollfd entries[2] = {{signal.Fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(entries, fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // another signal; SIGUSR1 is blocked
    if (n < 0) return Woken::kFailed;
    if (n == 0) return Woken::kTimeout;
    if (entries[0].revents != 0) {
      signal.Consume();
      return Woken::kVanish;
    }
    return Woken::kReady;
  }
}

// Appends `text` and a line end to the events file, opened for each line
// so that a reader sees every line as soon as it is there.
bool Note(const std::string& path, std::string_view text) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!file.Valid()) {
    std::perror(path.c_str());
    return false;
  }
  std::string line(text);
  line += '\n';
  if (::write(file.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// Waits until `path` exists (kReady) or SIGUSR1 comes.
Woken WaitForHoldFile(const VanishSignal& signal, const std::string& path) {
  while (::access(path.c_str(), F_OK) != 0) {
    const Woken woken = Wait(signal, -1, kHoldCheckMs);
    if (woken != Woken::kTimeout) return woken;
  }
  return Woken::kReady;
}

}  // namespace

std::string VanishingRecord(int id) {
  return "<StatusChange><LogRec.SyslogID>" + std::to_string(id) +
         "</LogRec.SyslogID><Event>dead-path test</Event></StatusChange>";
}

int ServeVanishing(UniqueFd listener, const VanishingPlan& plan) {
  const VanishSignal signal;
  if (!signal.Valid()) {
    std::perror("signalfd");
    return 2;
  }
  if (!Note(plan.events_path, "listening")) return 2;

  UniqueFd connection;
  const auto vanish = [&]() {
    if (connection.Valid()) testing_support::CloseWithReset(connection.Get());
    connection.Reset();
    listener.Reset();
    return Note(plan.events_path, "vanished") ? 0 : 2;
  };
  const auto fail = [](const char* what) {
    std::perror(what);
    return 2;
  };

  switch (Wait(signal, listener.Get(), -1)) {
    case Woken::kVanish:
      return vanish();
    case Woken::kReady:
      break;
    default:
      return fail("poll");
  }
  connection = UniqueFd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.Valid()) return fail("accept");
  if (!Note(plan.events_path, "accepted")) return 2;

  std::string received;  // after the last whole request
  int requests = 0;
  for (;;) {
    switch (Wait(signal, connection.Get(), -1)) {
      case Woken::kVanish:
        return vanish();
      case Woken::kReady:
        break;
      default:
        return fail("poll");
    }
    char buffer[4096];
    const ssize_t n = ::recv(connection.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("recv");
      return 1;
    }
    if (n == 0) {
      if (!Note(plan.events_path, "closed by the monitor")) return 2;
      // Nothing more to serve: only SIGUSR1 ends it, as on a live connection.
      for (;;) {
        const Woken woken = Wait(signal, -1, -1);
        if (woken == Woken::kVanish) return vanish();
        if (woken == Woken::kFailed) return fail("poll");
      }
    }
    received.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = received.find("\r\n")) != std::string::npos;) {
      received.erase(0, end + 2);
      ++requests;
      if (!Note(plan.events_path, "request " + std::to_string(requests))) return 2;
      if (requests != 1) continue;
      if (!plan.hold_path.empty()) {
        const Woken woken = WaitForHoldFile(signal, plan.hold_path);
        if (woken == Woken::kVanish) return vanish();
        if (woken == Woken::kFailed) return fail("poll");
      }
      if (!testing_support::WriteAll(connection.Get(), VanishingRecord(plan.record_id))) {
        std::fprintf(stderr, "send: the client is gone\n");
        return 1;
      }
      if (!Note(plan.events_path, "answered")) return 2;
    }
  }
}
