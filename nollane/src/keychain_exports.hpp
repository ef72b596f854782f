// The addon's three keychain exports and their registration.
#pragma once

#include <node_api.h>

namespace nollane {

/// Attaches `readGenericPassword`, `isDefaultKeychainLocked` and
/// `unlockDefaultKeychain` to `exports`, in that order. Stops at the first
/// function that cannot be created; a failed attach is ignored. Always
/// returns `exports`.
napi_value register_exports(napi_env env, napi_value exports);

}  // namespace nollane
