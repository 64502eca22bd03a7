#include "monitor/run_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "monitor/application.h"
#include "monitor/figures_events.h"
#include "monitor/fleet_figures.h"
#include "monitor/fleet_report.h"
#include "monitor/journal_json_log.h"
#include "monitor/journal_log.h"
#include "monitor/json_lines_log.h"
#include "monitor/metrics_file.h"
#include "monitor/status_record_report.h"
#include "monitor/text_log.h"
#include "monitor/text_output.h"
#include "monitor/trace_codes.h"
#include "monitor/version.h"
#include "platform/console.h"
#include "platform/journal.h"
#include "platform/service_manager.h"
#include "runtime/exception.h"
#include "transport/io_handler.h"
#include "transport/tcp_client.h"

namespace {

// One connect attempt; its handler logs a failure and pauses.
void AttemptConnect(MonitorState& state, const MonitorServices& services) {
  TIdTCPClient& client = *state.StatusClient;
  state.TraceCode = kTraceConnecting;
  try {
    client.OpenConnection(kConnectTimeoutMs);
    if (client.IsConnected()) {
      state.WasConnected = true;
      services.events->Connected(client.Host(), client.Port());
    }
  } catch (const Exception& error) {
    services.events->ConnectFailed(error);
    services.pause(kPauseAfterFailedConnectMs);
  }
}

// Several read attempts in one step, over bytes the client already holds:
// the same effect as reading, echoing and appending them one at a time, each
// followed by the loop's steps 240 (trace code, event pump), the record test
// and the connected test, while none of those would have done anything but
// go on. The run is cut so that this holds:
// - the client hands out a run only when each single-byte read would be
//   served from its buffer and each connected test would answer true
//   without side effects (see BufferedRun);
// - no message is pending, so each skipped pump would have found the queue
//   empty; the loop pumps after the run, as after any read (a message posted
//   by another thread meanwhile is taken then, as it would be had it come a
//   moment later: handling it touches nothing of the loop);
// - the text takes every byte without growing or reaching its limit, so
//   appending cannot fail: its memory is grown first, as appending byte by
//   byte would grow it; when that fails, or at the limit, the byte path
//   raises the out-of-memory error at the byte that needs the memory;
// - the run ends at the first NUL (the byte path drops it) and at the byte
//   that completes the record terminator.
// The echo is told as a statement per byte in effect (Echoed): the same
// write-outs at the same bytes. When one fails, the run ends at its
// byte: read, like every byte whose echo fails, but not appended.
// Returns false, having done nothing, when the next byte needs the byte path.
bool ReadBufferedRun(MonitorState& state, const MonitorServices& services) {
  TIdTCPClient& client = *state.StatusClient;
  ReceivedTextBuffer& text = state.ReceivedText;
  std::string_view run = client.BufferedRun();
  if (run.empty() || text.HoldsRecordTerminator() || services.application->MessagesPending()) {
    return false;
  }
  // A run ends at the terminator, usually long before this; the bound keeps
  // the text's growth in step with the bytes taken.
  constexpr std::size_t kLongestRun = 4096;
  run = run.substr(0, kLongestRun);
  text.MakeRoom(run.size());
  const std::size_t size = std::min(run.size(), text.RoomWithoutGrowing());
  const std::size_t text_before = text.Text().size();
  // Up to the terminator or a NUL, whichever comes first.
  const std::size_t taken = text.AppendRun(run.substr(0, size));
  if (taken == 0) return false;
  std::size_t echoed = 0;
  try {
    services.events->Echoed(run.substr(0, taken), &echoed);
  } catch (...) {
    text.TruncateTo(text_before + echoed - 1);
    client.ConsumeBufferedRun(static_cast<std::int32_t>(echoed));
    throw;
  }
  client.ConsumeBufferedRun(static_cast<std::int32_t>(taken));
  return true;
}

// The client's socket, for a log that asks whether the next read waits.
class ClientInput final : public ServerInput {
 public:
  explicit ClientInput(TIdTCPClient& client) : client_(client) {}
  bool BytesWaiting() override {
    TIdIOHandler* handler = client_.IOHandler();
    return handler != nullptr && handler->WaitReadable(0);
  }

