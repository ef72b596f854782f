// The private folder and its files.
#include "product/homedir/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/fileio/regular_file.hpp"

namespace vossel::product::homedir {

namespace fe = framework::errors;

namespace {

// Creates, checks, reads and replaces files in a folder meant for the current user alone. Both
// folder functions end in the same check of type, owner and write bits, and both readers share one
// set of limits and one mapping from outcome to result. Writing goes through a flushed temporary
// file beside the target, which is then renamed over it, so a failure before the rename leaves the
// old file as it was. Errors carry the path and the system's reason.
ErrorPtr Errno(const std::string& what, int err) {
  return fe::Plain(what + ": " + std::strerror(err));
}

ErrorPtr CheckDirStat(const std::string& dir, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return fe::Plain(dir + " is not a directory");
  if (st.st_uid != ::geteuid()) {
    return fe::Plain(dir + " is not owned by the current user; it must be a private directory");
  }
  // Only write bits count: mode 0755 passes, 0775 is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fe::Plain(dir + " is writable by group or others; fix it with: chmod 700 " + dir);
  }
  return nullptr;
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

ErrorPtr CheckPrivateDir(const std::string& dir) {
  struct stat st {};
  // stat follows a symbolic link, so a linked folder is judged by its target.
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    return Errno("stat " + dir, errno);
  }
  return CheckDirStat(dir, st);
}

ErrorPtr EnsurePrivateDir(const std::string& dir) {
  if (dir.empty()) return nullptr;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts one past the last slash, so a leading slash yields no empty part. For
    // "/a/b" it finds pos 2 and makes "/a", then finds npos, makes the whole path and ends the
    // loop.
    pos = dir.find('/', pos + 1);
    std::string partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    // EEXIST also covers an entry that is no directory or has wider permissions, since mkdir
    // leaves existing entries untouched; the check after the loop catches both for the last part.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errno("mkdir " + partial, errno);
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Errno("stat " + dir, errno);
  return CheckDirStat(dir, st);
}

namespace {

framework::fileio::ReadLimits private_limits(size_t max_bytes) {
  framework::fileio::ReadLimits limits;
  limits.max_bytes = max_bytes;
  limits.no_follow = true;
  limits.owner_only = true;
  return limits;
}

// A missing file is none; any other failure an error naming the path.
template <typename Content, typename Outcome>
Result<std::optional<Content>> private_content(const std::string& path, Outcome outcome) {
  if (outcome.error == ENOENT) return std::optional<Content>();
  if (outcome.error != 0) return fe::Plain("read " + path + ": " + outcome.reason);
  return std::optional<Content>(std::move(outcome.data));
}

}  // namespace

Result<std::optional<std::string>> ReadPrivateFile(const std::string& path, size_t max_bytes) {
  return private_content<std::string>(
      path, framework::fileio::ReadRegularFile(path, private_limits(max_bytes)));
}

Result<std::optional<framework::fileio::SharedBytes>> MapPrivateFile(const std::string& path,
                                                                     size_t max_bytes) {
  return private_content<framework::fileio::SharedBytes>(
      path, framework::fileio::MapRegularFile(path, private_limits(max_bytes)));
}

Result<std::string> WritePrivateTemp(const std::string& path, const std::string& content) {
  // mkstemp replaces the six X characters in place, so this string afterwards holds the real file
  // name that is returned or unlinked.
  std::string tmpl = path + ".tmp-XXXXXX";
  // mkstemp creates with O_EXCL and mode 0600: a fresh file, never a pre-placed one.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Errno("create " + path, errno);
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  // Saved now because close and unlink may overwrite errno.
  int e = errno;
  // A close failure is reported only when nothing failed before it, so the first reason is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return Errno("write " + path, e);
  }
  return tmpl;
}

ErrorPtr WritePrivateFileAtomic(const std::string& path, const std::string& content) {
  auto tmp = WritePrivateTemp(path, content);
  if (!tmp.ok()) return tmp.error();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    // Kept before unlink, which may change errno.
    int e = errno;
    ::unlink(tmp->c_str());
    return Errno("rename " + path, e);
  }
  return nullptr;
}

}  // namespace vossel::product::homedir
