// The structured-parameter flags: --params (a JSON object, inline or from "@file") and --set
// (dotted key=value items), merged into a run's flag values.
#include <algorithm>

#include "framework/cli/flag.hpp"
#include "framework/errors/cli_error.hpp"
#include "framework/errors/quote.hpp"
#include "framework/fileio/regular_file.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/router/flag_values.hpp"

namespace vossel::framework::router {

namespace {

std::string trim_space(const std::string& s) { return std::string(errors::TrimSpace(s)); }

constexpr const char* kParamsFlag = "params";
constexpr const char* kSetFlag = "set";
constexpr const char* kErrParamsEmptyPath = "--params @<path> requires a non-empty file path";
constexpr const char* kErrParamsUnreadable = "--params cannot read file ";
constexpr const char* kErrParamsNotJSON = "--params is not valid JSON: ";
constexpr const char* kErrParamsNotObject = "expected a JSON object, got ";
constexpr const char* kErrSetSyntax = "--set expects key=value";
constexpr const char* kErrSetTooDeep = "--set key path is nested deeper than ";
// A parameter file is a JSON object typed or generated for one call; far more is not one.
constexpr size_t kMaxParamsFileBytes = size_t{16} << 20;

ErrorPtr param_invalid(std::string message) {
  return errors::New(errors::CategoryInput, errors::CodeParamInvalid, std::move(message));
}

// Stores `value` under the key path, making objects on the way (replacing non-objects).
void store_path(jsonvalue::Object& root, const std::vector<std::string>& path,
                jsonvalue::Value value) {
  jsonvalue::Object* current = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    jsonvalue::Value* next = current->find(path[i]);
    if (next == nullptr || !next->is_object()) next = &current->set(path[i], jsonvalue::Object());
    current = next->object_if();
  }
  current->set(path.back(), std::move(value));
}

}  // namespace

Result<std::string> resolveParamsPayload(const std::string& text) {
  if (text.empty() || text[0] != '@') return text;
  std::string path = text.substr(1);
  if (trim_space(path).empty()) return param_invalid(kErrParamsEmptyPath);
  fileio::ReadLimits limits;
  limits.max_bytes = kMaxParamsFileBytes;
  auto read = fileio::ReadRegularFile(path, limits);
  if (read.error != 0) {
    return param_invalid(kErrParamsUnreadable + errors::Quote(path) + ": open " + path + ": " +
                         read.reason);
  }
  return std::move(read.data);
}

Result<SetItem> parseSetKV(const std::string& item) {
  std::size_t eq = item.find('=');
  if (eq == std::string::npos || trim_space(item.substr(0, eq)).empty()) {
    return param_invalid(kErrSetSyntax);
  }
  SetItem out;
  std::string key = item.substr(0, eq);
  // The path becomes one nested object per segment: refuse what the JSON reader would refuse
  // before any of it is built, so no value nests past the bound that keeps copies and writes
  // of values shallow.
  std::size_t segments = 1 + static_cast<std::size_t>(std::count(key.begin(), key.end(), '.'));
  if (segments > static_cast<std::size_t>(jsonvalue::kDefaultMaxDepth)) {
    return param_invalid(kErrSetTooDeep + std::to_string(jsonvalue::kDefaultMaxDepth) + " levels");
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = key.find('.', start);
    out.path.push_back(
        key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.value = item.substr(eq + 1);
  return out;
}

jsonvalue::Value inferType(const std::string& text) {
  if (auto number = jsonvalue::ParseNumber(text)) return jsonvalue::Number{*number};
  if (auto b = cli::parse_bool_text(text)) return *b;
  return text;
}

Result<FlagValues> MergeStructuredParams(FlagValues* all_in, FlagValues* explicit_in) {
  FlagValues all = all_in ? *all_in : FlagValues();
  FlagValues scratch;
  FlagValues& explicit_values = explicit_in ? *explicit_in : scratch;

  jsonvalue::Object merged;
  if (auto it = all.find(kParamsFlag); it != all.end()) {
    const std::string* text = it->second.string_if();
    if (text != nullptr && !trim_space(*text).empty()) {
      auto payload = resolveParamsPayload(*text);
      if (!payload) return payload.error();
      auto parsed = jsonvalue::Parse(*payload);
      if (!parsed) {
        return errors::New(errors::CategoryInput, errors::CodeInvalidParamsJSON,
                           kErrParamsNotJSON + errors::SafeMessage(parsed.error(), ""));
      }
      // A payload of null holds no parameters; --set items still apply.
      if (jsonvalue::Object* object = parsed->object_if()) {
        merged = std::move(*object);
      } else if (!parsed->is_null()) {
        return errors::New(errors::CategoryInput, errors::CodeInvalidParamsJSON,
                           kErrParamsNotJSON + std::string(kErrParamsNotObject) +
                               jsonvalue::KindName(parsed->kind()));
      }
    }
  }
  if (auto it = all.find(kSetFlag); it != all.end()) {
    if (const jsonvalue::Array* items = it->second.array_if()) {
      for (const jsonvalue::Value& item : *items) {
        const std::string* text = item.string_if();
        if (text == nullptr) continue;
        auto kv = parseSetKV(*text);
        if (!kv) return kv.error();
        store_path(merged, kv->path, inferType(kv->value));
      }
    }
  }
  for (const auto& [key, value] : merged) {
    if (explicit_values.count(key)) continue;
    all[key] = value;
    explicit_values[key] = value;
  }
  all.erase(kParamsFlag);
  all.erase(kSetFlag);
  if (all_in) *all_in = all;
  return all;
}

}  // namespace vossel::framework::router
