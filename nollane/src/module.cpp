// Module registration: the entry points Node.js looks up in the addon.
#include <node_api.h>

#include "napi_table.hpp"

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                          napi_value exports) {
  const nollane::NapiTable* api = nollane::napi();
  if (api == nullptr) return nullptr;  // no Node-API in this process: nothing can be reported
  (void)env;
  return exports;
}
}
