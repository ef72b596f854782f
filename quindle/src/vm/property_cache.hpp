// The cached forms of the static property instructions: what a site's records answer without a
// name lookup, for the receivers that need no other work.
//
// Each function here answers null when the instruction must take its general path
// (read_property_at_site, set_property), having changed nothing. When it answers, it has done
// exactly what the general path would have done in that case: the same counters moved, the same
// site records updated, the same value stored. The general path stays the one place that words
// errors and handles every other kind of receiver.
//
// - Reads of plain Ordinary objects (and of the plain global, Math and JSON objects, which read
//   the same way) try the position where the site last found its name; a name the object does
//   not hold reads as undefined.
// - Reads of shaped Ordinary objects take the site's installed patch, or its inline cache entry
//   for the receiver's shape id (the shape is immutable, so the slot index answers the read).
// - Writes replace an existing property of a plain object in place when the new value owns as
//   many counted bytes as the old one (the heap accounting moves nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/runtime.hpp"

namespace quindle::vm {

/// A Map, Set, Array or String member read at a site whose note is for another kind: looked up
/// by name and noted for the site.
runtime::Value note_kind_member(runtime::Runtime& runtime, runtime::ValueTag tag,
                                std::string_view name, const runtime::CodeSite& site);
/// `array.name` at a static read site holding no patch, for a name other than "length" of an
/// array without own properties (its methods, noted for the site); none otherwise. Out of line:
/// the dispatch loop inlines the reads that call it.
std::optional<runtime::Value> array_method_read(runtime::Runtime& runtime,
                                                const runtime::Value& receiver,
                                                std::string_view name,
                                                const runtime::CodeSite& site);
/// `string.name` at a static read site holding no patch, for a name that is not "length" and
/// cannot be an index (the string's methods, noted for the site); none otherwise. Out of line,
/// as array_method_read.
std::optional<runtime::Value> string_method_read(runtime::Runtime& runtime, std::string_view name,
                                                 const runtime::CodeSite& site);
/// `receiver.name` at a static read site holding no patch, for a Promise, an iterator value, a
/// number and a boolean (whose members depend on the name alone), for a RegExp object when its
/// kind has a member of that name (which the read answers before the object's own properties) and
/// for a builtin function's static methods while no builtin function holds own properties, noted
/// for the site, and for a function value (closure_member, not noted); none otherwise.
/// Out of line: the dispatch loop tries it only once its plain read has not answered.
std::optional<runtime::Value> kind_method_read(runtime::Runtime& runtime,
                                               const runtime::Value& receiver,
                                               std::string_view name,
                                               const runtime::CodeSite& site);
/// The general feedback step of a read that hit a shaped site's inline cache (property_cache.cpp).
void record_property_feedback(runtime::Runtime& runtime, const runtime::CodeSite& site,
                              const runtime::PropertyCacheEntry& observed, bool unstable);
/// The patch installation step of a read whose site has just become hot.
void install_property_patch(runtime::Runtime& runtime, const runtime::CodeSite& site,
                            runtime::PropertyFeedbackSite& feedback,
                            const runtime::PropertyCacheEntry& observed);

namespace property_cache_detail {

// Whether two names are equal; names are short, so the bytes are compared here rather than by
// a library call. The first byte is tested on its own: most names read are one byte long, and
// most that differ differ there.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size == 0) return true;
  if (a[0] != b[0]) return false;
  for (std::size_t i = 1; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Names the static read answers by the kind's member before the own properties.
[[gnu::always_inline]] inline bool is_constructor_name(std::string_view name) {
  return name.size() == 11 && name == "constructor";
}

// The entry of a plain property map that holds the name, tried first at the site's remembered
// position; the position is remembered for the next time. Null when the name is absent.
[[gnu::always_inline]] inline runtime::PlainProperties::Entry* plain_entry_at_site(
    runtime::Runtime& runtime, runtime::PlainProperties& plain, std::string_view name,
    const runtime::CodeSite& site) {
  // No hint (kNoHint) is past every map's end. The hint is held against the entries' byte span,
  // which needs no division by the entry size.
  const std::uint32_t hint = runtime.plain_property_positions.get(site);
  const auto& entries = plain.entries();
  const std::size_t span = static_cast<std::size_t>(
      reinterpret_cast<const char*>(std::to_address(entries.end())) -
      reinterpret_cast<const char*>(entries.data()));
  if (std::size_t{hint} * sizeof(runtime::PlainProperties::Entry) < span) {
    auto& entry = plain.at(hint);
    if (same_name(entry.first, name)) return &entry;
  }
  const std::ptrdiff_t position = plain.position_of(name);
  if (position < 0) return nullptr;
  runtime.plain_property_positions.set(site, static_cast<std::uint32_t>(position));
  return &plain.at(static_cast<std::size_t>(position));
}

// Whether the site holds an installed patch (only then may a read withdraw one).
[[gnu::always_inline]] inline runtime::PropertyFeedbackSite* site_feedback_with_patch(
    runtime::Runtime& runtime, const runtime::CodeSite& site) {
  if (runtime.property_feedback_sites.empty()) return nullptr;
  runtime::PropertyFeedbackSite* feedback = runtime.property_feedback_sites.find(site);
  return feedback != nullptr && feedback->patch.has_value() ? feedback : nullptr;
}

// What a read of a name a plain object does not hold gives.
inline const runtime::Value kAbsentProperty;

inline void count(runtime::Runtime& runtime, std::uint64_t runtime::RuntimeMetrics::*counter) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.*counter, 1);
}

// A shaped read answered by the site's patch or inline cache; null for every case the general
// read handles (a missing entry, a withdrawn patch, an absent name, a slot past the list).
[[gnu::always_inline]] inline const runtime::Value* shaped_read_at_site(
    runtime::Runtime& runtime, const runtime::ShapedObjectProperties& shaped,
    const runtime::CodeSite& site) {
  const std::uint64_t shape_id = shaped.shape->id;
  if (runtime::PropertyFeedbackSite* patched = site_feedback_with_patch(runtime, site)) {
    const runtime::PropertyCacheEntry& patch = *patched->patch;
    if (patch.shape_id != shape_id || !patch.present || patch.slot >= shaped.slots.size()) {
      return nullptr;
    }
    count(runtime, &runtime::RuntimeMetrics::feedback_patch_hits);
    return &shaped.slots[patch.slot];
  }
  runtime::PropertyInlineCache* cache = runtime.property_inline_caches.find(site);
  if (cache == nullptr) return nullptr;
  const bool monomorphic = cache->state == runtime::InlineCacheState::Monomorphic;
  if (!monomorphic && cache->state != runtime::InlineCacheState::Polymorphic) return nullptr;
  const runtime::PropertyCacheEntry* hit = nullptr;
  for (std::size_t i = 0; i < cache->count && i < cache->entries.size(); ++i) {
    if (cache->entries[i].shape_id == shape_id) {
      hit = &cache->entries[i];
      break;
    }
  }
  if (hit == nullptr || !hit->present || hit->slot >= shaped.slots.size()) return nullptr;
  count(runtime, &runtime::RuntimeMetrics::property_ic_hits);
  // A monomorphic site seeing the shape it saw last only extends its stable run.
  runtime::PropertyFeedbackSite* feedback =
      monomorphic ? runtime.property_feedback_sites.find(site) : nullptr;
  if (feedback != nullptr && feedback->observation && feedback->observation->present &&
      feedback->observation->shape_id == shape_id && feedback->observation->slot == hit->slot) {
    if (feedback->stable_count != UINT32_MAX) ++feedback->stable_count;
    if (feedback->stable_count >= 8) {
      feedback->hot = true;
      if (!feedback->disabled && !feedback->patch)
        install_property_patch(runtime, site, *feedback, *hit);
    }
  } else {
    record_property_feedback(runtime, site, *hit, !monomorphic);
  }
  return &shaped.slots[hit->slot];
}

}  // namespace property_cache_detail

