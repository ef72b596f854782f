// The run's records whose wire form is not a plain field list: structured values, host-call
// arguments, allSettled slots, the builtin side maps and the per-site counters.
#include "snapshot/runtime_codec.hpp"

namespace quindle::snapshot {

using runtime::StructuredKind;
using runtime::StructuredNumber;
using runtime::StructuredNumberKind;
using runtime::StructuredValue;

// Writes the kind as a u32 tag, followed by a payload that depends on the kind. The enumerator
// values are therefore part of the wire form, and read must take the same fields in the same
// order. Arrays and objects recurse through this method.
void Codec<StructuredValue>::write(ByteWriter& w, const StructuredValue& value) {
  w.u32(static_cast<uint32_t>(value.kind()));
  switch (value.kind()) {
    case StructuredKind::Undefined:
    case StructuredKind::Null:
    case StructuredKind::Hole:
      return;
    case StructuredKind::Bool:
      return w.boolean(value.as_bool());
    case StructuredKind::String:
      return w.text(value.as_string());
    case StructuredKind::Number: {
      const StructuredNumber& number = value.as_number();
      w.u32(static_cast<uint32_t>(number.kind));
      // The other number kinds are fully described by their tag, so no f64 follows them; read
      // makes the same test.
      if (number.kind == StructuredNumberKind::Finite) w.f64(number.finite);
      return;
    }
    case StructuredKind::Array:
      w.u64(value.as_array().size());
      for (const auto& element : value.as_array()) write(w, element);
      return;
    case StructuredKind::Object:
      w.u64(value.as_object().size());
      for (const auto& [name, member] : value.as_object()) {
        w.text(name);
        write(w, member);
      }
      return;
  }
}

// Mirrors write. The result is assigned to out only after its payload has been read in full, so a
// failed read leaves out as it was.
bool Codec<StructuredValue>::read(ByteReader& r, StructuredValue& out) {
  uint32_t index = 0;
  if (!r.enter()) return false;
  // Pairs each successful enter() with a leave() on every return path, including the early
  // failures inside nested values. It is declared after the enter() test, so a refused enter() is
  // not followed by a leave().
  struct Leave {
    ByteReader& r;
    ~Leave() { r.leave(); }
  } leave{r};
  // The cast below has no check of its own; the count passed here is the bound for the tag.
  if (!r.variant_index(kStructuredVariantCount, index)) return false;
  switch (static_cast<StructuredKind>(index)) {
    case StructuredKind::Undefined:
      out = StructuredValue::undefined();
      return true;
    case StructuredKind::Null:
      out = StructuredValue::null();
      return true;
    case StructuredKind::Hole:
      out = StructuredValue::hole();
      return true;
    case StructuredKind::Bool: {
      bool flag = false;
      if (!r.boolean(flag)) return false;
      out = StructuredValue::boolean(flag);
      return true;
    }
    case StructuredKind::String: {
      std::string text;
      if (!r.text(text)) return false;
      out = StructuredValue::string(std::move(text));
      return true;
    }
    case StructuredKind::Number: {
      uint32_t kind = 0;
      StructuredNumber number;
      if (!r.variant_index(kStructuredNumberVariantCount, kind)) return false;
      number.kind = static_cast<StructuredNumberKind>(kind);
      if (number.kind == StructuredNumberKind::Finite && !r.f64(number.finite)) return false;
      out = StructuredValue::number(number);
      return true;
    }
    case StructuredKind::Array: {
      uint64_t count = 0;
      if (!r.u64(count)) return false;
      runtime::StructuredArray elements;
      // The count comes from the bytes, so the reader decides how much to reserve instead of the
      // count being used directly. The loop still asks for every element and stops at the first
      // failed read.
      elements.reserve(r.list_reservation(count, sizeof(StructuredValue)));
      for (uint64_t i = 0; i < count; ++i) {
        // The new element is filled in place. On failure the partly built list is dropped with the
        // local variable.
        if (!read(r, elements.emplace_back())) return false;
      }
      out = StructuredValue::array(std::move(elements));
      return true;
    }
    case StructuredKind::Object: {
      runtime::StructuredMap map;
      if (!read_record(r, map)) return false;
      out = StructuredValue::object(std::move(map));
      return true;
    }
  }
  return false;
}

void Codec<std::shared_ptr<const runtime::HostCallArguments>>::write(
    ByteWriter& w, const std::shared_ptr<const runtime::HostCallArguments>& args) {
  // A null pointer is written as a zero count. Since read always builds an object, null comes back
  // as a non-null pointer to empty arguments.
  if (!args) return w.u64(0);
  write_record(w, args->values);
}

bool Codec<std::shared_ptr<const runtime::HostCallArguments>>::read(
    ByteReader& r, std::shared_ptr<const runtime::HostCallArguments>& out) {
  auto args = std::make_shared<runtime::HostCallArguments>();
  if (!read_record(r, args->values)) return false;
  out = std::move(args);
  return true;
}

// Writes a presence byte, then for a settled slot a u32 status and the value. Fulfilled gives 1
// then 0, Rejected gives 1 then 1, and Empty gives a single 0 byte.
void Codec<runtime::SettledResult>::write(ByteWriter& w, const runtime::SettledResult& result) {
  using Status = runtime::SettledResult::Status;
  w.u8(result.status == Status::Empty ? 0 : 1);
  if (result.status == Status::Empty) return;
  w.u32(result.status == Status::Fulfilled ? 0 : 1);
  write_record(w, result.value);
}

bool Codec<runtime::SettledResult>::read(ByteReader& r, runtime::SettledResult& out) {
  using Status = runtime::SettledResult::Status;
  bool present = false;
  if (!r.option_tag(present)) return false;
  // An absent slot leaves out untouched, so the caller must pass in a result whose status is
  // already Empty.
  if (!present) return true;
  uint32_t index = 0;
  // The value is read straight into out, so after a failure out may be partly filled and should
  // not be used. The status is set last.
  if (!r.variant_index(2, index) || !read_record(r, out.value)) return false;
  out.status = index == 0 ? Status::Fulfilled : Status::Rejected;
  return true;
}

using BuiltinEntries = std::vector<std::pair<runtime::BuiltinFunctionId, runtime::ObjectKey>>;

// The numeric value of each id goes on the wire, so renumbering the ids changes the meaning of
// stored entries.
void Codec<BuiltinEntries>::write(ByteWriter& w, const BuiltinEntries& entries) {
  w.u64(entries.size());
  for (const auto& [id, key] : entries) {
    w.u32(static_cast<uint32_t>(id));
    write_record(w, key);
  }
}

// Appends to out without clearing it, in the order read, so callers should pass an empty vector.
// If an entry fails, those before it remain in out.
bool Codec<BuiltinEntries>::read(ByteReader& r, BuiltinEntries& out) {
  uint64_t count = 0;
  if (!r.u64(count)) return false;
  out.reserve(r.list_reservation(count, sizeof(BuiltinEntries::value_type)));
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    runtime::ObjectKey key;
    if (!r.variant_index(runtime::kBuiltinFunctionIdCount, index) || !read_record(r, key)) {
      return false;
    }
    out.emplace_back(static_cast<runtime::BuiltinFunctionId>(index), key);
  }
  return true;
}

