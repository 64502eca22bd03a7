/*
 * Builds the Prometheus text exposition of one FleetSample. Each metric is a `# HELP` and `# TYPE`
 * pair written by Family, followed by its samples from Sample. Every sample carries the same
 * `server` label, built once, and the `status_monitor_errors_total` metric gets one sample per
 * failure kind. Time values are clamped at zero before they are printed.
 */
#include "monitor/metrics_text.h"

#include <cstddef>
#include <cstdint>

namespace {

// `help` and `type` go in unescaped, so a caller must pass text with no line feed, or the next
// line would be misread.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;  // our own text: no backslash, no line feed
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// `more_labels` is appended right after `labels` and must begin with a comma when it is not empty.
// For example, Sample(out, "x", "server=\"h:1\"", ",during=\"read\"", 3) writes
// `x{server="h:1",during="read"} 3` and a line feed.
void Sample(std::string& out, std::string_view name, std::string_view labels,
            std::string_view more_labels, std::uint64_t value) {
  out += name;
  out += '{';
  out += labels;
  out += more_labels;
  out += "} ";
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

// Only backslash, double quote and line feed are escaped; every other byte is copied as it is. For
// example, the value `a"b\` becomes `"a\"b\\"`.
std::string PrometheusLabelValue(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string MetricsText(const FleetSample& s) {
  // The port goes through std::to_string, so host "h" and port 1 give the label `server="h:1"`.
  const std::string server =
      "server=" + PrometheusLabelValue(s.host + ":" + std::to_string(s.port));
  // A negative time would wrap to a huge unsigned value, so it prints as 0 instead. For example,
  // -5 gives 0 and 1700 stays 1700.
  const auto time = [](std::int64_t t) { return static_cast<std::uint64_t>(t < 0 ? 0 : t); };
  std::string out;
  Family(out, "status_monitor_info", "gauge",
         "The monitor's version, and the status server it watches; always 1.");
  // The version label sits on the info metric only, with a fixed value of 1.
  Sample(out, "status_monitor_info", server, ",version=" + PrometheusLabelValue(s.version), 1);
  Family(out, "status_monitor_connected", "gauge",
         "1 while the monitor holds a connection to its status server, else 0.");
  // The bool is written as 1 or 0.
  Sample(out, "status_monitor_connected", server, "", s.connected ? 1 : 0);
  Family(out, "status_monitor_connects_total", "counter", "Connections made to the server.");
  Sample(out, "status_monitor_connects_total", server, "", s.connects);
  Family(out, "status_monitor_failed_connects_total", "counter", "Connect attempts that failed.");
  Sample(out, "status_monitor_failed_connects_total", server, "", s.failed_connects);
  Family(out, "status_monitor_losses_total", "counter",
         "Connections that ended with no record in the pass.");
  Sample(out, "status_monitor_losses_total", server, "", s.losses);
  Family(out, "status_monitor_records_total", "counter", "Complete status records received.");
  Sample(out, "status_monitor_records_total", server, "", s.records);
  Family(out, "status_monitor_errors_total", "counter",
         "Failures, by what they happened during: connect, read or pass.");
  // One sample per index below kFailureDuringCount, each labelled with its name from
  // kFailureDuringNames and its count from `s.errors`.
  for (std::size_t i = 0; i < kFailureDuringCount; ++i) {
    Sample(out, "status_monitor_errors_total", server,
           ",during=" + PrometheusLabelValue(kFailureDuringNames[i]), s.errors[i]);
  }
  Family(out, "status_monitor_received_bytes_total", "counter",
         "Bytes received from the server (NUL bytes, which the monitor drops, not counted).");
  Sample(out, "status_monitor_received_bytes_total", server, "", s.bytes_received);
  Family(out, "status_monitor_start_time_seconds", "gauge",
         "When the monitor started, in Unix time.");
  Sample(out, "status_monitor_start_time_seconds", server, "", time(s.start_time));
  Family(out, "status_monitor_last_connect_time_seconds", "gauge",
         "When the last connection was made, in Unix time; 0 for never.");
  Sample(out, "status_monitor_last_connect_time_seconds", server, "", time(s.last_connect_time));
  Family(out, "status_monitor_last_record_time_seconds", "gauge",
         "When the last record came, in Unix time (to within a second); 0 for never.");
  Sample(out, "status_monitor_last_record_time_seconds", server, "", time(s.last_record_time));
  // Every line, including the last, ends with a line feed.
  return out;
}
