// Private files: directory creation, no-follow reads and atomic replacement.
#include "product/config/files.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vossel::product::config {
namespace {

namespace fe = framework::errors;

// Reads and replaces files through POSIX calls, reporting failures as `ErrorPtr`, where null means
// success. Reading opens the path once and then checks and reads that same descriptor. Writing
// makes the directory, fills a temporary file beside the target, flushes it and renames it over
// the target, in that order. Error codes are passed along as values, because a later system call
// may change `errno`.
ErrorPtr Errno(const std::string& what, int err) {
  return fe::Plain(what + ": " + std::strerror(err));
}

// The temporary file goes into this directory, since a rename works only within one file system.
// `a/b` gives `a`, `b` gives `.` and `/b` gives `/`.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unique enough among the writers of one directory; O_EXCL guards against a clash.
std::string RandomSuffix() {
  unsigned char raw[8];
  // Without random bytes the process id separates processes and the counter separates calls within
  // one.
  if (RAND_bytes(raw, sizeof raw) != 1) {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    // Each byte gives two hex digits, high half first: 0xAF becomes "af", so 8 bytes make 16
    // characters.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

ErrorPtr WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: of 10 bytes it may take 6, and the next round sends
    // the other 4.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero is turned into an I/O error, as retrying it could loop forever.
    if (n <= 0) return Errno("write", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

ErrorPtr MakePrivateDirs(const std::string& dir) {
  if (dir.empty()) return nullptr;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts after the previous slash, so `/a/b` yields `/a` and then, at npos, the
    // whole path.
    pos = dir.find('/', pos + 1);
    std::string partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    // An existing entry is accepted and keeps its mode. It may be something other than a
    // directory, which the check after the loop finds for the last part.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errno("mkdir " + partial, errno);
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Errno("stat " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return fe::Plain("mkdir " + dir + ": not a directory");
  return nullptr;
}

Result<std::optional<std::string>> ReadPrivateFile(const std::string& path, size_t limit) {
  // `O_NOFOLLOW` covers the last path component only. `O_NONBLOCK` keeps the open from hanging on
  // a FIFO without a writer; the type check then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return fe::Plain("open " + path + ": is a symbolic link");
    return Errno("open " + path, errno);
  }
  struct stat st {};
  // The descriptor is examined, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fe::Plain("open " + path + ": not a regular file");
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the close, which may overwrite `errno`.
      int e = errno;
      ::close(fd);
      return Errno("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked after every chunk, so a huge file is given up early; a file of exactly `limit` bytes
    // passes.
    if (out.size() > limit) {
      ::close(fd);
      return fe::Plain("read " + path + ": larger than " + std::to_string(limit) + " bytes");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

ErrorPtr writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string dir = DirName(path);
  VOSSEL_RETURN_IF_ERROR(MakePrivateDirs(dir));
  std::string tmp;
  int fd = -1;
  // Only a name clash leads to another attempt, at most eight in all.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = JoinPath(dir, "." + BaseName(path) + ".tmp-" + RandomSuffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Errno("create temporary file for " + path, errno);
  }
  if (fd < 0) return Errno("create temporary file for " + path, EEXIST);

  ErrorPtr err;
  // `fchmod` sets the exact mode, which the umask would narrow at open, and it runs before any
  // content is written.
  if (::fchmod(fd, mode) != 0) err = Errno("chmod " + tmp, errno);
  if (!err) err = WriteAll(fd, bytes);
  // The content must be on disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (!err && ::fsync(fd) != 0) err = Errno("sync " + tmp, errno);
  // The descriptor is closed on failure too, but the first error is the one kept.
  if (::close(fd) != 0 && !err) err = Errno("close " + tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = Errno("rename " + path, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename itself reaches the disk with the directory; a failure here loses nothing.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return nullptr;
}

}  // namespace vossel::product::config