 private:
  TIdTCPClient& client_;
};

// One read attempt (or a run of them, above, of up to 4096 bytes): the byte
// is echoed, then kept. A failure closes the connection, so the receive loop
// ends at its connected test.
void AttemptRead(MonitorState& state, const MonitorServices& services) {
  TIdTCPClient& client = *state.StatusClient;
  try {
    if (ReadBufferedRun(state, services)) return;
    // This read may wait for the server: what the log holds back (the start
    // of a line that the echo has written so far) goes out now, not when the
    // line's end comes.
    ClientInput input(client);
    services.events->AboutToWait(input);
    char byte = static_cast<char>(client.ReadNextByte());
    if (byte != 0) {
      std::size_t echoed = 0;
      services.events->Echoed(std::string_view(&byte, 1), &echoed);
      state.ReceivedText.Append(byte);
    }
  } catch (const Exception& error) {
    client.CloseConnection();
    services.pause(kPauseAfterFailedReadMs);
    services.events->ReadFailed(error);
  }
}

// One connected pass: request, receive up to the end of a record or of the
// connection, report. Its handler logs a failure with the trace code and
// closes; the text received so far is kept for the next pass.
void RunConnectedPass(MonitorState& state, const MonitorServices& services) {
  TIdTCPClient& client = *state.StatusClient;
  try {
    state.TraceCode = kTraceRequesting;
    client.WriteLine("GET " + state.RequestPath);
    services.events->RequestSent(state.RequestPath);
    for (;;) {
      state.TraceCode = kTraceReading;
      AttemptRead(state, services);
      state.TraceCode = kTraceAfterRead;
      services.application->PumpMessages();
      if (state.ReceivedText.HoldsRecordTerminator()) break;
      if (!client.IsConnected()) break;
    }
    if (state.ReceivedText.HoldsRecordTerminator()) {
      ReportStatusRecord(state, services);
    } else if (state.WasConnected) {
      services.events->ConnectionLost(state.ReceivedText.Text());
      state.WasConnected = false;
    }
    state.ReceivedText.Clear();
  } catch (const Exception& error) {
    services.events->PassFailed(error, state.TraceCode);
    client.CloseConnection();
  }
}

// Set once and never freed: the monitor keeps its client until the process
// ends, also when an error leaves RunMonitor for the top-level handler.
MonitorState* process_monitor_state = nullptr;

// Writes "status-monitor: `message`" as one line on standard error, with the
// journal's `level` ("<4>", "<3>") in front where standard error is the
// journal's stream. Nothing to do when standard error can't take it: the
// monitor goes on.
void SayOnStandardError(const char* level, const std::string& message) {
  ConsoleSink& error = StandardStreamSink(StandardStream::kError);
  if (error.Open() != 0) return;
  const std::string text = std::string(error.Reader() == StreamReader::kJournal ? level : "") +
                           std::string(JournalLog::kIdentifier) + ": " + message + "\n";
  error.Write(text.data(), text.size());
}

// Says once, as a warning, that the journal gets the log through its stream.
void SayJournalFallsBackToStream(const std::string& reason) {
  SayOnStandardError("<4>", "the journal's own protocol can't be used (" + reason +
                                "): the log goes to the journal's stream, in lines of at most "
                                "4096 bytes whose trailing white space the journal drops");
}

// The log of the process, on its standard output. Where that is the
// journal's stream, the text log's lines go to the same journal through its
// own protocol, which keeps every byte of them and a record's values as
// fields; where that protocol can't reach the journal that reads the stream,
// through the stream as on any other reader.
MonitorEvents* MakeProcessLog(LogFormat format, const MonitorServices& services) {
  switch (format) {
    case LogFormat::kJsonLines:
      // Into the journal's stream only through its own protocol: the
      // program refuses the format where that can't be used (main.cpp).
      if (StandardStreamSink(StandardStream::kOutput).Open() == 0 &&
          StandardStreamSink(StandardStream::kOutput).Reader() == StreamReader::kJournal) {
        return new JournalJsonLog(NativeJournal(), [] { return LocalNow(); });
      }
      return new JsonLinesLog(StandardStreamSink(StandardStream::kOutput),
                              [] { return LocalNow(); });
    case LogFormat::kText:
      break;
  }
  auto stamp = [separator = services.time_separator] { return TimeStamp(Now(), separator); };
  ConsoleSink& output = StandardStreamSink(StandardStream::kOutput);
  if (output.Open() == 0 && output.Reader() == StreamReader::kJournal) {
    const std::string unusable = NativeJournalUnusable();
    if (unusable.empty()) return new JournalLog(NativeJournal(), stamp);
    SayJournalFallsBackToStream(unusable);
  }
  return new TextLog(StandardOutput(), stamp);
}

// Says, as an error, what went wrong with the metrics file.
void SayMetricsFileFails(const std::string& problem) { SayOnStandardError("<3>", problem); }

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The log, and the figures beside it where someone reads them: the service
// manager (NOTIFY_SOCKET) or a metrics file. Without either the log alone
// gets the events, at no cost at all. Never destroyed, like the log: the
// process ends while the loop runs.
MonitorEvents* WithFigures(MonitorEvents* log, const MonitorSettings& settings) {
  const bool notify = ServiceManagerListens();
  if (!notify && settings.metrics_file.empty()) return log;
  auto* figures = new FleetFigures();
  std::optional<MetricsFile> metrics;
  if (!settings.metrics_file.empty()) metrics.emplace(settings.metrics_file, SayMetricsFileFails);
  std::function<void(std::string_view)> notifier;
  if (notify) notifier = [](std::string_view state) { NotifyServiceManager(state); };
  auto* report = new FleetReport(*figures, std::move(notifier), std::move(metrics), UnixNow);
  report->Start();
  return new FiguresEvents(*log, *figures, UnixNow, [report] { report->Wake(); });
}

}  // namespace

