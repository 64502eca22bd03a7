/*
 * Escapes bytes one at a time so that failure messages show every byte.
 */
#include "transport/testing/visible_bytes.h"

#include <cstdio>

namespace testing_support {

std::string Visible(std::string_view text, bool line_breaks) {
  std::string shown;
  // Using unsigned char keeps bytes above 127 out of the printable range test.
  for (unsigned char c : text) {
    switch (c) {
      case '\r':
        shown += "\\r";
        break;
      case '\n':
        shown += line_breaks ? "\\n\n" : "\\n";
        break;
      case '\0':
        shown += "\\0";
        break;
      case '\\':
        shown += "\\\\";
        break;
      default:
        if (c >= 32 && c < 127) {
          shown += static_cast<char>(c);
        } else {
          // Other bytes become two uppercase hex digits; for example, byte 200 gives \xC8.
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", c);
          shown += escape;
        }
    }
  }
  return shown;
}

}  // namespace testing_support
