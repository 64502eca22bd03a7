/*
 * Encodes bytes as standard base64, turning each three input bytes into four alphabet characters
 * and padding a final one- or two-byte remainder with '='.
 */
#include "monitor/base64.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through unsigned char first so high bytes stay in their 8 bits; e.g. "Man"
    // packs to 0x4D616E and yields "TWFu".
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
        static_cast<unsigned char>(bytes[i + 2]);
    const char quad[] = {kAlphabet[group >> 18], kAlphabet[(group >> 12) & 63],
                         kAlphabet[(group >> 6) & 63], kAlphabet[group & 63]};
    out.append(quad, sizeof quad);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // A leftover byte or two fill the top of the group, so one byte gives two characters and "==",
  // two give three and "=".
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  const char quad[] = {kAlphabet[group >> 18], kAlphabet[(group >> 12) & 63],
                       rest == 2 ? kAlphabet[(group >> 6) & 63] : '=', '='};
  out.append(quad, sizeof quad);
}
