// CoreFoundation-like reference-counted objects: strings, data, arrays,
// dictionaries and booleans, in place of the platform's CoreFoundation.
//
// Every object starts with one reference owned by its creator; CFRelease drops
// one and frees the object at zero. Containers created with the standard type
// callbacks retain what they hold and release it when they are freed. The
// constants (booleans, query keys) are immortal: retaining or releasing them
// does nothing and they are not counted as live objects.
//
// All references are pointers to one opaque object type; every function checks
// the object's type and answers a wrongly typed or null reference with a null
// or zero result instead of touching it. No function throws.
#pragma once

#include <cstdint>

namespace nollane::platform {

struct CFObject;

using CFTypeRef = const CFObject*;
using CFStringRef = const CFObject*;
using CFDataRef = const CFObject*;
using CFArrayRef = const CFObject*;
using CFDictionaryRef = const CFObject*;
using CFMutableDictionaryRef = CFObject*;
using CFBooleanRef = const CFObject*;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = uint32_t;
using Boolean = bool;

/// Only the default allocator exists.
using CFAllocatorRef = const void*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

/// Callback sets for containers; the standard ones retain their members.
struct CFArrayCallBacks {
  bool retains;
};
struct CFDictionaryKeyCallBacks {
  bool retains;
};
struct CFDictionaryValueCallBacks {
  bool retains;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeRef CFRetain(CFTypeRef object) noexcept;
void CFRelease(CFTypeRef object) noexcept;
CFTypeID CFGetTypeID(CFTypeRef object) noexcept;
/// Strings and data compare by content, everything else by identity.
Boolean CFEqual(CFTypeRef left, CFTypeRef right) noexcept;

CFTypeID CFStringGetTypeID() noexcept;
CFTypeID CFDataGetTypeID() noexcept;
CFTypeID CFArrayGetTypeID() noexcept;
CFTypeID CFDictionaryGetTypeID() noexcept;
CFTypeID CFBooleanGetTypeID() noexcept;

/// Copies a NUL-terminated text; null for another encoding or invalid UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding) noexcept;

CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length) noexcept;
CFIndex CFDataGetLength(CFDataRef data) noexcept;
const uint8_t* CFDataGetBytePtr(CFDataRef data) noexcept;

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const CFTypeRef* values, CFIndex count,
                         const CFArrayCallBacks* callbacks) noexcept;
CFIndex CFArrayGetCount(CFArrayRef array) noexcept;
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) noexcept;

CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks* key_callbacks,
    const CFDictionaryValueCallBacks* value_callbacks) noexcept;
/// Replaces the value of an equal key, or adds the pair at the end.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key,
                          CFTypeRef value) noexcept;
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) noexcept;
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) noexcept;

/// Objects of this layer (CoreFoundation and Security alike) not yet freed.
long live_objects() noexcept;

}  // namespace nollane::platform
