// The library links and reports a version.
#include <gtest/gtest.h>

#include <string>

#include "engine_version.hpp"

TEST(EngineVersion, IsNotEmpty) { EXPECT_FALSE(std::string(quindle::engine_version()).empty()); }
