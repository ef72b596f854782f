// Tool lists whose definitions are decoded when first asked for, and the reading of the tool cache
// document into one.
//
// A start-up that runs one command needs the whole definition of only the few tools it may
// reach; of the others it needs the name, the metadata and the issue (where the tool goes in the
// command tree, or why it is refused). The cache document is checked completely when it is read,
// so a list read from it never fails later: a syntax or type fault anywhere makes the whole
// document unusable, exactly as reading it into values and decoding every tool would.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/fileio/regular_file.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::types {

/// What a tool's place in the command tree depends on: its name, metadata and issue. The texts
/// are views into the list they came from and live as long as it (or a copy of it) does.
struct ToolHead {
  std::string_view Name;
  bool HasMetadata = false;
  std::string_view Resource;
  std::string_view Method;
  bool HasIssue = false;
  std::string_view IssueCode;
  std::string_view IssuePath;

  /// The head of a decoded definition (views into `def`).
  static ToolHead Of(const ToolDefinition& def);
};

/// An ordered list of tool definitions. Copies share what they decoded; a list is not safe for
/// first reads of the same entry from several threads at once.
class ToolList {
 public:
  ToolList() = default;
  /// A list of decoded definitions.
  ToolList(std::vector<ToolDefinition> defs);  // NOLINT(google-explicit-constructor)

  size_t size() const { return document_ ? entries_.size() : defs_.size(); }
  bool empty() const { return size() == 0; }
  ToolHead head(size_t i) const;
  /// The whole definition of entry `i`, decoded at its first read.
  const ToolDefinition& at(size_t i) const;
  /// Every definition, in order.
  [[nodiscard]] std::vector<ToolDefinition> TakeAll() &&;

 private:
  friend class ToolDocumentReader;
  // A text of an entry's head: `size` bytes at `offset` of the document, or of the decoded texts.
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // Where an entry's value starts in the document, and its head. Offsets instead of views keep
  // the table of a list of hundreds of tools small.
  struct Entry {
    std::uint32_t at = 0;
    bool has_metadata = false;
    bool has_issue = false;
    std::uint8_t decoded = 0;   // bit i: texts[i] is in the decoded texts
    std::array<Text, 5> texts;  // name, resource, method, issue code, issue path
    // 1 + the place of the whole definition in `definitions_`, 0 before its first read.
    mutable std::uint32_t definition = 0;
  };

  std::vector<ToolDefinition> defs_;
  framework::fileio::SharedBytes document_;
  std::vector<Entry> entries_;
  // Head texts that differ from their bytes (escapes, non-ASCII), one after the other.
  std::shared_ptr<const std::string> texts_;
  // The definitions decoded so far, in the order they were first read.
  mutable std::vector<std::shared_ptr<const ToolDefinition>> definitions_;
};

/// The size from which a tool cache document is not read (the cache file is limited far below).
inline constexpr size_t kMaxToolDocumentBytes = size_t{1} << 31;

/// The tool cache document `{"timestamp": <ms>, "tools": [...]}`.
struct ToolCacheDocument {
  std::int64_t Timestamp = 0;
  ToolList Tools;
};

/// Reads the tool cache document: none when reading the bytes as one JSON value fails, when the
/// value is not an object, or when its `timestamp` (an integer) or its `tools` (a list of tool
/// definitions) does not decode. Members are found as the typed decoding finds them. Documents
/// of `kMaxToolDocumentBytes` or more are not read.
[[nodiscard]] std::optional<ToolCacheDocument> ReadToolCacheDocument(
    framework::fileio::SharedBytes bytes);

}  // namespace vossel::product::types
