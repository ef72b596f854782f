// The static property read with its per-site inline caches and feedback patching.
//
// Only shaped Ordinary objects are cached: their shape is immutable and shared, so (shape id,
// slot) answers a read without looking the name up. Sites are (function index, instruction
// index) pairs taken from the running frame; a site that names no instruction of the program
// (a corrupt program or a read made without an instruction) is never eligible for a patch.
// Counters move only while profiling is on and saturate.
#include "vm/property_cache.hpp"
#include "base/env_switches.hpp"
#include "bytecode/program.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/builtin_members.hpp"
#include "vm/conversions.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;

using runtime::CodeSite;
using runtime::InlineCacheState;
using runtime::PropertyCacheEntry;
using runtime::PropertyFeedbackSite;
using runtime::PropertyInlineCache;
using runtime::Value;

namespace {

constexpr std::string_view kShapeSlotMissing = "object shape slot missing";
// Equal observations in a row after which a site is hot and may be patched.
constexpr std::uint32_t kStableReads = 8;

void count(runtime::Runtime& runtime, std::uint64_t runtime::RuntimeMetrics::*counter) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.*counter, 1);
}

void saturating_increment(std::uint32_t& counter) {
  if (counter != UINT32_MAX) ++counter;
}

bool same_observation(const PropertyCacheEntry& a, const PropertyCacheEntry& b) {
  return a.shape_id == b.shape_id && a.present == b.present && (!a.present || a.slot == b.slot);
}

// The shaped properties of a live Ordinary object, or null when the object is of another kind
// or plain.
const runtime::ShapedObjectProperties* cacheable_properties(const runtime::HeapObject& object) {
  if (!std::holds_alternative<runtime::OrdinaryKind>(object.kind)) return nullptr;
  return std::get_if<runtime::ShapedObjectProperties>(&object.properties);
}

// A string's "length" and the character at an index name; none for other names.
std::optional<Value> string_length_or_index(const runtime::EngineString& text,
                                            std::string_view name) {
  if (name == "length") return Value::number(static_cast<double>(text.char_count()));
  auto index = runtime::parse_array_index(name);
  if (!index) return std::nullopt;
  auto character = string_character(text, *index);
  return character ? std::move(*character) : Value();
}

Result<Value> slot_value(const runtime::ShapedObjectProperties& shaped,
                         const PropertyCacheEntry& entry) {
  if (!entry.present) return Value::undefined();
  if (entry.slot >= shaped.slots.size()) return runtime_error(kShapeSlotMissing);
  return shaped.slots[entry.slot];
}

const PropertyCacheEntry* cache_hit(const PropertyInlineCache& cache, std::uint64_t shape_id) {
  if (cache.state != InlineCacheState::Monomorphic &&
      cache.state != InlineCacheState::Polymorphic) {
    return nullptr;
  }
  for (std::size_t i = 0; i < cache.count && i < cache.entries.size(); ++i) {
    if (cache.entries[i].shape_id == shape_id) return &cache.entries[i];
  }
  return nullptr;
}

// Learns a missed read's entry.
void update_cache(runtime::Runtime& runtime, PropertyInlineCache& cache,
                  const PropertyCacheEntry& entry) {
  switch (cache.state) {
    case InlineCacheState::Uninitialized:
      cache.state = InlineCacheState::Monomorphic;
      cache.count = 1;
      cache.entries[0] = entry;
      return;
    case InlineCacheState::Monomorphic:
    case InlineCacheState::Polymorphic:
      for (std::size_t i = 0; i < cache.count && i < cache.entries.size(); ++i) {
        if (cache.entries[i].shape_id == entry.shape_id) {
          cache.entries[i] = entry;
          return;
        }
      }
      if (cache.count < PropertyInlineCache::kMaxEntries) {
        cache.entries[cache.count++] = entry;
        cache.state = InlineCacheState::Polymorphic;
        return;
      }
      cache.state = InlineCacheState::Megamorphic;
      cache.count = 0;
      count(runtime, &runtime::RuntimeMetrics::property_ic_deopts);
      return;
    case InlineCacheState::Megamorphic:
      return;
  }
}

