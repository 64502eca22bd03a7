// Tests of the end-to-end harness itself: if the masking or the runner were
// wrong, the monitor's end-to-end tests would prove
// nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/e2e/child_process.h"
#include "tests/e2e/log_mask.h"
#include "transport/testing/held_port.h"
#include "transport/testing/loopback_peer.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Only two-digit stamps with an hour of 00 to 23, minutes and seconds of 00 to 59, colons, a dot
// and three digits are masked, wherever they stand and even back to back. A wrong range, a missing
// digit or another separator leaves the text as it was.
TEST(LogMaskTest, MasksWellFormedStampsOnly) {
  const struct {
    const char* log;
    const char* masked;
  } cases[] = {
      {"09:05:03.007 GET /\r\n", "hh:mm:ss.zzz GET /\r\n"},
      {"23:59:59.999Error: x", "hh:mm:ss.zzzError: x"},
      {"a00:00:00.00012:34:56.789b", "ahh:mm:ss.zzzhh:mm:ss.zzzb"},
      {"24:00:00.000", "24:00:00.000"},  // no such hour
      {"12:60:00.000", "12:60:00.000"},
      {"12:00:60.000", "12:00:60.000"},
      {"9:05:03.007", "9:05:03.007"},
      {"09.05.03.007", "09.05.03.007"},  // another locale's separator
      {"09:05:03,007", "09:05:03,007"},
      {"09:05:03.07", "09:05:03.07"},
      {"2026-12-10T05:31:07Z", "2026-12-10T05:31:07Z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskTimeStamps(c.log), c.masked) << c.log;
}

TEST(LogMaskTest, StampMillisecondsReadsTheTimeOfDay) {
  // The second argument is where the stamp starts: 9:05:03.007 gives ((9*60+5)*60+3)*1000+7 =
  // 32703007. Reading from the wrong offset, a cut-short fraction, or an offset past the text's
  // end gives -1.
  EXPECT_EQ(StampMilliseconds("x09:05:03.007", 1), ((9 * 60 + 5) * 60 + 3) * 1000 + 7);
  EXPECT_EQ(StampMilliseconds("23:59:59.999", 0), 86399999);
  EXPECT_EQ(StampMilliseconds("x09:05:03.007", 0), -1);
  EXPECT_EQ(StampMilliseconds("09:05:03.0", 0), -1);
  EXPECT_EQ(StampMilliseconds("09:05", 7), -1);
}

// An empty mismatch means `actual` follows the masked `expected` so far. A stamp cut off at the
// end still matches the mask, as in "09:0". A wrong byte, a lone "\n" for "\r\n", or bytes beyond
// `expected` do not match.
TEST(LogMaskTest, PrefixMismatchAllowsOnlyAStampCutAtTheEnd) {
  const std::string expected = "Version\r\nhh:mm:ss.zzz GET /\r\n";
  const struct {
    const char* actual;
    bool matches;
  } cases[] = {
      {"", true},
      {"Version\r\n", true},
      {"Version\r\n09:0", true},
      {"Version\r\n09:05:03.", true},
      {"Version\r\n09:05:03.007 GET /\r\n", true},
      {"Version\r\n09x", false},
      {"Version\r\n09:05:03.007 GET /x", false},
      {"Version\n", false},
      {"Version\r\n09:05:03.007 GET /\r\nmore", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrefixMismatch(expected, c.actual).empty(), c.matches) << Visible(c.actual);
  }
}

TEST(LogMaskTest, VisibleShowsLineEndsAndOtherBytes) {
  // The length 7 keeps the embedded NUL. Each "\n" is shown as an escape followed by a real line
  // feed, and backslashes are doubled.
  EXPECT_EQ(Visible(std::string("a\r\n\0\x7F\xFF\\", 7)), "a\\r\\n\n\\0\\x7F\\xFF\\\\");
}

// "tty" is printed only if standard output is a terminal, and "tty C" shows the child sees
// LC_ALL=C. The twelve bytes come back untranslated, and the sleep between the two printf calls
// makes them arrive in two reads at least 250 ms apart.
TEST(ChildProcessTest, TerminalDeliversTheBytesUnchangedAsTheyAreWritten) {
  ChildProcess child(
      {"/bin/sh", "-c",
       "[ -t 1 ] && printf 'tty %s\\r\\nb\\n' \"$LC_ALL\"; sleep 0.3; printf 'c\\000d'"},
      StdoutTo::kTerminal);
  ASSERT_TRUE(child.WaitForExit(5s));
  EXPECT_EQ(child.Output(), std::string("tty C\r\nb\nc\0d", 12));
  EXPECT_EQ(child.ExitCode(), 0);
  const auto first = child.ArrivalOf(0), last = child.ArrivalOf(11);
  EXPECT_GE(last - first, 250ms);
  EXPECT_EQ(child.ReadsBetween(0, 12), 2);
}

// Output goes to a file here, so `[ -t 1 ]` fails and "file" is written. The last file size seen
// is its 4 bytes. An ordinary exit reports no terminating signal.
TEST(ChildProcessTest, FileOutputStandardErrorAndExitCode) {
  ChildProcess child({"/bin/sh", "-c", "[ -t 1 ] || printf 'file'; echo oops >&2; exit 3"},
                     StdoutTo::kFile);
  ASSERT_TRUE(child.WaitForExit(5s));
  EXPECT_EQ(child.Output(), "file");
  EXPECT_EQ(child.ErrorOutput(), "oops\n");
  EXPECT_EQ(child.ExitCode(), 3);
  EXPECT_EQ(child.TermSignal(), 0);
  EXPECT_EQ(child.FileSizesSeen().back(), 4u);
}

// An ignored SIGINT is inherited across exec, so the runner ignores it only while spawning and
// then restores it. The child must reset it to the default, or Stop would wait out the 10 s sleep.
TEST(ChildProcessTest, TheChildGetsDefaultSignalHandlingWhateverTheRunnerHas) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previous);
  ChildProcess child({"/bin/sleep", "10"}, StdoutTo::kTerminal);
  sigaction(SIGINT, &previous, nullptr);
  const auto start = Clock::now();
  child.Stop(SIGINT);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(child.TermSignal(), SIGINT);
}

