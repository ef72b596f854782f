// CoreFoundation-like objects: reference counting, the live count, and the
// string, data, array, dictionary and boolean types.
#include "platform/core_foundation.hpp"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/cf_object.hpp"
#include "platform/faults.hpp"

namespace nollane::platform {
namespace {

// Implements reference-counted objects that callers see as plain const pointers. The create
// functions check their arguments, can be made to fail by an armed fault in some cases, and return
// an object whose one reference belongs to the caller. CFRetain and CFRelease move that count and
// the last release deletes the object; a container's destructor then releases the members it
// retained, which may free them in turn. Accessors check the type tag before casting and return
// borrowed pointers, so a caller must keep the owner alive or retain what it got. One atomic tally
// of counted objects is shared by all of this.
std::atomic<long> live_count{0};

// One object per truth value is enough for CFEqual, which compares booleans by address.
const CFBooleanObject true_object{true};
const CFBooleanObject false_object{false};

/// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = lead & 0x07;
    } else {
      // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above, none of which
      // can start a sequence.
      return false;
    }
    // The lead byte is part of what is left, so the rest must be longer than extra. A text ending
    // in 0xC3 has 1 byte left and needs 1 more: 1 <= 1, rejected before text[i + k] could run past
    // the end.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3, then 3 * 64 + 0x29 gives 233,
      // U+00E9.
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: 0xC0 0x80 decodes to 0, below 0x80. The upper bound also
    // catches lead bytes 0xF5 to 0xF7, which pass the mask test above but start at 0x140000.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

/// The mutable object behind a reference the layer handed out; only counted
/// objects are ever changed or freed.
CFObject* mutable_object(CFTypeRef object) { return const_cast<CFObject*>(object); }

}  // namespace

// ---- object head -----------------------------------------------------------

CFObject::CFObject(ObjectType type, Lifetime lifetime) noexcept : type_(type), lifetime_(lifetime) {
  // The destructor repeats this test, so lifetime_ must not change after construction or the tally
  // would drift.
  if (lifetime_ == Lifetime::counted) live_count.fetch_add(1);
}

CFObject::~CFObject() {
  if (lifetime_ == Lifetime::counted) live_count.fetch_sub(1);
}

CFArrayObject::~CFArrayObject() {
  // Without retaining callbacks the members are borrowed and may already be gone, so they are not
  // touched here.
  if (!retains_) return;
  for (CFTypeRef value : values_) CFRelease(value);
}

CFDictionaryObject::~CFDictionaryObject() {
  // Keys and values are released independently, because each side's callbacks decided on their own
  // whether to retain.
  for (const auto& [key, value] : entries_) {
    if (retains_keys_) CFRelease(key);
    if (retains_values_) CFRelease(value);
  }
}

const CFArrayCallBacks kCFTypeArrayCallBacks{true};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{true};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{true};
const CFBooleanRef kCFBooleanTrue = &true_object;
const CFBooleanRef kCFBooleanFalse = &false_object;

CFTypeRef CFRetain(CFTypeRef object) noexcept {
  if (object != nullptr && object->lifetime_ == CFObject::Lifetime::counted) {
    object->references_.fetch_add(1);
  }
  return object;
}

void CFRelease(CFTypeRef object) noexcept {
  if (object == nullptr || object->lifetime_ != CFObject::Lifetime::counted) return;
  // fetch_sub returns the count before the drop, so exactly one caller sees 1 and deletes, even
  // when threads release together. Deleting through the base pointer needs a virtual CFObject
  // destructor for the container destructors to run.
  if (object->references_.fetch_sub(1) == 1) delete mutable_object(object);
}

CFTypeID CFGetTypeID(CFTypeRef object) noexcept {
  return object == nullptr ? 0 : static_cast<CFTypeID>(object->type_);
}

Boolean CFEqual(CFTypeRef left, CFTypeRef right) noexcept {
  // Identity comes first, which also makes two null references equal; one null against an object
  // is unequal.
  if (left == right) return true;
  if (left == nullptr || right == nullptr || left->type_ != right->type_) return false;
  if (const CFStringObject* string = as_string(left)) {
    // The types were found equal above, so as_string(right) cannot be null here.
    return string->bytes_ == as_string(right)->bytes_;
  }
  if (left->type_ == ObjectType::data) {
    return static_cast<const CFDataObject*>(left)->bytes_ ==
           static_cast<const CFDataObject*>(right)->bytes_;
  }
  return false;
}

CFTypeID CFStringGetTypeID() noexcept { return static_cast<CFTypeID>(ObjectType::string); }
CFTypeID CFDataGetTypeID() noexcept { return static_cast<CFTypeID>(ObjectType::data); }
CFTypeID CFArrayGetTypeID() noexcept { return static_cast<CFTypeID>(ObjectType::array); }
CFTypeID CFDictionaryGetTypeID() noexcept { return static_cast<CFTypeID>(ObjectType::dictionary); }
CFTypeID CFBooleanGetTypeID() noexcept { return static_cast<CFTypeID>(ObjectType::boolean); }