// Whether the site's instruction is a non-optional static read that a patch may answer.
bool patchable_instruction(const runtime::Runtime& runtime, const CodeSite& site) {
  if (!runtime.program || site.function_id >= runtime.program->functions.size()) return false;
  const auto& code = runtime.program->functions[site.function_id].code;
  if (site.instruction >= code.size()) return false;
  return std::visit(
      [](const auto& instruction) {
        using I = std::decay_t<decltype(instruction)>;
        if constexpr (std::is_same_v<I, bytecode::ins::GetPropStatic> ||
                      std::is_same_v<I, bytecode::ins::DupGetPropStatic> ||
                      std::is_same_v<I, bytecode::ins::LoadSlotGetPropStatic> ||
                      std::is_same_v<I, bytecode::ins::LoadSlotDupGetPropStatic>) {
          return !instruction.optional;
        } else {
          return false;
        }
      },
      code[site.instruction].node);
}

void withdraw_patch(runtime::Runtime& runtime, PropertyFeedbackSite& feedback) {
  feedback.patch.reset();
  saturating_increment(feedback.invalidations);
  feedback.stable_count = 0;
  feedback.observation.reset();
  if (feedback.invalidations >= 2) feedback.disabled = true;
  count(runtime, &runtime::RuntimeMetrics::feedback_patch_fallbacks);
  count(runtime, &runtime::RuntimeMetrics::feedback_patch_invalidations);
  count(runtime, &runtime::RuntimeMetrics::feedback_patch_deopts);
}

void record_feedback(runtime::Runtime& runtime, const CodeSite& site,
                     const PropertyCacheEntry& observed, bool unstable) {
  auto [found, inserted] = runtime.property_feedback_sites.try_emplace(site);
  PropertyFeedbackSite& feedback = *found;
  if (inserted) {
    if (unstable) {
      feedback.disabled = true;
    } else {
      feedback.observation = observed;
      feedback.stable_count = 1;
    }
    return;
  }
  bool ready = false;
  if (feedback.observation && same_observation(*feedback.observation, observed)) {
    saturating_increment(feedback.stable_count);
    if (feedback.stable_count >= kStableReads) {
      feedback.hot = true;
      ready = true;
    }
  } else {
    feedback.observation = observed;
    feedback.stable_count = 1;
  }
  if (unstable) {
    const bool had_patch = feedback.patch.has_value();
    feedback.patch.reset();
    feedback.disabled = true;
    feedback.stable_count = 0;
    feedback.observation.reset();
    if (had_patch) {
      saturating_increment(feedback.invalidations);
      count(runtime, &runtime::RuntimeMetrics::feedback_patch_invalidations);
      count(runtime, &runtime::RuntimeMetrics::feedback_patch_deopts);
    }
    return;
  }
  if (ready && !feedback.disabled && !feedback.patch)
    install_property_patch(runtime, site, feedback, observed);
}

}  // namespace

void install_property_patch(runtime::Runtime& runtime, const CodeSite& site,
                            PropertyFeedbackSite& feedback, const PropertyCacheEntry& observed) {
  if (base::feedback_property_patching_enabled() && patchable_instruction(runtime, site)) {
    feedback.patch = observed;
    feedback.patched = true;
  }
}

runtime::Value note_kind_member(runtime::Runtime& runtime, runtime::ValueTag tag,
                                std::string_view name, const CodeSite& site) {
  const MemberTable table = tag == runtime::ValueTag::Map      ? MemberTable::Map
                            : tag == runtime::ValueTag::Set    ? MemberTable::Set
                            : tag == runtime::ValueTag::String ? MemberTable::String
                                                               : MemberTable::Array;
  Value member = member_value(table, name).value_or(Value::undefined());
  runtime.kind_member_reads[site] = runtime::KindMemberNote{tag, member};
  return member;
}

