// Automatic pagination by page token and by page number.
#include "product/commands/paginate.hpp"

#include <limits>
#include <ostream>

#include "framework/jsonvalue/reader.hpp"
#include "product/dynamic/mapping.hpp"
#include "product/dynamic/params.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace vossel::product::commands {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace jv = framework::jsonvalue;

// Order decides the count: itemCount measures the first of these names that holds a list, so an
// object with both an `items` and a `data` list is measured by `items`.
constexpr const char* kItemLists[] = {"list", "items", "data"};
constexpr std::int64_t kMaxPage = std::numeric_limits<std::int64_t>::max();

// What one style's run produced; no metadata means the style does not apply.
struct Paged {
  jv::Object merged;
  // When absent, Execute moves on to the page-number style, and after that leaves the tool's first
  // result as it was.
  std::optional<jv::Object> metadata;
};

// The parameter-type tag is looked up by flag name, so the snake_case name is converted first.
bool has_param(const framework::router::ParsedCommand& parsed, const std::string& name) {
  auto types = dynamic::readStringMapTag(parsed.Node.get(), dynamic::kTagParamTypes);
  return types.count(dynamic::flagNameOf(name)) > 0;
}

std::string resolveTokenParamName(const framework::router::ParsedCommand& parsed) {
  if (has_param(parsed, "next_page_token")) return "next_page_token";
  return "page_token";
}

// A missing, non-text or blank token comes back empty, which paginateByToken reads as "no further
// page".
std::string token_of(const jv::Object& page) {
  const jv::Value* token = page.find("next_page_token");
  const std::string* text = token ? token->string_if() : nullptr;
  return text ? std::string(fe::TrimSpace(*text)) : std::string();
}

// Needs a real boolean true: a missing `pagination`, the text "true" or the number 1 all count as
// no more pages.
bool has_more(const jv::Object& page) {
  const jv::Value* pagination = page.find("pagination");
  const jv::Value* more = pagination ? pagination->find("has_more") : nullptr;
  return more && more->bool_if() && *more->bool_if();
}

// `pages` includes the page McpExecutorStep already fetched, so a run with one extra merged page
// reports 2.
jv::Object base_metadata(int pages, std::int64_t total) {
  jv::Object meta;
  meta.set("auto_paginated", true);
  meta.set("pages_merged", jv::Value::Int(pages));
  meta.set("total_items", jv::Value::Int(total));
  return meta;
}

void early_stop_notice(std::ostream& err, std::int64_t total, int pages) {
  err << "[vossel] auto-paginate stopped early after " << kEmptyPageStreak
      << " consecutive empty pages; merged " << total << " items across " << pages
      << " pages.\nIf you confirmed there is still data, check the backend pagination logic or "
         "re-run with a smaller page size.\n";
}

// One page call: the tool's data after the command's transform, or the call's rewritten error.
struct PageCaller {
  // The reference members point at locals of AutoPaginateStep::Execute, so a PageCaller must not
  // outlive that call.
  const framework::context::ContextPtr& ctx;
  const mcpclient::Client& client;
  const std::string& tool;
  const jv::Object& args;
  const dynamic::ResultTransform* transform;
  const AutoPaginateStep& step;
  const PipelineContext* pc;

  // Works on a copy of the arguments, so the calls differ only in `key`, whose value replaces one
  // the user gave. The transform is the one McpExecutorStep applied to the first page; without it
  // later pages could have a different shape and not merge with that page.
  fe::Result<jv::Value> call(const std::string& key, jv::Value value) const {
    jv::Object page_args = args;
    page_args.set(key, std::move(value));
    auto response = client.CallTool(ctx, tool, &page_args);
    if (!response) return rewriteToolError(response.error(), step.Commands, pc, tool);
    jv::Value data = std::move(response->Data);
    if (transform) data = (*transform)(std::move(data));
    return data;
  }
};