TEST(ChildProcessTest, AMissingProgramIsAnError) {
  // A program that can't be started surfaces in the constructor as std::runtime_error.
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}, StdoutTo::kFile), std::runtime_error);
}

// A loopback client.
class Client {
 public:
  explicit Client(std::uint16_t port)
      : socket_(testing_support::ConnectToLoopback(port, &error_)) {}
  // 0 when the connect succeeded, otherwise the errno it failed with.
  int ConnectError() const { return error_; }

 private:
  int error_ = 0;  // set while socket_ is made, so declared first
  testing_support::ScopedFd socket_;
};

// The soak's ground: servers listen on a held port in turn, the demo server
// among them, and while none does, connects are
// refused and the port is no one else's.
TEST(HeldPortTest, ServersListenInTurnAndNoOneElseBindsIt) {
  // The held port refuses connects while nothing listens on it, yet stays bound, so no other
  // program can bind it.
  const testing_support::HeldPort port;
  EXPECT_EQ(Client(port.Number()).ConnectError(), ECONNREFUSED);
  for (int turn = 0; turn < 2; ++turn) {
    // Each listener is closed at the end of its turn, so the next turn can listen on the same port
    // again.
    UniqueFd listener = testing_support::ListenOnLoopbackPort(port.Number(), 1);
    EXPECT_EQ(Client(port.Number()).ConnectError(), 0) << "turn " << turn;
  }
  EXPECT_EQ(Client(port.Number()).ConnectError(), ECONNREFUSED);

  {
    // The block ends the demo server before the next refused connect is checked.
    ChildProcess server({DEMO_SERVER_PATH, "--port", std::to_string(port.Number())},
                        StdoutTo::kFile);
    const std::string listening =
        "demo-status-server: listening on 127.0.0.1:" + std::to_string(port.Number()) + "\n";
    EXPECT_TRUE(server.WaitFor([&](const std::string& out) { return out == listening; }, 5s))
        << server.Output() << server.ErrorOutput();
    EXPECT_EQ(Client(port.Number()).ConnectError(), 0);
    server.Stop(SIGTERM);
  }
  EXPECT_EQ(Client(port.Number()).ConnectError(), ECONNREFUSED);

  // A socket of another program, without SO_REUSEADDR.
  UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // This is a plain bind to the held loopback port, as an unrelated program would make.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port.Number());
  EXPECT_NE(::bind(other.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);
}

TEST(DemoServerProgramTest, EndsInOrderOnSigintAndSigterm) {
  for (int signal : {SIGINT, SIGTERM}) {
    // Port 0 lets the demo server take any free port. The first whole output line is awaited
    // before the signal is sent.
    ChildProcess server({DEMO_SERVER_PATH, "--port", "0"}, StdoutTo::kFile);
    ASSERT_TRUE(server.WaitFor(
        [](const std::string& out) { return out.find('\n') != std::string::npos; }, 5s));
    EXPECT_TRUE(server.Output().starts_with("demo-status-server: listening on 127.0.0.1:"));
    const auto start = Clock::now();
    server.Stop(signal);
    EXPECT_LT(Clock::now() - start, 2s);
    // Exit code 0 means the server ended in order rather than being killed by the signal.
    EXPECT_EQ(server.ExitCode(), 0) << "signal " << signal << ": " << server.ErrorOutput();
  }
}

TEST(DemoServerProgramTest, RejectsABadOption) {
  // "http" is not a port number, so the expected result is exit code 2, the problem and then the
  // usage text.
  ChildProcess server({DEMO_SERVER_PATH, "--port", "http"}, StdoutTo::kFile);
  ASSERT_TRUE(server.WaitForExit(5s));
  EXPECT_EQ(server.ExitCode(), 2);
  EXPECT_TRUE(server.ErrorOutput().starts_with(
      "demo-status-server: --port: not a number from 0 to 65535: http\nusage:"))
      << server.ErrorOutput();
}

}  // namespace
}  // namespace e2e
