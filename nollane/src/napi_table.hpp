// The Node-API functions the addon calls, resolved once from the host process.
//
// The addon never links against Node-API: the functions come from whatever
// process loaded it (dlsym with RTLD_DEFAULT), so the same file loads into any
// Node.js that exports them. Add a function by naming it in the list below.
#pragma once

#include <node_api.h>

namespace nollane {

#define NOLLANE_NAPI_FUNCTIONS(X) \
  X(napi_create_function)         \
  X(napi_set_named_property)      \
  X(napi_get_cb_info)             \
  X(napi_typeof)                  \
  X(napi_get_value_string_utf8)   \
  X(napi_get_value_bool)          \
  X(napi_get_value_uint32)        \
  X(napi_create_object)           \
  X(napi_create_int32)            \
  X(napi_create_uint32)           \
  X(napi_create_string_utf8)      \
  X(napi_get_boolean)             \
  X(napi_get_null)

/// One pointer per listed function, typed from the Node-API declarations.
struct NapiTable {
#define NOLLANE_NAPI_MEMBER(name) decltype(&::name) name;
  NOLLANE_NAPI_FUNCTIONS(NOLLANE_NAPI_MEMBER)
#undef NOLLANE_NAPI_MEMBER
};

/// Resolves every listed function; returns nullptr when any is missing.
/// Resolution runs once per process; later calls return the same table.
const NapiTable* napi();

#ifdef NOLLANE_TEST_HOOKS
/// Test build only: the same table, writable, so that the test hooks can put
/// failing wrappers in front of its entries before any export runs.
NapiTable* napi_writable();
#endif

}  // namespace nollane
