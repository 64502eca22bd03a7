// The monitor's figures and what is made of them: the events counted beside
// an unchanged log, the status line, the metrics text, the metrics file
// (atomic replace, stale temporary file, bad folder said once) and the
// writer that sends them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/figures_events.h"
#include "monitor/fleet_figures.h"
#include "monitor/fleet_report.h"
#include "monitor/fleet_status_line.h"
#include "monitor/metrics_file.h"
#include "monitor/metrics_text.h"
#include "monitor/testing/fake_console_sink.h"
#include "monitor/text_log.h"
#include "monitor/text_output.h"
#include "runtime/exception.h"
#include "runtime/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;

// 2026-12-13 05:00:00 UTC.
constexpr std::int64_t kT0 = 1797138000;

// An input that never has bytes waiting, for the AboutToWait calls in the scripts.
class NoInput final : public ServerInput {
 public:
  bool BytesWaiting() override { return false; }
};

// The events of a script, told to a text log over a recording sink, with
// or without the figures beside it, at a clock the script moves.
struct EventRun {
  // Members are built in declaration order, so sink, output and log exist before figures_events
  // takes the log. events is either figures_events (log and figures together) or the log alone, so
  // one script can drive both.
  explicit EventRun(bool with_figures, bool character_device = false)
      : sink(character_device),
        output(sink),
        log(output, [] { return std::string("12:00:00.000"); }),
        figures_events(
            log, figures, [this] { return now; }, [this] { ++started_calls; }),
        events(with_figures ? static_cast<MonitorEvents&>(figures_events)
                            : static_cast<MonitorEvents&>(log)) {}

  FakeConsoleSink sink;
  TextOutput output;
  TextLog log;
  FleetFigures figures;
  // The script's clock: figures_events reads it through the lambda, so a script moves it with
  // run.now += n.
  std::int64_t now = kT0;
  int started_calls = 0;
  FiguresEvents figures_events;
  MonitorEvents& events;
};

const Exception kRefused("Connection refused.");
// Holds a CR LF and an LF; the lost-connection case below expects the status line to show it as
// one line joined by spaces.
const Exception kReset("Socket Error # 10054\r\nConnection reset\nby peer.");

// Gives the bytes to Echoed and ignores how many it reports done.
void Echo(MonitorEvents& events, std::string_view bytes) {
  std::size_t done = 0;
  events.Echoed(bytes, &done);
}

// A script of every kind of event.
void EveryEvent(EventRun& run) {
  // Calls each MonitorEvents method once, with the clock moved two seconds between the refused
  // connect and the connect.
  MonitorEvents& e = run.events;
  NoInput input;
  e.Started("1.2", "status.example", 8080);
  e.ConnectFailed(kRefused);
  run.now += 2;
  e.Connected("status.example", 8080);
  e.RequestSent("/");
  Echo(e, "<a>1</a>\r\n");
  e.AboutToWait(input);
  e.RecordComplete(StatusRecord{}, "<a>1</a>\r\n");
  e.ReadFailed(kReset);
  e.ConnectionLost("");
  e.PassFailed(kRefused, 210);
  // Flushes so that everything the output buffered reaches the sink before the writes are
  // compared.
  run.output.Flush();
}

// The figures must not change the log: both runs must leave identical sink writes, and Started
// must reach the started callback exactly once.
TEST(FiguresEventsTest, TheLogWritesTheSameWithTheFiguresBesideIt) {
  EventRun alone(false);
  EventRun beside(true);
  EveryEvent(alone);
  EveryEvent(beside);
  EXPECT_EQ(alone.sink.writes, beside.sink.writes);
  EXPECT_EQ(1, beside.started_calls);
}

