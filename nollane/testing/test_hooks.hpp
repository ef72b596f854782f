// Test build only (nollane_test.node): failing wrappers in front of Node-API
// and the `testHooks` export that drives the keychain layer for tests.
#pragma once

#include <node_api.h>

namespace nollane::testing {

/// Puts a wrapper in front of every Node-API table entry; an armed wrapper
/// fails its call with napi_generic_failure. Runs once per process.
void install_napi_faults();

/// Attaches `testHooks` to `exports`:
///   liveObjects()            objects of the keychain layer not yet freed
///   failPlatform(name, nth)  arms a fault of the layer; false for an unknown name
///   failNapi(name, nth)      arms a Node-API failure; false for an unknown name
///   clearFaults()            disarms everything
///   pendingFaults()          armed failures that have not fired yet
///   interaction()            { allowed, changes } of the user-interaction setting
///   setInteraction(allowed)  sets that setting (counts as a change)
///   register(target)         runs the export registration on another object
///   statuses                 the layer's status numbers by name
void attach_test_hooks(napi_env env, napi_value exports);

}  // namespace nollane::testing