void RunMonitor(const MonitorSettings& settings) {
  std::optional<TApplication> own_application;
  MonitorServices services;
  services.pause = [](std::int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  };
  services.now = [] { return Now(); };
  services.time_separator = ProcessTimeSeparator();
  // Start-up makes the application object; without it the pump still needs one.
  services.application = Application != nullptr ? Application : &own_application.emplace();
  // Never destroyed, like the state: the process ends while the loop runs.
  static MonitorEvents* const log =
      WithFigures(MakeProcessLog(settings.log_format, services), settings);
  services.events = log;
  if (process_monitor_state == nullptr) {
    process_monitor_state = new MonitorState(settings.received_text_limit);
  }
  RunMonitor(settings, services, *process_monitor_state);
}

void RunMonitor(const MonitorSettings& settings, const MonitorServices& services,
                MonitorState& state) {
  services.events->Started(kProgramVersion, settings.status_server_host,
                           settings.status_server_port);
  state.TraceCode = kTraceMakingClient;
  state.StatusClient = std::make_unique<TIdTCPClient>();
  state.TraceCode = kTraceSettingPort;
  state.StatusClient->SetPort(settings.status_server_port);
  state.TraceCode = kTraceSettingHost;
  state.StatusClient->SetHost(settings.status_server_host);
  state.StatusClient->DeadPathTimeoutS = settings.dead_path_timeout_s;
  state.WasConnected = true;
  state.TraceCode = kTraceSettingRequestPath;
  state.RequestPath = "/";
  for (;;) {
    state.TraceCode = kTraceCycleHead;
    if (state.StatusClient->IsConnected()) {
      RunConnectedPass(state, services);
    } else {
      AttemptConnect(state, services);
    }
  }
}