std::optional<Value> array_method_read(runtime::Runtime& runtime, const Value& receiver,
                                       std::string_view name, const CodeSite& site) {
  const runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
  if (array == nullptr || property_cache_detail::site_feedback_with_patch(runtime, site) != nullptr) {
    return std::nullopt;
  }
  // What the read of an array answers for a name that is not "length" or "constructor" and
  // cannot be an index, when the array has no own properties, depends on the name alone.
  if (!array->properties.empty() || name.empty() || runtime::may_be_array_index(name) ||
      name == "constructor") {
    return std::nullopt;
  }
  if (const runtime::KindMemberNote* note = runtime.kind_member_reads.find(site);
      note != nullptr && note->tag == runtime::ValueTag::Array) {
    return note->member;
  }
  return note_kind_member(runtime, runtime::ValueTag::Array, name, site);
}

std::optional<Value> string_method_read(runtime::Runtime& runtime, std::string_view name,
                                        const CodeSite& site) {
  // What the read of a string answers for a name that is not "length" and cannot be an index
  // depends on the name alone.
  if (name.empty() || runtime::may_be_array_index(name) || name == "length" ||
      property_cache_detail::site_feedback_with_patch(runtime, site) != nullptr) {
    return std::nullopt;
  }
  if (const runtime::KindMemberNote* note = runtime.kind_member_reads.find(site);
      note != nullptr && note->tag == runtime::ValueTag::String) {
    return note->member;
  }
  return note_kind_member(runtime, runtime::ValueTag::String, name, site);
}

namespace {

// A builtin function's static method (Object.keys, Array.isArray, Promise.resolve): while no
// builtin function holds own properties, the read depends on the builtin and the name alone.
// Only members that are builtin functions are noted; every other answer takes the general
// read.
std::optional<Value> builtin_method_read(runtime::Runtime& runtime, const Value& receiver,
                                         std::string_view name, const CodeSite& site) {
  if (!runtime.builtin_function_objects.empty() || name == "prototype" ||
      property_cache_detail::site_feedback_with_patch(runtime, site) != nullptr) {
    return std::nullopt;
  }
  const runtime::BuiltinFunctionId owner = receiver.builtin_id();
  if (const runtime::KindMemberNote* note = runtime.kind_member_reads.find(site);
      note != nullptr && note->tag == runtime::ValueTag::BuiltinFunction && note->owner == owner) {
    return note->member;
  }
  std::optional<Value> member = get_builtin_static_property(runtime, owner, name);
  if (!member) member = function_method(name);
  if (!member || !member->is_builtin()) return std::nullopt;
  runtime.kind_member_reads[site] =
      runtime::KindMemberNote{runtime::ValueTag::BuiltinFunction, *member, owner};
  return member;
}

}  // namespace

std::optional<Value> kind_method_read(runtime::Runtime& runtime, const Value& receiver,
                                      std::string_view name, const CodeSite& site) {
  const runtime::ValueTag tag = receiver.tag();
  MemberTable table;
  if (tag == runtime::ValueTag::BuiltinFunction) {
    return builtin_method_read(runtime, receiver, name, site);
  }
  if (tag == runtime::ValueTag::Closure) {
    // A function value's members are read afresh each time (its own properties may change); a
    // site holding a patch takes the general read, which withdraws it.
    if (property_cache_detail::site_feedback_with_patch(runtime, site) != nullptr) {
      return std::nullopt;
    }
    return closure_member(runtime, receiver.as_closure(), name);
  }
  if (tag == runtime::ValueTag::Iterator) {
    // The members of an iterator value depend on the name alone (its record is not read).
    if (property_cache_detail::site_feedback_with_patch(runtime, site) != nullptr) {
      return std::nullopt;
    }
    if (name == "next") return Value::builtin(runtime::BuiltinFunctionId::IteratorNext);
    if (name == "constructor") return Value::builtin(runtime::BuiltinFunctionId::ObjectCtor);
    return Value::undefined();
  }
  if (tag == runtime::ValueTag::Promise) {
    table = MemberTable::Promise;
  } else if (tag == runtime::ValueTag::Number) {
    // A number or a boolean has no own properties: its member depends on the name alone.
    table = MemberTable::Number;
  } else if (tag == runtime::ValueTag::Bool) {
    table = MemberTable::Boolean;
  } else if (tag == runtime::ValueTag::Object) {
    // Notes of the Object tag are made for RegExp objects alone.
    const runtime::HeapObject* object = runtime.objects.get(receiver.as_object());
    if (object == nullptr || !std::holds_alternative<runtime::RegExpObject>(object->kind)) {
      return std::nullopt;
    }
    table = MemberTable::RegExp;
  } else {
    return std::nullopt;
  }
  if (property_cache_detail::site_feedback_with_patch(runtime, site) != nullptr) {
    return std::nullopt;
  }
  if (const runtime::KindMemberNote* note = runtime.kind_member_reads.find(site);
      note != nullptr && note->tag == tag) {
    return note->member;
  }
  std::optional<Value> member = member_value(table, name);
  if (!member) {
    // A Promise, a number and a boolean answer undefined; a RegExp object reads its computed
    // members and own properties next, which the general read looks at.
    if (table == MemberTable::RegExp) return std::nullopt;
    member = Value::undefined();
  }
  runtime.kind_member_reads[site] = runtime::KindMemberNote{tag, *member};
  return member;
}

