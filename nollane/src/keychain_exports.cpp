// The addon's three keychain exports and their registration.
//
// No export throws: every failure comes back as null or as a keychain status.
// Every keychain-layer object a call creates or receives is owned by a scoped
// holder, so it is released before the call returns on every path; text
// buffers are freed as soon as the object made from them exists.
#include "keychain_exports.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "napi_table.hpp"
#include "platform/core_foundation.hpp"
#include "platform/security.hpp"

namespace nollane {
namespace {

using namespace platform;

struct Releaser {
  void operator()(const CFObject* object) const { CFRelease(object); }
};
/// Owns one reference of the keychain layer.
template <typename T>
using Owned = std::unique_ptr<T, Releaser>;

struct Freer {
  void operator()(char* text) const { std::free(text); }
};
/// A NUL-terminated UTF-8 copy of a text argument.
using Text = std::unique_ptr<char, Freer>;

napi_value null_value(const NapiTable& api, napi_env env) {
  napi_value result = nullptr;
  return api.napi_get_null(env, &result) == napi_ok ? result : nullptr;
}

bool has_type(const NapiTable& api, napi_env env, napi_value value, napi_valuetype expected) {
  napi_valuetype type = napi_undefined;
  return api.napi_typeof(env, value, &type) == napi_ok && type == expected;
}

/// Copies a text argument: its length first, then the bytes into a buffer of
/// length + 1. Empty when the value is not a string or cannot be read, and
/// when it holds U+0000: handed over as a NUL-terminated text it would be cut
/// there and name another item or file.
Text read_text(const NapiTable& api, napi_env env, napi_value value) {
  size_t length = 0;
  if (api.napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return nullptr;
  Text text(static_cast<char*>(std::malloc(length + 1)));
  if (text == nullptr) return nullptr;
  size_t copied = 0;
  if (api.napi_get_value_string_utf8(env, value, text.get(), length + 1, &copied) != napi_ok ||
      copied != length || std::memchr(text.get(), '\0', length) != nullptr) {
    return nullptr;
  }
  return text;
}

/// { status, password } in that order; null when the object cannot be built.
napi_value make_read_result(const NapiTable& api, napi_env env, OSStatus status,
                            napi_value password) {
  napi_value result = nullptr;
  napi_value status_value = nullptr;
  if (password == nullptr && api.napi_get_null(env, &password) != napi_ok) {
    return null_value(api, env);
  }
  if (api.napi_create_object(env, &result) != napi_ok ||
      api.napi_create_int32(env, status, &status_value) != napi_ok ||
      api.napi_set_named_property(env, result, "status", status_value) != napi_ok ||
      api.napi_set_named_property(env, result, "password", password) != napi_ok) {
    return null_value(api, env);
  }
  return result;
}

napi_value make_null_read_result(const NapiTable& api, napi_env env, OSStatus status) {
  return make_read_result(api, env, status, nullptr);
}

/// The keychain a lock export works on: the one at its argument when that is
/// a string, else the default keychain; `status` is the open's or the copy's.
/// False, with no keychain call made, when the arguments or a given path
/// cannot be read.
bool keychain_from_arguments(const NapiTable& api, napi_env env, napi_callback_info info,
                             OSStatus& status, Owned<CFObject>& keychain) {
  size_t argc = 1;
  napi_value argv[1] = {};
  if (api.napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return false;
  SecKeychainRef opened = nullptr;
  if (argc >= 1 && has_type(api, env, argv[0], napi_string)) {
    const Text path = read_text(api, env, argv[0]);
    if (path == nullptr) return false;
    status = SecKeychainOpen(path.get(), &opened);
  } else {
    status = SecKeychainCopyDefault(&opened);
  }
  keychain.reset(opened);
  return true;
}

napi_value read_generic_password(napi_env env, napi_callback_info info) {
  const NapiTable& api = *napi();
  size_t argc = 4;
  napi_value argv[4] = {};
  if (api.napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 2) {
    return null_value(api, env);
  }
  Text service = read_text(api, env, argv[0]);
  if (service == nullptr) return null_value(api, env);
  Text account = read_text(api, env, argv[1]);
  if (account == nullptr) return null_value(api, env);
  Text path;
  if (argc >= 3 && has_type(api, env, argv[2], napi_string)) {
    path = read_text(api, env, argv[2]);
    if (path == nullptr) return null_value(api, env);
  }
  bool allow_ui = false;
  if (argc >= 4 && has_type(api, env, argv[3], napi_boolean)) {
    bool value = false;
    if (api.napi_get_value_bool(env, argv[3], &value) == napi_ok) allow_ui = value;
  }

  Owned<const CFObject> service_string(
      CFStringCreateWithCString(kCFAllocatorDefault, service.get(), kCFStringEncodingUTF8));
  Owned<const CFObject> account_string(
      CFStringCreateWithCString(kCFAllocatorDefault, account.get(), kCFStringEncodingUTF8));
  Owned<CFObject> query(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  service.reset();
  account.reset();
  if (service_string == nullptr || account_string == nullptr || query == nullptr) {
    return null_value(api, env);
  }

  Owned<CFObject> keychain;
  Owned<const CFObject> search_list;
  if (path != nullptr) {
    SecKeychainRef opened = nullptr;
    const OSStatus status = SecKeychainOpen(path.get(), &opened);
    keychain.reset(opened);
    path.reset();
    if (status != errSecSuccess || keychain == nullptr) {
      return make_null_read_result(api, env, status);
    }
    const CFTypeRef members[1] = {keychain.get()};
    search_list.reset(CFArrayCreate(kCFAllocatorDefault, members, 1, &kCFTypeArrayCallBacks));
    if (search_list == nullptr) return make_null_read_result(api, env, errSecAllocate);
    CFDictionarySetValue(query.get(), kSecMatchSearchList, search_list.get());
  }

  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, service_string.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, account_string.get());
  CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
  CFDictionarySetValue(query.get(), kSecUseAuthenticationUI,
                       allow_ui ? kSecUseAuthenticationUIAllow : kSecUseAuthenticationUIFail);

  // Without UI the process-wide interaction setting is off for exactly this
  // query, then put back: to what was read, or to allowed if the read failed.
  Boolean interaction_allowed = true;
  const OSStatus interaction_status = SecKeychainGetUserInteractionAllowed(&interaction_allowed);
  if (!allow_ui) (void)SecKeychainSetUserInteractionAllowed(false);
  CFTypeRef found = nullptr;
  const OSStatus status = SecItemCopyMatching(query.get(), &found);
  Owned<const CFObject> result(found);
  if (!allow_ui) {
    (void)SecKeychainSetUserInteractionAllowed(
        interaction_status == errSecSuccess ? interaction_allowed : true);
  }

  service_string.reset();
  account_string.reset();
  query.reset();
  search_list.reset();
  keychain.reset();

  if (status != errSecSuccess || result == nullptr ||
      CFGetTypeID(result.get()) != CFDataGetTypeID()) {
    return make_null_read_result(api, env, status);
  }
  const CFIndex length = CFDataGetLength(result.get());
  const uint8_t* bytes = CFDataGetBytePtr(result.get());
  if (length >= 1 && bytes == nullptr) return make_null_read_result(api, env, errSecDecode);
  napi_value password = nullptr;
  const napi_status created =
      api.napi_create_string_utf8(env, length == 0 ? "" : reinterpret_cast<const char*>(bytes),
                                  static_cast<size_t>(length), &password);
  result.reset();
  if (created != napi_ok) return make_null_read_result(api, env, errSecAllocate);
  return make_read_result(api, env, errSecSuccess, password);
}

napi_value is_default_keychain_locked(napi_env env, napi_callback_info info) {
  const NapiTable& api = *napi();
  OSStatus status = errSecSuccess;
  Owned<CFObject> keychain;
  if (!keychain_from_arguments(api, env, info, status, keychain) || status != errSecSuccess ||
      keychain == nullptr) {
    return null_value(api, env);
  }
  SecKeychainStatus keychain_status = 0;
  status = SecKeychainGetStatus(keychain.get(), &keychain_status);
  keychain.reset();
  if (status != errSecSuccess) return null_value(api, env);
  napi_value locked = nullptr;
  if (api.napi_get_boolean(env, (keychain_status & kSecUnlockStateStatus) == 0, &locked) !=
      napi_ok) {
    return null_value(api, env);
  }
  return locked;
}

napi_value unlock_default_keychain(napi_env env, napi_callback_info info) {
  const NapiTable& api = *napi();
  OSStatus status = errSecSuccess;
  Owned<CFObject> keychain;
  if (!keychain_from_arguments(api, env, info, status, keychain)) {
    return null_value(api, env);
  }
  // Always the empty password with use-password set: never a prompt, never a
  // password text from the caller.
  if (status == errSecSuccess && keychain != nullptr) {
    status = SecKeychainUnlock(keychain.get(), 0, nullptr, true);
  }
  keychain.reset();
  napi_value result = nullptr;
  if (api.napi_create_int32(env, status, &result) != napi_ok) return null_value(api, env);
  return result;
}

struct ExportEntry {
  const char* name;
  napi_callback callback;
};

// Registration order is part of the addon's surface.
constexpr ExportEntry kExports[] = {
    {"readGenericPassword", read_generic_password},
    {"isDefaultKeychainLocked", is_default_keychain_locked},
    {"unlockDefaultKeychain", unlock_default_keychain},
};

}  // namespace

napi_value register_exports(napi_env env, napi_value exports) {
  const NapiTable* api = napi();
  if (api == nullptr) return exports;  // no Node-API in this process: nothing to attach
  for (const ExportEntry& entry : kExports) {
    napi_value function = nullptr;
    if (api->napi_create_function(env, entry.name, NAPI_AUTO_LENGTH, entry.callback, nullptr,
                                  &function) != napi_ok) {
      break;
    }
    (void)api->napi_set_named_property(env, exports, entry.name, function);
  }
  return exports;
}

}  // namespace nollane
