#pragma once

// Test support: reading the JSON Lines log back strictly, with a JSON parser
// that shares nothing with the log's writer.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

/// The object of one line: `line` must be one JSON object, valid UTF-8,
/// followed by exactly one LF and holding no other. Raises
/// std::invalid_argument (with what is wrong) otherwise.
nlohmann::json ParseJsonLine(std::string_view line);

/// Every line of `stream`, each as ParseJsonLine reads it.
std::vector<nlohmann::json> ParseJsonLines(std::string_view stream);

/// The bytes of standard base64 text. Raises std::invalid_argument on
/// anything else.
std::string DecodeBase64(std::string_view text);

/// The exact bytes an object's "received" stands for: "received_base64"
/// where present, else "received"; empty when neither is there.
std::string ReceivedBytesOf(const nlohmann::json& object);

/// Where `text` holds a C0 control but LF (which ends lines), DEL or a UTF-8
/// encoded C1 control: bytes a terminal would act on. Empty when it holds
/// none.
std::string RawControlIn(std::string_view text);