TEST(FiguresEventsTest, EventsAreCountedWhenTheLogFails) {
  EventRun run(true, /*character_device=*/true);             // each statement written out at once
  run.sink.fail_write = [](std::string_view) { return 5; };  // EIO
  NoInput input;
  // Every write fails, so each event throws; the sample below must still show each of them
  // counted.
  EXPECT_ANY_THROW(run.events.Started("1.2", "h", 1));
  EXPECT_ANY_THROW(run.events.Connected("h", 1));
  EXPECT_ANY_THROW(run.events.RecordComplete(StatusRecord{}, "x"));
  const FleetSample sample = run.figures.Sample(kT0);
  EXPECT_TRUE(sample.started);
  EXPECT_TRUE(sample.connected);
  EXPECT_EQ(1u, sample.connects);
  EXPECT_EQ(1u, sample.records);
}

// What a script of events leaves in the metrics text and the status line.
TEST(FleetFiguresTest, EventsMakeTheFiguresAndTheStatusLine) {
  // Each script runs with the clock at kT0 unless it moves run.now. The figures are sampled at kT0
  // + 8 and the status line is made at kT0 + 5, so a connection missing since kT0 reads "for 5 s".
  const struct {
    const char* name;
    std::function<void(EventRun&)> script;
    std::vector<std::string> metric_lines;
    std::string status;
  } cases[] = {
      {"just started",
       [](EventRun& r) { r.events.Started("1.2", "h", 80); },
       {"status_monitor_connected{server=\"h:80\"} 0",
        "status_monitor_start_time_seconds{server=\"h:80\"} 1797138000",
        "status_monitor_last_connect_time_seconds{server=\"h:80\"} 0",
        "status_monitor_last_record_time_seconds{server=\"h:80\"} 0"},
       "Not connected to h:80 for 5 s (since 2026-12-13 05:00:00 UTC)"},
      {"refused twice",
       [](EventRun& r) {
         r.events.Started("1.2", "h", 80);
         r.events.ConnectFailed(kRefused);
         r.events.ConnectFailed(kRefused);
       },
       {"status_monitor_failed_connects_total{server=\"h:80\"} 2",
        "status_monitor_errors_total{server=\"h:80\",during=\"connect\"} 2",
        "status_monitor_errors_total{server=\"h:80\",during=\"read\"} 0"},
       "Not connected to h:80 for 5 s (since 2026-12-13 05:00:00 UTC): Connection refused."},
      {"connected, records and bytes",
       [](EventRun& r) {
         r.events.Started("1.2", "h", 80);
         r.now += 3;
         r.events.Connected("h", 80);
         Echo(r.events, "abc");
         Echo(r.events, "de");
         r.events.RecordComplete(StatusRecord{}, "abcde");
         r.events.RecordComplete(StatusRecord{}, "abcde");
       },
       {"status_monitor_connected{server=\"h:80\"} 1",
        "status_monitor_connects_total{server=\"h:80\"} 1",
        "status_monitor_records_total{server=\"h:80\"} 2",
        "status_monitor_received_bytes_total{server=\"h:80\"} 5",
        "status_monitor_last_connect_time_seconds{server=\"h:80\"} 1797138003",
        "status_monitor_last_record_time_seconds{server=\"h:80\"} 1797138008"},
       "Connected to h:80 since 2026-12-13 05:00:03 UTC; 2 records, the last at 2026-12-13 "
       "05:00:08 UTC"},
      {"connected, no record",
       [](EventRun& r) {
         r.events.Started("1.2", "h", 80);
         r.events.Connected("h", 80);
       },
       {"status_monitor_records_total{server=\"h:80\"} 0"},
       "Connected to h:80 since 2026-12-13 05:00:00 UTC; no record yet"},
      {"lost after a read failure: the loss counts, the message is one line",
       [](EventRun& r) {
         r.events.Started("1.2", "h", 80);
         r.events.Connected("h", 80);
         r.now += 1;
         r.events.ReadFailed(kReset);
         r.events.ConnectionLost("");
       },
       {"status_monitor_connected{server=\"h:80\"} 0",
        "status_monitor_losses_total{server=\"h:80\"} 1",
        "status_monitor_errors_total{server=\"h:80\",during=\"read\"} 1"},
       "Not connected to h:80 for 4 s (since 2026-12-13 05:00:01 UTC): Socket Error # 10054 "
       "Connection reset by peer."},
      {"a failed pass",
       [](EventRun& r) {
         r.events.Started("1.2", "h", 80);
         r.events.Connected("h", 80);
         r.events.PassFailed(kRefused, 210);
       },
       {"status_monitor_errors_total{server=\"h:80\",during=\"pass\"} 1",
        "status_monitor_connected{server=\"h:80\"} 0"},
       "Not connected to h:80 for 5 s (since 2026-12-13 05:00:00 UTC): Connection refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventRun run(true);
    c.script(run);
    // This is the first sample taken in each run, so any records the script completed are dated
    // kT0 + 8.
    const FleetSample sample = run.figures.Sample(kT0 + 8);
    const std::string text = MetricsText(sample);
    for (const std::string& line : c.metric_lines) {
      // An LF on both sides makes each expected line match a whole line rather than the start of a
      // longer one.
      EXPECT_NE(std::string::npos, text.find("\n" + line + "\n")) << line << "\nin:\n" << text;
    }
    EXPECT_EQ(c.status, FleetStatusLine(sample, kT0 + 5));
  }
}

// The first sample sees no record and leaves 0. The record is dated by the sample at kT0 + 2, and
// the one at kT0 + 3 sees no growth and keeps that date. The next record gets kT0 + 4.
TEST(FleetFiguresTest, ARecordIsDatedByTheFirstSampleThatSeesIt) {
  FleetFigures figures;
  figures.Started("1", "h", 1, kT0);
  EXPECT_EQ(0, figures.Sample(kT0 + 1).last_record_time);
  figures.RecordComplete();
  EXPECT_EQ(kT0 + 2, figures.Sample(kT0 + 2).last_record_time);
  EXPECT_EQ(kT0 + 2, figures.Sample(kT0 + 3).last_record_time);
  figures.RecordComplete();
  EXPECT_EQ(kT0 + 4, figures.Sample(kT0 + 4).last_record_time);
}

TEST(MetricsTextTest, IsPrometheusTextWithHelpAndTypeForEachMetric) {
  FleetSample sample;
  sample.started = true;
  sample.version = "15.2";
  sample.host = "status.example";
  sample.port = 80;
  const std::string text = MetricsText(sample);
  EXPECT_EQ(0u, text.find("# HELP status_monitor_info "));
  EXPECT_NE(std::string::npos,
            text.find("\n# TYPE status_monitor_info gauge\n"
                      "status_monitor_info{server=\"status.example:80\",version=\"15.2\"} 1\n"));
  // Each metric: HELP, TYPE, then its samples; counters end in _total.
  std::istringstream lines(text);
  std::string line;
  std::string family;
  int families = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("# HELP ")) {
      // "# HELP " is seven characters, so this takes the family name up to the next space.
      family = line.substr(7, line.find(' ', 7) - 7);
      ++families;
      // A TYPE line must follow each HELP line directly and name the same family.
      ASSERT_TRUE(std::getline(lines, line));
      const std::string type = line.substr(line.rfind(' ') + 1);
      EXPECT_EQ("# TYPE " + family + " " + type, line);
      // A family is a counter exactly when its name ends in _total.
      EXPECT_EQ(type == "counter", family.ends_with("_total")) << family;
    } else {
      // Every other line is a sample of the current family, with the server label first.
      EXPECT_TRUE(line.starts_with(family + "{server=\"status.example:80\"")) << line;
    }
  }
  // Counts the HELP lines, one per family.
  EXPECT_EQ(11, families);
  EXPECT_TRUE(text.ends_with("\n"));
}

