#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
// Without this, sd-journal.h makes sd_journal_sendv add CODE_FILE, CODE_LINE
// and CODE_FUNC fields naming this file: the entries carry the log's fields
// only.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/journal.h"
#include "platform/never_destroyed.h"
#include "platform/unique_fd_posix.h"

namespace {

class NativeJournalSink final : public JournalSink {
 public:
  int Send(std::span<const std::string_view> fields) override {
    if (fields.size() > kMostFields) return EINVAL;
    std::array<iovec, kMostFields> items;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // sd_journal_sendv only reads the fields.
      items[i].iov_base = const_cast<char*>(fields[i].data());
      items[i].iov_len = fields[i].size();
    }
    // Values with line feeds go in the protocol's binary form, with their
    // length; an entry too large for a datagram goes in a sealed memory
    // file. A refusal comes back as a negative error number.
    const int result = sd_journal_sendv(items.data(), static_cast<int>(fields.size()));
    return result < 0 ? -result : 0;
  }
};

// `path` as a socket address; false when it is too long for one.
bool SocketAddress(std::string_view path, sockaddr_un* address, socklen_t* size) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  *size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

std::string ErrorPhrase(std::string_view path, int error) {
  return std::string(path) + ": " + std::strerror(error);
}

}  // namespace

JournalSink& NativeJournal() {
  static NeverDestroyed<NativeJournalSink> journal;
  return journal.Get();
}

std::string NativeJournalUnusable() {
  return NativeJournalUnusableFor(STDOUT_FILENO, kJournalStreamSocket, kJournalNativeSocket);
}

std::string NativeJournalUnusableFor(int fd, std::string_view stream_socket,
                                     std::string_view native_socket) {
  // The journal's stream is a socket that the service manager connected to
  // the journal's stream socket; its peer's address says which journal reads
  // it. A namespace's journal has a stream socket of its own, and entries
  // sent to the default native socket would land in another journal.
  sockaddr_un peer;
  socklen_t peer_size = sizeof peer;
  std::memset(&peer, 0, sizeof peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return "the journal's stream is no connected socket (" + std::string(std::strerror(errno)) +
           ")";
  }
  const std::size_t path_size =
      peer_size > offsetof(sockaddr_un, sun_path)
          ? strnlen(peer.sun_path, peer_size - offsetof(sockaddr_un, sun_path))
          : 0;
  const std::string_view peer_path(peer.sun_path, path_size);
  if (peer.sun_family != AF_UNIX || peer_path != stream_socket) {
    return "the journal's stream comes from " +
           (peer_path.empty() ? std::string("an unnamed socket") : std::string(peer_path)) +
           ", not from " + std::string(stream_socket);
  }
  // The native socket takes datagrams when a connect to it succeeds: it is
  // there, a socket, and someone reads it.
  sockaddr_un address;
  socklen_t address_size = 0;
  if (!SocketAddress(native_socket, &address, &address_size)) {
    return ErrorPhrase(native_socket, ENAMETOOLONG);
  }
  UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.Valid()) return ErrorPhrase(native_socket, errno);
  if (connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), address_size) != 0) {
    return ErrorPhrase(native_socket, errno);
  }
  return {};
}
