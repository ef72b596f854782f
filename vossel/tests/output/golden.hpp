// Golden files of output tests: compared byte for byte; VOSSEL_UPDATE_GOLDEN=1 rewrites them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vossel::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string DataPath(const std::string& relative) {
  return std::string(VOSSEL_TEST_DATA_DIR) + "/" + relative;
}

/// Compares `got` with the golden file at `relative` (under the test data folder).
inline void ExpectGolden(const std::string& relative, const std::string& got) {
  std::string path = DataPath(relative);
  const char* update = std::getenv("VOSSEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream probe(path);
  ASSERT_TRUE(probe.good()) << "missing golden file " << path;
  EXPECT_EQ(got, ReadFile(path)) << "golden file " << relative;
}

}  // namespace vossel::testing