void record_property_feedback(runtime::Runtime& runtime, const CodeSite& site,
                              const PropertyCacheEntry& observed, bool unstable) {
  record_feedback(runtime, site, observed, unstable);
}

bool static_write_in_place(runtime::Runtime& runtime, const Value& receiver,
                           std::string_view name, Value& value, const CodeSite& site) {
  return cached_static_write(runtime, receiver, name, value, site) ||
         plain_write_in_place(runtime, receiver, name, value);
}

bool plain_write_in_place(runtime::Runtime& runtime, const Value& receiver, std::string_view name,
                          Value& value) {
  runtime::PlainProperties* plain = nullptr;
  runtime::HeapObject* object = plain_write_target(runtime, receiver, value, plain);
  if (object == nullptr) return false;
  // The bytes store_plain_property removes and adds; the record's accounting moves only when
  // the change needs no collection (and a record short of the old entry's bytes goes the
  // general way, which reports it).
  Value* existing = plain->find(name);
  if (existing != nullptr) {
    // A value owning as many counted bytes as the one it replaces (a number over a number)
    // leaves the record's charge as it is: only the check that the charge covers the entry.
    const std::uint64_t bytes = runtime::counted_value_bytes(*existing);
    if (bytes == runtime::counted_value_bytes(value)) {
      if (object->accounted_bytes < runtime::kPropertyEntryBytes + name.size() + bytes) {
        return false;
      }
      *existing = std::move(value);
      return true;
    }
  }
  const std::uint64_t added = runtime::property_entry_bytes(name, value);
  if (existing == nullptr) {
    if (!std::holds_alternative<runtime::OrdinaryKind>(object->kind) ||
        !runtime::try_adjust_without_collection(runtime, object->accounted_bytes, 0, added)) {
      return false;
    }
    plain->append_new(std::string(name), std::move(value));
    return true;
  }
  const std::uint64_t removed = runtime::property_entry_bytes(name, *existing);
  if (!runtime::try_adjust_without_collection(runtime, object->accounted_bytes, removed, added)) {
    return false;
  }
  *existing = std::move(value);
  return true;
}

Result<Value> get_static_property(runtime::Runtime& runtime, const Value& receiver,
                                  std::string_view name, bool optional, const CodeSite* site) {
  if (!receiver.is_object() || name == "constructor") {
    return get_property(runtime, receiver, name, optional);
  }
  const auto* object = runtime.objects.get(receiver.as_object());
  if (object == nullptr) return object_missing_error();
  const bool ordinary = std::holds_alternative<runtime::OrdinaryKind>(object->kind);
  if (ordinary) {
    // A plain Ordinary object answers with its own property or undefined ("constructor" was
    // taken above), as the general read by kind does.
    if (const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties)) {
      if (const Value* found = plain->find(name)) return *found;
      return Value::undefined();
    }
  }
  const runtime::ShapedObjectProperties* shaped =
      ordinary ? std::get_if<runtime::ShapedObjectProperties>(&object->properties) : nullptr;
  if (shaped == nullptr) return get_object_property(runtime, receiver.as_object(), *object, name);

  const std::uint64_t shape_id = shaped->shape->id;
  PropertyInlineCache* cache = nullptr;
  const PropertyCacheEntry* hit = nullptr;
  if (site != nullptr) {
    // A site without an entry is Uninitialized, which the miss below replaces anyway.
    cache = &runtime.property_inline_caches[*site];
    hit = cache_hit(*cache, shape_id);
  }
  PropertyCacheEntry entry;
  if (hit != nullptr) {
    entry = *hit;
  } else {
    entry.shape_id = shape_id;
    if (const std::uint64_t* slot = shaped->shape->keys.find(name)) {
      entry.present = true;
      entry.slot = *slot;
    }
  }
  auto value = slot_value(*shaped, entry);
  if (!value) return value;
  if (cache != nullptr) {
    if (hit != nullptr) {
      count(runtime, &runtime::RuntimeMetrics::property_ic_hits);
    } else {
      count(runtime, &runtime::RuntimeMetrics::property_ic_misses);
      update_cache(runtime, *cache, entry);
    }
    const bool unstable = cache->state == InlineCacheState::Polymorphic ||
                          cache->state == InlineCacheState::Megamorphic;
    record_feedback(runtime, *site, entry, unstable);
  }
  return value;
}

