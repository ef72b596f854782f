// Bounded reading of regular files: the one primitive for reading a file named by the user or
// kept in the program's own folder.
//
// Only regular files are read (a FIFO, device or directory is refused without blocking: the
// open does not wait for a writer), and never more than the caller's cap, so `/dev/zero` or a
// huge file cannot make the program grow without bound.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace vossel::framework::fileio
