// The output pipeline of a command: options read from the command line, hooks run in order over
// the result's data, one formatter and one writer; and the error envelopes rendered through the
// same formatter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "framework/executor/executor.hpp"
#include "framework/router/input.hpp"
#include "framework/router/parsed_command.hpp"

namespace vossel::framework::output {

using errors::ErrorPtr;
using errors::Result;
using executor::Data;

/// Output modes of `--format`.
inline constexpr std::string_view kModeJSON = "json";
inline constexpr std::string_view kModeNDJSON = "ndjson";
inline constexpr std::string_view kModeTable = "table";

/// The output options of one run.
struct FormatOptions {
  std::string Mode = std::string(kModeJSON);  // empty counts as json
  std::vector<std::string> Select;            // projection paths, in the order given
  bool Envelope = false;
  bool Verbose = false;
  bool ErrorEnvelope = false;  // set only on the copy an error envelope is formatted with
};

/// What hooks, the formatter's caller and the writer see of one command. The input and the parsed
/// command are owned by the run and outlive the output step.
struct Context {
  const router::RawInput* Input = nullptr;
  const router::ParsedCommand* Parsed = nullptr;
  executor::Values Values;
  executor::ResultPtr Result;
  std::shared_ptr<const FormatOptions> Options;  // set by Process
};

class OutputHook {
 public:
  virtual ~OutputHook() = default;
  virtual std::string Name() const = 0;
  /// The value handed to the next hook.
  virtual Result<Data> Process(const Context& ctx, Data value) = 0;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  /// `options` may be none.
  virtual Result<std::string> Format(const Data& value, const FormatOptions* options) = 0;
};

class IOWriter {
 public:
  virtual ~IOWriter() = default;
  virtual ErrorPtr Write(const Context& ctx, std::string_view bytes) = 0;
};

struct Processor {
  std::vector<std::shared_ptr<OutputHook>> Hooks;  // absent entries are skipped
  std::shared_ptr<output::Formatter> Formatter;    // none: compact HTML-escaped JSON
  std::shared_ptr<IOWriter> Writer;                // none: nothing is written
  std::shared_ptr<const FormatOptions> Options;    // none: read from the context on every call

  /// Runs the hooks over the result's data, stores the final value in the result, then formats
  /// and writes it (unless the I/O mode is silent or there is no writer).
  [[nodiscard]] ErrorPtr Process(const context::ContextPtr& ctx, Context* out);

  /// The formatted error envelope of `err`; writes nothing. No bytes for no error.
  Result<std::string> RenderError(const Context* out, const ErrorPtr& err);
};
using ProcessorPtr = std::shared_ptr<Processor>;

/// The options of the parsed command line: `format`, `select`, `envelope`, `verbose`.
FormatOptions optionsFromContext(const Context* ctx);

/// Comma-separated paths, each trimmed; empty items dropped.
std::vector<std::string> parseSelectExpr(std::string_view text);

}  // namespace vossel::framework::output
