// Program bytes: the version word and the program record, written from the records' own field
// descriptions (program, prototypes, instructions, syntax tree) and read back through them.
#include "snapshot/program_bytes.hpp"

#include <string>

#include "compiler/validator.hpp"
#include "snapshot/record_codec.hpp"

namespace quindle::snapshot {

namespace {

constexpr std::string_view kProgramVersionMismatch =
    "serialized program version mismatch: expected 2, got ";
constexpr std::string_view kEncodedLengthMismatch = "program encoder wrote ";

}  // namespace

#define QUINDLE_DEFINE_RECORD_CODEC(T)                      \
  template void write_record<T>(ByteWriter&, const T&); \
  template bool read_record<T>(ByteReader&, T&);
QUINDLE_PROGRAM_RECORDS(QUINDLE_DEFINE_RECORD_CODEC)
#undef QUINDLE_DEFINE_RECORD_CODEC

uint64_t program_encoded_len(const bytecode::BytecodeProgram& program) {
  return 4 + encoded_len(program);
}

base::Result<std::vector<uint8_t>> serialize_program(const bytecode::BytecodeProgram& program) {
  const uint64_t size = program_encoded_len(program);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  ByteWriter writer(out.data(), out.size());
  writer.u32(kProgramFormatVersion);
  write_record(writer, program);
  // The size pass walks the same description as the writer; a difference is a defect.
  if (writer.count() != size) {
    return base::serialization_error(std::string(kEncodedLengthMismatch) +
                                     std::to_string(writer.count()) + " bytes, sized " +
                                     std::to_string(size));
  }
  return out;
}

base::Result<bytecode::BytecodeProgram> deserialize_program(std::span<const uint8_t> bytes) {
  ByteReader reader(bytes.data(), bytes.size());
  uint32_t version = 0;
  if (!reader.u32(version)) return reader.error();
  // The body is decoded before the version is compared, so a damaged body is reported first.
  base::Result<bytecode::BytecodeProgram> program =
      decode_record<bytecode::BytecodeProgram>(reader);
  if (!program) return std::move(program).error();
  if (version != kProgramFormatVersion) {
    return base::serialization_error(std::string(kProgramVersionMismatch) +
                                     std::to_string(version));
  }
  QUINDLE_TRY(compiler::validate_bytecode(*program));
  return program;
}

}  // namespace quindle::snapshot
