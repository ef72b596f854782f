// Resolution of the Node-API binding table.
#include "napi_table.hpp"

#include <dlfcn.h>

namespace nollane {
namespace {

bool resolve(NapiTable& table) {
  bool complete = true;
#define NOLLANE_NAPI_RESOLVE(name)                                                 \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(RTLD_DEFAULT, #name)); \
  complete = complete && table.name != nullptr;
  NOLLANE_NAPI_FUNCTIONS(NOLLANE_NAPI_RESOLVE)
#undef NOLLANE_NAPI_RESOLVE
  return complete;
}

NapiTable* resolved_table() {
  static NapiTable table{};
  static const bool complete = resolve(table);
  return complete ? &table : nullptr;
}

}  // namespace

const NapiTable* napi() { return resolved_table(); }

#ifdef NOLLANE_TEST_HOOKS
NapiTable* napi_writable() { return resolved_table(); }
#endif

}  // namespace nollane
