// MIME types by file extension: a built-in table of common types, extended by the system's
// /etc/mime.types, matched with letter case first and then without it.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "framework/ascii.hpp"
#include "framework/errors/error.hpp"
#include "product/attachment/attachment.hpp"

namespace vossel::product::attachment {
namespace {

// Maps a path's extension to a bare MIME type. The first lookup builds one table from the system
// file and then the built-in list; later lookups only read it. An extension is tried as spelled,
// then in lower case, and parameters such as charset are cut off before the type is returned.
constexpr const char* kFallbackType = "application/octet-stream";
constexpr const char* kSystemTypesFile = "/etc/mime.types";

// extension (with its dot), type
constexpr std::pair<const char*, const char*> kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// Without `replace` the first entry for a key stays, judged for each map separately: after ".C"
// and then ".c", `exact` holds both types while `folded[".c"]` keeps the one given for ".C".
struct Table {
  std::map<std::string, std::string> exact, folded;
  void add(const std::string& ext, const std::string& type, bool replace) {
    if (replace || !exact.count(ext)) exact[ext] = type;
    if (replace || !folded.count(framework::AsciiLower(ext)))
      folded[framework::AsciiLower(ext)] = type;
  }
};

// Built once on first use, which C++ makes thread-safe for a function-local static, and never
// freed, so the reference stays valid. If the system file cannot be opened, the read loop does not
// run and only the built-in types remain.
const Table& table() {
  static const Table* t = [] {
    auto* out = new Table;
    std::ifstream in(kSystemTypesFile);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string type, ext;
      if (!(fields >> type)) continue;
      while (fields >> ext) out->add("." + ext, type, false);
    }
    // The built-in types win over the system's, so common types do not depend on the host.
    for (const auto& [ext, type] : kBuiltinTypes) out->add(ext, type, true);
    return out;
  }();
  return *t;
}

}  // namespace

// The last dot counts, and only after the last slash: "dir.v1/readme" has its dot at 3 and its
// slash at 6, so it gets the fallback. "photo.JPG" misses `exact` and is found as ".jpg" in
// `folded`.
std::string DefaultContentType(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kFallbackType;
  std::string ext = path.substr(dot);
  const Table& t = table();
  std::string type;
  if (auto it = t.exact.find(ext); it != t.exact.end()) {
    type = it->second;
  } else if (auto f = t.folded.find(framework::AsciiLower(ext)); f != t.folded.end()) {
    type = f->second;
  } else {
    return kFallbackType;
  }
  // "text/html; charset=utf-8" becomes "text/html"; without a semicolon `find` gives npos and the
  // whole type is kept.
  type = std::string(framework::errors::TrimSpace(type.substr(0, type.find(';'))));
  return type.empty() ? kFallbackType : type;
}

}  // namespace vossel::product::attachment
