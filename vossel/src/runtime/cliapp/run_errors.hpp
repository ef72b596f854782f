// The runner's error types: the mark of an error whose envelope has been written, and the success
// sentinel that makes a run count as successful.
#pragma once

#include "framework/errors/error.hpp"

namespace vossel::runtime::cliapp {

using framework::errors::ErrorPtr;

/// Marks an error whose error envelope has been written. Its text is the text of `Err`; the chain
/// continues into `Err` behind a guard.
class AlreadyRenderedError final : public framework::errors::ErrorValue {
 public:
  explicit AlreadyRenderedError(ErrorPtr err) : Err(std::move(err)) {}
  std::string Error() const override { return Err ? Err->Error() : ""; }
  ErrorPtr Unwrap() const override { return framework::errors::GuardCause(Err); }
  ErrorPtr Err;
};

/// A success sentinel around `err`: a run that ends with it exits with 0.
[[nodiscard]] ErrorPtr SuccessfulExit(ErrorPtr err);
/// Whether the chain of `err` holds a success sentinel.
bool IsSuccessfulExit(const ErrorPtr& err);

}  // namespace vossel::runtime::cliapp
