#pragma once

#include <functional>
#include <string>
#include <string_view>

/// The metrics file of --metrics-file: each version of its text replaces the
/// last whole. The text goes to a temporary file beside it (PATH.tmp, in the
/// same folder, so that the rename stays within one file system), readable
/// by everyone (the collector runs as a user of its own), and is renamed
/// over PATH: a reader sees the old text or the new, never a part. A
/// temporary file left by a run that was killed is removed unread.
///
/// A failure is told once through `say`, as a line without its end, naming
/// the path and the reason; the next failure is told again only after a
/// success. Nothing is raised: the monitor goes on without its metrics.
class MetricsFile {
 public:
  MetricsFile(std::string path, std::function<void(const std::string&)> say);

  /// Makes `text` the file's contents; false when that failed.
  bool Replace(std::string_view text);

  const std::string& Path() const { return path_; }

 private:
  // The reason of a failure, or "" when the file now holds `text`.
  std::string TryReplace(std::string_view text);

  std::string path_;
  std::string temporary_;
  std::function<void(const std::string&)> say_;
  bool failing_ = false;
};