// A backslash is doubled, a quote is backslash-escaped, an LF becomes \n, and an empty value still
// gets its quotes.
TEST(MetricsTextTest, LabelValuesAreEscaped) {
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"plain:80", "\"plain:80\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, PrometheusLabelValue(c.value)) << c.value;
}

// 185 gives 3 min 5 s. 7260 is 2 h and 60 s, so 2 h 1 min. 90000 is 86400 + 3600, so 1 d 1 h. A
// negative span reads as 0 s. The second time check is the last second of a leap day.
TEST(FleetStatusLineTest, DurationsAreReadable) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "0 s"},          {59, "59 s"},       {60, "1 min"}, {185, "3 min 5 s"},
               {7260, "2 h 1 min"}, {90000, "1 d 1 h"}, {-5, "0 s"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, DurationText(c.seconds)) << c.seconds;
  EXPECT_EQ("1970-01-01 00:00:00 UTC", UtcTimeText(0));
  EXPECT_EQ("2024-02-29 23:59:59 UTC", UtcTimeText(1709251199));
}

class MetricsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the random seed and the test, then cleared, so a directory left by an earlier
    // run cannot affect the test.
    dir_ =
        fs::temp_directory_path() /
        ("metrics_file_test." + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "." + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code error;
    // Takes an error_code, so a failed cleanup cannot throw out of TearDown.
    fs::remove_all(dir_, error);
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every line the file says goes into said_, which the tests count and search.
  MetricsFile File(const fs::path& path) {
    return MetricsFile(path.string(), [this](const std::string& line) { said_.push_back(line); });
  }

  fs::path dir_;
  std::vector<std::string> said_;
};

