#pragma once

#include <string>
#include <string_view>

/// Appends `bytes` to `out` in base64 (the standard alphabet, with '='
/// padding). Encoding a text piece by piece gives the same result as
/// encoding it whole only where every piece but the last is a multiple of 3
/// bytes long.
void AppendBase64(std::string& out, std::string_view bytes);
