// Resolution of the Node-API binding table.
#include "napi_table.hpp"

#include <dlfcn.h>

namespace nollane {
namespace {

bool resolve(NapiTable& table) {
  bool complete = true;
#define NOLLANE_NAPI_RESOLVE(name)                                        \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(RTLD_DEFAULT, #name)); \
  complete = complete && table.name != nullptr;
  NOLLANE_NAPI_FUNCTIONS(NOLLANE_NAPI_RESOLVE)
#undef NOLLANE_NAPI_RESOLVE
  return complete;
}

}  // namespace

const NapiTable* napi() {
  static NapiTable table{};
  static const bool complete = resolve(table);
  return complete ? &table : nullptr;
}

}  // namespace nollane
