// Texts of static property names.
#include "runtime/property_key.hpp"

#include "base/number_text.hpp"
#include "runtime/engine_string.hpp"

namespace quindle::runtime {

// Gives a static property name its key text by testing the number and identifier alternatives in
// turn; the final std::get accepts only the string alternative and throws for any other.
std::string property_key_to_string(const frontend::PropertyName& name) {
  if (const auto* number = std::get_if<frontend::PropertyName::Number>(&name.node)) {
    return base::number_to_key_text(number->value);
  }
  if (const auto* identifier = std::get_if<frontend::PropertyName::Identifier>(&name.node)) {
    return identifier->value;
  }
  return std::get<frontend::PropertyName::String>(name.node).value;
}

}  // namespace quindle::runtime
