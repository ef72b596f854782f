// Field selection: projecting values on dotted `--select` paths.
//
// A path's segments name object members; where a list is reached and more segments follow, a
// signed decimal segment that fits 64 bits is an index and any other segment broadcasts the rest
// of the path over the list's elements. Several paths build one result: objects along shared
// prefixes are shared, a leaf places the whole value, an indexed element stands in an object keyed
// by the index text, a broadcast gives a list of objects.
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>

#include "framework/output/encoders/encoders.hpp"
#include "framework/output/hooks.hpp"

namespace vossel::framework::output {
namespace {

namespace jv = jsonvalue;
using Segments = std::vector<std::string>;
using Path = std::span<const std::string>;

void projectMapPath(const jv::Object& source, Path path, jv::Object& dest);

std::optional<std::int64_t> parse_index(std::string_view segment) {
  bool negative = false;
  if (!segment.empty() && (segment[0] == '+' || segment[0] == '-')) {
    negative = segment[0] == '-';
    segment.remove_prefix(1);
  }
  if (segment.empty()) return std::nullopt;
  for (char c : segment)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude unsigned so that -9223372036854775808 fits.
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(segment.data(), segment.data() + segment.size(), magnitude);
  if (r.ec != std::errc()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The object at `key` of `dest`, made (replacing what the key held) when it holds none.
jv::Object& object_member(jv::Object& dest, const std::string& key) {
  jv::Value* existing = dest.find(key);
  if (existing && existing->is_object()) return *existing->object_if();
  return *dest.set(key, jv::Object()).object_if();
}

void projectArrayIndex(const jv::Array& list, Path rest, std::int64_t index, jv::Object& dest,
                       const std::string& key) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= list.size()) return;
  jv::Object& holder = object_member(dest, key);
  const jv::Value& element = list[static_cast<size_t>(index)];
  if (rest.size() == 1) {
    holder.set(rest[0], element);
    return;
  }
  if (const jv::Object* obj = element.object_if())
    projectMapPath(*obj, rest.subspan(1), object_member(holder, rest[0]));
}

jv::Array projectArrayBroadcast(const jv::Array& list, Path rest, const jv::Value* prior) {
  jv::Array out;
  const jv::Array* prior_list = prior ? prior->array_if() : nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    const jv::Object* element = list[i].object_if();
    if (!element) continue;
    jv::Object base;
    if (prior_list && i < prior_list->size() && (*prior_list)[i].is_object())
      base = *(*prior_list)[i].object_if();
    projectMapPath(*element, rest, base);
    out.emplace_back(std::move(base));
  }
  return out;
}

void projectMapPath(const jv::Object& source, Path path, jv::Object& dest) {
  if (path.empty()) return;
  const std::string& key = path[0];
  const jv::Value* member = source.find(key);
  if (!member) return;
  if (path.size() == 1) {
    dest.set(key, *member);
    return;
  }
  if (const jv::Object* obj = member->object_if()) {
    projectMapPath(*obj, path.subspan(1), object_member(dest, key));
  } else if (const jv::Array* list = member->array_if()) {
    if (auto index = parse_index(path[1])) {
      projectArrayIndex(*list, path.subspan(1), *index, dest, key);
    } else {
      jv::Array projected = projectArrayBroadcast(*list, path.subspan(1), dest.find(key));
      dest.set(key, std::move(projected));
    }
  }
}

jv::Value project_generic(const jv::Value& value, const SplitPaths& paths, int depth) {
  if (const jv::Object* obj = value.object_if()) {
    jv::Object out;
    for (const Segments& path : paths) projectMapPath(*obj, path, out);
    return out;
  }
  // Lists of lists recurse once per level; past the writer's depth nothing could be printed.
  if (const jv::Array* list = value.array_if(); list && depth < encoders::kMaxWriteDepth) {
    jv::Array out;
    out.reserve(list->size());
    for (const jv::Value& item : *list) out.push_back(project_generic(item, paths, depth + 1));
    return out;
  }
  return value;
}

}  // namespace

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return segments;
    start = dot + 1;
  }
}

Data normalizeProjectionInput(Data value) {
  if (executor::GenericIf(value)) return value;
  Data parsed = executor::ParseIfRaw(std::move(value), /*bytes_too=*/true);
  if (executor::GenericIf(parsed) || !std::holds_alternative<executor::Float>(parsed))
    return parsed;
  auto generic = encoders::GenericForm(parsed);
  if (!generic.ok()) return parsed;
  return Data(std::move(generic).value());
}

Data projectValue(const Data& value, const SplitPaths& paths) {
  Data generic = normalizeProjectionInput(value);
  const jv::Value* v = executor::GenericIf(generic);
  if (!v || !(v->is_object() || v->is_array())) return value;
  return Data(project_generic(*v, paths, 0));
}

Result<Data> FieldSelectorHook::Process(const Context& ctx, Data value) {
  if (!ctx.Options || ctx.Options->Select.empty()) return value;
  SplitPaths paths;
  for (const std::string& path : ctx.Options->Select) paths.push_back(SplitPath(path));
  return projectValue(value, paths);
}

}  // namespace vossel::framework::output
