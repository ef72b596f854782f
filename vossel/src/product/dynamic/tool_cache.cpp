// The tool cache file: read whole, decoded by the tool definitions' field tables, written to a
// temporary file in the same directory, synced and renamed over the old one.
#include "product/dynamic/tool_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/writer.hpp"

namespace vossel::product::dynamic {
namespace {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;

// A cache file larger than this is not read: the service lists at most 2048 tools of bounded
// size, far below it.
constexpr std::streamoff kMaxCacheBytes = 64 << 20;

// The decoded form of the cache file: Get fills it through the field table, and Set writes the
// same two keys by hand, so a key renamed in one place must be renamed in the other. The timestamp
// is in milliseconds since the Unix epoch; left at 0 it reads as 1970, which is stale under any
// realistic ttl.
struct CacheData {
  std::int64_t timestamp = 0;
  std::vector<types::ToolDefinition> tools;
  static const jv::FieldTable<CacheData>& JsonFields() {
    static const jv::FieldTable<CacheData> table = {jv::field("timestamp", &CacheData::timestamp),
                                                    jv::field("tools", &CacheData::tools)};
    return table;
  }
};

// Wall-clock time is needed because the value is stored and later compared by another process; a
// steady clock has no such shared origin.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fe::ErrorPtr mkdir_all(const std::string& dir) {
  // Each prefix that ends at a slash or at the end of the string is made in turn: "/a/b" gives
  // "/a" at pos 2 and "/a/b" at pos 4. Starting at 1 skips a leading slash, and an empty dir makes
  // nothing.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return fe::Plain("create cache directory: " + std::string(std::strerror(errno)));
  }
  return nullptr;
}

}  // namespace

std::string DefaultCacheDir() {
  const char* home = std::getenv("HOME");
  // An unset and an empty HOME are treated alike and give ".vossel/cache", relative to the working
  // directory.
  std::string base = home ? home : "";
  return (base.empty() ? std::string(".vossel") : base + "/.vossel") + "/cache";
}

FileToolCache::FileToolCache(std::string dir, const std::string& profile,
                             std::chrono::milliseconds ttl)
    : dir_(std::move(dir)), ttl_(ttl) {
  // The empty profile and "default" share "tools.json"; a profile "work" gets "tools-work.json".
  std::string name = profile.empty() || profile == "default" ? "tools" : "tools-" + profile;
  path_ = dir_ + "/" + name + ".json";
}

fe::Result<std::optional<CacheResult>> FileToolCache::Get() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::optional<CacheResult>();
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxCacheBytes) return std::optional<CacheResult>();
  in.seekg(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), size);
  CacheData data;
  // A short read sets the stream's fail state, so it is tested before decoding. Like a missing or
  // oversized file, it counts as no cache rather than as an error.
  if (!in || jv::Unmarshal(bytes, data)) return std::optional<CacheResult>();
  CacheResult result;
  result.Tools = std::move(data.tools);
  // A stale list is still returned, only marked. With a ttl of 1000 and a timestamp of 5000, the
  // list is fresh at 6000 and stale from 6001.
  result.Stale = now_ms() - data.timestamp > ttl_.count();
  return std::optional<CacheResult>(std::move(result));
}

fe::ErrorPtr FileToolCache::Set(const std::vector<types::ToolDefinition>& tools) const {
  VOSSEL_RETURN_IF_ERROR(mkdir_all(dir_));
  jv::Object record = jv::Object::Record();
  record.set("timestamp", jv::Value::Int(now_ms()));
  jv::Array list;
  list.reserve(tools.size());
  for (const auto& tool : tools) list.push_back(types::ToJson(tool));
  record.set("tools", std::move(list));
  std::string text = jv::Write(record, {.escape_html = false, .indent = "", .prefix = ""});

  // The process id keeps two processes from writing into one temporary file, and staying in the
  // same directory keeps the rename within one file system.
  std::string tmp = path_ + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fe::Plain("write tool cache: " + std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when writing or
  // fsync failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fe::Plain("write tool cache: " + std::string(std::strerror(errno)));
  }
  return nullptr;
}

}  // namespace vossel::product::dynamic