fe::Result<Paged> paginateByToken(const PageCaller& caller, const jv::Object& first,
                                  const framework::router::ParsedCommand& parsed,
                                  std::ostream& err) {
  std::string token = token_of(first);
  // No token means this style does not apply; the absent metadata lets Execute try page numbers.
  if (token.empty()) return Paged{first, std::nullopt};
  std::string param = resolveTokenParamName(parsed);
  jv::Object merged = first;
  int pages = 1, streak = 0;
  bool early = false;
  // The first page counts toward the limit, so at most 199 further calls are made.
  while (!token.empty() && pages < kPageLimit) {
    auto data = caller.call(param, token);
    // A failed page gives up the whole run: the pages merged so far are dropped and pc->Result
    // still holds the first page.
    if (!data) return data.error();
    ++pages;
    const jv::Object* page = data->object_if();
    // A page that is not an object counts as fetched but adds nothing. Clearing the token keeps
    // the result from being marked as truncated.
    if (!page) {
      token.clear();
      break;
    }
    std::int64_t before = itemCount(merged);
    merged = mergePayloads(merged, *page);
    token = token_of(*page);
    // Progress is judged by the item count, not by the token. With 40 items merged, three pages in
    // a row that leave the count at 40 end the run, while one page that raises it to 41 resets the
    // streak.
    if (itemCount(merged) != before) {
      streak = 0;
    } else if (++streak >= kEmptyPageStreak) {
      token.clear();
      early = true;
    }
  }
  // The merge carried along the last page's token, which no longer describes the merged result; an
  // unused token goes into the metadata below instead.
  merged.erase("next_page_token");
  std::int64_t total = itemCount(merged);
  jv::Object meta = base_metadata(pages, total);
  // A token left after the loop means the page limit stopped the run while the server still
  // offered more.
  if (!token.empty()) {
    meta.set("truncated", true);
    meta.set("next_page_token", token);
    err << "[vossel] auto-paginate reached " << kPageLimit << "-page limit; merged " << total
        << " items across " << pages << " pages.\nNext page token: " << token
        << ". Re-run with --" << dynamic::flagNameOf(param) << " " << token
        << " to continue.\n";
  }
  if (early) {
    meta.set("stopped_reason", "consecutive_empty_pages");
    early_stop_notice(err, total, pages);
  }
  return Paged{std::move(merged), std::move(meta)};
}

fe::Result<Paged> paginateByPageNum(const PageCaller& caller, const jv::Object& first,
                                    const framework::router::ParsedCommand& parsed,
                                    std::ostream& err) {
  if (!has_more(first) || !has_param(parsed, "page_num")) return Paged{first, std::nullopt};
  // The first call sent no page number unless the user gave one, so that page is taken as page 1.
  std::int64_t page_num = 1;
  if (const jv::Value* given = caller.args.find("page_num")) {
    auto n = toInt(*given);
    if (!n || *n < 1)
      return ErrorPtr(pe::NewClientError(pe::CodeClientInvalidParam,
                                         "page_num must be a positive integer within the local "
                                         "int range"));
    page_num = *n;
  }
  jv::Object merged = first;
  // The declared total, from `pagination` first and then from the top level; 0 stands for unknown
  // and turns off the stop by count.
  std::int64_t expected = 0;
  if (const jv::Value* pagination = first.find("pagination"))
    if (const jv::Value* total = pagination->find("total")) expected = toInt64(*total);
  if (expected == 0)
    if (const jv::Value* total = first.find("total")) expected = toInt64(*total);

  int pages = 1, streak = 0;
  bool early = false, limited = false;
  while (true) {
    if (pages >= kPageLimit) {
      limited = true;
      break;
    }
    // With a total of 45 and 45 items merged the run stops here without another call, even if the
    // last page claimed to have more.
    if (expected >= 1 && itemCount(merged) >= expected) break;
    // Checked before the increment, because going past the largest signed value is undefined
    // behaviour.
    if (page_num == kMaxPage)
      return ErrorPtr(pe::NewClientError(pe::CodeClientInvalidParam,
                                         "page_num cannot be incremented within the local int "
                                         "range"));
    ++page_num;
    auto data = caller.call("page_num", jv::Value::Int(page_num));
    if (!data) return data.error();
    const jv::Object* page = data->object_if();
    if (!page) break;
    // Read from the page itself, since the merged object mixes the `pagination` members of several
    // pages.
    bool more = has_more(*page);
    ++pages;
    // The server's last page is merged without the empty-page check, so a final empty page is not
    // reported as an early stop.
    if (!more) {
      merged = mergePayloads(merged, *page);
      break;
    }
    std::int64_t before = itemCount(merged);
    merged = mergePayloads(merged, *page);
    if (itemCount(merged) != before) {
      streak = 0;
    } else if (++streak >= kEmptyPageStreak) {
      early = true;
      break;
    }
  }
  // `pagination` describes single pages, so it is removed from the merged result after its total
  // is lifted to the top level. A `total` already there is kept.
  if (const jv::Value* pagination = merged.find("pagination"); pagination && pagination->is_object()) {
    const jv::Value* total = pagination->find("total");
    if (!merged.contains("total") && total && isPositiveInteger(*total)) {
      jv::Value copy = *total;
      merged.set("total", std::move(copy));
    }
    merged.erase("pagination");
  }
  std::int64_t total = itemCount(merged);
  jv::Object meta = base_metadata(pages, total);
  if (limited) {
    meta.set("truncated", true);
    // Here page_num + 1 would overflow, so no next page number is offered.
    if (page_num == kMaxPage) {
      meta.set("stopped_reason", "page_number_range_exhausted");
      err << "[vossel] auto-paginate exhausted the local page-number range; merged " << total
          << " items across " << pages << " pages.\n";
    } else {
      // A run that began at page 5 and merged 200 pages ended on page 204, so it continues at 205.
      meta.set("next_page_num", jv::Value::Int(page_num + 1));
      err << "[vossel] auto-paginate reached " << kPageLimit << "-page limit; merged " << total
          << " items across " << pages << " pages.\nRe-run with --page-num " << page_num + 1
          << " to continue.\n";
    }
  }
  if (early) {
    meta.set("stopped_reason", "consecutive_empty_pages");
    early_stop_notice(err, total, pages);
  }
  return Paged{std::move(merged), std::move(meta)};
}

}  // namespace

