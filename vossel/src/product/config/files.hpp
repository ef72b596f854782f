// Private files under the configuration directory: directories made with mode 0700, files read
// without following a symbolic link at their own name, and files replaced atomically (a new
// temporary file beside the target, its mode set, flushed to stable storage, renamed over the
// target), so a reader sees the old content or the new, never a part, and a failed write leaves
// the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/errors/error.hpp"

namespace vossel::product::config {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// Creates `dir` and its missing parents with mode 0700; fails when `dir` is not a directory.
[[nodiscard]] ErrorPtr MakePrivateDirs(const std::string& dir);

/// The whole content of `path`, opened without following a symbolic link at `path` itself; none
/// when the file does not exist. Fails on any other error, also when the file is larger than
/// `limit` bytes.
[[nodiscard]] Result<std::optional<std::string>> ReadPrivateFile(const std::string& path,
                                                                 size_t limit);

/// Replaces `path` with `bytes`: makes the directory (0700), writes a new temporary file
/// "." + base name + ".tmp-" + a random suffix in it with `mode`, flushes and closes it and
/// renames it over `path`. On any failure the temporary file is removed and `path` is unchanged;
/// the first error is the result.
[[nodiscard]] ErrorPtr writeFileAtomically(const std::string& path, std::string_view bytes,
                                           mode_t mode);

/// `dir` and `name` joined with one "/".
[[nodiscard]] std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace vossel::product::config
