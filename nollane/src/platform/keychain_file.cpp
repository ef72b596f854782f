// The keychain file reader: resolving, reading and decoding one file.
#include "platform/keychain_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace nollane::platform {
namespace {

// Turns a path into a decoded keychain in three steps: resolve the path, read the whole file into
// memory, then parse the bytes. Parsing goes through a reader that refuses to pass the end, and
// failures become status codes instead of exceptions. On failure the output may be partly filled,
// so callers must use it only after success.
constexpr std::string_view kMagic = "NLKCHN01";
constexpr uint8_t kFlagStartsLocked = 1;
constexpr uint8_t kFlagHasPassword = 2;
constexpr uint8_t kGenericPasswordClass = 1;
// class byte + three length prefixes: the least bytes an item can take.
constexpr size_t kMinItemBytes = 1 + 3 * 4;

/// Bounds-checked reads over the file's bytes; any read past the end fails.
class ByteReader {
 public:
  ByteReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  size_t remaining() const { return size_ - offset_; }

  bool take(size_t count, const uint8_t*& out) {
    // Comparing with what is left, rather than adding count to the offset, means a huge length
    // cannot overflow.
    if (count > remaining()) return false;
    out = bytes_ + offset_;
    offset_ += count;
    return true;
  }

  bool u8(uint8_t& out) {
    const uint8_t* at = nullptr;
    if (!take(1, at)) return false;
    out = at[0];
    return true;
  }

  bool u32(uint32_t& out) {
    const uint8_t* at = nullptr;
    if (!take(4, at)) return false;
    // Lowest byte first, whatever the machine's own order: 02 01 00 00 reads as 2 + 256 = 258.
    out = uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
    return true;
  }

  template <typename Bytes>
  bool text(Bytes& out) {
    uint32_t length = 0;
    const uint8_t* at = nullptr;
    if (!u32(length) || !take(length, at)) return false;
    out.assign(at, at + length);
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t offset_ = 0;
};

OSStatus status_of_errno(int error) {
  // A missing path component counts as a missing keychain; other errors are reported as I/O
  // failures.
  return error == ENOENT || error == ENOTDIR ? errSecNoSuchKeychain : errSecIO;
}

/// Reads a whole regular file of at most kMaxKeychainFileBytes.
OSStatus read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status_of_errno(errno);
  OSStatus status = errSecSuccess;
  struct stat info {};
  // Asking the open descriptor, not the path, ties the type and size checks to the very file that
  // is read.
  if (::fstat(fd, &info) != 0) {
    status = errSecIO;
  } else if (!S_ISREG(info.st_mode) ||
             static_cast<uint64_t>(info.st_size) > kMaxKeychainFileBytes) {
    status = errSecInvalidKeychain;
  } else {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      // A read may return fewer bytes than asked, so the loop continues from done until the buffer
      // is full.
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        status = got == 0 ? errSecInvalidKeychain : errSecIO;  // shrank while read
        break;
      }
      done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  return status;
}

}  // namespace

OSStatus decode_keychain_file(const uint8_t* bytes, size_t size, KeychainFile& file) {
  ByteReader reader(bytes, size);
  const uint8_t* magic = nullptr;
  uint8_t flags = 0;
  uint32_t count = 0;
  // The count is checked against the bytes left before anything is allocated for it. With 40 bytes
  // left at most 40 / 13 = 3 items can fit, so a count of 4 is rejected here.
  if (!reader.take(kMagic.size(), magic) || std::memcmp(magic, kMagic.data(), kMagic.size()) != 0 ||
      !reader.u8(flags) || (flags & ~(kFlagStartsLocked | kFlagHasPassword)) != 0 ||
      !reader.u32(count) || count > reader.remaining() / kMinItemBytes) {
    return errSecInvalidKeychain;
  }
  file.starts_locked = (flags & kFlagStartsLocked) != 0;
  file.has_password = (flags & kFlagHasPassword) != 0;
  try {
    file.items.resize(count);
    for (KeychainItem& item : file.items) {
      uint8_t item_class = 0;
      if (!reader.u8(item_class) || item_class != kGenericPasswordClass ||
          !reader.text(item.service) || !reader.text(item.account) || !reader.text(item.data)) {
        return errSecInvalidKeychain;
      }
    }
  } catch (const std::bad_alloc&) {
    return errSecAllocate;
  }
  // Bytes left after the last item make the file invalid.
  return reader.remaining() == 0 ? errSecSuccess : errSecInvalidKeychain;
}

OSStatus read_keychain_file(const char* path, std::string& canonical_path, KeychainFile& file) {
  if (path == nullptr || *path == '\0') return errSecParam;
  try {
    // realpath with a null buffer returns memory from malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr),
                                                               &std::free);
    if (resolved == nullptr) return status_of_errno(errno);
    canonical_path = resolved.get();
    std::vector<uint8_t> bytes;
    const OSStatus status = read_file(canonical_path, bytes);
    if (status != errSecSuccess) return status;
    return decode_keychain_file(bytes.data(), bytes.size(), file);
  } catch (const std::bad_alloc&) {
    return errSecAllocate;
  }
}

}  // namespace nollane::platform
