// Whether the native protocol reaches the journal that reads a stream, with
// real sockets in a folder of the test's own standing in for the journal's
// places. (The protocol itself is the journal's: the booted-systemd stage
// checks what a real journal stores.)

#include "platform/journal.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/bound_unix_socket_posix.h"
#include "platform/unique_fd_posix.h"

namespace {

class JournalPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/journal_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    RemoveSockets();
    rmdir(dir_.c_str());
  }

  void RemoveSockets() {
    for (const std::string& path : made_) unlink(path.c_str());
    made_.clear();
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // A socket of `type` bound to `name` in the folder.
  UniqueFd Bound(const char* name, int type) {
    const std::string path = Path(name);
    UniqueFd fd = BoundUnixSocket(path, type);
    EXPECT_TRUE(fd.Valid()) << path;
    made_.push_back(path);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(listen(fd.Get(), 4), 0);
    }
    return fd;
  }

  // A stream connected to the listener bound to `name`.
  UniqueFd ConnectedTo(const char* name) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Path(name).c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  std::string Unusable(int fd) {
    return NativeJournalUnusableFor(fd, Path("stdout"), Path("socket"));
  }

  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(JournalPlaces, UsableWhenTheStreamComesFromTheJournalAndItsSocketTakesEntries) {
  UniqueFd listener = Bound("stdout", SOCK_STREAM);
  UniqueFd native = Bound("socket", SOCK_DGRAM);
  UniqueFd stream = ConnectedTo("stdout");
  EXPECT_EQ(Unusable(stream.Get()), "");
}

// Each way the native protocol would miss the stream's journal, and the
// reason given.
TEST_F(JournalPlaces, UnusableWithTheReason) {
  struct Case {
    const char* name;
    bool stream_from_journal;  // else from a listener elsewhere
    bool native_bound;
    bool native_left_behind;  // its file stays, nobody reads it
    std::string reason;       // with "DIR" for the folder
  } cases[] = {
      {"a namespace's or another peer's stream", false, true, false,
       "the journal's stream comes from DIR/other, not from DIR/stdout"},
      {"no native socket (a container)", true, false, false,
       "DIR/socket: No such file or directory"},
      {"a native socket nobody reads", true, false, true, "DIR/socket: Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd listener = Bound(c.stream_from_journal ? "stdout" : "other", SOCK_STREAM);
    UniqueFd native;
    if (c.native_bound || c.native_left_behind) native = Bound("socket", SOCK_DGRAM);
    if (c.native_left_behind) native.Reset();
    UniqueFd stream = ConnectedTo(c.stream_from_journal ? "stdout" : "other");
    std::string reason = c.reason;
    for (std::size_t at; (at = reason.find("DIR")) != std::string::npos;) {
      reason.replace(at, 3, dir_);
    }
    EXPECT_EQ(Unusable(stream.Get()), reason);
    RemoveSockets();
  }
}

TEST_F(JournalPlaces, UnusableForStreamsNotConnectedToANamedSocket) {
  UniqueFd native = Bound("socket", SOCK_DGRAM);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  EXPECT_EQ(Unusable(ours.Get()),
            "the journal's stream comes from an unnamed socket, not from " + Path("stdout"));
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  EXPECT_EQ(Unusable(write_end.Get()),
            "the journal's stream is no connected socket (Socket operation on non-socket)");
}

TEST(NativeJournalTest, RefusesMoreFieldsThanAnEntryMayHave) {
  std::vector<std::string_view> fields(JournalSink::kMostFields + 1, "TEST_FIELD=1");
  EXPECT_EQ(NativeJournal().Send(fields), EINVAL);
}

}  // namespace
