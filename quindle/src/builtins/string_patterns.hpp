// The pattern-taking String methods (string_patterns.cpp, string_replace.cpp).
#pragma once

#include "builtins/families.hpp"

namespace quindle::builtins {

using base::Result;

// Gives null on no match, an array of the matched texts for a global RegExp, and otherwise the
// first match's exec result.
Result<Value> string_match(Runtime& runtime, Value receiver, const Args& args);
Result<Value> string_match_all(Runtime& runtime, Value receiver, const Args& args);
Result<Value> string_search(Runtime& runtime, Value receiver, const Args& args);
Result<Value> string_split(Runtime& runtime, Value receiver, const Args& args);
Result<Value> string_replace(Runtime& runtime, Value receiver, const Args& args);
// Unlike string_replace, this fails with a TypeError on a RegExp without the global flag.
Result<Value> string_replace_all(Runtime& runtime, Value receiver, const Args& args);

}  // namespace quindle::builtins
