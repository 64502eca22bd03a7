/*
 * Checks ReadCommandLine and the texts built around it against one fixed set of built-in settings.
 * Each table case runs the parser on its arguments alone and compares the action, the resulting
 * settings or the problem line. The texts are compared with the usage line, the built-in host and
 * port, and the version constant. Arguments are passed as string views over literals or over
 * strings that outlive the call.
 */
#include "program/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "monitor/version.h"

namespace {

using Action = CommandLine::Action;

// Built-in settings include a limit that no argument can change, so a test can see that reading
// the command line keeps whatever it doesn't override.
MonitorSettings BuiltIn() {
  MonitorSettings settings;
  settings.status_server_host = "status.example";
  settings.status_server_port = 8080;
  settings.received_text_limit = 4096;
  return settings;
}

// Reads with freshly made built-in settings each time, so no case depends on another.
CommandLine Read(const std::vector<std::string_view>& arguments) {
  return ReadCommandLine(arguments, BuiltIn());
}

TEST(CommandLineTest, ServerArgumentOverridesTheBuiltInOne) {
  // A 63-character label followed by a one-letter one is accepted, while the 64-character label
  // among the bad cases is not.
  const std::string longest_label = std::string(63, 'x') + ".y";
  const struct {
    std::vector<std::string_view> arguments;
    const char* host;
    int port;
  } cases[] = {
      {{}, "status.example", 8080},
      {{"localhost"}, "localhost", 8080},
      {{"localhost:1"}, "localhost", 1},
      {{"localhost:65535"}, "localhost", 65535},
      {{"127.0.0.1:9000"}, "127.0.0.1", 9000},
      {{"0.0.0.0"}, "0.0.0.0", 8080},
      {{"255.255.255.255:80"}, "255.255.255.255", 80},
      {{"status-1.example.org.:443"}, "status-1.example.org.", 443},
      {{"a"}, "a", 8080},
      {{"1a.2b"}, "1a.2b", 8080},
      {{longest_label}, nullptr, 8080},
      {{"--", "localhost:9"}, "localhost", 9},
  };
  for (const auto& c : cases) {
    // The last argument labels a failing case. It is also the expected host where the table's host
    // is null, as for the long label built at run time.
    std::string shown = c.arguments.empty() ? "(none)" : std::string(c.arguments.back());
    CommandLine line = Read(c.arguments);
    // A wrong action ends the whole test here, since ASSERT returns from the test body.
    ASSERT_EQ(Action::kRun, line.action) << shown << ": " << line.problem;
    EXPECT_EQ(c.host != nullptr ? std::string(c.host) : shown, line.settings.status_server_host)
        << shown;
    EXPECT_EQ(c.port, line.settings.status_server_port) << shown;
    // The limit comes through from the built-in settings, untouched by any server argument.
    EXPECT_EQ(4096u, line.settings.received_text_limit) << shown;
    EXPECT_EQ("", line.problem) << shown;
  }
}

// The format option may come before or after the server, and a later --format replaces an earlier
// one.
TEST(CommandLineTest, FormatChoosesTheLog) {
  const struct {
    std::vector<std::string_view> arguments;
    LogFormat format;
    const char* host;
  } cases[] = {
      {{}, LogFormat::kText, "status.example"},
      {{"--format=text"}, LogFormat::kText, "status.example"},
      {{"--format=json"}, LogFormat::kJsonLines, "status.example"},
      {{"--format=json", "h:1"}, LogFormat::kJsonLines, "h"},
      {{"h:1", "--format=json"}, LogFormat::kJsonLines, "h"},
      {{"--format=json", "--format=text"}, LogFormat::kText, "status.example"},
  };
  for (const auto& c : cases) {
    CommandLine line = Read(c.arguments);
    ASSERT_EQ(Action::kRun, line.action) << line.problem;
    EXPECT_EQ(c.format, line.settings.log_format);
    EXPECT_EQ(c.host, line.settings.status_server_host);
  }
  // After "--" the option's text is taken as the server, and it fails as a host.
  EXPECT_EQ(Action::kBadArguments, Read({"--", "--format=json"}).action);
}

TEST(CommandLineTest, MetricsFileNamesWhereTheFiguresGo) {
  const struct {
    std::vector<std::string_view> arguments;
    const char* metrics_file;
    const char* host;
  } cases[] = {
      {{}, "", "status.example"},
      {{"--metrics-file=/run/m.prom"}, "/run/m.prom", "status.example"},
      {{"--metrics-file=m.prom", "h:1"}, "m.prom", "h"},
      {{"h:1", "--format=json", "--metrics-file=a b=c"}, "a b=c", "h"},
      {{"--metrics-file=a", "--metrics-file=b"}, "b", "status.example"},
  };
  for (const auto& c : cases) {
    CommandLine line = Read(c.arguments);
    ASSERT_EQ(Action::kRun, line.action) << line.problem;
    EXPECT_EQ(c.metrics_file, line.settings.metrics_file);
    EXPECT_EQ(c.host, line.settings.status_server_host);
  }
  // Likewise, after "--" the option is read as a host and fails.
  EXPECT_EQ(Action::kBadArguments, Read({"--", "--metrics-file=m"}).action);
}

// Problems are matched by substring, so a case may give only the start of a long message. Each
// problem must stay on a single line: a newline or escape byte in an argument shows up as \x0a or
// \x1b. The cases also fix where parsing splits. The port is taken after the last colon, so
// 'localhost:80:81' leaves the host 'localhost:80'. A leading '-' makes an option, except for a
// lone '-'. An option's value must follow '=' in the same argument.
TEST(CommandLineTest, BadArgumentsAreNamedInOneLine) {
  const std::string long_label(64, 'x');
  const std::string long_name = std::string(250, 'a') + ".bcd";  // 254 characters
  const struct {
    std::vector<std::string_view> arguments;
    const char* problem;
  } cases[] = {
      {{""}, "the status server's host is empty in ''"},
      {{":80"}, "the status server's host is empty in ':80'"},
      {{"localhost:"}, "the port '' is not a TCP port"},
      {{"localhost:0"}, "the port '0' is not a TCP port"},
      {{"localhost:65536"}, "the port '65536' is not a TCP port"},
      {{"localhost:080"}, "the port '080' is not a TCP port"},
      {{"localhost:http"}, "the port 'http' is not a TCP port"},
      {{"localhost:-1"}, "the port '-1' is not a TCP port"},
      {{"localhost:+80"}, "the port '+80' is not a TCP port"},
      {{"localhost:99999999999"}, "the port '99999999999' is not a TCP port"},
      {{"localhost:80:81"}, "the host 'localhost:80' is neither"},
      {{"[::1]:80"}, "the host '[::1]' is neither"},
      {{"-"}, "the host '-' is neither"},
      {{"a..b"}, "the host 'a..b' is neither"},
      {{"-a.b"}, "unknown option '-a.b'"},
      {{"a-.b"}, "the host 'a-.b' is neither"},
      {{"a_b"}, "the host 'a_b' is neither"},
      {{"a b"}, "the host 'a b' is neither"},
      {{"host\n"}, "the host 'host\\x0a' is neither"},
      {{long_label}, "is neither"},
      {{long_name}, "is neither"},
      {{"256.1.1.1"}, "the host '256.1.1.1' is neither"},
      {{"1.2.3"}, "the host '1.2.3' is neither"},
      {{"1.2.3.4.5"}, "the host '1.2.3.4.5' is neither"},
      {{"01.2.3.4"}, "the host '01.2.3.4' is neither"},
      {{"."}, "the host '.' is neither"},
      {{"a", "b"}, "one status server at most, but 2 arguments were given"},
      {{"localhost", "--", "b"}, "one status server at most, but 2 arguments were given"},
      {{"-h"}, "unknown option '-h'"},
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"--help=yes"}, "unknown option '--help=yes'"},
      {{"--help", "--bad"}, "unknown option '--bad'"},
      {{"--version", ":1"}, "the status server's host is empty in ':1'"},
      {{"--format=xml"}, "the format 'xml' is neither 'text' nor 'json'"},
      {{"--format="}, "the format '' is neither 'text' nor 'json'"},
      {{"--format=JSON"}, "the format 'JSON' is neither"},
      {{"--format=json\x1b[2J"}, "the format 'json\\x1b[2J' is neither"},
      {{"--format"}, "the option '--format' needs a value"},
      {{"--format", "json"}, "the option '--format' needs a value"},
      {{"--formats=json"}, "unknown option '--formats=json'"},
      {{"--metrics-file="}, "the metrics file's path is empty"},
      {{"--metrics-file"}, "the option '--metrics-file' needs a value"},
      {{"--metrics-file", "m.prom"}, "the option '--metrics-file' needs a value"},
      {{"--metrics-files=m"}, "unknown option '--metrics-files=m'"},
      {{"--help", "--format=yaml"}, "the format 'yaml' is neither"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets around each argument keep an empty one visible in the failure message.
    for (std::string_view argument : c.arguments) shown += " [" + std::string(argument) + "]";
    CommandLine line = Read(c.arguments);
    EXPECT_EQ(Action::kBadArguments, line.action) << shown;
    EXPECT_NE(std::string::npos, line.problem.find(c.problem)) << shown << ": " << line.problem;
    EXPECT_EQ(std::string::npos, line.problem.find('\n')) << shown;
  }
}

