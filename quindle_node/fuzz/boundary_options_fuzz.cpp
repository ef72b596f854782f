// Fuzz target: the host's option documents and binary payloads, from nobody in particular.
//
// The first byte picks the reader; the rest is its input. Beyond not crashing, a structured
// value that the start options accept is written back as JSON and must read back to the same
// value.
//
// It links the addon's boundary sources (src/boundary/*.cpp) and, of the engine, only
// base/json_reader.cpp, runtime/structured_value.cpp and runtime/hash_seed.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "boundary/option_records.hpp"
#include "boundary/payload.hpp"
#include "boundary/structured_json.hpp"

namespace boundary = quindle_node::boundary;

namespace {

void check_round_trip(const quindle::runtime::StructuredValue& value) {
  std::string text;
  boundary::write_structured_json(value, text);
  quindle::base::JsonReader reader(text, 100000);
  auto again = boundary::read_structured_json(reader, {});
  // Values read from JSON never hold a non-finite Finite, so the text reads back exactly.
  if (!again || !(*again == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 9) {
    case 0:
      (void)boundary::parse_compile_options_json(text);
      break;
    case 1:
      if (auto start = boundary::parse_start_options_json(text)) {
        for (const auto& [name, value] : start->inputs) check_round_trip(value);
      }
      break;
    case 2:
      (void)boundary::parse_execution_context_json(text);
      break;
    case 3:
      (void)boundary::parse_snapshot_policy_json(text);
      break;
    case 4:
      (void)boundary::parse_resume_json(text);
      break;
    case 5:
      (void)boundary::parse_context_start_options_json(text);
      break;
    case 6:
      (void)boundary::decode_start_payload(rest);
      break;
    case 7:
      (void)boundary::decode_context_start_payload(rest);
      break;
    case 8:
      (void)boundary::decode_resume_payload(rest);
      break;
  }
  return 0;
}