/// The kinds of object whose static read of a name other than "constructor" answers with the
/// own property or undefined, like an Ordinary object's: Ordinary, the global object, Math and
/// JSON, the first four alternatives of the kind.
inline constexpr std::size_t kLastOwnReadKind = 3;
static_assert(std::is_same_v<std::variant_alternative_t<0, runtime::ObjectKind>, runtime::OrdinaryKind> &&
              std::is_same_v<std::variant_alternative_t<1, runtime::ObjectKind>, runtime::GlobalKind> &&
              std::is_same_v<std::variant_alternative_t<2, runtime::ObjectKind>, runtime::MathKind> &&
              std::is_same_v<std::variant_alternative_t<kLastOwnReadKind, runtime::ObjectKind>,
                             runtime::JsonKind>);

/// The record of a receiver whose static reads the site's records may answer: a live object of
/// a kind that reads its own properties alone (kLastOwnReadKind); null for every other value.
/// Valid as a table pointer is (until the next allocation).
[[gnu::always_inline]] inline runtime::HeapObject* cached_read_receiver(
    runtime::Runtime& runtime, const runtime::Value& receiver) {
  if (!receiver.is_object()) return nullptr;
  runtime::HeapObject* object = runtime.objects.get(receiver.as_object());
  if (object == nullptr || object->kind.index() > kLastOwnReadKind) return nullptr;
  return object;
}