TEST_F(MetricsFileTest, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const fs::path path = dir_ / "m.prom";
  MetricsFile file = File(path);
  ASSERT_TRUE(file.Replace("first 1\n"));
#ifndef _WIN32
  // A reader that opened the old file keeps reading the old text: the new
  // one is a new file renamed over it, not the old one rewritten. (Windows
  // renames nothing over a file that is open.)
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(file.Replace("second 2\n"));
  EXPECT_EQ("first 1\n", std::string(std::istreambuf_iterator<char>(reader), {}));
#else
  ASSERT_TRUE(file.Replace("second 2\n"));
#endif
  EXPECT_EQ("second 2\n", Read(path));
  // The temporary file must not remain after a successful Replace.
  EXPECT_FALSE(fs::exists(dir_ / "m.prom.tmp"));
  // Readable by the collector's user, whatever the umask.
  const fs::perms perms = fs::status(path).permissions();
  EXPECT_NE(fs::perms::none, perms & fs::perms::others_read);
  EXPECT_TRUE(said_.empty());
}

// The stale file is longer than the new text and, outside Windows, read-only. Replace must still
// succeed, and the result must hold the new text alone, with no leftover tail.
TEST_F(MetricsFileTest, AStaleTemporaryFileIsReplacedUnread) {
  const fs::path path = dir_ / "m.prom";
  const fs::path stale = dir_ / "m.prom.tmp";
  { std::ofstream(stale) << "stale 1\nstale 2\nstale 3\nlonger than the new text\n"; }
#ifndef _WIN32
  // Not ours to write, as a run under another (dynamic) user leaves it.
  fs::permissions(stale, fs::perms::owner_read);
#endif
  MetricsFile file = File(path);
  ASSERT_TRUE(file.Replace("new 1\n"));
  EXPECT_EQ("new 1\n", Read(path));
  EXPECT_FALSE(fs::exists(stale));
}

