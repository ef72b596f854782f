// Module registration: the entry points Node.js looks up in the addon.
#include <node_api.h>

#include "napi_table.hpp"

namespace quindle_node {
void register_exports(napi_env env, napi_value exports);
}

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                          napi_value exports) {
  const quindle_node::NapiTable* api = quindle_node::napi();
  if (api == nullptr) return nullptr;  // no Node-API in this process: nothing can be reported
  try {
    quindle_node::register_exports(env, exports);
  } catch (...) {
    api->napi_throw_error(env, "InternalFailure", "internal failure while registering exports");
  }
  return exports;
}
}
