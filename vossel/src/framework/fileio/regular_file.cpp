// Bounded reading of regular files.
#include "framework/fileio/regular_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vossel::framework::fileio {
namespace {

struct Failure {
  int error = 0;
  std::string reason;
};

Failure failure(int err, std::string reason) { return {err, std::move(reason)}; }

Failure from_errno(int err) { return failure(err, std::strerror(err)); }

std::string too_large(const ReadLimits& limits) {
  return "larger than " + std::to_string(limits.max_bytes) + " bytes";
}

// A file opened for reading and checked against the limits; closed when it goes.
struct CheckedFile {
  int fd = -1;
  size_t size = 0;
  Failure failed;
  CheckedFile() = default;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile() {
    if (fd >= 0) ::close(fd);
  }
};

void open_checked(const std::string& path, const ReadLimits& limits, CheckedFile& file) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (limits.no_follow ? O_NOFOLLOW : 0);
  file.fd = ::open(path.c_str(), flags);
  if (file.fd < 0) {
    int err = errno;
    if (err == ELOOP && limits.no_follow) {
      file.failed = failure(ELOOP, "is a symbolic link");
    } else {
      file.failed = from_errno(err);
    }
    return;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    file.failed = from_errno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    file.failed = failure(EINVAL, "not a regular file");
  } else if (limits.owner_only && st.st_uid != ::geteuid()) {
    file.failed = failure(EPERM, "not owned by the current user");
  } else if (static_cast<unsigned long long>(st.st_size) > limits.max_bytes) {
    file.failed = failure(EFBIG, too_large(limits));
  } else {
    file.size = static_cast<size_t>(st.st_size);
  }
}

// A read-only mapping of a whole file, unmapped when the last holder lets go.
struct Mapping {
  void* base = nullptr;
  size_t size = 0;
  std::string_view view;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (base) ::munmap(base, size);
  }
};

}  // namespace

FileRead ReadRegularFile(const std::string& path, const ReadLimits& limits) {
  CheckedFile file;
  open_checked(path, limits, file);
  if (file.failed.error != 0) return {{}, file.failed.error, std::move(file.failed.reason)};
  // Regular files never block; clear the flag so reads behave as usual.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  FileRead out;
  // Read straight into the result, sized once for what was stat'ed (one more byte shows the end
  // without a second call when the file kept its size); it grows only if the file does.
  out.data.resize(file.size + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.data.size()) out.data.resize(have + (have >> 1) + 4096);
    ssize_t n = ::read(file.fd, out.data.data() + have, out.data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, errno, std::strerror(errno)};
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // The file may grow while it is read: the cap holds for what is read, not what was stat'ed.
    if (have > limits.max_bytes) return {{}, EFBIG, too_large(limits)};
  }
  out.data.resize(have);
  return out;
}

SharedBytes ShareString(std::string text) {
  struct Owned {
    std::string text;
    std::string_view view;
  };
  auto owned = std::make_shared<Owned>();
  owned->text = std::move(text);
  owned->view = owned->text;
  return SharedBytes(owned, &owned->view);
}

FileMap MapRegularFile(const std::string& path, const ReadLimits& limits) {
  CheckedFile file;
  open_checked(path, limits, file);
  if (file.failed.error != 0) return {nullptr, file.failed.error, std::move(file.failed.reason)};
  // An empty file has nothing to map.
  if (file.size == 0) return {ShareString({}), 0, {}};
  void* base = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (base == MAP_FAILED) return {nullptr, errno, std::strerror(errno)};
  auto mapping = std::make_shared<Mapping>();
  mapping->base = base;
  mapping->size = file.size;
  mapping->view = std::string_view(static_cast<const char*>(base), file.size);
  return {SharedBytes(mapping, &mapping->view), 0, {}};
}

}  // namespace vossel::framework::fileio
