// Fuzz target: program bytes as `loadProgram` receives them, from nobody in particular.
//
// Beyond not crashing, it checks that whatever body decodes re-encodes to exactly the bytes it
// was read from (size pass included), and that a program that loads writes bytes that load again
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "snapshot/program_bytes.hpp"
#include "snapshot/record_codec.hpp"

using quindle::bytecode::BytecodeProgram;
namespace snapshot = quindle::snapshot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quindle::base::Result<BytecodeProgram> loaded = snapshot::deserialize_program({data, size});
  if (loaded) {
    quindle::base::Result<std::vector<uint8_t>> bytes = snapshot::serialize_program(*loaded);
    if (!bytes || bytes->size() != snapshot::program_encoded_len(*loaded)) std::abort();
    quindle::base::Result<BytecodeProgram> again = snapshot::deserialize_program(*bytes);
    if (!again || snapshot::serialize_program(*again).value() != *bytes) std::abort();
  }
  if (size >= 4) {
    snapshot::ByteReader reader(data + 4, size - 4);
    BytecodeProgram body;
    if (snapshot::read_record(reader, body)) {
      std::vector<uint8_t> out;
      snapshot::encode_record(body, out);
      const std::span<const uint8_t> consumed(data + 4, reader.position());
      if (out.size() != snapshot::encoded_len(body) ||
          !std::equal(out.begin(), out.end(), consumed.begin(), consumed.end())) {
        std::abort();
      }
    }
  }
  return 0;
}