using FunctionObjectEntries = std::vector<std::pair<runtime::BuiltinIdentity, runtime::ObjectKey>>;

void Codec<FunctionObjectEntries>::write(ByteWriter& w, const FunctionObjectEntries& entries) {
  w.u64(entries.size());
  for (const auto& [identity, key] : entries) {
    w.u32(static_cast<uint32_t>(identity.id));
    // A promise key is written only for ids that carry one. No flag marks it, so writer and reader
    // must get the same answer from builtin_carries_promise for the same id, or every later field
    // would be read from the wrong place.
    if (runtime::builtin_carries_promise(identity.id)) write_record(w, identity.promise);
    write_record(w, key);
  }
}

bool Codec<FunctionObjectEntries>::read(ByteReader& r, FunctionObjectEntries& out) {
  uint64_t count = 0;
  if (!r.u64(count)) return false;
  out.reserve(r.list_reservation(count, sizeof(FunctionObjectEntries::value_type)));
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    runtime::BuiltinIdentity identity;
    runtime::ObjectKey key;
    if (!r.variant_index(runtime::kBuiltinFunctionIdCount, index)) return false;
    // The id must be set before the test below, which decides whether a promise key comes next.
    // For other ids the promise member keeps its default.
    identity.id = static_cast<runtime::BuiltinFunctionId>(index);
    if (runtime::builtin_carries_promise(identity.id) && !read_record(r, identity.promise)) {
      return false;
    }
    if (!read_record(r, key)) return false;
    out.emplace_back(identity, key);
  }
  return true;
}

using Sites = std::unordered_map<runtime::CodeSite, runtime::CollectionCallSiteMetrics,
                                 runtime::CodeSiteHash>;

// Entries follow the iteration order of the unordered map, which is unspecified; read does not
// depend on it.
void Codec<Sites>::write(ByteWriter& w, const Sites& sites) {
  w.u64(sites.size());
  for (const auto& [site, metrics] : sites) {
    w.u64(site.function_id);
    w.u64(site.instruction);
    write_record(w, metrics);
  }
}

bool Codec<Sites>::read(ByteReader& r, Sites& out) {
  uint64_t count = 0;
  if (!r.u64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    runtime::CodeSite site;
    runtime::CollectionCallSiteMetrics metrics;
    if (!r.u64(site.function_id) || !r.u64(site.instruction) || !read_record(r, metrics)) {
      return false;
    }
    // If a site appears twice, the later metrics replace the earlier ones, so the map can end up
    // with fewer entries than the count.
    out.insert_or_assign(site, std::move(metrics));
  }
  return true;
}

}  // namespace quindle::snapshot
