// Program bytes: a compiled program as the u32 format version followed by the program record
// (its function prototypes with their instructions and syntax-tree pieces, then the root index).
//
// The writer sizes the output exactly, reserves once and writes; the reader decodes the whole
// body before it looks at the version, then runs the bytecode validator, so a loaded program is
// never used unvalidated. Bytes after the program record are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/engine_error.hpp"
#include "bytecode/program.hpp"

namespace quindle::snapshot {

/// The version word of program bytes.
inline constexpr uint32_t kProgramFormatVersion = 2;

/// The version word followed by the program record.
base::Result<std::vector<uint8_t>> serialize_program(const bytecode::BytecodeProgram& program);

/// Decodes, version-checks and validates program bytes that nobody authenticated.
base::Result<bytecode::BytecodeProgram> deserialize_program(std::span<const uint8_t> bytes);

/// The exact number of bytes `serialize_program` gives for the program.
uint64_t program_encoded_len(const bytecode::BytecodeProgram& program);

}  // namespace quindle::snapshot