// Covers two cases: a missing parent folder, and a parent path that is a plain file.
TEST_F(MetricsFileTest, AFolderThatCantTakeTheFileIsSaidOnceUntilItCanAgain) {
  const fs::path missing = dir_ / "missing" / "m.prom";
  { std::ofstream(dir_ / "plain") << "a file, not a folder"; }
  const fs::path under_file = dir_ / "plain" / "m.prom";
  for (const fs::path& path : {missing, under_file}) {
    SCOPED_TRACE(path.string());
    said_.clear();
    MetricsFile file = File(path);
    EXPECT_FALSE(file.Replace("a 1\n"));
    EXPECT_FALSE(file.Replace("a 2\n"));
    EXPECT_FALSE(file.Replace("a 3\n"));
    // Three failures in a row are said once, naming the path and saying the monitor goes on.
    ASSERT_EQ(1u, said_.size());
    EXPECT_NE(std::string::npos, said_[0].find(path.string())) << said_[0];
    EXPECT_NE(std::string::npos, said_[0].find("goes on without it")) << said_[0];
  }
  // Mended, then broken again: said once more.
  said_.clear();
  MetricsFile file = File(missing);
  EXPECT_FALSE(file.Replace("a 1\n"));
  fs::create_directory(missing.parent_path());
  // A success after the folder appears lets the next failure be said again, which makes two
  // messages in all.
  EXPECT_TRUE(file.Replace("a 2\n"));
  fs::remove_all(missing.parent_path());
  EXPECT_FALSE(file.Replace("a 3\n"));
  EXPECT_FALSE(file.Replace("a 4\n"));
  EXPECT_EQ(2u, said_.size());
}

class FleetReportTest : public MetricsFileTest {
 protected:
  // states_ is guarded by a mutex because the report's thread may call the recorder while the test
  // reads.
  std::function<void(std::string_view)> Recorder() {
    return [this](std::string_view state) {
      std::lock_guard lock(mutex_);
      states_.emplace_back(state);
    };
  }
  std::vector<std::string> States() {
    std::lock_guard lock(mutex_);
    return states_;
  }

  FleetFigures figures_;
  std::int64_t now_ = kT0;
  std::mutex mutex_;
  std::vector<std::string> states_;
};

TEST_F(FleetReportTest, ReadyFirstThenTheStatusOnlyWhenItChanges) {
  const fs::path path = dir_ / "m.prom";
  FleetReport report(figures_, Recorder(), File(path), [this] { return now_; });
  // Before Started, Write sends nothing and creates no metrics file.
  report.Write();
  EXPECT_TRUE(States().empty()) << "before the monitor started";
  EXPECT_FALSE(fs::exists(path));
  figures_.Started("1.2", "h", 80, kT0);
  figures_.Connected(kT0);
  report.Write();
  report.Write();
  // The second Write has the same status, so only one state is sent.
  ASSERT_EQ(1u, States().size());
  EXPECT_EQ("READY=1\nSTATUS=Connected to h:80 since 2026-12-13 05:00:00 UTC; no record yet",
            States()[0]);
  EXPECT_NE(std::string::npos, Read(path).find("status_monitor_connected{server=\"h:80\"} 1\n"));
  figures_.RecordComplete();
  // The new record and the clock moved by one second change the status line. That state goes out
  // without READY=1, and the record is dated kT0 + 1.
  now_ += 1;
  report.Write();
  ASSERT_EQ(2u, States().size());
  EXPECT_EQ(
      "STATUS=Connected to h:80 since 2026-12-13 05:00:00 UTC; 1 record, the last at "
      "2026-12-13 05:00:01 UTC",
      States()[1]);
  EXPECT_NE(std::string::npos,
            Read(path).find("status_monitor_records_total{server=\"h:80\"} 1\n"));
}

TEST_F(FleetReportTest, TheThreadWritesOnceWokenAndStopsWithTheObject) {
  const fs::path path = dir_ / "m.prom";
  {
    FleetReport report(figures_, Recorder(), File(path), [this] { return kT0; });
    report.Start();
    figures_.Started("1.2", "h", 80, kT0);
    // Wake makes the thread write without waiting out its second.
    report.Wake();
    WaitUntil([this] { return !States().empty(); });
    ASSERT_EQ(1u, States().size());
    EXPECT_TRUE(States()[0].starts_with("READY=1\nSTATUS=Not connected to h:80")) << States()[0];
  }
  // The file exists after the block, so the thread wrote it before the destructor stopped and
  // joined it.
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
