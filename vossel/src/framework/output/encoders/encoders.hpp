// The JSON output routines: indented JSON, NDJSON (one compact record per line) and compact JSON
// with switchable HTML escaping, over every form of output data.
//
// Text is written with `<`, `>` and `&` as they are unless HTML escaping is asked for; exact
// numbers keep their literal text. A value is written only once it is known to be representable:
// machine floats must be finite, number texts valid JSON numbers, raw JSON texts valid JSON, and
// nesting at most `kMaxWriteDepth` deep, so a bad value fails the call and never half-writes.
#pragma once

#include <string>
#include <string_view>

#include "framework/errors/error.hpp"
#include "framework/executor/data.hpp"

namespace vossel::framework::output::encoders {

using errors::Result;

/// Deepest nesting written; the JSON reader accepts no deeper input.
inline constexpr int kMaxWriteDepth = 10000;

/// Indented JSON (two blanks per level) without a final line feed. A raw JSON text that is valid
/// is re-indented with its own escapes and number texts kept, leading white space dropped and
/// trailing white space kept; an invalid one is copied as it is; an empty one gives no bytes.
Result<std::string> EncodeJSON(const executor::Data& data);

/// One compact JSON line per element of a generic list, each ending with a line feed; an empty
/// list gives no bytes; any other value is one line.
Result<std::string> EncodeNDJSON(const executor::Data& data);

/// Compact JSON without a final line feed.
Result<std::string> marshalJSON(const executor::Data& data, bool escape_html = false);

/// The generic value that `data` is written as: raw JSON texts parsed, byte strings as base64
/// text, floats as numbers. Fails for what has no JSON form.
Result<jsonvalue::Value> GenericForm(const executor::Data& data);

/// A raw JSON text that holds valid JSON becomes the generic value it holds; anything else is
/// returned unchanged.
executor::Data normalize(executor::Data data);

/// Re-indents `text`, which must be valid JSON, copying strings and number texts unchanged.
std::string indentJSON(std::string_view text, std::string_view indent);

}  // namespace vossel::framework::output::encoders
