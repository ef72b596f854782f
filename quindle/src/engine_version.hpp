// The engine's version text, reported by the tools and the addon.
#pragma once

namespace quindle {

/// Version of the engine library.
const char* engine_version();

}  // namespace quindle
