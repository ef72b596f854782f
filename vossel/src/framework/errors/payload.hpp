// Error kinds that supply their own error record or envelope metadata to the output processor.
#pragma once

#include <optional>

#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::errors {

/// An error kind with its own error record (the envelope's `error` member).
class ErrorPayloadBuilder {
 public:
  virtual ~ErrorPayloadBuilder() = default;
  /// The record as a map, or nothing.
  virtual std::optional<jsonvalue::Object> ErrorPayload() const = 0;
};

/// An error kind that adds members to the envelope's `meta`.
class ErrorMetadataBuilder {
 public:
  virtual ~ErrorMetadataBuilder() = default;
  /// The members as a map, or nothing.
  virtual std::optional<jsonvalue::Object> ErrorMetadata() const = 0;
};

}  // namespace vossel::framework::errors