// ---- strings ---------------------------------------------------------------

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text,
                                      CFStringEncoding encoding) noexcept {
  if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
  // The fault is asked after the argument checks, so a call with bad arguments does not use up a
  // step of its countdown.
  if (fault_fires(Fault::string_create)) return nullptr;
  const std::string_view bytes(text, std::strlen(text));
  if (!is_utf8(bytes)) return nullptr;
  return new (std::nothrow) CFStringObject(std::string(bytes), CFObject::Lifetime::counted);
}

// ---- data ------------------------------------------------------------------

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) noexcept {
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  try {
    return new CFDataObject(std::vector<uint8_t>(bytes, bytes + length));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

CFIndex CFDataGetLength(CFDataRef data) noexcept {
  const auto* object = object_as<CFDataObject>(data, ObjectType::data);
  return object == nullptr ? 0 : static_cast<CFIndex>(object->bytes_.size());
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) noexcept {
  const auto* object = object_as<CFDataObject>(data, ObjectType::data);
  // Null covers empty data, a wrong type and the data_without_bytes fault. In the last case
  // CFDataGetLength still reports the real size, so the length alone does not prove there is a
  // pointer.
  if (object == nullptr || object->without_bytes_ || object->bytes_.empty()) return nullptr;
  return object->bytes_.data();
}

// ---- arrays ----------------------------------------------------------------

CFArrayRef CFArrayCreate(CFAllocatorRef, const CFTypeRef* values, CFIndex count,
                         const CFArrayCallBacks* callbacks) noexcept {
  if (count < 0 || (count > 0 && values == nullptr)) return nullptr;
  if (fault_fires(Fault::array_create)) return nullptr;
  auto* array = new (std::nothrow) CFArrayObject();
  if (array == nullptr) return nullptr;
  try {
    // The copy comes before any retain, so if it fails the array is deleted with no members to
    // release and the caller's counts are unchanged.
    array->values_.assign(values, values + count);
  } catch (const std::bad_alloc&) {
    delete array;
    return nullptr;
  }
  // Null callbacks mean the array borrows its members, and the caller must keep them alive as long
  // as the array.
  array->retains_ = callbacks != nullptr && callbacks->retains;
  if (array->retains_) {
    for (CFTypeRef value : array->values_) CFRetain(value);
  }
  return array;
}

CFIndex CFArrayGetCount(CFArrayRef array) noexcept {
  const auto* object = object_as<CFArrayObject>(array, ObjectType::array);
  return object == nullptr ? 0 : static_cast<CFIndex>(object->values_.size());
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) noexcept {
  const auto* object = object_as<CFArrayObject>(array, ObjectType::array);
  // With two members, indexes 0 and 1 pass while 2 and -1 give null. The reference returned is not
  // retained.
  if (object == nullptr || index < 0 || static_cast<size_t>(index) >= object->values_.size()) {
    return nullptr;
  }
  return object->values_[static_cast<size_t>(index)];
}

// ---- dictionaries ----------------------------------------------------------

CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef, CFIndex capacity, const CFDictionaryKeyCallBacks* key_callbacks,
    const CFDictionaryValueCallBacks* value_callbacks) noexcept {
  // The capacity is only checked for sign; it neither reserves room nor limits the number of
  // entries.
  if (capacity < 0) return nullptr;
  if (fault_fires(Fault::dictionary_create)) return nullptr;
  auto* dictionary = new (std::nothrow) CFDictionaryObject();
  if (dictionary == nullptr) return nullptr;
  dictionary->retains_keys_ = key_callbacks != nullptr && key_callbacks->retains;
  dictionary->retains_values_ = value_callbacks != nullptr && value_callbacks->retains;
  return dictionary;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key,
                          CFTypeRef value) noexcept {
  if (dictionary == nullptr || dictionary->type_ != ObjectType::dictionary || key == nullptr ||
      value == nullptr) {
    return;
  }
  auto* object = static_cast<CFDictionaryObject*>(dictionary);
  for (auto& entry : object->entries_) {
    if (!CFEqual(entry.first, key)) continue;
    // Retaining before releasing matters when the same object is set again and the dictionary
    // holds its last reference: the count goes 1, 2, 1 instead of reaching 0 and freeing it. The
    // entry keeps its old key, so the new one is not retained.
    if (object->retains_values_) CFRetain(value);
    if (object->retains_values_) CFRelease(entry.second);
    entry.second = value;
    return;
  }
  try {
    object->entries_.emplace_back(key, value);
  } catch (const std::bad_alloc&) {
    return;  // the platform's setter has no way to report this either
  }
  // Retained only once the pair is stored, so a failed append leaves both counts as they were.
  if (object->retains_keys_) CFRetain(key);
  if (object->retains_values_) CFRetain(value);
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) noexcept {
  const auto* object = object_as<CFDictionaryObject>(dictionary, ObjectType::dictionary);
  if (object == nullptr) return nullptr;
  for (const auto& [entry_key, value] : object->entries_) {
    // A linear search in insertion order. Stored keys are never null, so a null key finds nothing.
    if (CFEqual(entry_key, key)) return value;
  }
  return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) noexcept {
  const auto* object = object_as<CFDictionaryObject>(dictionary, ObjectType::dictionary);
  return object == nullptr ? 0 : static_cast<CFIndex>(object->entries_.size());
}

long live_objects() noexcept { return live_count.load(); }

}  // namespace nollane::platform
