#include <errno.h>

#include "platform/journal.h"
#include "platform/never_destroyed.h"

namespace {

// Windows has no journal: no stream of the process is ever the journal's
// (console_win32.cpp), so nothing asks for this sink there.
class NoJournal final : public JournalSink {
 public:
  int Send(std::span<const std::string_view>) override { return ENOSYS; }
};

}  // namespace

JournalSink& NativeJournal() {
  static NeverDestroyed<NoJournal> journal;
  return journal.Get();
}

std::string NativeJournalUnusable() { return "this system has no journal"; }

std::string NativeJournalUnusableFor(int, std::string_view, std::string_view) {
  return NativeJournalUnusable();
}
