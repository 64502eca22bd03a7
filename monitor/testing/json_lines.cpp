/*
 * Reads JSON Lines back strictly. ParseJsonLines cuts the stream at each LF and passes every line,
 * LF included, to ParseJsonLine, which requires exactly one JSON object per line. DecodeBase64 and
 * ReceivedBytesOf recover a record's received bytes, and RawControlIn finds bytes a terminal would
 * act on.
 */
#include "monitor/testing/json_lines.h"

#include <stdexcept>

nlohmann::json ParseJsonLine(std::string_view line) {
  if (line.empty() || line.back() != '\n') {
    throw std::invalid_argument("the line does not end with LF");
  }
  // The single LF is dropped here, so any LF still left means the object spreads over more than
  // one line.
  line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) {
    throw std::invalid_argument("a raw LF inside the line");
  }
  nlohmann::json object;
  try {
    // The library's parse errors are turned into invalid_argument, so callers catch one exception
    // type for every failure in this file.
    object = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("not JSON: ") + error.what());
  }
  if (!object.is_object()) throw std::invalid_argument("not an object");
  return object;
}

std::vector<nlohmann::json> ParseJsonLines(std::string_view stream) {
  std::vector<nlohmann::json> objects;
  while (!stream.empty()) {
    const std::size_t end = stream.find('\n');
    if (end == std::string_view::npos) throw std::invalid_argument("the last line has no LF");
    // Taking end + 1 keeps the LF, which ParseJsonLine requires.
    objects.push_back(ParseJsonLine(stream.substr(0, end + 1)));
    stream.remove_prefix(end + 1);
  }
  return objects;
}

std::string DecodeBase64(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) throw std::invalid_argument("base64 of a length not a multiple of 4");
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Every character shifts in six bits, a pad included, so the group always ends up holding 24
      // bits and its first byte sits at bits 16 to 23.
      group <<= 6;
      // A pad counts only in the third or fourth place of the last group; a letter that follows a
      // pad is refused below.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        continue;
      }
      const std::size_t value = kAlphabet.find(c);
      if (value == std::string_view::npos || padding > 0) {
        throw std::invalid_argument("not base64");
      }
      group |= static_cast<unsigned>(value);
    }
    bytes += static_cast<char>(group >> 16);
    // One pad leaves two bytes from the group, and two pads leave one.
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

std::string ReceivedBytesOf(const nlohmann::json& object) {
  if (object.contains("received_base64")) {
    return DecodeBase64(object["received_base64"].get<std::string>());
  }
  if (object.contains("received")) return object["received"].get<std::string>();
  return "";
}

std::string RawControlIn(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 encodes the C1 controls U+0080 to U+009F as 0xC2 followed by a byte from 0x80 to 0x9F.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
      return "raw control byte " + std::to_string(byte) + " at " + std::to_string(i);
    }
  }
  return "";
}
