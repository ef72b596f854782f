// The JSON text form of structured values: externally tagged variants ("Undefined",
// {"Bool":true}, {"Number":{"Finite":1.0}}, {"Array":[...]}, {"Object":{...}}), written by the
// host's answers and read from the host's option documents.
#pragma once

#include <string>

#include "base/json_reader.hpp"
#include "runtime/structured_value.hpp"

namespace quindle_node::boundary {

using quindle::base::JsonError;
using quindle::base::JsonReader;
using quindle::base::JsonResult;
using quindle::base::JsonStatus;
using quindle::runtime::StructuredMap;
using quindle::runtime::StructuredNumber;
using quindle::runtime::StructuredValue;

/// How a document is being read.
struct JsonReadMode {
  /// Whether type errors quote the string they met; off for records that carry secrets.
  bool quote_strings = true;
  /// Whether the value was buffered whole first (the resume request's members): then an empty
  /// object also stands for the missing payload of a payload-free variant.
  bool buffered = false;
};

/// Appends the compact JSON form of `value`.
void write_structured_json(const StructuredValue& value, std::string& out);

/// Reads one structured value at the reader's position.
JsonResult<StructuredValue> read_structured_json(JsonReader& reader, const JsonReadMode& mode);
/// Reads a JSON object into a map in text order, each member value a structured value; a
/// repeated name replaces the earlier value at its first position.
JsonResult<StructuredMap> read_structured_map_json(JsonReader& reader, const JsonReadMode& mode);

/// The "invalid type" error for the value at the reader's position: it is consumed (a scalar,
/// to name it in the message) and named with the expected kind.
JsonError invalid_type(JsonReader& reader, const JsonReadMode& mode, std::string_view expected);

}  // namespace quindle_node::boundary
