// The program's private folder (`~/.vossel` and folders like it) and the files in it: checked
// creation of the folder, checked reading and atomic writing of its files.
//
// Rules, as a login tool treats its own folder: the folder is made 0700 and refused when it is
// not a directory of the current user or is group- or world-writable (the error names the fix);
// files are opened without following a symbolic link, must be regular files of the current
// user (a FIFO is refused, never waited on), and are written 0600 through a temporary file,
// fsync and rename.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "framework/errors/error.hpp"
#include "framework/fileio/regular_file.hpp"

namespace vossel::product::homedir {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// Files of the private folder are small records; this bounds what reading one may hold.
inline constexpr size_t kMaxPrivateFileBytes = size_t{1} << 20;

/// `dir/name`, with one separator.
[[nodiscard]] std::string JoinPath(const std::string& dir, const std::string& name);

/// Creates `dir` (missing parents too) with mode 0700 and checks it: a directory owned by the
/// current user, not writable by group or others. A refused folder's error names the fix
/// ("chmod 700 <dir>").
[[nodiscard]] ErrorPtr EnsurePrivateDir(const std::string& dir);

/// Checks an existing `dir` the way `EnsurePrivateDir` does, without creating it; a folder that
/// does not exist passes.
[[nodiscard]] ErrorPtr CheckPrivateDir(const std::string& dir);

/// The content of a private file; none when it does not exist. A symbolic link, a file that is
/// not regular, another user's file or one over `max_bytes` is an error naming the path.
[[nodiscard]] Result<std::optional<std::string>> ReadPrivateFile(
    const std::string& path, size_t max_bytes = kMaxPrivateFileBytes);

/// The content of a private file, checked as `ReadPrivateFile` checks it, mapped rather than
/// read (see `framework::fileio::MapRegularFile`): for large files the program only ever
/// replaces whole.
[[nodiscard]] Result<std::optional<framework::fileio::SharedBytes>> MapPrivateFile(
    const std::string& path, size_t max_bytes);

/// Writes `content` to a new temporary file beside `path` (mode 0600, flushed to disk) and
/// gives its name; the caller renames or links it into place.
[[nodiscard]] Result<std::string> WritePrivateTemp(const std::string& path,
                                                   const std::string& content);

/// Replaces `path` atomically with `content` (mode 0600): a reader sees the old or the new
/// content, never a part, and a symbolic link at `path` is replaced, not followed.
[[nodiscard]] ErrorPtr WritePrivateFileAtomic(const std::string& path, const std::string& content);

}  // namespace vossel::product::homedir
