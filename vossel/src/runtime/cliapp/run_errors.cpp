// The runner's error types.
#include "runtime/cliapp/run_errors.hpp"

namespace vossel::runtime::cliapp {
namespace {

// Wraps an error so that a run ending with it counts as successful, while its text and guarded
// cause stay reachable. The type is local to this file, so callers create and recognise it through
// the two functions below.
class SuccessfulExitError final : public framework::errors::ErrorValue {
 public:
  explicit SuccessfulExitError(ErrorPtr err) : err_(std::move(err)) {}
  std::string Error() const override { return err_ ? err_->Error() : ""; }
  ErrorPtr Unwrap() const override { return framework::errors::GuardCause(err_); }

 private:
  ErrorPtr err_;
};

}  // namespace

ErrorPtr SuccessfulExit(ErrorPtr err) {
  return std::make_shared<SuccessfulExitError>(std::move(err));
}

bool IsSuccessfulExit(const ErrorPtr& err) {
  return err && framework::errors::SafeAs<SuccessfulExitError>(err) != nullptr;
}

}  // namespace vossel::runtime::cliapp