Result<std::optional<Value>> try_patched_read(runtime::Runtime& runtime, const CodeSite& site,
                                              const Value& receiver) {
  // Without the switch no patch is ever installed.
  if (runtime.property_feedback_sites.empty() || !base::feedback_property_patching_enabled()) {
    return std::optional<Value>();
  }
  PropertyFeedbackSite* found = runtime.property_feedback_sites.find(site);
  if (found == nullptr || !found->patch) return std::optional<Value>();
  PropertyFeedbackSite& feedback = *found;
  if (!receiver.is_object()) {
    withdraw_patch(runtime, feedback);
    return std::optional<Value>();
  }
  const auto* object = runtime.objects.get(receiver.as_object());
  if (object == nullptr) return object_missing_error();
  const runtime::ShapedObjectProperties* shaped = cacheable_properties(*object);
  if (shaped == nullptr || shaped->shape->id != feedback.patch->shape_id) {
    withdraw_patch(runtime, feedback);
    return std::optional<Value>();
  }
  auto value = slot_value(*shaped, *feedback.patch);
  if (!value) return std::move(value).error();
  count(runtime, &runtime::RuntimeMetrics::feedback_patch_hits);
  return std::optional<Value>(std::move(*value));
}

namespace {

// The site read, in one frame: a plain Ordinary receiver at a site without a patch is answered
// from its own properties (undefined when absent, as the read by kind answers); everything
// else takes the patch, then the cached read.
Result<Value> read_at_site(runtime::Runtime& runtime, const Value& receiver, std::string_view name,
                           bool optional, const CodeSite& site) {
  namespace detail = property_cache_detail;
  if (receiver.is_object() && name != "constructor") {
    auto* object = runtime.objects.get(receiver.as_object());
    if (object != nullptr && std::holds_alternative<runtime::OrdinaryKind>(object->kind)) {
      auto* plain = std::get_if<runtime::PlainProperties>(&object->properties);
      if (plain != nullptr && detail::site_feedback_with_patch(runtime, site) == nullptr) {
        // A patch is installed only while patching is switched on; without one, a read
        // cannot withdraw it.
        if (const auto* entry = detail::plain_entry_at_site(runtime, *plain, name, site)) {
          return entry->second;
        }
        return Value::undefined();
      }
    }
  }
  auto patched = try_patched_read(runtime, site, receiver);
  if (!patched) return std::move(patched).error();
  if (*patched) return std::move(**patched);
  return get_static_property(runtime, receiver, name, optional, &site);
}

}  // namespace

Result<Value> read_property_at_site(runtime::Runtime& runtime, const Value& receiver,
                                    std::string_view name, bool optional, const CodeSite& site) {
  return read_at_site(runtime, receiver, name, optional, site);
}

Result<Value> read_loaded_property_at_site(runtime::Runtime& runtime, const Value& receiver,
                                           std::string_view name, bool optional,
                                           const CodeSite& site) {
  if (receiver.is_string()) {
    if (auto member = string_length_or_index(receiver.as_engine_string(), name)) {
      return std::move(*member);
    }
  }
  return read_at_site(runtime, receiver, name, optional, site);
}

}  // namespace quindle::vm
