// status-peer: the loopback kit's status server as a program of its own, for
// the benchmarks and the test stages that need a peer outside a test process.
//
//   status-peer PORT records BYTES    one connection: back-to-back records,
//                                     at least BYTES in all, as fast as the
//                                     client takes them
//   status-peer PORT single BYTES     one connection: one record of BYTES
//   status-peer PORT idle SECONDS     one connection: nothing, held for
//                                     SECONDS after its first request
//   status-peer PORT paced FIRST_ID COUNT PACE [long]
//                                     every connection: each request gets the
//                                     next record, at most one per PACE
//                                     seconds, COUNT in all; "long" makes
//                                     every record a line longer than the
//                                     journal's default LineMax
//   status-peer PORT vanishing RECORD_ID EVENTS_FILE [HOLD_FILE]
//                                     one connection: the first request
//                                     answered with record RECORD_ID (once
//                                     HOLD_FILE exists, when given), later
//                                     ones never; on SIGUSR1 its side of the
//                                     connection vanishes (a reset) and it
//                                     ends; what happens is noted in
//                                     EVENTS_FILE
//
// It listens on 127.0.0.1:PORT (0: a port that the kernel hands out) and says
// so first, on standard output: "listening on 127.0.0.1:PORT", with the port
// it got. What follows is described with each way of serving.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "tools/status_peer/paced_serving.h"
#include "tools/status_peer/stream_serving.h"
#include "tools/status_peer/vanishing_serving.h"
#include "transport/testing/held_port.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s PORT records|single BYTES\n"
               "       %s PORT idle SECONDS\n"
               "       %s PORT paced FIRST_ID COUNT PACE [long]\n"
               "       %s PORT vanishing RECORD_ID EVENTS_FILE [HOLD_FILE]\n",
               program, program, program, program);
  return 2;
}

// A whole number in [0, max], or nothing.
std::optional<unsigned long long> Number(const char* text, unsigned long long max) {
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

std::optional<double> Seconds(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value >= 0) || value > 86400) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage(argv[0]);
  const auto port = Number(argv[1], 65535);
  const std::string mode = argv[2];
  if (!port) return Usage(argv[0]);

  std::optional<StreamPlan> stream;
  std::optional<VanishingPlan> vanishing;
  PacedPlan paced;
  if (mode == "records" || mode == "single" || mode == "idle") {
    const auto amount = Number(argv[3], mode == "idle" ? 86400 : 1ULL << 40);
    if (argc != 4 || !amount) return Usage(argv[0]);
    stream = mode == "records"  ? RecordsPlan(*amount)
             : mode == "single" ? SingleRecordPlan(*amount)
                                : IdlePlan(static_cast<int>(*amount));
  } else if (mode == "paced") {
    if (argc != 6 && argc != 7) return Usage(argv[0]);
    const auto first_id = Number(argv[3], 1'000'000'000);
    const auto count = Number(argv[4], 1'000'000'000);
    const auto pace = Seconds(argv[5]);
    if (!first_id || !count || !pace) return Usage(argv[0]);
    if (argc == 7 && std::strcmp(argv[6], "long") != 0) return Usage(argv[0]);
    paced.first_id = static_cast<int>(*first_id);
    paced.count = static_cast<int>(*count);
    paced.pace = std::chrono::duration<double>(*pace);
    paced.long_lines = argc == 7;
  } else if (mode == "vanishing") {
    if (argc != 5 && argc != 6) return Usage(argv[0]);
    const auto record_id = Number(argv[3], 1'000'000'000);
    if (!record_id || *argv[4] == '\0' || (argc == 6 && *argv[5] == '\0')) return Usage(argv[0]);
    vanishing = VanishingPlan{static_cast<int>(*record_id), argv[4], argc == 6 ? argv[5] : ""};
  } else {
    return Usage(argv[0]);
  }

  try {
    UniqueFd listener =
        testing_support::ListenOnLoopbackPort(static_cast<std::uint16_t>(*port), 16);
    std::printf("listening on 127.0.0.1:%u\n", testing_support::LocalPort(listener.Get()));
    std::fflush(stdout);
    if (stream) return ServeStream(listener.Get(), *stream);
    if (vanishing) return ServeVanishing(std::move(listener), *vanishing);
    return ServePaced(listener.Get(), paced);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 2;
  }
}
