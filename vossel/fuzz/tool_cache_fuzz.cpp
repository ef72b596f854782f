// Fuzz target: the tool cache document read straight from its bytes, held against reading it as
// values and decoding every tool (what the cache did before). Both must refuse the same bytes; on
// a usable document they must give the same time stamp, the same definition for every entry
// (read in any order and all at once) and heads that agree with the definitions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "product/types/tool_list.hpp"

namespace jv = vossel::framework::jsonvalue;
namespace types = vossel::product::types;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Reference {
  std::int64_t timestamp = 0;
  std::vector<types::ToolDefinition> tools;
};

std::optional<Reference> read_as_values(const std::string& text) {
  auto doc = jv::Parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Reference out;
  if (const jv::Value* ts = doc->find("timestamp"))
    if (jv::Decode(*ts, out.timestamp)) return std::nullopt;
  if (const jv::Value* tools = doc->find("tools"))
    if (jv::Decode(*tools, out.tools)) return std::nullopt;
  return out;
}

bool same_head(const types::ToolHead& a, const types::ToolHead& b) {
  return a.Name == b.Name && a.HasMetadata == b.HasMetadata && a.Resource == b.Resource &&
         a.Method == b.Method && a.HasIssue == b.HasIssue && a.IssueCode == b.IssueCode &&
         a.IssuePath == b.IssuePath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto want = read_as_values(text);
  auto got = types::ReadToolCacheDocument(vossel::framework::fileio::ShareString(text));
  check(got.has_value() == want.has_value());
  if (!got) return 0;
  check(got->Timestamp == want->timestamp);
  const types::ToolList& list = got->Tools;
  check(list.size() == want->tools.size());
  for (size_t i = list.size(); i-- > 0;) {
    check(same_head(list.head(i), types::ToolHead::Of(want->tools[i])));
    if (i % 2) check(list.at(i) == want->tools[i]);
  }
  types::ToolList copy = list;
  check(std::move(copy).TakeAll() == want->tools);
  return 0;
}
