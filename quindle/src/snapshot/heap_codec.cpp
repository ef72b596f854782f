// The heap records whose wire form is not a plain field list: shapes, Map entries, iterators.
#include "snapshot/heap_codec.hpp"

namespace quindle::snapshot {

using runtime::IteratorKind;

// The shape must be non-null: the wire form has no presence byte, and the pointer is dereferenced
// at once.
void Codec<std::shared_ptr<const runtime::ObjectShape>>::write(
    ByteWriter& w, const std::shared_ptr<const runtime::ObjectShape>& shape) {
  write_record(w, *shape);
}

bool Codec<std::shared_ptr<const runtime::ObjectShape>>::read(
    ByteReader& r, std::shared_ptr<const runtime::ObjectShape>& out) {
  // Fields are read into a mutable shape that is handed over as const only on success, so a failed
  // read leaves `out` as it was.
  auto shape = std::make_shared<runtime::ObjectShape>();
  if (!read_record(r, *shape)) return false;
  out = std::move(shape);
  return true;
}

void Codec<runtime::MapEntry>::write(ByteWriter& w, const runtime::MapEntry& entry) {
  w.u8(entry.key.has_value() ? 1 : 0);
  // A deleted entry is the single byte 0; its value is not written.
  if (!entry.key.has_value()) return;
  write_record(w, *entry.key);
  write_record(w, entry.value);
}

bool Codec<runtime::MapEntry>::read(ByteReader& r, runtime::MapEntry& out) {
  bool present = false;
  if (!r.option_tag(present)) return false;
  if (!present) return true;
  // The key is set only after both reads succeed, so a failed read leaves `out.key` untouched.
  runtime::Value key;
  if (!read_record(r, key) || !read_record(r, out.value)) return false;
  out.key = runtime::MaybeValue(std::move(key));
  return true;
}

namespace {

// Both range tests rest on the order of the enumerators, whose numbers are also the wire's variant
// index: reordering `IteratorKind` changes the grouping and the format together.
bool is_array_kind(IteratorKind kind) { return kind <= IteratorKind::ArrayEntries; }
bool is_map_kind(IteratorKind kind) {
  return kind >= IteratorKind::MapEntries && kind <= IteratorKind::MapValues;
}

}  // namespace

void Codec<runtime::IteratorState>::write(ByteWriter& w, const runtime::IteratorState& state) {
  w.u32(static_cast<uint32_t>(state.kind));
  if (is_array_kind(state.kind)) {
    write_record(w, state.array);
    w.u64(state.position);
    return;
  }
  if (state.kind == IteratorKind::String) {
    w.text(state.text);
    w.u64(state.position);
    return;
  }
  // Whatever is not an array, string or Map kind is written as a Set iterator; only Map and Set
  // iterators carry `generation`.
  if (is_map_kind(state.kind)) {
    write_record(w, state.map);
  } else {
    write_record(w, state.set);
  }
  w.u64(state.position);
  w.u64(state.generation);
}

bool Codec<runtime::IteratorState>::read(ByteReader& r, runtime::IteratorState& out) {
  uint32_t index = 0;
  // Checked before the cast: index 8 is the last one accepted, 9 fails.
  if (!r.variant_index(kIteratorVariantCount, index)) return false;
  out.kind = static_cast<IteratorKind>(index);
  if (is_array_kind(out.kind)) return read_record(r, out.array) && r.u64(out.position);
  if (out.kind == IteratorKind::String) return r.text(out.text) && r.u64(out.position);
  const bool source_read =
      is_map_kind(out.kind) ? read_record(r, out.map) : read_record(r, out.set);
  return source_read && r.u64(out.position) && r.u64(out.generation);
}

}  // namespace quindle::snapshot