// --help wins over --version whatever their order, and either one takes effect only when every
// other argument is valid, as the bad cases with --version and --help show.
TEST(CommandLineTest, HelpAndVersionAfterEveryArgumentIsChecked) {
  const struct {
    std::vector<std::string_view> arguments;
    Action action;
  } cases[] = {
      {{"--help"}, Action::kHelp},
      {{"--version"}, Action::kVersion},
      {{"--version", "--help"}, Action::kHelp},
      {{"localhost:80", "--version"}, Action::kVersion},
      {{"--", "--help"}, Action::kBadArguments},  // a host, after "--"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.action, Read(c.arguments).action) << c.arguments.back();
  }
}

// The help starts with the usage line and ends its lines with LF alone. The bad-arguments text
// puts the program's name before the problem, and a pointer to --help after the usage line.
TEST(CommandLineTest, TextsNameTheProgramAndTheBuiltInServer) {
  std::string help = HelpText(BuiltIn());
  EXPECT_EQ(0u, help.find(UsageLine()));
  EXPECT_NE(std::string::npos, UsageLine().find("[--format=text|json]"));
  EXPECT_NE(std::string::npos, UsageLine().find("[--metrics-file=PATH]"));
  EXPECT_NE(std::string::npos, help.find("(built in: status.example)"));
  EXPECT_NE(std::string::npos, help.find("(built in: 8080)"));
  EXPECT_EQ('\n', help.back());
  EXPECT_EQ(std::string::npos, help.find('\r'));

  EXPECT_EQ("status-monitor: unknown option '-x'\n" + UsageLine() +
                "Try 'status-monitor --help' for more information.\n",
            BadArgumentsText("unknown option '-x'"));
  // The journal's stream: every line an error line.
  EXPECT_EQ(
      "<3>status-monitor: the host 'a\\x0ab' is neither a host name (letters, digits, '-' in "
      "labels separated by '.') nor an IPv4 address\n"
      "<3>" +
          UsageLine() + "<3>Try 'status-monitor --help' for more information.\n",
      BadArgumentsText(ReadCommandLine({"a\nb"}, BuiltIn()).problem, /*for_journal=*/true));
  // The version line is the program's name, a space and kProgramVersion.
  EXPECT_EQ(std::string("status-monitor ") + kProgramVersion + "\n", VersionText());
}

}  // namespace
