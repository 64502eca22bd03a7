#include "monitor/json_string.h"

#include <cstddef>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

void AppendUnicodeEscape(std::string& out, unsigned code) {
  const char escape[] = {
      '\\', 'u', '0', '0', kHexDigits[(code >> 4) & 0xF], kHexDigits[code & 0xF]};
  out.append(escape, sizeof escape);
}

// Bytes that go into the string as they are: printable ASCII but '"' and
// '\'.
bool IsPlainAscii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

void AppendEscapedAscii(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      AppendUnicodeEscape(out, byte);  // the other controls and DEL
  }
}

// The range the second byte of a sequence that starts with `lead` must lie
// in (Unicode's table of well-formed UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF); the later bytes are always 80..BF.
struct SecondByteRange {
  unsigned char low;
  unsigned char high;
};

SecondByteRange SecondByteRangeOf(unsigned char lead) {
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {0x80, 0xBF};
}

// Bytes in a character that `lead` starts; 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes from the front of `bytes` (which starts with a byte of 0x80
// or above) belong to a well-formed character, or to the maximal part of
// one that the text breaks off; `*complete` says which.
std::size_t MeasureSequence(std::string_view bytes, bool* complete) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = SequenceLength(lead);
  *complete = false;
  if (length == 0) return 1;
  const SecondByteRange second = SecondByteRangeOf(lead);
  std::size_t taken = 1;
  while (taken < length && taken < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[taken]);
    const unsigned char low = taken == 1 ? second.low : 0x80;
    const unsigned char high = taken == 1 ? second.high : 0xBF;
    if (byte < low || byte > high) return taken;
    ++taken;
  }
  *complete = taken == length;
  return taken;
}

}  // namespace

bool AppendJsonStringContent(std::string& out, std::string_view bytes) {
  bool exact = true;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of plain ASCII, most of a record, go in with one append.
    std::size_t run = i;
    while (run < bytes.size() && IsPlainAscii(static_cast<unsigned char>(bytes[run]))) ++run;
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i == bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      AppendEscapedAscii(out, byte);
      ++i;
      continue;
    }
    bool complete = false;
    const std::size_t length = MeasureSequence(bytes.substr(i), &complete);
    if (!complete) {
      out.append(kReplacementCharacter);
      exact = false;
    } else if (byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
      AppendUnicodeEscape(out, static_cast<unsigned char>(bytes[i + 1]));  // a C1 control
    } else {
      out.append(bytes.data() + i, length);
    }
    i += length;
  }
  return exact;
}

std::size_t WholeCharactersPrefix(std::string_view bytes) {
  // A character is at most 4 bytes: only the last 3 can start one that the
  // rest would complete.
  const std::size_t first = bytes.size() > 3 ? bytes.size() - 3 : 0;
  for (std::size_t start = first; start < bytes.size(); ++start) {
    const auto byte = static_cast<unsigned char>(bytes[start]);
    if (byte < 0x80) continue;
    bool complete = false;
    const std::size_t length = MeasureSequence(bytes.substr(start), &complete);
    // Broken off by the end of the bytes, not by a wrong byte: the rest may
    // complete it.
    if (!complete && start + length == bytes.size() && SequenceLength(byte) > length) {
      return start;
    }
  }
  return bytes.size();
}
