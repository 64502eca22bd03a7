/*
 * Replaces the metrics file's whole text so that a reader sees either the old text or the new.
 * TryReplace writes the text to the sibling `.tmp` path, closes it, sets its mode and renames it
 * over the real path, returning the reason on the first failing step. Replace wraps it and reports
 * a failure through `say_` only on the first of a run of failures; `failing_` is the state that
 * links the calls.
 */
#include "monitor/metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace {

// Lets the `unique_ptr` close the file on every early return; the normal path releases it and
// closes it by hand so that the close's result can be checked.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Reason(const std::string& path, const std::string& what) { return path + ": " + what; }

}  // namespace

MetricsFile::MetricsFile(std::string path, std::function<void(const std::string&)> say)
    : path_(std::move(path)), temporary_(path_ + ".tmp"), say_(std::move(say)) {}

bool MetricsFile::Replace(std::string_view text) {
  const std::string problem = TryReplace(text);
  if (problem.empty()) {
    failing_ = false;
    return true;
  }
  // Only the first failure after a success, or after construction, is reported; later ones stay
  // silent until a success clears `failing_`.
  if (!failing_ && say_) {
    say_("the metrics file " + path_ + " can't be written (" + problem +
         "); the monitor goes on without it");
  }
  failing_ = true;
  return false;
}

std::string MetricsFile::TryReplace(std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Removed rather than opened over: a file of another user (an earlier
  // run's, under another dynamic user) could not be opened for writing.
  fs::remove(temporary_, error);
  // Cleared so that a nonzero `errno` after a failed `fopen` comes from that call; otherwise the
  // generic reason is used.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary_.c_str(), "wb"));
  if (file == nullptr) {
    return Reason(temporary_, errno != 0 ? std::strerror(errno) : "can't be opened");
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Saved before `fclose`, which may change `errno`; a write error takes precedence over a close
  // error.
  const int write_error = errno;
  // `release` hands the file over so that the deleter does not close it a second time.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    const int why = write_error != 0 ? write_error : errno;
    fs::remove(temporary_, error);
    return Reason(temporary_, why != 0 ? std::strerror(why) : "can't be written");
  }
  // Owner read and write, group and others read only.
  fs::permissions(temporary_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  error);
  // The rename replaces `path_` in one step; on failure the temporary file is removed, and the
  // message is copied first because that removal reuses `error`.
  fs::rename(temporary_, path_, error);
  if (error) {
    const std::string why = error.message();
    fs::remove(temporary_, error);
    return Reason(path_, why);
  }
  return "";
}