/// cached_static_read of a receiver whose record cached_read_receiver gave: the same answer,
/// without looking the record up again (reads of one object one after another).
[[gnu::always_inline]] inline const runtime::Value* cached_static_read_of(
    runtime::Runtime& runtime, runtime::HeapObject& object, std::string_view name,
    const runtime::CodeSite& site) {
  namespace detail = property_cache_detail;
  if (detail::is_constructor_name(name)) return nullptr;
  if (auto* plain = std::get_if<runtime::PlainProperties>(&object.properties)) {
    if (detail::site_feedback_with_patch(runtime, site) != nullptr) return nullptr;
    runtime::PlainProperties::Entry* entry =
        detail::plain_entry_at_site(runtime, *plain, name, site);
    // An absent name reads as undefined, as read_property_at_site answers it for a plain
    // Ordinary object at a site without a patch.
    return entry == nullptr ? &detail::kAbsentProperty : &entry->second;
  }
  // Not plain, so shaped: get_if rather than get, which would bring a throw into every reader.
  // Only an Ordinary object's shape is read through the site's caches.
  if (!std::holds_alternative<runtime::OrdinaryKind>(object.kind)) return nullptr;
  return detail::shaped_read_at_site(
      runtime, *std::get_if<runtime::ShapedObjectProperties>(&object.properties), site);
}

/// The value of `receiver.name` at a static read site when the site's records answer it
/// (Ordinary objects, plain or shaped, and the plain global, Math and JSON objects; undefined for
/// a name a plain one does not hold); null
/// otherwise. The pointer is valid until the next allocation.
[[gnu::always_inline]] inline const runtime::Value* cached_static_read(
    runtime::Runtime& runtime, const runtime::Value& receiver, std::string_view name,
    const runtime::CodeSite& site) {
  if (!receiver.is_object() || property_cache_detail::is_constructor_name(name)) return nullptr;
  runtime::HeapObject* object = cached_read_receiver(runtime, receiver);
  return object == nullptr ? nullptr : cached_static_read_of(runtime, *object, name, site);
}

/// `receiver[key]` for a plain Ordinary object and a text key, as get_computed_property answers
/// it: the own property, else undefined. Null, having changed nothing, for every other receiver
/// and key, and for "constructor" when the object does not hold it. The keys read at one site
/// vary, so no position is remembered for it. The pointer is valid until the next allocation.
[[gnu::always_inline]] inline const runtime::Value* cached_text_key_read(
    runtime::Runtime& runtime, const runtime::Value& receiver, const runtime::Value& key) {
  namespace detail = property_cache_detail;
  if (!receiver.is_object() || !key.is_string()) return nullptr;
  const runtime::HeapObject* object = runtime.objects.get(receiver.as_object());
  if (object == nullptr || !std::holds_alternative<runtime::OrdinaryKind>(object->kind)) {
    return nullptr;
  }
  const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties);
  if (plain == nullptr) return nullptr;
  const std::string_view name = key.text();
  if (const runtime::Value* found = plain->find(name)) return found;
  return detail::is_constructor_name(name) ? nullptr : &detail::kAbsentProperty;
}

/// `receiver.name` at a static read site holding no patch, for an array's "length", the methods
/// of an array without own properties and of a string, and the "size" and members of a Map or
/// Set; none otherwise.
[[gnu::always_inline]] inline std::optional<runtime::Value> cached_kind_member_read(
    runtime::Runtime& runtime, const runtime::Value& receiver, std::string_view name,
    const runtime::CodeSite& site) {
  namespace detail = property_cache_detail;
  const runtime::ValueTag tag = receiver.tag();
  std::uint64_t size = 0;
  if (tag == runtime::ValueTag::Array) {
    if (name.size() != 6 || name != "length") return array_method_read(runtime, receiver, name, site);
    const runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
    if (array == nullptr || detail::site_feedback_with_patch(runtime, site) != nullptr) {
      return std::nullopt;
    }
    return runtime::Value::number(static_cast<double>(array->elements.size()));
  }
  if (tag == runtime::ValueTag::Map) {
    const runtime::MapObject* map = runtime.maps.get(receiver.as_map());
    if (map == nullptr) return std::nullopt;
    size = map->size;
  } else if (tag == runtime::ValueTag::Set) {
    const runtime::SetObject* set = runtime.sets.get(receiver.as_set());
    if (set == nullptr) return std::nullopt;
    size = set->size;
  } else if (tag == runtime::ValueTag::String) {
    return string_method_read(runtime, name, site);
  } else {
    return std::nullopt;
  }
  if (detail::site_feedback_with_patch(runtime, site) != nullptr) return std::nullopt;
  if (name.size() == 4 && name == "size") return runtime::Value::number(static_cast<double>(size));
  if (const runtime::KindMemberNote* note = runtime.kind_member_reads.find(site);
      note != nullptr && note->tag == tag) {
    return note->member;
  }
  return note_kind_member(runtime, tag, name, site);
}

