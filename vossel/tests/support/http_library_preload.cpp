// Loads libcurl when the test program starts. The program loads it at its first transfer; tests
// that give a transfer a deadline of a few hundred milliseconds must not spend it loading the
// library and its dependencies on a busy machine.
#include <gtest/gtest.h>

#include "net/curl_transport.hpp"

namespace {

class HttpLibraryPreload : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string failure = vossel::net::preload_http_library();
    if (!failure.empty()) ADD_FAILURE() << failure;
  }
};

[[maybe_unused]] const auto* const kPreload =
    ::testing::AddGlobalTestEnvironment(new HttpLibraryPreload());

}  // namespace
