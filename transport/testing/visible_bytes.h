#pragma once

#include <string>
#include <string_view>

namespace testing_support {

/// The text with CR, LF, NUL and other control or 8-bit bytes written as
/// escapes, for readable failures; with `line_breaks`, a real line break
/// follows each "\n".
std::string Visible(std::string_view text, bool line_breaks = true);

}  // namespace testing_support
