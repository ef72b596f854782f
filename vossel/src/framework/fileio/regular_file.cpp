// Bounded reading of regular files.
#include "framework/fileio/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vossel::framework::fileio {
namespace {

FileRead failure(int err, std::string reason) { return {{}, err, std::move(reason)}; }

FileRead from_errno(int err) { return failure(err, std::strerror(err)); }

}  // namespace

FileRead ReadRegularFile(const std::string& path, const ReadLimits& limits) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (limits.no_follow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP && limits.no_follow) return failure(ELOOP, "is a symbolic link");
    return from_errno(err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return failure(EINVAL, "not a regular file");
  if (limits.owner_only && st.st_uid != ::geteuid()) {
    return failure(EPERM, "not owned by the current user");
  }
  std::string too_large = "larger than " + std::to_string(limits.max_bytes) + " bytes";
  if (static_cast<unsigned long long>(st.st_size) > limits.max_bytes) {
    return failure(EFBIG, too_large);
  }
  // Regular files never block; clear the flag so reads behave as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FileRead out;
  out.data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read: the cap holds for what is read, not what was stat'ed.
    if (out.data.size() + static_cast<size_t>(n) > limits.max_bytes) {
      return failure(EFBIG, too_large);
    }
    out.data.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace vossel::framework::fileio
