#include "monitor/json_string.h"

#include <string>

#include <gtest/gtest.h>

#include "monitor/base64.h"
#include "monitor/rfc3339_time.h"

namespace {

using namespace std::string_literals;

TEST(JsonStringTest, EscapesWhatJsonOrATerminalWouldTakeAndKeepsTheRest) {
  const struct {
    std::string bytes;
    std::string expected;
    bool exact;
  } cases[] = {
      {"", "", true},
      {"plain text 0-9 <Tag>", "plain text 0-9 <Tag>", true},
      {"\"q\" \\ /", "\\\"q\\\" \\\\ /", true},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t", true},
      {"\x01\x1b[2J\x1f", "\\u0001\\u001b[2J\\u001f", true},
      {"\0"s, "\\u0000", true},
      {"\x7f", "\\u007f", true},
      // C1 controls, written as UTF-8 characters: escaped, never raw.
      {"\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009b\\u009f", true},
      // The first character after them stays.
      {"\xC2\xA0", "\xC2\xA0", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},
      // Not UTF-8: each maximal broken part is one U+FFFD.
      {"\xFF", "\xEF\xBF\xBD", false},
      {"a\x80z", "a\xEF\xBF\xBDz", false},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong lead
      {"\xE2\x82", "\xEF\xBF\xBD", false},                              // cut at the end
      {"\xE2\x82z", "\xEF\xBF\xBDz", false},                            // cut by a letter
      {"\xE2\x82\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC", false},      // then a whole one
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xF5", "\xEF\xBF\xBD", false},
      // A C1 byte on its own is not UTF-8.
      {"\x9B", "\xEF\xBF\xBD", false},
      // What tries to end the string and start an object of its own.
      {"\"}\n{\"event\":\"x", "\\\"}\\n{\\\"event\\\":\\\"x", true},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(c.exact, AppendJsonStringContent(out, c.bytes)) << c.expected;
    EXPECT_EQ("kept" + c.expected, out);
  }
}

TEST(JsonStringTest, WholeCharactersPrefixKeepsACutCharacterForTheNextPiece) {
  const struct {
    std::string bytes;
    std::size_t prefix;
  } cases[] = {
      {"", 0},           {"abc", 3},    {"ab\xE2\x82\xAC", 5},
      {"ab\xE2\x82", 2}, {"ab\xE2", 2}, {"a\xF0\x9F\x98", 1},
      {"ab\xC3", 2},     {"ab\xFF", 3},  // never a character: nothing to wait for
      {"ab\xE2z", 4},                    // broken by a letter, not by the end
      {"ab\xC3\xA9", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.prefix, WholeCharactersPrefix(c.bytes)) << c.bytes;
}

TEST(Base64Test, StandardAlphabetWithPadding) {
  const struct {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\x00\x80"s, "//4AgA=="},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendBase64(out, c.bytes);
    EXPECT_EQ(c.expected, out);
  }
}

TEST(Rfc3339TimeTest, DateTimeMillisecondsAndOffset) {
  const struct {
    LocalDateTime moment;
    const char* expected;
  } cases[] = {
      {{2026, 12, 12, 23, 49, 15, 123, 60}, "2026-12-12T23:49:15.123+01:00"},
      {{2024, 3, 5, 9, 5, 3, 7, 0}, "2024-03-05T09:05:03.007+00:00"},
      {{2024, 3, 5, 9, 5, 3, 7, -570}, "2024-03-05T09:05:03.007-09:30"},
      {{2024, 3, 5, 9, 5, 3, 7, 345}, "2024-03-05T09:05:03.007+05:45"},
      {{2016, 12, 31, 23, 59, 60, 999, 0}, "2016-12-31T23:59:60.999+00:00"},
      {{1970, 1, 1, 0, 0, 0, 0, 0}, "1970-01-01T00:00:00.000+00:00"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendRfc3339Time(out, c.moment);
    EXPECT_EQ(c.expected, out);
  }
}

}  // namespace
