#pragma once

// Test support: a journal that keeps the entries sent to it, field by field
// as the journal stores them, and refuses entries on demand, through the
// same seam the process's native journal uses.

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/journal.h"

/// One entry: its fields in the order sent, each name and value apart.
struct JournalEntry {
  std::vector<std::pair<std::string, std::string>> fields;

  /// The value of the field `name`; "(none)" when the entry lacks it, so
  /// that a missing field never passes for an empty one.
  std::string Field(std::string_view name) const {
    for (const auto& [field, value] : fields) {
      if (field == name) return value;
    }
    return "(none)";
  }
  /// How many fields are named `name`.
  int Count(std::string_view name) const {
    int count = 0;
    for (const auto& field : fields) count += field.first == name;
    return count;
  }
};

class FakeJournal final : public JournalSink {
 public:
  int Send(std::span<const std::string_view> fields) override {
    JournalEntry entry;
    for (std::string_view field : fields) {
      const std::size_t equals = field.find('=');
      if (equals == std::string_view::npos) return EINVAL;  // as the journal refuses it
      entry.fields.emplace_back(std::string(field.substr(0, equals)),
                                std::string(field.substr(equals + 1)));
    }
    if (refuse) {
      if (int error = refuse(entry)) {
        refused.push_back(std::move(entry));
        return error;
      }
    }
    entries.push_back(std::move(entry));
    return 0;
  }

  /// Decides per entry: 0 takes it, anything else is the error number.
  std::function<int(const JournalEntry&)> refuse;
  std::vector<JournalEntry> entries;
  std::vector<JournalEntry> refused;
};
