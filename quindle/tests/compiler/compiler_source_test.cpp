// Compiling JavaScript source through the front end: golden listings from a data file, and the
// sample programs compiling into valid code under every combination of switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler_test_support.hpp"

namespace quindle::compiler {

namespace switches = base::switches;
namespace {

using namespace testing;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SourceCase {
  std::string name;
  std::string source;
  std::string listing;
};

// Sections of "### name", the source lines, "---", then the expected listing.
std::vector<SourceCase> read_golden_file(const std::string& text) {
  std::vector<SourceCase> cases;
  std::istringstream in(text);
  std::string line;
  SourceCase* current = nullptr;
  bool in_listing = false;
  while (std::getline(in, line)) {
    if (line.rfind("### ", 0) == 0) {
      cases.push_back({line.substr(4), "", ""});
      current = &cases.back();
      in_listing = false;
    } else if (current != nullptr && line == "---" && !in_listing) {
      in_listing = true;
    } else if (current != nullptr) {
      (in_listing ? current->listing : current->source) += line + "\n";
    }
  }
  return cases;
}

TEST(CompilerSource, GoldenListings) {
  auto off = passes_off();
  const std::filesystem::path file =
      std::filesystem::path(QUINDLE_TEST_DATA_DIR) / "compiler" / "golden_listings.txt";
  std::vector<SourceCase> cases = read_golden_file(read_file(file));
  ASSERT_FALSE(cases.empty());
  for (const SourceCase& c : cases) {
    EXPECT_EQ(listing_of(compile_source(c.source, false)), c.listing) << c.name;
  }
}

TEST(CompilerSource, SampleProgramsValidateUnderEverySwitchCombination) {
  const char* names[] = {
      switches::kDisableDiscardPeephole,   switches::kEnableTopOfStackPeephole,
      switches::kDisableStackNoopPeephole, switches::kDisableSuperinstructionPeephole,
      switches::kEnableMapCounterFastPath, switches::kEnableDirectSetCalls};
  std::vector<std::pair<std::string, std::string>> programs;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(QUINDLE_TEST_DATA_DIR) / "compiler" / "programs")) {
    programs.push_back({entry.path().filename().string(), read_file(entry.path())});
  }
  ASSERT_FALSE(programs.empty());
  for (unsigned mask = 0; mask < 64; ++mask) {
    std::vector<std::pair<const char*, const char*>> values;
    for (unsigned bit = 0; bit < 6; ++bit) {
      values.push_back({names[bit], (mask >> bit) & 1 ? "1" : "0"});
    }
    EnvOverride set(values);
    for (const auto& [name, source] : programs) {
      auto result = compile_source(source, false);
      ASSERT_TRUE(result.ok()) << name << " mask " << mask << ": "
                               << base::format_engine_error(result.error());
      EXPECT_FALSE(find_validation_failure(result.value()).has_value()) << name;
      EXPECT_EQ(result.value().root, result.value().functions.size() - 1) << name;
    }
  }
}

TEST(CompilerSource, FrontEndDiagnosticsComeBackAsOneError) {
  auto result = compile_source("var x = 1;", false);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is_diagnostics());
  EXPECT_EQ(result.error().kind(), base::ErrorKind::Validation);
}

}  // namespace
}  // namespace quindle::compiler
