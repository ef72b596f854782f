// The Node-API functions the addon calls, resolved once from the host process.
//
// The addon never links against Node-API: the functions come from whatever
// process loaded it (dlsym with RTLD_DEFAULT), so the same file loads into any
// Node.js that exports them. Add a function by naming it in the list below.
#pragma once

#include <node_api.h>

namespace quindle_node {

#define QUINDLE_NODE_NAPI_FUNCTIONS(X) \
  X(napi_create_object)                \
  X(napi_create_function)              \
  X(napi_set_named_property)           \
  X(napi_create_string_utf8)           \
  X(napi_throw_error)                  \
  X(napi_get_cb_info)                  \
  X(napi_typeof)                       \
  X(napi_get_value_string_utf8)        \
  X(napi_coerce_to_string)             \
  X(napi_get_global)                   \
  X(napi_get_named_property)           \
  X(napi_call_function)                \
  X(napi_get_value_bool)               \
  X(napi_get_value_double)             \
  X(napi_create_reference)             \
  X(napi_reference_unref)              \
  X(napi_delete_reference)             \
  X(napi_get_buffer_info)              \
  X(napi_create_buffer)                \
  X(napi_create_external_buffer)       \
  X(napi_create_buffer_copy)           \
  X(napi_get_undefined)                \
  X(napi_create_error)                 \
  X(napi_throw)                        \
  X(napi_is_exception_pending)         \
  X(napi_get_and_clear_last_exception)

/// One pointer per listed function, typed from the Node-API declarations.
struct NapiTable {
#define QUINDLE_NODE_NAPI_MEMBER(name) decltype(&::name) name;
  QUINDLE_NODE_NAPI_FUNCTIONS(QUINDLE_NODE_NAPI_MEMBER)
#undef QUINDLE_NODE_NAPI_MEMBER
};

/// Resolves every listed function; returns nullptr when any is missing.
/// Resolution runs once per process; later calls return the same table.
const NapiTable* napi();

}  // namespace quindle_node
