// Test build only: Node-API fault wrappers and the `testHooks` export.
//
// The hooks themselves call Node-API through the unwrapped functions, so an
// armed failure is always spent by an export, never by the hook that armed it.
#include "test_hooks.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

#include "keychain_exports.hpp"
#include "napi_table.hpp"
#include "platform/core_foundation.hpp"
#include "platform/faults.hpp"
#include "platform/security.hpp"

namespace nollane::testing {
namespace {

// One macro list of Node-API functions expands into this enum, the name table and the wrappers, so
// a single index means the same function in all of them. Installing copies the function table into
// `original` and then overwrites its entries with wrappers, each of which asks its own countdown
// whether to fail before it forwards the call. The hooks arm, clear and count those countdowns
// alongside the faults of the platform layer. Installation has to come before attaching, because
// the hooks have nothing to call while `original` is empty.
enum class NapiFunction {
#define NOLLANE_NAPI_ENUM(name) name,
  NOLLANE_NAPI_FUNCTIONS(NOLLANE_NAPI_ENUM)
#undef NOLLANE_NAPI_ENUM
      count
};

// Built from the same list as the enum, so entry i is the name of enumerator i; fail_napi depends
// on this when it uses the index of a matching name to pick a countdown.
constexpr std::array<const char*, static_cast<size_t>(NapiFunction::count)> kNapiNames = {
#define NOLLANE_NAPI_NAME(name) #name,
    NOLLANE_NAPI_FUNCTIONS(NOLLANE_NAPI_NAME)
#undef NOLLANE_NAPI_NAME
};

// Shared by the wrappers, which consume the countdowns, and the hooks, which arm and clear them.
std::array<platform::FaultCountdown, static_cast<size_t>(NapiFunction::count)> napi_faults{};
NapiTable original{};  // the resolved functions, before any wrapper

bool napi_fault_fires(NapiFunction function) {
  return napi_faults[static_cast<size_t>(function)].fires();
}

// ---- hook helpers ----------------------------------------------------------

napi_value undefined_result() { return nullptr; }

// Gives an empty string when the value is not a string, which the fail hooks then look up like any
// other name.
std::string string_argument(napi_env env, napi_value value) {
  size_t length = 0;
  if (original.napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return {};
  std::string text(length, '\0');
  // The first call reports the length without the terminator, while the buffer size here must
  // include it: "abc" gives 3, then 4 is passed. The extra zero lands on the string's own
  // terminator.
  if (original.napi_get_value_string_utf8(env, value, text.data(), length + 1, &length) !=
      napi_ok) {
    return {};
  }
  return text;
}

/// The (name, nth) arguments of the two fail hooks; nth defaults to 1.
bool fail_arguments(napi_env env, napi_callback_info info, std::string& name, unsigned& nth) {
  // Capacity on the way in, number of arguments actually passed on the way out.
  size_t argc = 2;
  napi_value argv[2] = {};
  if (original.napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) {
    return false;
  }
  name = string_argument(env, argv[0]);
  nth = 1;
  // An explicit undefined still counts as a second argument, so it is refused as a non-number
  // instead of falling back to 1.
  if (argc >= 2 && original.napi_get_value_uint32(env, argv[1], &nth) != napi_ok) return false;
  return true;
}

// If creation fails the handle stays null, which JavaScript receives as undefined when a hook
// returns it.
napi_value boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  (void)original.napi_get_boolean(env, value, &result);
  return result;
}

// ---- hooks -----------------------------------------------------------------

napi_value live_objects(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  (void)original.napi_create_int32(env, static_cast<int32_t>(platform::live_objects()), &result);
  return result;
}

napi_value fail_platform(napi_env env, napi_callback_info info) {
  std::string name;
  unsigned nth = 0;
  if (!fail_arguments(env, info, name, nth)) return boolean(env, false);
  // An unknown name yields no fault, so nothing is armed and the caller gets false.
  const auto fault = platform::fault_named(name);
  if (fault) platform::arm_fault(*fault, nth);
  return boolean(env, fault.has_value());
}

napi_value fail_napi(napi_env env, napi_callback_info info) {
  std::string name;
  unsigned nth = 0;
  if (!fail_arguments(env, info, name, nth)) return boolean(env, false);
  for (size_t i = 0; i < kNapiNames.size(); ++i) {
    if (name != kNapiNames[i]) continue;
    // Only the matching countdown changes; failures armed for other functions stay armed.
    napi_faults[i].arm(nth);
    return boolean(env, true);
  }
  return boolean(env, false);
}

napi_value clear_faults(napi_env, napi_callback_info) {
  platform::clear_faults();
  // Arming with 0 disarms the countdown.
  for (platform::FaultCountdown& countdown : napi_faults) countdown.arm(0);
  return undefined_result();
}

napi_value pending_faults(napi_env env, napi_callback_info) {
  unsigned pending = platform::armed_faults();
  // Each armed countdown adds one, whatever its nth: a failure set for the fifth call counts as 1,
  // not 5.
  for (const platform::FaultCountdown& countdown : napi_faults)
    pending += countdown.armed() ? 1 : 0;
  napi_value result = nullptr;
  (void)original.napi_create_uint32(env, pending, &result);
  return result;
}

napi_value interaction(napi_env env, napi_callback_info) {
  // Uses the accessor that bypasses the fault switch, so looking at the setting does not spend an
  // armed platform fault.
  const bool allowed = platform::user_interaction_allowed();
  napi_value result = nullptr;
  napi_value changes = nullptr;
  (void)original.napi_create_object(env, &result);
  (void)original.napi_create_uint32(
      env, static_cast<uint32_t>(platform::user_interaction_changes()), &changes);
  (void)original.napi_set_named_property(env, result, "allowed", boolean(env, allowed));
  (void)original.napi_set_named_property(env, result, "changes", changes);
  return result;
}

napi_value set_interaction(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {};
  // Stays true when the argument is missing or not a boolean, so setInteraction() with no argument
  // allows interaction.
  bool allowed = true;
  if (original.napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) == napi_ok && argc >= 1) {
    (void)original.napi_get_value_bool(env, argv[0], &allowed);
  }
  (void)platform::SecKeychainSetUserInteractionAllowed(allowed);
  return undefined_result();
}

napi_value register_on(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {};
  if (original.napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) {
    return undefined_result();
  }
  return register_exports(env, argv[0]);
}

// Runs once per attachment and yields a plain object, not a callback. Each property takes its key
// from the stringized macro name, so errSecIO becomes a property with the value -36.
napi_value statuses(napi_env env) {
  napi_value result = nullptr;
  (void)original.napi_create_object(env, &result);
#define NOLLANE_STATUS_PROPERTY(name, value)                            \
  {                                                                     \
    napi_value number = nullptr;                                        \
    (void)original.napi_create_int32(env, value, &number);              \
    (void)original.napi_set_named_property(env, result, #name, number); \
  }
  NOLLANE_SECURITY_STATUSES(NOLLANE_STATUS_PROPERTY)
#undef NOLLANE_STATUS_PROPERTY
  return result;
}

struct Hook {
  const char* name;
  napi_callback callback;
};

// attach_test_hooks walks this table, so a new callback needs only an entry here to appear on
// `testHooks`.
constexpr Hook kHooks[] = {
    {"liveObjects", live_objects},
    {"failPlatform", fail_platform},
    {"failNapi", fail_napi},
    {"clearFaults", clear_faults},
    {"pendingFaults", pending_faults},
    {"interaction", interaction},
    {"setInteraction", set_interaction},
    {"register", register_on},
};

}  // namespace

void install_napi_faults() {
  // A second pass would copy the wrappers into `original`, and each wrapper would then call itself
  // without end.
  static std::once_flag once;
  std::call_once(once, [] {
    NapiTable* table = napi_writable();
    // Returning here still uses up the once flag, so later calls do nothing and `original` stays
    // empty.
    if (table == nullptr) return;
    // Must precede the wrapping below, since the wrappers forward to this copy.
    original = *table;
// The lambda captures nothing, so it converts to the entry's plain function pointer type, which
// also fixes the argument types. That is why the state it needs lives at namespace scope. A fired
// fault returns before the real function runs, leaving the output parameters untouched.
#define NOLLANE_NAPI_WRAP(name)                                            \
  table->name = [](auto... arguments) {                                    \
    if (napi_fault_fires(NapiFunction::name)) return napi_generic_failure; \
    return original.name(arguments...);                                    \
  };
    NOLLANE_NAPI_FUNCTIONS(NOLLANE_NAPI_WRAP)
#undef NOLLANE_NAPI_WRAP
  });
}

void attach_test_hooks(napi_env env, napi_value exports) {
  // A null entry means the wrappers were not installed, and then no hooks are attached.
  if (original.napi_create_object == nullptr) return;
  napi_value hooks = nullptr;
  if (original.napi_create_object(env, &hooks) != napi_ok) return;
  for (const Hook& hook : kHooks) {
    napi_value function = nullptr;
    // A hook whose function cannot be created is left out; the others are still attached.
    if (original.napi_create_function(env, hook.name, NAPI_AUTO_LENGTH, hook.callback, nullptr,
                                      &function) == napi_ok) {
      (void)original.napi_set_named_property(env, hooks, hook.name, function);
    }
  }
  (void)original.napi_set_named_property(env, hooks, "statuses", statuses(env));
  (void)original.napi_set_named_property(env, exports, "testHooks", hooks);
}

}  // namespace nollane::testing
