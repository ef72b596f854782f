// The standard formatter (json and ndjson), the standard-output writer, and the runner's default
// output processor built on them.
#pragma once

#include "framework/output/output.hpp"

namespace vossel::framework::output::formatter {

/// "json" (also empty or absent options) gives indented JSON, "ndjson" one record per line; any
/// other mode fails.
class Standard final : public Formatter {
 public:
  Result<std::string> Format(const Data& value, const FormatOptions* options) override;
};

/// Writes to the input's standard-output writer with one write, adding a final line feed when
/// the bytes lack one. Without an input, a writer or bytes it writes nothing.
class Stdio final : public IOWriter {
 public:
  ErrorPtr Write(const Context& ctx, std::string_view bytes) override;
};

/// Hooks field selector then envelope, formatter `Standard`, writer `Stdio`, no preset options.
ProcessorPtr DefaultProcessor();

/// Prefix of the unsupported-mode failure; the quoted mode and `kErrUnsupportedSuffix` follow.
inline constexpr const char* kErrUnsupportedPrefix = "unsupported format ";
inline constexpr const char* kErrUnsupportedSuffix =
    " (framework standard handles json/ndjson only)";

}  // namespace vossel::framework::output::formatter
