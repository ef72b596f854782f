// Resolution of the Node-API binding table.
#include "napi_table.hpp"

#include <dlfcn.h>

namespace quindle_node {
namespace {

bool resolve(NapiTable& table) {
  bool complete = true;
// A missing function clears the flag but does not stop the lookups, since each assignment is a
// statement of its own.
#define QUINDLE_NODE_NAPI_RESOLVE(name)                                            \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(RTLD_DEFAULT, #name)); \
  complete = complete && table.name != nullptr;
  QUINDLE_NODE_NAPI_FUNCTIONS(QUINDLE_NODE_NAPI_RESOLVE)
#undef QUINDLE_NODE_NAPI_RESOLVE
  return complete;
}

}  // namespace

const NapiTable* napi() {
  // The table must come before the flag, whose initializer fills it; a failure is kept as well.
  static NapiTable table{};
  static const bool complete = resolve(table);
  return complete ? &table : nullptr;
}

}  // namespace quindle_node
