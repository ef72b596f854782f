// Batch fan-out: one discovered tool called once per ID on the client side, with up to three
// workers, gathered into {results, errors, summary}. The batch commands join the dynamic tree
// beside the command they fan out over; the MCP runtime hands them to `BatchExecutorStep` by
// their `mcp_batch` tag.
//
// Concurrency: the workers share the IDs, the shared arguments and the tool caller read-only;
// each writes only the result slots of the positions it took, and the slots are read after all
// workers have been joined. One mutex guards the kept authorization error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/jsonvalue/value.hpp"
#include "framework/registry/tree.hpp"
#include "product/attachment/attachment.hpp"
#include "product/commands/runtime.hpp"

namespace vossel::product::commands {

inline constexpr size_t kBatchMaxIDs = 200;
inline constexpr size_t kBatchWorkers = 3;
inline constexpr size_t kBatchFileLineLimit = 1048576;
inline constexpr const char* kTagBatchPerItem = "mcp_batch_per_item";

/// One batch command of the built-in table.
struct BatchCommandSpec {
  const char* Resource;
  const char* Name;
  std::vector<std::string> Aliases;
  const char* Brief;
  const char* Method;
  const char* PerItemParam;
  const char* IDsFlag;
  const char* FileFlag;  // may be empty
};
const std::vector<BatchCommandSpec>& BatchCommandSpecs();

/// Appends each table row's command to its domain node (after the attachment shortcuts).
void injectBatchCommands(std::vector<framework::registry::NodePtr>& groups);

/// The tool caller of the session keys: the MCP client's answers as plain responses. Shared by
/// the batch and the attachment shortcut commands.
std::shared_ptr<attachment::MCPClient> newToolCallerFromState(const PipelineContext& pc);

class BatchExecutorStep {
 public:
  CommandsFunc Commands;
  /// Absent: `newToolCallerFromState`.
  std::function<std::shared_ptr<attachment::MCPClient>(const PipelineContext&)> ClientFactory;

  /// Runs a node tagged `mcp_batch` "1…" and sets the result; nothing for other nodes. Under
  /// `--dry-run` it reports the planned calls and sends nothing.
  [[nodiscard]] ErrorPtr Execute(const framework::context::ContextPtr& ctx,
                                 PipelineContext* pc) const;
};

/// The NDJSON records of a batch result: the results, the errors, then {summary}; none when the
/// value is not a map holding both `results` and `errors`.
std::optional<framework::jsonvalue::Array> reshapeBatchForNDJSON(
    const framework::jsonvalue::Value& value);

/// The key under which integer-valued number texts that denote one number are equal
/// (123, 123.0, 1.23e2 and 1230e-1 all give "123e0").
std::string canonicalIntegerKey(std::string_view text);

}  // namespace vossel::product::commands
