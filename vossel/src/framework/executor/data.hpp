// The value a command hands to the output: a generic JSON value, or one of the forms that only
// become generic on the way out (raw JSON text, byte strings, machine floats of typed records).
#pragma once

#include <string>
#include <variant>

#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::executor {

/// Bytes meant to hold one JSON document, passed on as they came (for example a server's answer).
struct RawJSON {
  std::string text;
  bool operator==(const RawJSON&) const = default;
};

/// A byte string. JSON writes it as a text holding its standard base64 encoding, unless the bytes
/// themselves are a JSON document, which the table view and the field selector read as such.
struct Bytes {
  std::string bytes;
  bool operator==(const Bytes&) const = default;
};

/// A machine float of a typed record; `single` for a 32-bit one. NaN and the infinities have no
/// JSON form.
struct Float {
  double value = 0;
  bool single = false;
  bool operator==(const Float&) const = default;
};

using Data = std::variant<jsonvalue::Value, RawJSON, Bytes, Float>;

/// The generic value held by `data`, or none when it holds another form.
inline const jsonvalue::Value* GenericIf(const Data& data) {
  return std::get_if<jsonvalue::Value>(&data);
}

/// `data` with a raw JSON text (and, with `bytes_too`, a byte string) that holds valid JSON
/// replaced by the generic value it holds, numbers kept exact. Anything else, and text that does
/// not parse, comes back unchanged.
Data ParseIfRaw(Data data, bool bytes_too);

}  // namespace vossel::framework::executor
