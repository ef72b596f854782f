// Module registration: the entry points Node.js looks up in the addon.
#include <node_api.h>

#include "keychain_exports.hpp"

#ifdef NOLLANE_TEST_HOOKS
#include "test_hooks.hpp"
#endif

extern "C" {

__attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                          napi_value exports) {
#ifdef NOLLANE_TEST_HOOKS
  // Before the exports exist, so that every Node-API call of theirs can be failed.
  nollane::testing::install_napi_faults();
#endif
  exports = nollane::register_exports(env, exports);
#ifdef NOLLANE_TEST_HOOKS
  nollane::testing::attach_test_hooks(env, exports);
#endif
  return exports;
}
}
