// The framework error: construction, exit-code rule and rendering.
#include "framework/errors/cli_error.hpp"

#include <string_view>

namespace vossel::framework::errors {
// Builds framework errors and turns an error chain into an exit code and a printable text.
// ExitCode and Render both search the chain through As, so a CLIError wrapped in another error
// still decides the result.
std::shared_ptr<CLIError> New(Category category, std::string code, std::string message) {
  auto err = std::make_shared<CLIError>();
  err->Category = category;
  err->Code = std::move(code);
  err->Message = std::move(message);
  return err;
}

std::shared_ptr<const CLIError> As(const ErrorPtr& err) { return SafeAs<CLIError>(err); }

int ExitCode(const ErrorPtr& err) {
  if (!err) return 0;
  if (auto cli = As(err)) return cli->ExitCode();
  return 1;
}

std::string Render(const ErrorPtr& err, bool verbose) {
  if (!err) return "";
  auto cli = As(err);
  if (!cli) return SafeMessage(err, kUnexpectedError);
  std::string text(TrimSpace(cli->Message));
  if (text.empty()) text = kUnexpectedError;
  if (!verbose) return text;
  if (!cli->Code.empty()) text += "\ncode: " + cli->Code;
  std::string_view detail = TrimSpace(cli->Detail);
  if (!detail.empty()) text += "\ndetail: " + std::string(detail);
  // Reads the Cause field directly, because Unwrap would hand out the guard, whose text is just
  // "guarded error cause".
  if (cli->Cause) text += "\ncause: " + SafeMessage(cli->Cause, "");
  return text;
}

}  // namespace vossel::framework::errors
