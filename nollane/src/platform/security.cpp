// Security-like keychain functions: keychain references, lock state, the
// user-interaction setting and generic-password queries.
#include "platform/security.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/cf_object.hpp"
#include "platform/faults.hpp"
#include "platform/keychain_file.hpp"

namespace nollane::platform {
namespace {

/// One opened keychain: the file's contents as read when it was opened.
struct KeychainObject final : CFObject {
  // Counted, so a new keychain starts with its creator's reference and CFRelease frees it along
  // with the decoded items.
  KeychainObject() : CFObject(ObjectType::keychain, Lifetime::counted) {}
  std::string path_;  // canonical: names the keychain in the unlocked set
  KeychainFile file_;
};

const KeychainObject* as_keychain(CFTypeRef object) {
  return object_as<KeychainObject>(object, ObjectType::keychain);
}

// ---- lock state and the interaction setting --------------------------------

/// Keychains unlocked during this process, by canonical path.
class UnlockedKeychains {
 public:
  // Paths are added but never removed, so a keychain once unlocked stays so for the rest of the
  // process, even after its references are released and the file is opened again.
  bool contains(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.count(path) != 0;
  }
  // False means memory ran out; the set is then unchanged and the keychain still counts as locked.
  [[nodiscard]] bool add(const std::string& path) {
    std::lock_guard lock(mutex_);
    try {
      paths_.insert(path);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

UnlockedKeychains unlocked_keychains;
// Shared by the whole process, like the platform's setting: a caller that turns it off affects
// other threads until someone turns it back on.
std::atomic<bool> interaction_allowed{true};
std::atomic<unsigned long> interaction_changes{0};

bool is_unlocked(const KeychainObject& keychain) {
  // A file without the starts-locked flag is open from the start and never consults the set.
  return !keychain.file_.starts_locked || unlocked_keychains.contains(keychain.path_);
}

/// What the layer does where the platform would ask the user: there is no
/// dialog, so the request ends as if the user cancelled it.
OSStatus ask_user() {
  // Both outcomes are failures; the setting only decides which one the caller sees.
  return interaction_allowed.load() ? errSecUserCanceled : errSecInteractionNotAllowed;
}

// ---- query keys ------------------------------------------------------------

const CFStringObject class_key{"class", CFObject::Lifetime::immortal};
// Query keys and values are recognised through CFEqual, which compares content, so a caller's own
// string with the same bytes works as well as the constant. Two keys with the same text could not
// be told apart.
const CFStringObject generic_password_value{"generic-password", CFObject::Lifetime::immortal};
const CFStringObject service_key{"service", CFObject::Lifetime::immortal};
const CFStringObject account_key{"account", CFObject::Lifetime::immortal};
const CFStringObject return_data_key{"return-data", CFObject::Lifetime::immortal};
const CFStringObject match_limit_key{"match-limit", CFObject::Lifetime::immortal};
const CFStringObject match_limit_one_value{"match-limit-one", CFObject::Lifetime::immortal};
const CFStringObject search_list_key{"match-search-list", CFObject::Lifetime::immortal};
const CFStringObject authentication_ui_key{"authentication-ui", CFObject::Lifetime::immortal};
const CFStringObject ui_allow_value{"authentication-ui-allow", CFObject::Lifetime::immortal};
const CFStringObject ui_fail_value{"authentication-ui-fail", CFObject::Lifetime::immortal};

/// A query read into its parts; references are borrowed from the query.
struct Query {
  // Null means the query did not name a service, which matches any; the same holds for the
  // account.
  const CFStringObject* service = nullptr;
  const CFStringObject* account = nullptr;
  bool return_data = false;
  bool allow_ui = true;
  bool has_search_list = false;
  std::vector<const KeychainObject*> search_list;
};

OSStatus parse_query(CFDictionaryRef query_ref, Query& query) {
  const auto* dictionary = object_as<CFDictionaryObject>(query_ref, ObjectType::dictionary);
  if (dictionary == nullptr) return errSecParam;
  bool has_class = false;
  // CFDictionarySetValue keeps keys unique, so the order of entries does not change which value
  // wins.
  for (const auto& [key, value] : dictionary->entries_) {
    if (CFEqual(key, kSecClass)) {
      if (as_string(value) == nullptr) return errSecParam;
      // A class that is not a string is a bad parameter, while a string naming another class is
      // reported as unimplemented.
      if (!CFEqual(value, kSecClassGenericPassword)) return errSecUnimplemented;
      has_class = true;
    } else if (CFEqual(key, kSecAttrService)) {
      if ((query.service = as_string(value)) == nullptr) return errSecParam;
    } else if (CFEqual(key, kSecAttrAccount)) {
      if ((query.account = as_string(value)) == nullptr) return errSecParam;
    } else if (CFEqual(key, kSecReturnData)) {
      const auto* flag = object_as<CFBooleanObject>(value, ObjectType::boolean);
      if (flag == nullptr) return errSecParam;
      query.return_data = flag->value_;
    } else if (CFEqual(key, kSecMatchLimit)) {
      // One match is also what find_item returns when the limit is left out, so there is nothing
      // to store.
      if (!CFEqual(value, kSecMatchLimitOne)) return errSecUnimplemented;
    } else if (CFEqual(key, kSecUseAuthenticationUI)) {
      if (CFEqual(value, kSecUseAuthenticationUIAllow)) {
        query.allow_ui = true;
      } else if (CFEqual(value, kSecUseAuthenticationUIFail)) {
        query.allow_ui = false;
      } else {
        return errSecParam;
      }
    } else if (CFEqual(key, kSecMatchSearchList)) {
      const auto* array = object_as<CFArrayObject>(value, ObjectType::array);
      if (array == nullptr) return errSecParam;
      // Set even for an empty array. Such a query searches nothing and ends with
      // errSecItemNotFound instead of falling back to the default keychain.
      query.has_search_list = true;
      try {
        for (CFTypeRef member : array->values_) {
          const KeychainObject* keychain = as_keychain(member);
          if (keychain == nullptr) return errSecParam;
          // Not retained: the pointer lasts only as long as the caller's query and its array keep
          // the keychain alive.
          query.search_list.push_back(keychain);
        }
      } catch (const std::bad_alloc&) {
        return errSecAllocate;
      }
    } else {
      // An unknown key fails the whole query, so a misspelled or unsupported option cannot be
      // silently ignored.
      return errSecParam;
    }
  }
  return has_class ? errSecSuccess : errSecParam;
}

bool matches(const KeychainItem& item, const Query& query) {
  return (query.service == nullptr || query.service->bytes_ == item.service) &&
         (query.account == nullptr || query.account->bytes_ == item.account);
}

/// Searches the keychains in order; a locked one must be unlocked first,
/// which needs the user and so ends the search.
OSStatus find_item(const Query& query, const KeychainItem*& found) {
  for (const KeychainObject* keychain : query.search_list) {
    if (!is_unlocked(*keychain)) {
      // This ends the whole search, not just this keychain. With a locked keychain first and an
      // unlocked one holding the item second, the caller gets the interaction error, not the item.
      return query.allow_ui ? ask_user() : errSecInteractionNotAllowed;
    }
    for (const KeychainItem& item : keychain->file_.items) {
      if (!matches(item, query)) continue;
      // Points into the keychain's own item list, so it must not be used after that keychain is
      // released.
      found = &item;
      return errSecSuccess;
    }
  }
  return errSecItemNotFound;
}

/// The result object for a found item, as the query asked for it.
OSStatus make_result(const Query& query, const KeychainItem& item, CFTypeRef& result) {
  // Checked before return_data, so when this fault fires even a query that asked for no data gets
  // a dictionary.
  if (fault_fires(Fault::result_not_data)) {
    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (attributes == nullptr) return errSecAllocate;
    CFDictionarySetValue(attributes, kSecClass, kSecClassGenericPassword);
    result = attributes;
    return errSecSuccess;
  }
  // Success with the result left null: the caller only wanted to know that the item exists.
  if (!query.return_data) return errSecSuccess;
  // The secret is copied, so the result outlives the keychain it came from. An item with no bytes
  // gives an empty data object, since CFDataCreate accepts a null pointer when the length is 0.
  CFDataRef data =
      CFDataCreate(kCFAllocatorDefault, item.data.data(), static_cast<CFIndex>(item.data.size()));
  if (data == nullptr) return errSecAllocate;
  if (fault_fires(Fault::data_without_bytes)) {
    const_cast<CFDataObject*>(static_cast<const CFDataObject*>(data))->without_bytes_ = true;
  }
  result = data;
  return errSecSuccess;
}

}  // namespace

const CFStringRef kSecClass = &class_key;
const CFStringRef kSecClassGenericPassword = &generic_password_value;
const CFStringRef kSecAttrService = &service_key;
const CFStringRef kSecAttrAccount = &account_key;
const CFStringRef kSecReturnData = &return_data_key;
const CFStringRef kSecMatchLimit = &match_limit_key;
const CFStringRef kSecMatchLimitOne = &match_limit_one_value;
const CFStringRef kSecMatchSearchList = &search_list_key;
const CFStringRef kSecUseAuthenticationUI = &authentication_ui_key;
const CFStringRef kSecUseAuthenticationUIAllow = &ui_allow_value;
const CFStringRef kSecUseAuthenticationUIFail = &ui_fail_value;

// ---- keychains -------------------------------------------------------------

OSStatus SecKeychainOpen(const char* path, SecKeychainRef* keychain) noexcept {
  if (keychain == nullptr) return errSecParam;
  *keychain = nullptr;
  // Success with a null reference, so callers have to check the reference as well as the status.
  if (fault_fires(Fault::keychain_missing)) return errSecSuccess;
  auto* opened = new (std::nothrow) KeychainObject();
  if (opened == nullptr) return errSecAllocate;
  const OSStatus status = read_keychain_file(path, opened->path_, opened->file_);
  if (status != errSecSuccess) {
    // The output is still null here, and dropping the only reference frees the half-filled object.
    CFRelease(opened);
    return status;
  }
  *keychain = opened;
  // The reference was already handed out above, so under this fault the caller receives an error
  // and still owns something to release.
  return fault_fires(Fault::keychain_error_with_ref) ? errSecInternalComponent : errSecSuccess;
}

OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain) noexcept {
  if (keychain == nullptr) return errSecParam;
  *keychain = nullptr;
  const char* path = std::getenv(kDefaultKeychainVariable);
  if (path == nullptr || *path == '\0') return errSecNoDefaultKeychain;
  // Opening through SecKeychainOpen means the two keychain faults reach this function too, each
  // asked once per call.
  return SecKeychainOpen(path, keychain);
}

OSStatus SecKeychainGetStatus(SecKeychainRef keychain, SecKeychainStatus* status) noexcept {
  const KeychainObject* object = as_keychain(keychain);
  if (object == nullptr || status == nullptr) return errSecParam;
  if (fault_fires(Fault::status_read)) return errSecInternalComponent;
  *status =
      is_unlocked(*object) ? kSecUnlockStateStatus | kSecReadPermStatus | kSecWritePermStatus : 0;
  return errSecSuccess;
}

OSStatus SecKeychainUnlock(SecKeychainRef keychain, uint32_t password_length, const void* password,
                           Boolean use_password) noexcept {
  const KeychainObject* object = as_keychain(keychain);
  if (object == nullptr || (use_password && password_length > 0 && password == nullptr)) {
    return errSecParam;
  }
  // An open keychain succeeds before any password is looked at, so a wrong one goes unnoticed
  // here.
  if (is_unlocked(*object)) return errSecSuccess;
  if (!use_password) return ask_user();
  // The file records only whether a password exists, so there is nothing to compare with: a locked
  // keychain opens here only when it has no password and an empty one is given.
  if (object->file_.has_password || password_length != 0) return errSecAuthFailed;
  // Unlocking is recorded by canonical path, so other references to the same file become unlocked
  // at once.
  return unlocked_keychains.add(object->path_) ? errSecSuccess : errSecAllocate;
}

OSStatus SecKeychainGetUserInteractionAllowed(Boolean* state) noexcept {
  if (state == nullptr) return errSecParam;
  if (fault_fires(Fault::interaction_read)) return errSecInternalComponent;
  *state = interaction_allowed.load();
  return errSecSuccess;
}

OSStatus SecKeychainSetUserInteractionAllowed(Boolean state) noexcept {
  interaction_allowed.store(state);
  // Counts calls rather than differences: setting the value it already had still adds one.
  interaction_changes.fetch_add(1);
  return errSecSuccess;
}

bool user_interaction_allowed() noexcept { return interaction_allowed.load(); }

unsigned long user_interaction_changes() noexcept { return interaction_changes.load(); }

// ---- queries ---------------------------------------------------------------

OSStatus SecItemCopyMatching(CFDictionaryRef query_ref, CFTypeRef* result) noexcept {
  // Cleared before the query is parsed, so an early return leaves the caller with null and not an
  // old pointer.
  if (result != nullptr) *result = nullptr;
  Query query;
  OSStatus status = parse_query(query_ref, query);
  if (status != errSecSuccess) return status;

  SecKeychainRef default_keychain = nullptr;
  if (!query.has_search_list) {
    status = SecKeychainCopyDefault(&default_keychain);
    // A success without a keychain leaves the list empty, and find_item then answers
    // errSecItemNotFound. A failure that still produced a reference skips the search, but the
    // reference is released below.
    if (status == errSecSuccess && default_keychain != nullptr) {
      try {
        query.search_list.push_back(as_keychain(default_keychain));
      } catch (const std::bad_alloc&) {
        status = errSecAllocate;
      }
    }
  }

  const KeychainItem* item = nullptr;
  if (status == errSecSuccess) status = find_item(query, item);
  CFTypeRef found = nullptr;
  if (status == errSecSuccess) status = make_result(query, *item, found);
  // Asked only after the result was built, so the caller gets an error together with a result it
  // must release.
  if (status == errSecSuccess && fault_fires(Fault::match_error_with_result)) {
    status = errSecInternalComponent;
  }
  // The item and the search list point into this keychain, so it is released only after
  // make_result has copied the data. It is null when the query brought its own list, and releasing
  // null does nothing.
  CFRelease(default_keychain);
  if (result != nullptr) {
    *result = found;
  } else {
    // Without an output pointer nobody would own the result, so it is freed here.
    CFRelease(found);
  }
  return status;
}

}  // namespace nollane::platform
