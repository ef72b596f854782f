// Bounded reading of regular files: the one primitive for reading a file named by the user or
// kept in the program's own folder.
//
// Only regular files are read (a FIFO, device or directory is refused without blocking: the
// open does not wait for a writer), and never more than the caller's cap, so `/dev/zero` or a
// huge file cannot make the program grow without bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vossel::framework::fileio {

struct ReadLimits {
  /// Files larger than this are refused.
  size_t max_bytes = size_t{16} << 20;
  /// Refuse a symbolic link in the last path component instead of following it.
  bool no_follow = false;
  /// Refuse a file not owned by the effective user.
  bool owner_only = false;
};

/// The outcome of one read: `error` is 0 with the content, else the errno (ENOENT when the file
/// does not exist, ELOOP for a refused link, EFBIG past the cap, EINVAL when it is not a regular
/// file, EPERM for another owner) and `reason` a short text naming it.
struct FileRead {
  std::string data;
  int error = 0;
  std::string reason;
};

/// Reads the whole of `path` under `limits`.
[[nodiscard]] FileRead ReadRegularFile(const std::string& path, const ReadLimits& limits);

/// Bytes that stay in place while any holder shares them: the pointer's control block owns what
/// the view points into (a string, a mapping of a file).
using SharedBytes = std::shared_ptr<const std::string_view>;

/// Shared bytes owning `text`.
[[nodiscard]] SharedBytes ShareString(std::string text);

/// The outcome of one mapping: `data` with the content when `error` is 0, else as `FileRead`.
struct FileMap {
  SharedBytes data;
  int error = 0;
  std::string reason;
};

/// Maps the whole of `path` read-only under `limits`, checked as `ReadRegularFile` checks it.
/// Mapping leaves the bytes in the page cache instead of copying them into fresh memory page
/// by page, which is what reading a large file at every start costs most. The mapping shows the
/// file as it is on disk: meant for the program's own files, which are only ever replaced whole
/// (written aside and renamed over), never rewritten or truncated in place.
[[nodiscard]] FileMap MapRegularFile(const std::string& path, const ReadLimits& limits);

}  // namespace vossel::framework::fileio
