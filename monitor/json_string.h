#pragma once

#include <string>
#include <string_view>

/// Appends `bytes` to `out` as the inside of a JSON string (no quotes), so
/// that the result is valid JSON and valid UTF-8 whatever the bytes are:
/// - '"' and '\' are escaped; every C0 control byte, DEL and every
///   character U+0080..U+009F (the C1 controls) is written as an escape
///   (`\n`, `\t`, `\u001b`, `\u009b`, ...), never raw, so that the text is
///   also safe on a terminal;
/// - well-formed UTF-8 stays as it is;
/// - each maximal part of a sequence that is not well-formed UTF-8 becomes
///   one U+FFFD, the practice Unicode recommends (a lone byte 0xFF is one
///   U+FFFD, a truncated three-byte character too).
/// Returns true when the bytes were all well-formed UTF-8, so that the
/// string holds them exactly; false when a U+FFFD stands for some of them.
bool AppendJsonStringContent(std::string& out, std::string_view bytes);

/// The length of the longest prefix of `bytes` that AppendJsonStringContent
/// can take without cutting a UTF-8 character that the rest completes: all
/// of them, unless they end inside a well-formed character's bytes. For a
/// caller that escapes a long text piece by piece.
std::size_t WholeCharactersPrefix(std::string_view bytes);
