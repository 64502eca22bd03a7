#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// The values a complete status-change record is reported with, in the
/// report's order: the record id first, then the fields. Each value is what
/// lies between the field's start and end tag (the first occurrence of each,
/// compared byte for byte), empty when the start tag is missing.
enum class RecordField : std::size_t {
  kSyslogId,
  kEvent,
  kDateTime,
  kVersion,
  kFileName,
  kMemberId,
  kHost,
  kTemp,
  kState,
};
inline constexpr std::size_t kRecordFieldCount = 9;

/// How each log names a field: the record's own tag name (the data formats'
/// key), and the text log's label with its "always shown" rule.
struct RecordFieldName {
  std::string_view tag;    // between '<' and '>' of the start tag
  std::string_view label;  // the text log's, with its ": "
  bool always_shown;       // in the text log; the others only with a value
};

inline constexpr std::array<RecordFieldName, kRecordFieldCount> kRecordFieldNames = {{
    {"LogRec.SyslogID", "SYSLOG.ID: ", true},
    {"Event", "EVENT: ", true},
    {"DateTime", "DATETIME: ", true},
    {"Version", "VERSION: ", true},
    {"FileName", "FILENAME: ", false},
    {"Member.ID", "MEMBER.ID: ", false},
    {"Host", "HOST: ", false},
    {"Temp", "TEMP: ", false},
    {"State", "STATE: ", false},
}};

/// The values of one record, as views into the received text: valid while
/// the text is unchanged.
struct StatusRecord {
  std::array<std::string_view, kRecordFieldCount> values;

  std::string_view operator[](RecordField field) const {
    return values[static_cast<std::size_t>(field)];
  }
};
