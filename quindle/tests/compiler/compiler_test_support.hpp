// Shared helpers of the compiler tests: environment switch overrides and compiling hand-built
// trees with the listing of the result.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env_switches.hpp"
#include "compiler/compile.hpp"
#include "compiler/validator.hpp"

namespace quindle::compiler::testing {

using bytecode::BytecodeProgram;
using bytecode::format_program;
namespace switches = base::switches;

/// Sets environment variables for one scope and restores them afterwards.
class EnvOverride {
 public:
  EnvOverride(std::initializer_list<std::pair<const char*, const char*>> values)
      : EnvOverride(std::vector<std::pair<const char*, const char*>>(values)) {}
  explicit EnvOverride(const std::vector<std::pair<const char*, const char*>>& values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~EnvOverride() {
    for (auto& [name, old] : saved_) {
      if (old) {
        setenv(name, old->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

/// All four peephole passes off: the code exactly as the compiler emits it.
inline EnvOverride passes_off() {
  return EnvOverride({{switches::kDisableDiscardPeephole, "1"},
                      {switches::kEnableTopOfStackPeephole, nullptr},
                      {switches::kDisableStackNoopPeephole, "1"},
                      {switches::kDisableSuperinstructionPeephole, "1"}});
}

/// The program's listing, or the error's text.
inline std::string listing_of(const base::Result<BytecodeProgram>& result) {
  if (!result) return "error: " + base::format_engine_error(result.error());
  return format_program(result.value());
}

/// One small program per construct family with its listing (peephole passes off).
struct GoldenCase {
  const char* name;
  std::vector<frontend::Stmt> program;
  const char* listing;
};
std::vector<GoldenCase> golden_cases();

}  // namespace quindle::compiler::testing
