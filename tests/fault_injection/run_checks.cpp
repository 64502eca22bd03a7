#include "tests/fault_injection/run_checks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>

#include "monitor/version.h"

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

int Reports(const std::string& log) { return Count(log, "\r\nSYSLOG.ID: "); }

std::string Tail(const std::string& log) {
  return log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

void CheckRun(const RunResult& run, const CallFaultPlan& plan, const RunResult& clean,
              int threads_before) {
  SCOPED_TRACE("plan " + plan.Text());
  EXPECT_FALSE(run.hung) << "no end, no pause: the failing socket call was "
                         << run.first_failed_socket_call << "\n"
                         << Tail(run.log);
  // Nothing of the run stays behind: client, sockets, connect thread; and
  // the monitor never holds two sockets.
  EXPECT_EQ(run.live_components_after, 0);
  EXPECT_EQ(run.open_sockets_after, 0);
  EXPECT_LE(run.most_open_sockets, 1);
  EXPECT_EQ(ThreadsOnceSettled(threads_before), threads_before);
  EXPECT_GE(run.counts.injected, 1u) << "the plan injected nothing";

  // Every error line names an error class; a pass error line has one of the
  // trace codes the pass can be at.
  std::regex error_line(
      "Error: [^\\r]*(\\r\\n[^\\r]*)? \\((E[A-Za-z0-9]+)\\)( LogRec\\.Trace=(\\d+))?");
  for (std::sregex_iterator it(run.log.begin(), run.log.end(), error_line), end; it != end; ++it) {
    std::string code = (*it)[4].str();
    if (!code.empty()) {
      EXPECT_TRUE(code == "220" || code == "230" || code == "240" || code == "250" || code == "260")
          << (*it)[0].str();
    }
  }
  EXPECT_LE(Count(run.log, std::string("Version: ") + kProgramVersion), 1)
      << "the banner written twice";

  if (run.escaped) {
    EXPECT_NE(run.escaped_class, "(not an Exception)");
    return;
  }
  if (!plan.stays_failed) {
    // The monitor goes on to the end of the script; the fault costs at most
    // the one record it hit.
    EXPECT_TRUE(run.reached_end) << run.log;
    EXPECT_GE(Reports(run.log), Reports(clean.log) - 1) << run.log;
  } else {
    EXPECT_TRUE(run.reached_end || run.pause_limit);
  }
  // A pause follows every stamped read or connect error line, 1000 ms and
  // 2000 ms, unless the line itself was lost: to a failing console, or to
  // memory running out while the handler composed it.
  if (plan.kind != CallKind::kConsoleWrite && plan.kind != CallKind::kAllocation &&
      plan.kind.has_value()) {
    std::regex stamped_error("09[:.]\\d\\d[:.]\\d\\d\\.\\d{3}Error: ");
    auto stamped =
        std::distance(std::sregex_iterator(run.log.begin(), run.log.end(), stamped_error),
                      std::sregex_iterator());
    EXPECT_EQ(stamped, static_cast<long>(run.pauses.size())) << run.log;
  }
}
