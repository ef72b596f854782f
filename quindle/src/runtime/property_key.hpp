// Texts of static property names (identifier, string or numeric keys).
#pragma once

#include <string>

#include "frontend/syntax_tree.hpp"

namespace quindle::runtime {

/// Identifier and string names unchanged; numbers through base::number_to_key_text.
std::string property_key_to_string(const frontend::PropertyName& name);

}  // namespace quindle::runtime
