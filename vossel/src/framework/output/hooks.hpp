// The framework's output hooks: the field selector of `--select` and the envelope of
// `--envelope`. Neither fails on its own data.
#pragma once

#include <string>
#include <vector>

#include "framework/output/output.hpp"

namespace vossel::framework::output {

inline constexpr const char* kFieldSelectorHookName = "field_selector";
inline constexpr const char* kEnvelopeHookName = "envelope";

/// Projects the data on the `--select` paths.
class FieldSelectorHook final : public OutputHook {
 public:
  std::string Name() const override { return kFieldSelectorHookName; }
  Result<Data> Process(const Context& ctx, Data value) override;
};

/// Wraps the data in the success envelope when `--envelope` is set.
class EnvelopeHook final : public OutputHook {
 public:
  std::string Name() const override { return kEnvelopeHookName; }
  Result<Data> Process(const Context& ctx, Data value) override;
};

/// Split select paths: one list of segments per path.
using SplitPaths = std::vector<std::vector<std::string>>;

/// The segments of a dotted path: split at every ".", not trimmed; "" gives one empty segment.
std::vector<std::string> SplitPath(const std::string& path);

/// The projection of `value` on `paths` (objects member by member, lists element by element;
/// anything else unchanged).
Data projectValue(const Data& value, const SplitPaths& paths);

/// The generic form of a value for projection: raw JSON texts and byte strings holding JSON are
/// parsed, floats become numbers; what has no generic form stays unchanged.
Data normalizeProjectionInput(Data value);

}  // namespace vossel::framework::output
