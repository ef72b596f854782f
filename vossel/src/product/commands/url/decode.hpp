// Decoding links to pages of the product's web application, offline: a rule table over the
// path's segments, with older spellings rewritten first.
#pragma once

#include <map>
#include <string>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::product::commands::url {

using framework::errors::Result;

/// What a link decodes to. Empty texts, a false `is_resource` and an empty `query` are left out
/// of the JSON record.
struct DecodeResult {
  std::string url_kind;
  std::string host;
  std::string pathname;
  std::string simple_name;
  std::string work_item_type;
  std::string work_item_id;
  std::string view_id;
  std::string chart_id;
  std::string plugin_key;
  std::string team_id;
  std::string template_id;
  std::string user;
  std::string business_name;
  std::string setting_type;
  std::string edit_str;
  bool is_resource = false;
  std::map<std::string, std::string> query;
  std::string redirected_from;
  std::string raw;
};

/// The `url_kind` of a link no rule matches.
inline constexpr const char* kUnknownKind = "unknown";

/// Decodes `input` (a full link, a link without scheme, or a path). Fails on an empty input
/// ("url is empty") and on a text that is no URL ("invalid url: ...").
[[nodiscard]] Result<DecodeResult> DecodeURL(const std::string& input);

/// The record in field order (url_kind, host, pathname, ..., redirected_from, raw).
[[nodiscard]] framework::jsonvalue::Value ToJson(const DecodeResult& result);

}  // namespace vossel::product::commands::url
