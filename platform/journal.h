#pragma once

#include <span>
#include <string>
#include <string_view>

/// The system journal's own protocol: each entry is a set of fields, each
/// field a name (upper-case letters, digits and '_', not starting with '_')
/// and a value of any bytes and any length. Unlike the journal's stream,
/// which splits what it reads into entries at line feeds, strips trailing
/// white space and cuts long lines, an entry sent this way is stored exactly
/// as sent: a value's line feeds, NUL bytes and trailing spaces stay in that
/// value, so no byte of a value can start a field or an entry of its own.
class JournalSink {
 public:
  JournalSink() = default;
  JournalSink(const JournalSink&) = delete;
  JournalSink& operator=(const JournalSink&) = delete;
  virtual ~JournalSink() = default;

  /// The most fields an entry may have.
  static constexpr std::size_t kMostFields = 16;

  /// Sends one entry; each item of `fields` is "NAME=value". Returns 0 when
  /// the journal took it, or the system's error number (the entry is then
  /// lost; nothing of it was stored). More than kMostFields fields is EINVAL.
  virtual int Send(std::span<const std::string_view> fields) = 0;
};

/// The journal's native socket: entries go to the system's journal with
/// libsystemd (which passes an entry too large for one datagram in a sealed
/// memory file). It lives as long as the process. On Windows, which has no
/// journal, every entry fails with ENOSYS; nothing there asks for it, since
/// no stream of the process is ever the journal's (see console.h).
JournalSink& NativeJournal();

/// The journal's places on a system with systemd: the socket that the
/// service manager connects a unit's standard output to, and the native
/// socket of the same journal.
inline constexpr std::string_view kJournalStreamSocket = "/run/systemd/journal/stdout";
inline constexpr std::string_view kJournalNativeSocket = "/run/systemd/journal/socket";

/// Why entries sent to NativeJournal() would not reach the journal that
/// reads the process's standard output (known to be a journal's stream, see
/// console.h); empty when they would.
std::string NativeJournalUnusable();

/// The same for the stream `fd` and the journal's places given. Entries
/// reach the journal that reads the stream when the stream is connected to
/// `stream_socket` (a journal namespace's stream, or a stream that only
/// looks like the journal's, has another peer) and `native_socket` takes a
/// connection (a container may have the stream but not the socket). The
/// reason is a phrase for a message, e.g. "/run/systemd/journal/socket: No
/// such file or directory".
std::string NativeJournalUnusableFor(int fd, std::string_view stream_socket,
                                     std::string_view native_socket);
