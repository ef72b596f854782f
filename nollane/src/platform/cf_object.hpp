// The object model behind the CoreFoundation-like references, shared by the
// two halves of the keychain layer (core_foundation.cpp and security.cpp).
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/core_foundation.hpp"

namespace nollane::platform {

/// Every object type of the layer; CFGetTypeID answers one of these.
enum class ObjectType : CFTypeID { string = 1, data, array, dictionary, boolean, keychain };

/// The common head of every object. Counted objects join the live count for
/// their lifetime; immortal ones (static constants) never do and are never freed.
struct CFObject {
  enum class Lifetime { counted, immortal };
  CFObject(ObjectType type, Lifetime lifetime) noexcept;
  virtual ~CFObject();
  CFObject(const CFObject&) = delete;
  CFObject& operator=(const CFObject&) = delete;

  const ObjectType type_;
  const Lifetime lifetime_;
  mutable std::atomic<long> references_{1};
};

struct CFStringObject final : CFObject {
  CFStringObject(std::string bytes, Lifetime lifetime)
      : CFObject(ObjectType::string, lifetime), bytes_(std::move(bytes)) {}
  const std::string bytes_;  // UTF-8, no NUL
};

struct CFDataObject final : CFObject {
  explicit CFDataObject(std::vector<uint8_t> bytes)
      : CFObject(ObjectType::data, Lifetime::counted), bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
  /// Set only by the fault switch: the object reports its length but no bytes.
  bool without_bytes_ = false;
};

struct CFArrayObject final : CFObject {
  CFArrayObject() : CFObject(ObjectType::array, Lifetime::counted) {}
  ~CFArrayObject() override;
  std::vector<CFTypeRef> values_;
  bool retains_ = false;
};

struct CFDictionaryObject final : CFObject {
  CFDictionaryObject() : CFObject(ObjectType::dictionary, Lifetime::counted) {}
  ~CFDictionaryObject() override;
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries_;  // insertion order
  bool retains_keys_ = false;
  bool retains_values_ = false;
};

struct CFBooleanObject final : CFObject {
  explicit CFBooleanObject(bool value)
      : CFObject(ObjectType::boolean, Lifetime::immortal), value_(value) {}
  const bool value_;
};

/// The object of a reference when it has the given type, else nullptr.
template <typename T>
const T* object_as(CFTypeRef object, ObjectType type) noexcept {
  return object != nullptr && object->type_ == type ? static_cast<const T*>(object) : nullptr;
}

inline const CFStringObject* as_string(CFTypeRef object) noexcept {
  return object_as<CFStringObject>(object, ObjectType::string);
}

}  // namespace nollane::platform
