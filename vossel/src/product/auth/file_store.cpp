// The encrypted token file: its layout, the file key, the machine key, atomic writes, and the
// cross-process refresh lock beside the file.
//
// Layout: a JSON object of four lowercase hexadecimal members, "salt" (16 bytes), "iv" (the GCM
// nonce, 12 bytes when written, any non-empty length read), "tag" (16 bytes) and "data" (the
// ciphertext of the token's compact JSON), each on a line of its own indented by two spaces.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/jsonvalue/decode.hpp"
#include "product/auth/token_store.hpp"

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
// Token files are a few hundred bytes; anything far larger is not ours.
constexpr size_t kMaxFileBytes = 1 << 20;

ErrorPtr Errno(const std::string& what, int err) {
  return fe::Plain(what + ": " + std::strerror(err));
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Creates `dir` and its missing parents with mode 0700.
ErrorPtr MakeDirs(const std::string& dir) {
  if (dir.empty()) return nullptr;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errno("mkdir " + partial, errno);
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Errno("stat " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return fe::Plain("mkdir " + dir + ": not a directory");
  return nullptr;
}

// Reads a whole file; the errno of the failure otherwise.
std::pair<std::string, int> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return {{}, e};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxFileBytes) {
      ::close(fd);
      return {{}, EFBIG};
    }
  }
  ::close(fd);
  return {out, 0};
}

// Writes `content` to a new temporary file beside `path` with mode 0600 and flushes it to disk;
// returns the temporary file's name.
Result<std::string> WriteTemp(const std::string& path, const std::string& content) {
  std::string tmpl = path + ".tmp-XXXXXX";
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
  int e = errno;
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

// Replaces `path` atomically, so a reader sees the old or the new content and never a part;
// the new file has mode 0600 whatever mode the old one had.
ErrorPtr WriteFileAtomic(const std::string& path, const std::string& content) {
  auto tmp = WriteTemp(path, content);
  if (!tmp.ok()) return tmp.error();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return Errno("rename " + path, e);
  }
  return nullptr;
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
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::abort();  // no randomness: nothing secret can be made safely
  }
  return out;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The machine key: the content of `.machine-key`, made once when the file does not exist. Any
// other read failure is an error: making a new key would make every token file unreadable.
Result<std::string> GetOrCreateMachineKey(const std::string& dir) {
  std::string path = JoinPath(dir, kMachineKeyFile);
  auto [content, err] = ReadFile(path);
  if (err == 0) return content;
  if (err != ENOENT) return Errno("read machine key", err);
  VOSSEL_RETURN_IF_ERROR(MakeDirs(dir));
  auto raw = RandomBytes(kMachineKeyBytes);
  std::string key = Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  auto tmp = WriteTemp(path, key);
  if (!tmp.ok()) return tmp.error();
  // link() never replaces: of two processes making the key at once, one key wins and both use it.
  int rc = ::link(tmp->c_str(), path.c_str());
  int link_err = errno;
  ::unlink(tmp->c_str());
  if (rc == 0) return key;
  if (link_err != EEXIST) return Errno("write machine key", link_err);
  auto [existing, again] = ReadFile(path);
  if (again != 0) return Errno("read machine key", again);
  return existing;
}

std::string KeyMaterial(const std::string& machine_key, const FileKeySettings& settings) {
  const char* user = std::getenv("USER");
  std::string name = user && *user ? user : settings.fallback_user;
  return HostName() + ":" + name + ":" + machine_key + settings.suffix;
}

std::string DeriveKey(const std::string& material, const std::string& salt) {
  std::string key(kKeyBytes, '\0');
  PKCS5_PBKDF2_HMAC(material.data(), static_cast<int>(material.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kPbkdf2Iterations, EVP_sha256(),
                    static_cast<int>(kKeyBytes), reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

struct Sealed {
  std::string ciphertext;
  std::string tag;
};

std::optional<Sealed> Seal(const std::string& key, const std::string& nonce,
                           const std::string& plain) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  Sealed out;
  out.ciphertext.resize(plain.size());
  out.tag.resize(kTagBytes);
  int len = 0, fin = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  auto cu = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                nullptr) == 1 &&
            EVP_EncryptInit_ex(c, nullptr, nullptr, cu(key), cu(nonce)) == 1 &&
            EVP_EncryptUpdate(c, u(out.ciphertext), &len, cu(plain),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c, u(out.ciphertext) + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagBytes, u(out.tag)) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> Open(const std::string& key, const std::string& nonce,
                                const std::string& ciphertext, std::string tag) {
  if (nonce.empty() || tag.size() != kTagBytes) return std::nullopt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  std::string plain(ciphertext.size(), '\0');
  int len = 0, fin = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  auto cu = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, cu(key), cu(nonce)) == 1 &&
            EVP_DecryptUpdate(c, u(plain), &len, cu(ciphertext),
                              static_cast<int>(ciphertext.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagBytes, u(tag)) == 1 &&
            EVP_DecryptFinal_ex(c, u(plain) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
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

// Whether the lock at `path` is gone (released, or stale and moved aside by us).
Result<bool> RemoveStaleRefreshLock(const std::string& path, std::chrono::seconds stale_after) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return Errno("stat token refresh lock", errno);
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
  auto [current, err] = ReadFile(path);
  if (err == 0 && current == content) ::unlink(path.c_str());
}

}  // namespace

FileStore::FileStore(std::string dir, std::string filename, FileKeySettings key)
    : dir_(std::move(dir)), filename_(std::move(filename)), key_(std::move(key)) {}

std::string FileStore::filePath() const { return JoinPath(dir_, filename_); }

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
  VOSSEL_RETURN_IF_ERROR(MakeDirs(dir_));
  return WriteFileAtomic(filePath(), FormatEncryptedFile(file));
}

LoadResult FileStore::Load() {
  std::optional<TokenData> none;
  auto [content, err] = ReadFile(filePath());
  if (err != 0) return none;
  auto machine_key = GetOrCreateMachineKey(dir_);
  if (!machine_key.ok()) return none;
  auto value = jv::Parse(content);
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
  VOSSEL_RETURN_IF_ERROR(MakeDirs(dir_));
  std::string lock_path = filePath() + kLockSuffix;
  auto deadline = std::chrono::steady_clock::now() + lock_timing_.wait;
  int fd = -1;
  for (;;) {
    fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) {
      ErrorPtr cause = Errno("open " + lock_path, errno);
      return fe::Wrap("create token refresh lock: " + cause->Error(), cause);
    }
    auto gone = RemoveStaleRefreshLock(lock_path, lock_timing_.stale_after);
    if (!gone.ok()) return gone.error();
    if (*gone) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      return fe::Plain("timed out waiting for token refresh lock");
    }
    std::this_thread::sleep_for(lock_timing_.retry);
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
  return base.empty() ? std::string(".vossel") : JoinPath(base, ".vossel");
}

}  // namespace vossel::product::auth
