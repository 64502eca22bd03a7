/*
 * Turns the program's arguments into a CommandLine. ReadCommandLine starts from the built-in
 * settings and walks the arguments once. It applies --format and --metrics-file as it meets them,
 * notes --help and --version, and sets aside everything else as server arguments. At the first bad
 * option it returns kBadArguments with a one-line problem. The single server argument is read by
 * ReadServer only after the loop, so a bad host beats --help, and --help beats --version.
 * HelpText, VersionText, BadArgumentsText and UsageLine build the texts for each outcome and share
 * kUsage.
 */
#include "program/command_line.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "monitor/version.h"

namespace {

constexpr char kProgramName[] = "status-monitor";
constexpr char kUsage[] =
    "Usage: status-monitor [--help] [--version] [--format=text|json] [--metrics-file=PATH]"
    " [HOST[:PORT]]\n";
constexpr std::string_view kFormatOption = "--format";
constexpr std::string_view kMetricsFileOption = "--metrics-file";

// True when `argument` is `option`=VALUE.
bool IsOptionWithValue(std::string_view argument, std::string_view option) {
  // "--format" alone and "--formats=x" do not match. "--format=" does match and leaves an empty
  // value, which each caller must refuse on its own.
  return argument.starts_with(option) && argument.size() > option.size() &&
         argument[option.size()] == '=';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One label of a host name: letters, digits and hyphens, 1 to 63 of them,
// neither first nor last a hyphen.
bool IsHostLabel(std::string_view label) {
  // 63 characters is the longest label accepted. "a-b" passes, while "-a" and "a-" fail.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (char c : label) {
    if (!IsLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

// A decimal number without leading zeros (so that nobody reads "080" as
// octal) from 1 to `max`.
bool ReadNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  // The leading-zero test also refuses "0", so 0 is never read and the range is 1 to `max`. Ten
  // digits are the most that a uint32 can hold. A ten-digit text that is still too large fails in
  // from_chars as out of range.
  if (text.empty() || text.size() > 10 || text.front() == '0') return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `value` may already be written when the result is false, for example 70000 against a maximum
  // of 65535. Callers must not use it then.
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

// Dotted labels all of digits are meant as an IPv4 address: four numbers
// 0..255 without leading zeros.
bool IsIPv4Address(std::string_view text) {
  int parts = 0;
  for (std::size_t start = 0;; ++parts) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot - start);
    std::uint32_t value = 0;
    bool zero = part == "0";
    if (!zero && !ReadNumber(part, 255, value)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts + 1 == 4;
}

// The same rule as the build applies to the built-in host
// (cmake/status_monitor_settings.cmake): a host name of dot-separated labels,
// 253 characters at most, an optional final dot; or an IPv4 address.
bool IsValidHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // One final dot is dropped before any check, so "example.com." is treated as "example.com".
  std::string_view bare = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  // A text made only of digits and dots must be a full IPv4 address. So "1.2.3" is refused here
  // and is never tried as a host name.
  if (bare.find_first_not_of("0123456789.") == std::string_view::npos) {
    return IsIPv4Address(bare);
  }
  // An empty label, from "a..b" or a leading dot, fails IsHostLabel.
  for (std::size_t start = 0;;) {
    std::size_t dot = bare.find('.', start);
    if (!IsHostLabel(bare.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Quoted for the problem line; the argument may hold anything.
std::string Quoted(std::string_view text) {
  // Control bytes and 0x7f become \xHH, so a line feed shows as "\x0a" and the problem stays on
  // one line. Bytes from 0x80 up and quote marks are copied unchanged.
  std::string quoted = "'";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xf];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "'";
}

// Reads HOST[:PORT] into `settings`; returns the problem, empty when none.
// The port is what follows the last colon, so that an IPv6 address (not
// supported) is reported whole, as the host that it is not.
std::string ReadServer(std::string_view argument, MonitorSettings& settings) {
  // With no colon, rfind gives npos, substr keeps the whole argument as the host, and the built-in
  // port stays. "db.example:8080" splits into "db.example" and "8080". "host:" leaves an empty
  // port text, which ReadNumber refuses.
  std::size_t colon = argument.rfind(':');
  std::string_view host = argument.substr(0, colon);
  if (host.empty()) return "the status server's host is empty in " + Quoted(argument);
  if (!IsValidHost(host)) {
    return "the host " + Quoted(host) +
           " is neither a host name (letters, digits, '-' in labels separated by '.') nor an "
           "IPv4 address";
  }
  // Starts from the built-in port, so an argument without a colon keeps it.
  std::uint32_t port = static_cast<std::uint32_t>(settings.status_server_port);
  if (colon != std::string_view::npos) {
    std::string_view port_text = argument.substr(colon + 1);
    if (!ReadNumber(port_text, 65535, port)) {
      return "the port " + Quoted(port_text) +
             " is not a TCP port (a whole number from 1 to 65535)";
    }
  }
  // Settings are written only after both host and port pass, so a refused argument leaves them
  // unchanged.
  settings.status_server_host = std::string(host);
  settings.status_server_port = static_cast<std::int32_t>(port);
  return "";
}

// Reads the value of --format=VALUE into `settings`; returns the problem,
// empty when none.
std::string ReadFormat(std::string_view value, MonitorSettings& settings) {
  if (value == "text") {
    settings.log_format = LogFormat::kText;
  } else if (value == "json") {
    settings.log_format = LogFormat::kJsonLines;
  } else {
    return "the format " + Quoted(value) + " is neither 'text' nor 'json'";
  }
  return "";
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string_view>& arguments,
                            const MonitorSettings& built_in) {
  CommandLine result;
  result.settings = built_in;
  bool help = false;
  bool version = false;
  bool options_ended = false;
  std::vector<std::string_view> servers;
  // After "--", every argument counts as a server argument, even one that starts with '-'. A lone
  // "-" is also a server argument, because the unknown-option branch needs at least two
  // characters.
  for (std::string_view argument : arguments) {
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && argument == "--help") {
      help = true;
    } else if (!options_ended && argument == "--version") {
      version = true;
    } else if (!options_ended && IsOptionWithValue(argument, kMetricsFileOption)) {
      // Skips the option name and its '='.
      std::string_view path = argument.substr(kMetricsFileOption.size() + 1);
      if (path.empty()) {
        result.action = CommandLine::Action::kBadArguments;
        result.problem = "the metrics file's path is empty: --metrics-file=PATH";
        return result;
      }
      result.settings.metrics_file = std::string(path);
    } else if (!options_ended && argument == kMetricsFileOption) {
      result.action = CommandLine::Action::kBadArguments;
      result.problem = "the option '--metrics-file' needs a value: --metrics-file=PATH";
      return result;
    } else if (!options_ended && IsOptionWithValue(argument, kFormatOption)) {
      result.problem = ReadFormat(argument.substr(kFormatOption.size() + 1), result.settings);
      if (!result.problem.empty()) {
        result.action = CommandLine::Action::kBadArguments;
        return result;
      }
    } else if (!options_ended && argument == kFormatOption) {
      result.action = CommandLine::Action::kBadArguments;
      result.problem = "the option '--format' needs a value: --format=text or --format=json";
      return result;
    } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
      result.action = CommandLine::Action::kBadArguments;
      result.problem = "unknown option " + Quoted(argument);
      return result;
    } else {
      servers.push_back(argument);
    }
  }
  // Counted after the loop, so the message gives the total number of server arguments.
  if (servers.size() > 1) {
    result.action = CommandLine::Action::kBadArguments;
    result.problem = "one status server at most, but " + std::to_string(servers.size()) +
                     " arguments were given";
    return result;
  }
  if (!servers.empty()) {
    result.problem = ReadServer(servers.front(), result.settings);
    if (!result.problem.empty()) {
      result.action = CommandLine::Action::kBadArguments;
      return result;
    }
  }
  // Reached only when there was no problem. --help wins when --version is also given.
  if (help) {
    result.action = CommandLine::Action::kHelp;
  } else if (version) {
    result.action = CommandLine::Action::kVersion;
  }
  return result;
}

// The built-in host and port are written into the text, so the help shows the defaults this build
// has.
std::string HelpText(const MonitorSettings& built_in) {
  return std::string(kUsage) +
         "Keeps one TCP connection to a status server, asks it for status-change records,\n"
         "echoes what it sends and prints each complete record as labelled, time-stamped\n"
         "lines on standard output. Reports every failure and reconnects, forever.\n"
         "\n"
         "  HOST           the status server: a host name or an IPv4 address\n"
         "                 (built in: " +
         built_in.status_server_host +
         ")\n"
         "  PORT           its TCP port, 1 to 65535 (built in: " +
         std::to_string(built_in.status_server_port) +
         ")\n"
         "  --format=text  the log people read (the default): the echo of the server's\n"
         "                 bytes, progress and failure lines, labelled record reports\n"
         "  --format=json  one JSON object per event, one per line (JSON Lines), for\n"
         "                 programs: start, connected, request, record, disconnected,\n"
         "                 error\n"
         "  --metrics-file=PATH\n"
         "                 write the monitor's figures (connected or not, connects,\n"
         "                 records, errors, ...) to PATH in Prometheus's text format,\n"
         "                 replaced whole at most once a second (through PATH.tmp)\n"
         "  --help         show this help and exit\n"
         "  --version      show the version and exit\n"
         "\n"
         "Exit status: 1 after a failure report on standard error, 217 after a\n"
         "runtime-error line, 2 for bad arguments; otherwise it runs until stopped.\n";
}

std::string VersionText() { return std::string(kProgramName) + " " + kProgramVersion + "\n"; }

// With `for_journal` set, each of the three lines gets the "<3>" priority prefix of its own, so
// each line is logged at that priority.
std::string BadArgumentsText(const std::string& problem, bool for_journal) {
  // The problem is one line: Quoted shows every control byte, a line feed too.
  const std::string level = for_journal ? "<3>" : "";
  return level + kProgramName + ": " + problem + "\n" + level + kUsage + level +
         "Try 'status-monitor --help' for more information.\n";
}

// The same text that opens the help and the bad-arguments message.
std::string UsageLine() { return kUsage; }
