// The encrypted token file: its layout, the file key, the machine key, atomic writes, and the
// cross-process refresh lock beside the file.
//
// Layout: a JSON object of four lowercase hexadecimal members, "salt" (16 bytes), "iv" (the GCM
// nonce, 12 bytes when written, any non-empty length read), "tag" (16 bytes) and "data" (the
// ciphertext of the token's compact JSON), each on a line of its own indented by two spaces.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/jsonvalue/decode.hpp"
#include "net/openssl.hpp"
#include "product/auth/token_store.hpp"
#include "product/homedir/private_files.hpp"

namespace vossel::product::auth {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;

namespace {

constexpr int kPbkdf2Iterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kMachineKeyBytes = 32;
constexpr const char* kMachineKeyFile = ".machine-key";
constexpr const char* kLockSuffix = ".refresh.lock";

ErrorPtr Errno(const std::string& what, int err) {
  return fe::Plain(what + ": " + std::strerror(err));
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::optional<std::string> Unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out(text.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (net::crypto().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) !=
      1) {
    std::abort();  // no randomness: nothing secret can be made safely
  }
  return out;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

bool IsMachineKey(const std::string& text) {
  if (text.size() != 2 * kMachineKeyBytes) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The machine key file's content once checked: a key is 64 hexadecimal characters. Anything
// else (empty, truncated, foreign) is refused, never used as a key.
Result<std::string> CheckedMachineKey(const std::string& path, std::string content) {
  if (IsMachineKey(content)) return content;
  return fe::Plain("machine key " + path + " does not hold a key (" +
                   std::to_string(2 * kMachineKeyBytes) +
                   " hexadecimal characters); move it away to make a new one");
}

// The machine key: the content of `.machine-key`, made once when the file does not exist. Any
// other read failure is an error: making a new key would make every token file unreadable.
Result<std::string> GetOrCreateMachineKey(const std::string& dir) {
  std::string path = homedir::JoinPath(dir, kMachineKeyFile);
  VOSSEL_RETURN_IF_ERROR(homedir::CheckPrivateDir(dir));
  auto content = homedir::ReadPrivateFile(path);
  if (!content.ok()) return content.error();
  if (*content) return CheckedMachineKey(path, std::move(**content));
  VOSSEL_RETURN_IF_ERROR(homedir::EnsurePrivateDir(dir));
  auto raw = RandomBytes(kMachineKeyBytes);
  std::string key = Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  auto tmp = homedir::WritePrivateTemp(path, key);
  if (!tmp.ok()) return tmp.error();
  // link() never replaces: of two processes making the key at once, one key wins and both use it.
  int rc = ::link(tmp->c_str(), path.c_str());
  int link_err = errno;
  ::unlink(tmp->c_str());
  if (rc == 0) return key;
  if (link_err != EEXIST) return Errno("write machine key", link_err);
  auto existing = homedir::ReadPrivateFile(path);
  if (!existing.ok()) return existing.error();
  if (!*existing) return fe::Plain("machine key " + path + " vanished while it was made");
  return CheckedMachineKey(path, std::move(**existing));
}

std::string KeyMaterial(const std::string& machine_key, const FileKeySettings& settings) {
  const char* user = std::getenv("USER");
  std::string name = user && *user ? user : settings.fallback_user;
  return HostName() + ":" + name + ":" + machine_key + settings.suffix;
}

std::string DeriveKey(const std::string& material, const std::string& salt) {
  const auto& lib = net::crypto();
  std::string key(kKeyBytes, '\0');
  lib.PKCS5_PBKDF2_HMAC(material.data(), static_cast<int>(material.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kPbkdf2Iterations, lib.EVP_sha256(),
                        static_cast<int>(kKeyBytes), reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

struct Sealed {
  std::string ciphertext;
  std::string tag;
};

std::optional<Sealed> Seal(const std::string& key, const std::string& nonce,
                           const std::string& plain) {
  const auto& lib = net::crypto();
  EVP_CIPHER_CTX* c = lib.EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  Sealed out;
  out.ciphertext.resize(plain.size());
  out.tag.resize(kTagBytes);
  int len = 0, fin = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  auto cu = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = lib.EVP_EncryptInit_ex(c, lib.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            lib.EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                    nullptr) == 1 &&
            lib.EVP_EncryptInit_ex(c, nullptr, nullptr, cu(key), cu(nonce)) == 1 &&
            lib.EVP_EncryptUpdate(c, u(out.ciphertext), &len, cu(plain),
                                  static_cast<int>(plain.size())) == 1 &&
            lib.EVP_EncryptFinal_ex(c, u(out.ciphertext) + len, &fin) == 1 &&
            lib.EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagBytes, u(out.tag)) == 1;
  lib.EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> Open(const std::string& key, const std::string& nonce,
                                const std::string& ciphertext, std::string tag) {
  const auto& lib = net::crypto();
  if (nonce.empty() || tag.size() != kTagBytes) return std::nullopt;
  EVP_CIPHER_CTX* c = lib.EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  std::string plain(ciphertext.size(), '\0');
  int len = 0, fin = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  auto cu = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = lib.EVP_DecryptInit_ex(c, lib.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            lib.EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                    nullptr) == 1 &&
            lib.EVP_DecryptInit_ex(c, nullptr, nullptr, cu(key), cu(nonce)) == 1 &&
            lib.EVP_DecryptUpdate(c, u(plain), &len, cu(ciphertext),
                                  static_cast<int>(ciphertext.size())) == 1 &&
            lib.EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagBytes, u(tag)) == 1 &&
            lib.EVP_DecryptFinal_ex(c, u(plain) + len, &fin) == 1;
  lib.EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return plain;
}

struct EncryptedFile {
  std::string salt, iv, tag, data;
};

const jv::FieldTable<EncryptedFile>& EncryptedFields() {
  static const jv::FieldTable<EncryptedFile> table = {
      jv::field("salt", &EncryptedFile::salt),
      jv::field("iv", &EncryptedFile::iv),
      jv::field("tag", &EncryptedFile::tag),
      jv::field("data", &EncryptedFile::data),
  };
  return table;
}

std::string FormatEncryptedFile(const EncryptedFile& f) {
  return "{\n  \"salt\": \"" + f.salt + "\",\n  \"iv\": \"" + f.iv + "\",\n  \"tag\": \"" + f.tag +
         "\",\n  \"data\": \"" + f.data + "\"\n}";
}

// ---- Refresh lock ----------------------------------------------------------------------------

// Whether the lock at `path` is gone (released, or stale and moved aside by us). Only a regular
// file of the current user is a lock of ours: anything else in its place (a symbolic link, a
// FIFO, another user's file) is never removed and fails the wait at once.
Result<bool> RemoveStaleRefreshLock(const std::string& path, std::chrono::seconds stale_after) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return Errno("stat token refresh lock", errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return fe::Plain("token refresh lock " + path +
                     " is not a lock file of this program; remove it if no login is running");
  }
  auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (std::chrono::system_clock::now() - mtime <= stale_after) return false;
  std::string aside =
      path + ".stale-" + std::to_string(::getpid()) + "-" + std::to_string(NowNanos());
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    ::unlink(aside.c_str());
    return true;
  }
  if (errno == ENOENT) return true;
  ErrorPtr cause = Errno("rename " + path, errno);
  return fe::Wrap("recover stale token refresh lock: " + cause->Error(), cause);
}

// Removes the lock only while it still holds our content: after a takeover it is another's.
void ReleaseRefreshLock(const std::string& path, const std::string& content) {
  auto current = homedir::ReadPrivateFile(path);
  if (current.ok() && *current && **current == content) ::unlink(path.c_str());
}

}  // namespace

FileStore::FileStore(std::string dir, std::string filename, FileKeySettings key)
    : dir_(std::move(dir)), filename_(std::move(filename)), key_(std::move(key)) {}

std::string FileStore::filePath() const { return homedir::JoinPath(dir_, filename_); }

ErrorPtr FileStore::Save(const TokenData& token) {
  auto machine_key = GetOrCreateMachineKey(dir_);
  if (!machine_key.ok()) return machine_key.error();
  std::string salt = RandomBytes(kSaltBytes);
  std::string nonce = RandomBytes(kNonceBytes);
  std::string key = DeriveKey(KeyMaterial(*machine_key, key_), salt);
  auto sealed = Seal(key, nonce, MarshalTokenData(token));
  if (!sealed) return fe::Plain("encrypt token: cipher failure");
  auto hex = [](const std::string& s) {
    return Hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EncryptedFile file{hex(salt), hex(nonce), hex(sealed->tag), hex(sealed->ciphertext)};
  VOSSEL_RETURN_IF_ERROR(homedir::EnsurePrivateDir(dir_));
  return homedir::WritePrivateFileAtomic(filePath(), FormatEncryptedFile(file));
}

LoadResult FileStore::Load() {
  std::optional<TokenData> none;
  // A file in the token file's place that is not ours to read (a link, a FIFO, another user's
  // file) is an error; an absent or undecipherable one holds no token.
  VOSSEL_RETURN_IF_ERROR(homedir::CheckPrivateDir(dir_));
  auto content = homedir::ReadPrivateFile(filePath());
  if (!content.ok()) return content.error();
  if (!*content) return none;
  auto machine_key = GetOrCreateMachineKey(dir_);
  if (!machine_key.ok()) return machine_key.error();
  auto value = jv::Parse(**content);
  if (!value.ok()) return none;
  EncryptedFile file;
  if (jv::DecodeRecord(*value, file, EncryptedFields())) return none;
  auto salt = Unhex(file.salt), iv = Unhex(file.iv), tag = Unhex(file.tag), data = Unhex(file.data);
  if (!salt || !iv || !tag || !data) return none;
  std::string key = DeriveKey(KeyMaterial(*machine_key, key_), *salt);
  auto plain = Open(key, *iv, *data, *tag);
  if (!plain) return none;
  return ParseTokenData(*plain);
}

ErrorPtr FileStore::Clear() {
  std::string path = filePath();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return nullptr;
  int e = errno;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return nullptr;
  return Errno("remove token file " + path, e);
}

ErrorPtr FileStore::WithRefreshLock(const RefreshFn& fn) {
  VOSSEL_RETURN_IF_ERROR(homedir::EnsurePrivateDir(dir_));
  std::string lock_path = filePath() + kLockSuffix;
  auto deadline = std::chrono::steady_clock::now() + lock_timing_.wait;
  int fd = -1;
  // Every pass checks the deadline, also one that found the lock gone: a lock that keeps
  // reappearing cannot hold the wait beyond it.
  for (;;) {
    fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) {
      ErrorPtr cause = Errno("open " + lock_path, errno);
      return fe::Wrap("create token refresh lock: " + cause->Error(), cause);
    }
    auto gone = RemoveStaleRefreshLock(lock_path, lock_timing_.stale_after);
    if (!gone.ok()) return gone.error();
    if (std::chrono::steady_clock::now() > deadline) {
      return fe::Plain("timed out waiting for token refresh lock");
    }
    if (!*gone) std::this_thread::sleep_for(lock_timing_.retry);
  }
  std::string content = std::to_string(::getpid()) + "-" + std::to_string(NowNanos()) + "\n";
  (void)!::write(fd, content.data(), content.size());
  ::close(fd);
  ErrorPtr result;
  try {
    result = fn();
  } catch (...) {
    ReleaseRefreshLock(lock_path, content);
    throw;
  }
  ReleaseRefreshLock(lock_path, content);
  return result;
}

Result<std::shared_ptr<FileStore>> NewFileStore(const std::string& dir,
                                                const std::string& profile) {
  VOSSEL_RETURN_IF_ERROR(ValidateProfileName(profile));
  std::string filename = (profile.empty() || profile == "default")
                             ? std::string("credentials.enc")
                             : "credentials-" + profile + ".enc";
  return std::make_shared<FileStore>(dir.empty() ? defaultConfigDir() : dir, std::move(filename),
                                     FileKeySettings::FromEnvironment());
}

std::string defaultConfigDir() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) base = pw->pw_dir;
  }
  return base.empty() ? std::string(".vossel") : homedir::JoinPath(base, ".vossel");
}

}  // namespace vossel::product::auth
