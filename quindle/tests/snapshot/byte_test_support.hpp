// Shared helpers of the byte-format tests: hex texts, encoding and decoding one record, and the
// compiled test programs whose bytes the round-trip tests and the fuzz seeds use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile.hpp"
#include "snapshot/record_codec.hpp"

namespace quindle::snapshot::testing {

/// Bytes as upper-case hex pairs separated by spaces ("3D 00 00 00").
inline std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char pair[4];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

/// Bytes from hex pairs; spaces are skipped.
inline std::vector<uint8_t> from_hex(std::string_view text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

/// The wire form of one record, checked against its size pass.
template <class T>
std::vector<uint8_t> encode(const T& value) {
  std::vector<uint8_t> out;
  encode_record(value, out);
  EXPECT_EQ(out.size(), encoded_len(value));
  return out;
}

/// Decodes one record; the failure's text, or "" with `out` filled.
template <class T>
std::string decode(const std::vector<uint8_t>& bytes, T& out) {
  ByteReader reader(bytes.data(), bytes.size());
  if (read_record(reader, out)) return "";
  return reader.error_text();
}

/// The test programs under tests/data/programs, compiled: (file name, program).
inline std::vector<std::pair<std::string, bytecode::BytecodeProgram>> compiled_test_programs() {
  std::vector<std::pair<std::string, bytecode::BytecodeProgram>> out;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(QUINDLE_TEST_DATA_DIR "/programs")) {
    if (entry.path().extension() == ".js") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream file(path);
    std::stringstream source;
    source << file.rdbuf();
    base::Result<bytecode::BytecodeProgram> program = compiler::compile_source(source.str(), false);
    if (program) out.emplace_back(path.filename().string(), std::move(program).value());
  }
  return out;
}

}  // namespace quindle::snapshot::testing
