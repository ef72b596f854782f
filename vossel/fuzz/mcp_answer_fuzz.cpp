// Fuzz target: what the MCP service answers. The bytes are the body of an HTTP 200 answer to a
// JSON-RPC request, sent through the real client over a transport that hands them back; the
// result is then read as a tool list and as a tool result, as the program reads them.
//
// Beyond not crashing, it checks that the raw member and element scans agree with the strict
// reader (same members, same values, same count), that the tool list has one definition per
// entry within the bounds (plus one marking an overflow), that each definition writes and reads
// back unchanged (the tool cache's record), and that refusals are ordinary errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "framework/context/context.hpp"
#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "net/client.hpp"
#include "product/mcpclient/client.hpp"
#include "product/mcpclient/raw_json.hpp"
#include "product/mcpclient/tools.hpp"

namespace jv = vossel::framework::jsonvalue;
namespace mc = vossel::product::mcpclient;
namespace net = vossel::net;
using vossel::product::types::ToolDefinition;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A refusal is an error value. Its text may be empty: a JSON-RPC error without a message gives a
// service error with the service's (empty) text.
void check_error(const vossel::framework::errors::ErrorPtr& err) { check(err != nullptr); }

// Answers every request with HTTP 200 and the body it was given.
class CannedTransport final : public net::RoundTripper {
 public:
  std::string body;
  net::RoundTripResult round_trip(const net::RequestPtr& request) override {
    auto response = std::make_shared<net::Response>();
    response->status = "200 OK";
    response->status_code = 200;
    response->body = net::string_body(body);
    response->content_length = static_cast<int64_t>(body.size());
    response->request = request;
    return {response, nullptr};
  }
};

// The raw scans of a text the strict reader took.
void check_raw_scans(std::string_view text, const jv::Value& value) {
  if (const jv::Object* object = value.object_if()) {
    auto members = mc::RawObjectMembers(text);
    check(members.size() >= object->size());
    for (const auto& [key, raw] : members) {
      const jv::Value* member = object->find(key);
      check(member != nullptr);
      auto read = jv::Parse(raw);
      check(read.ok());
      // Of repeated keys the last one holds; an earlier one may differ.
      if (members.size() == object->size()) check(*read == *member);
    }
  } else {
    check(mc::RawObjectMembers(text).empty());
  }
  if (const jv::Array* items = value.array_if()) {
    auto elements = mc::RawArrayElements(text);
    check(elements.size() == items->size());
    for (size_t i = 0; i < elements.size(); ++i) {
      auto read = jv::Parse(elements[i]);
      check(read.ok() && *read == (*items)[i]);
    }
  } else {
    check(mc::RawArrayElements(text).empty());
  }
}

void check_tool_list(std::string_view result) {
  auto defs = mc::ParseToolList(result);
  if (!defs) {
    check_error(defs.error());
    return;
  }
  auto parsed = jv::Parse(result);
  check(parsed.ok());
  size_t entries = 0;
  if (const jv::Object* object = parsed->object_if()) {
    const jv::Value* tools = jv::FindMember(*object, "tools");
    if (tools && tools->array_if()) entries = tools->array_if()->size();
  }
  size_t expected = entries > mc::kMaxToolEntries ? mc::kMaxToolEntries + 1 : entries;
  check(defs->size() == expected);
  for (const ToolDefinition& def : *defs) {
    ToolDefinition back;
    check(jv::Decode(vossel::product::types::ToJson(def), back) == nullptr);
    check(back == def);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = jv::Parse(text);
  if (parsed) check_raw_scans(text, *parsed);
  // The bytes as a tool list result and a tool call result, as they stand.
  check_tool_list(text);
  auto unwrapped = mc::UnwrapResponse(std::string(text));
  if (!unwrapped) check_error(unwrapped.error());

  // The bytes as the whole JSON-RPC answer.
  static const auto transport = std::make_shared<CannedTransport>();
  static const mc::Client client = [] {
    auto http = std::make_shared<net::Client>();
    http->transport = transport;
    return mc::New("https://127.0.0.1:9/mcp",
                   {mc::WithHTTPClient(http), mc::WithToken([] {
                      return vossel::framework::errors::Result<std::string>("token");
                    })});
  }();
  transport->body = std::string(text);
  auto ctx = vossel::framework::context::Context::Background();
  auto result = client.Call(ctx, mc::kMethodToolsList, nullptr);
  if (!result) {
    check_error(result.error());
    return 0;
  }
  // A result is the raw text of a member of the answer, or nothing.
  check(parsed.ok());
  if (!result->empty()) {
    auto inner = jv::Parse(*result);
    check(inner.ok());
    check_raw_scans(*result, *inner);
    check_tool_list(*result);
    auto tool = mc::UnwrapResponse(*result);
    if (!tool) check_error(tool.error());
  }
  return 0;
}
