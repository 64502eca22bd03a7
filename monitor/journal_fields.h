#pragma once

#include <array>
#include <string_view>

#include "monitor/status_record.h"

// The fields of the monitor's journal entries, as "NAME=" prefixes, the same
// whichever log format writes them, so that one query finds the records of
// every monitor: `journalctl STATUS_STATE=FAILED`.

/// The journal's name for the program's entries.
inline constexpr std::string_view kJournalIdentifier = "status-monitor";
inline constexpr std::string_view kJournalIdentifierField = "SYSLOG_IDENTIFIER=status-monitor";
static_assert(kJournalIdentifierField.substr(18) == kJournalIdentifier);

inline constexpr std::string_view kJournalMessageField = "MESSAGE=";

/// The server, "host:port", on a record's entry.
inline constexpr std::string_view kJournalServerField = "STATUS_SERVER=";

/// A record's values, in RecordField order: each exact, as the record
/// holds it.
inline constexpr std::array<std::string_view, kRecordFieldCount> kJournalRecordFields = {
    "STATUS_SYSLOG_ID=", "STATUS_EVENT=",     "STATUS_DATE_TIME=",
    "STATUS_VERSION=",   "STATUS_FILE_NAME=", "STATUS_MEMBER_ID=",
    "STATUS_HOST=",      "STATUS_TEMP=",      "STATUS_STATE=",
};
