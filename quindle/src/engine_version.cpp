// The engine's version text.
#include "engine_version.hpp"

namespace quindle {

const char* engine_version() { return "0.1.0"; }

}  // namespace quindle
