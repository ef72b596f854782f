// The input materializer: turns a map of input values back into command-line arguments.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::adapter {

class InputMaterializer {
 public:
  virtual ~InputMaterializer() = default;
  /// The arguments that give the values; `values` is a map object (may be none).
  virtual std::vector<std::string> Materialize(const jsonvalue::Object* values) const = 0;
};

/// "--key" and the value's text for every key in ascending byte order: lists joined by ",",
/// other values in their plain text form.
class DefaultMaterializer final : public InputMaterializer {
 public:
  std::vector<std::string> Materialize(const jsonvalue::Object* values) const override;
};

}  // namespace vossel::framework::adapter