std::int64_t itemCount(const jv::Object& object) {
  for (const char* name : kItemLists)
    if (const jv::Value* v = object.find(name); v && v->is_array())
      return static_cast<std::int64_t>(v->array_if()->size());
  // Without a known list name, the first list in member order is measured, so {"total": 3, "rows":
  // [a, b, c]} counts 3.
  for (const auto& member : object)
    if (member.second.is_array()) return static_cast<std::int64_t>(member.second.array_if()->size());
  return 0;
}

// Example: {"list": [1, 2], "pagination": {"page": 1, "total": 5}} merged with {"list": [3],
// "pagination": {"page": 2}} gives {"list": [1, 2, 3], "pagination": {"page": 2, "total": 5}}.
// Neither input is changed.
jv::Object mergePayloads(const jv::Object& acc, const jv::Object& page) {
  jv::Object out = acc;
  for (const auto& [key, value] : page) {
    jv::Value* existing = out.find(key);
    if (existing && existing->is_array() && value.is_array()) {
      jv::Array joined = *existing->array_if();
      joined.insert(joined.end(), value.array_if()->begin(), value.array_if()->end());
      *existing = std::move(joined);
    } else if (existing && existing->is_object() && value.is_object()) {
      jv::Object both = *existing->object_if();
      // Members are set, not merged further, so a list inside a nested object is replaced by the
      // page's list.
      for (const auto& member : *value.object_if()) both.set(member.first, member.second);
      *existing = std::move(both);
    } else {
      out.set(key, value);
    }
  }
  return out;
}

std::optional<std::int64_t> toInt(const jv::Value& value) {
  const jv::Number* n = value.number_if();
  if (!n) return std::nullopt;
  auto v = jv::Int64(n->text);
  if (!v) return std::nullopt;
  return *v;
}

// Zero also stands for "not a usable number", which paginateByPageNum relies on for an unknown
// total.
std::int64_t toInt64(const jv::Value& value) { return toInt(value).value_or(0); }

bool isPositiveInteger(const jv::Value& value) {
  const jv::Number* n = value.number_if();
  if (!n || !jv::IsInteger(n->text) || n->text.starts_with("-")) return false;
  for (char c : n->text) {
    // Digits after the exponent say nothing about the sign or zero: "0e5" is still zero, and
    // reading on to the 5 would call it positive.
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

ErrorPtr AutoPaginateStep::Execute(const framework::context::ContextPtr& ctx,
                                   PipelineContext* pc) const {
  if (!pc || !pc->Parsed || !pc->Parsed->Node || !pc->Result) return nullptr;
  const framework::router::ParsedCommand& parsed = *pc->Parsed;
  auto flag = parsed.Flags.find("auto-paginate");
  if (flag == parsed.Flags.end() || !flag->second.bool_if() || !*flag->second.bool_if())
    return nullptr;
  if (parsed.Node->Tag(dynamic::kTagBatch) == "1" ||
      !parsed.Node->Tag(dynamic::kTagAttachmentShortcut).empty())
    return nullptr;
  const jv::Value* data = framework::executor::GenericIf(pc->Result->Data);
  if (!data || !data->is_object()) return nullptr;
  // A dry run also gets this far, but its description has neither a top-level token nor
  // `pagination`, so nothing is fetched.
  jv::Object first = *data->object_if();

  const std::string tool = parsed.Node->HandlerRef;
  auto args = dynamic::buildSnakeParams(pc);
  if (!args) return args.error();
  mcpclient::Client client = newMcpClientFromState(*pc);
  auto run_ctx = ctx ? ctx : framework::context::Context::Background();
  PageCaller caller{run_ctx, client, tool, *args,
                    dynamic::ResultTransformForPath(parsed.FullPath), *this, pc};
  std::ostream& err = stderrOf(pc);
  auto paged = paginateByToken(caller, first, parsed, err);
  if (!paged) return paged.error();
  if (!paged->metadata) {
    paged = paginateByPageNum(caller, first, parsed, err);
    if (!paged) return paged.error();
  }
  if (!paged->metadata) return nullptr;
  pc->Result->Data = jv::Value(std::move(paged->merged));
  // Added to the metadata of the first call, so `duration_ms` and `logid` keep describing that
  // call alone.
  for (auto& member : *paged->metadata) pc->Result->Metadata.set(member.first, member.second);
  return nullptr;
}

}  // namespace vossel::product::commands
