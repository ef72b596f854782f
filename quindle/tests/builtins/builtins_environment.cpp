// Installs the builtin dispatcher for every test of the engine, as the addon and the tools do.
#include <gtest/gtest.h>

#include "builtins/dispatch.hpp"

namespace {

class BuiltinsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { quindle::builtins::install_builtins(); }
};

[[maybe_unused]] ::testing::Environment* const kBuiltinsEnvironment =
    ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
