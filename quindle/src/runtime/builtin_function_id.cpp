// Names of the builtin function identities, derived from the one list.
#include "runtime/builtin_function_id.hpp"

#include <array>

namespace quindle::runtime {

namespace {
constexpr std::array<std::string_view, kBuiltinFunctionIdCount> kNames = {
#define QUINDLE_BUILTIN_NAME(name) #name,
    QUINDLE_BUILTIN_FUNCTION_IDS(QUINDLE_BUILTIN_NAME)
#undef QUINDLE_BUILTIN_NAME
};
}  // namespace

std::string_view builtin_function_id_name(BuiltinFunctionId id) {
  return kNames[static_cast<std::size_t>(id)];
}

}  // namespace quindle::runtime