/// `receiver.name` when the site's records answer it: cached_static_read, then
/// cached_kind_member_read; none (nothing changed) otherwise.
[[gnu::always_inline]] inline std::optional<runtime::Value> cached_member_read(
    runtime::Runtime& runtime, const runtime::Value& receiver, std::string_view name,
    const runtime::CodeSite& site) {
  if (const runtime::Value* found = cached_static_read(runtime, receiver, name, site)) {
    return *found;
  }
  return cached_kind_member_read(runtime, receiver, name, site);
}

/// cached_member_read handing the value to `put` (a const reference to the value held by the
/// receiver, or a Value made for a kind member) rather than returning a copy: true once `put`
/// has taken it, false, having changed nothing, when the read takes its general path.
template <class Put>
[[gnu::always_inline]] inline bool put_cached_member(runtime::Runtime& runtime,
                                                     const runtime::Value& receiver,
                                                     std::string_view name,
                                                     const runtime::CodeSite& site, Put&& put) {
  if (const runtime::Value* found = cached_static_read(runtime, receiver, name, site)) {
    put(*found);
    return true;
  }
  std::optional<runtime::Value> member = cached_kind_member_read(runtime, receiver, name, site);
  if (!member) return false;
  put(std::move(*member));
  return true;
}

/// The record of `receiver`, with its properties in `plain`, when a static write of `value` may
/// store into it in place: a plain, non-RegExp object, and a value that is not a function (which
/// may take the name). Null, leaving `plain` as it was, otherwise.
[[gnu::always_inline]] inline runtime::HeapObject* plain_write_target(
    runtime::Runtime& runtime, const runtime::Value& receiver, const runtime::Value& value,
    runtime::PlainProperties*& plain) {
  if (!receiver.is_object() || value.is_closure()) return nullptr;
  runtime::HeapObject* object = runtime.objects.get(receiver.as_object());
  if (object == nullptr || std::holds_alternative<runtime::RegExpObject>(object->kind)) {
    return nullptr;
  }
  auto* properties = std::get_if<runtime::PlainProperties>(&object->properties);
  if (properties == nullptr) return nullptr;
  plain = properties;
  return object;
}

/// `receiver.name = value` at a static write site when it replaces an existing property of a
/// plain, non-RegExp object by a value owning as many counted bytes (and the value is not a
/// function, which may take the name): stores the value and answers true. False, having
/// changed nothing but the site's remembered position, when the write takes set_property.
[[gnu::always_inline]] inline bool cached_static_write(runtime::Runtime& runtime,
                                                       const runtime::Value& receiver,
                                                       std::string_view name, runtime::Value& value,
                                                       const runtime::CodeSite& site) {
  namespace detail = property_cache_detail;
  runtime::PlainProperties* plain = nullptr;
  runtime::HeapObject* object = plain_write_target(runtime, receiver, value, plain);
  if (object == nullptr) return false;
  runtime::PlainProperties::Entry* entry = detail::plain_entry_at_site(runtime, *plain, name, site);
  if (entry == nullptr) return false;
  const std::uint64_t bytes = runtime::counted_value_bytes(entry->second);
  if (bytes != runtime::counted_value_bytes(value)) return false;
  // A record whose accounting is short of the entry goes the general way and reports it.
  if (object->accounted_bytes < 56 + name.size() + bytes) return false;
  entry->second = std::move(value);
  return true;
}

/// cached_static_write, then the writes it leaves that change no total but the object's own
/// charge and need no collection: a new property of a plain Ordinary object appended, or a
/// value owning other counted bytes than the one it replaces, the entry's bytes re-accounted
/// as set_property's adjuster re-accounts them. True once stored; false, having changed nothing
/// but the site's remembered position, when the write takes set_property. Out of line: the
/// dispatch loop tries it only once its plain write has not answered.
bool static_write_in_place(runtime::Runtime& runtime, const runtime::Value& receiver,
                           std::string_view name, runtime::Value& value,
                           const runtime::CodeSite& site);
/// static_write_in_place without a site's remembered position: `receiver[name] = value` of a
/// text key as set_property writes it, when that changes no total but the object's own charge
/// and needs no collection (a plain, non-RegExp object; a new name only for an Ordinary one).
bool plain_write_in_place(runtime::Runtime& runtime, const runtime::Value& receiver,
                          std::string_view name, runtime::Value& value);

}  // namespace quindle::vm
