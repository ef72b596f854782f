// The attachment shortcut commands `attachment +upload` and `attachment +download`: the prepare
// tool and the signed storage transfer in one command. The MCP runtime hands them to
// `AttachmentShortcutStep` by their `mcp_attachment_shortcut` tag.
//
// Credentials stay with the service: the access token never goes to storage, and the profile's
// extra headers go with a download part only when the storage URL lies on the service's own
// origin, so a storage host named in an answer never sees them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/registry/tree.hpp"
#include "product/attachment/attachment.hpp"
#include "product/commands/runtime.hpp"

namespace vossel::product::commands {

/// One shortcut command of the built-in table.
struct AttachmentShortcutSpec {
  const char* Name;
  const char* Brief;
  const char* Long;
  const char* Kind;    // the `mcp_attachment_shortcut` tag
  const char* Method;  // the prepare command it composes
  std::vector<framework::registry::ArgDef> Args;
  std::vector<framework::registry::FlagDef> Flags;
};
const std::vector<AttachmentShortcutSpec>& AttachmentShortcutSpecs();

/// Appends the shortcut commands to the `attachment` node beside their prepare commands.
void injectAttachmentCommands(std::vector<framework::registry::NodePtr>& groups);

class AttachmentShortcutStep {
 public:
  /// Absent: the tool caller of the session keys.
  std::function<std::shared_ptr<attachment::MCPClient>(const PipelineContext&)> ClientFactory;
  /// Absent: the run's HTTP client (`mcp.http_client`), else the platform's.
  std::function<std::shared_ptr<attachment::HTTPDoer>(const PipelineContext&)> DoerFactory;

  [[nodiscard]] ErrorPtr Execute(const framework::context::ContextPtr& ctx,
                                 PipelineContext* pc) const;
};

/// The profile's headers for the parts of a download from `storage_url`: none unless that URL
/// has the service's origin (https and the `mcp.host`); never `Authorization` nor the header
/// that carries the access token.
std::map<std::string, std::string> downloadPartHeaders(const PipelineContext& pc,
                                                       const std::string& storage_url);

}  // namespace vossel::product::commands
