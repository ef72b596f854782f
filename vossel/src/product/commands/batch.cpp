// Batch fan-out: the command table and its injection, the collection of IDs (flag and file),
// the shared arguments, the workers, the result and its NDJSON records.
#include "product/commands/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/output/plain_text.hpp"
#include "product/dynamic/params.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace vossel::product::commands {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace jv = framework::jsonvalue;
namespace reg = framework::registry;
using framework::executor::RawResult;

// Turns one command with many IDs into many calls of a single tool. When the command tree is
// built, the injection derives a batch node from an existing command and stores the tool and its
// parameter data on that node; at run time the step reads them back. It collects and checks the
// IDs, builds one argument map per ID, and lets a few threads claim positions from a shared
// counter and fill the slot of the same position. A refused login stops the run, while other
// failures become entries in the result. The last function flattens that result into records for
// NDJSON.
constexpr const char* kSourceBatch = "batch";
constexpr const char* kMsgNoPerItem = "batch command is missing per-item param tag";
constexpr const char* kMsgNoTool = "batch command is missing underlying tool reference";
constexpr const char* kMsgNoWiring = "batch command wiring is missing";
constexpr const char* kSuggestTooMany = "split the input or use `search` for broader queries";
constexpr const char* kCodeExecution = "EXECUTION_ERROR";

// `%s` and `%d` are treated alike: either takes the next string. With the arguments used up a
// placeholder stays as it is, so "%s of %d" with only "3" gives "3 of %d"; surplus arguments are
// ignored. There is no escape for a percent sign.
std::string format(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The limits are taken from the constants that also govern the run, so the help cannot drift from
// the behaviour. A row with an empty `FileFlag` gets no mention of a file.
std::string long_help(const BatchCommandSpec& row) {
  std::string ids = format("Provide IDs via --%s (comma-separated or repeated)", {row.IDsFlag});
  ids += *row.FileFlag ? format(" or --%s (one per line, '#' starts a comment).", {row.FileFlag})
                       : ".";
  return format("Client-side fan-out over `vossel %s %s`, one call per ID.",
                {row.Resource, row.Method}) +
         "\n" +
         format("Up to %d IDs per invocation, executed with %d concurrent workers.",
                {std::to_string(kBatchMaxIDs), std::to_string(kBatchWorkers)}) +
         "\n\n" + ids +
         "\n\nOutput shape: {results, errors, summary}. Use `--format ndjson` to stream one "
         "record per line (summary on the last line).";
}

// Matches the first two path elements against the table's resource and name; an alias in the path
// would not match. The pointer leads into the static table and stays valid.
const BatchCommandSpec* row_of(const PipelineContext& pc) {
  const std::vector<std::string>& path = pc.Parsed->FullPath;
  if (path.size() < 2) return nullptr;
  for (const BatchCommandSpec& row : BatchCommandSpecs())
    if (path[0] == row.Resource && path[1] == row.Name) return &row;
  return nullptr;
}

ErrorPtr missing_ids(const BatchCommandSpec& row) {
  std::string message = *row.FileFlag ? format("missing required parameter: --%s or --%s",
                                               {row.IDsFlag, row.FileFlag})
                                      : format("missing required parameter: --%s", {row.IDsFlag});
  return pe::NewClientError(pe::CodeClientMissingRequired, message)
      ->WithSuggestion(
          format("vossel %s %s --%s <id>[,<id>...]", {row.Resource, row.Name, row.IDsFlag}));
}

// Splits at commas, trims the pieces and keeps the non-empty ones.
void split_ids(std::string_view text, std::vector<std::string>& out) {
  // " 12, ,34," yields "12" and "34": blank pieces and a trailing comma are not errors. Pieces are
  // appended, so IDs gathered earlier stay in front.
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = fe::TrimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// Reads in blocks and feeds complete lines to `split_ids`. IDs from lines before a failure stay in
// `out`, so the caller must drop it on error, as `collect_ids` does by returning.
ErrorPtr read_ids_file(const std::string& path, std::vector<std::string>& out) {
  // Binary mode hands over carriage returns unchanged, which is why they are cut by hand below.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file)
    return pe::NewClientError(pe::CodeClientInvalidParam, "failed to open --ids-file " +
                                                              fe::Quote(path) + ": open " + path +
                                                              ": " + std::strerror(errno));
  // Closes the file on the early error returns as well as at the end.
  struct Close {
    std::FILE* f;
    ~Close() { std::fclose(f); }
  } close{file};
  auto read_failure = [&](const std::string& why) {
    return pe::NewClientError(pe::CodeClientInvalidParam,
                              "failed to read --ids-file " + fe::Quote(path) + ": " + why);
  };
  std::string line;
  bool first = true;
  // The steps build on each other: byte order mark on the first line, then the carriage return,
  // then the comment, then the split. "12, 34 # old" gives 12 and 34, and a line with just a
  // comment gives nothing. Clearing `line` readies the buffer for the next one.
  auto take_line = [&] {
    std::string_view text(line);
    if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    first = false;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    split_ids(text, out);
    line.clear();
  };
  char buf[65536];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, file);
    for (size_t i = 0; i < n; ++i) {
      // The line end counts towards the limit of a line.
      if (line.size() + 1 > kBatchFileLineLimit) return read_failure("line too long");
      if (buf[i] == '\n') {
        take_line();
      } else {
        line += buf[i];
      }
    }
    // A short read means the end of the file or an error, and only `ferror` tells which.
    if (n < sizeof buf) {
      if (std::ferror(file)) return read_failure(std::strerror(errno));
      break;
    }
  }
  // The last line may lack a line end and would otherwise be lost.
  if (!line.empty()) take_line();
  return nullptr;
}

// The IDs of the command in order, checked and without repeats.
fe::Result<std::vector<std::string>> collect_ids(const PipelineContext& pc,
                                                 const BatchCommandSpec& row) {
  // Gathers from the flag first and the file second, so this is also the order of the results.
  // Checks run on the combined list, before anything is sent.
  std::vector<std::string> raw;
  const auto& flags = pc.Parsed->Flags;
  if (auto it = flags.find(row.IDsFlag); it != flags.end()) {
    // The flag value may be one text or a list, depending on how the input was given. List entries
    // are split at commas too, so repeated flags and comma lists can be mixed; nulls are skipped.
    if (const std::string* s = it->second.string_if()) {
      split_ids(*s, raw);
    } else if (const jv::Array* list = it->second.array_if()) {
      for (const jv::Value& v : *list) {
        if (v.is_null()) continue;
        split_ids(v.is_string() ? *v.string_if() : framework::output::PlainText(v), raw);
      }
    }
  }
  if (*row.FileFlag)
    if (auto it = flags.find(row.FileFlag); it != flags.end() && it->second.string_if() &&
                                            !fe::TrimSpace(*it->second.string_if()).empty())
      VOSSEL_RETURN_IF_ERROR(read_ids_file(*it->second.string_if(), raw));
  if (raw.empty()) return missing_ids(row);
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& id : raw) {
    auto number = jv::ParseNumber(id);
    // The parsed number must equal the whole text, so trailing characters are refused. The text is
    // later placed in the output as a JSON number, which needs this guarantee.
    if (!number || *number != id || !jv::IsInteger(id))
      return ErrorPtr(pe::NewClientError(
          pe::CodeClientInvalidParam,
          format("invalid --%s value %s: must be an integer", {row.IDsFlag, fe::Quote(id)})));
    // Repeats are judged by value, not spelling, and the first spelling is the one kept.
    if (seen.insert(canonicalIntegerKey(id)).second) ids.push_back(id);
  }
  if (ids.empty()) return missing_ids(row);
  // The cap applies after repeats are removed, so a long list with few distinct IDs passes.
  if (ids.size() > kBatchMaxIDs)
    return ErrorPtr(
        pe::NewClientError(pe::CodeClientInvalidParam,
                           format("too many IDs: %d > %d (cap)",
                                  {std::to_string(ids.size()), std::to_string(kBatchMaxIDs)}))
            ->WithSuggestion(kSuggestTooMany));
  return ids;
}

std::string lookup(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The arguments every call shares: the explicitly given inputs other than the ID flags and the
// per-item flag, then the fixed arguments of the command.
fe::Result<jv::Object> shared_arguments(PipelineContext& pc, const BatchCommandSpec* row) {
  jv::Object args;
  if (!row) return args;
  // Fills the context's values if they are still empty, which is why this function takes a mutable
  // context.
  if (pc.Values.empty()) pc.Values = framework::pipeline::BuildInputValues(pc.Parsed);
  const framework::router::ParsedCommand& parsed = *pc.Parsed;
  const reg::CommandNode* node = parsed.Node.get();
  auto types = dynamic::readStringMapTag(node, dynamic::kTagParamTypes);
  auto items = dynamic::readStringMapTag(node, dynamic::kTagParamItems);
  // The ID flags are the batch command's own and mean nothing to the tool. The per-item flag is
  // left out because `call_arguments` sets that parameter for each call.
  std::set<std::string> left_out = {row->IDsFlag, row->FileFlag,
                                    dynamic::flagNameOf(row->PerItemParam)};
  for (const auto& [name, value] : pc.Values) {  // ascending by name
    // Values that were not given explicitly are not sent, so flag defaults do not reach the tool
    // as if the user had chosen them.
    if (left_out.count(name) || !parsed.ExplicitFlags.count(name)) continue;
    std::string lowered = reg::lowerName(name);
    if (lowered == "profile" || lowered == "refresh") continue;
    std::string declared = lookup(types, name);
    VOSSEL_RETURN_IF_ERROR(dynamic::validateNumericParam(name, value, declared));
    std::string key = name;
    // Tool parameters use underscores where flags use hyphens: `page-size` becomes `page_size`.
    // The type lookups above use the flag's name, so this comes after them.
    std::replace(key.begin(), key.end(), '-', '_');
    const jv::Array* list = value.array_if();
    // True for a list from the raw flags whose entries are all strings, an empty list included. It
    // is passed on so that `coerceValue` can tell such text from values that already have a type.
    bool text_list =
        parsed.RawFlags.count(name) && list &&
        std::all_of(list->begin(), list->end(), [](const jv::Value& v) { return v.is_string(); });
    args.set(std::move(key),
             dynamic::coerceValue({value, text_list}, declared, lookup(items, name)));
  }
  // An explicitly given argument keeps precedence over a fixed one of the same key. A tag that
  // does not parse or is no object adds nothing.
  if (auto fixed = jv::Parse(node->Tag(dynamic::kTagFixedParams)); fixed && fixed->is_object())
    for (const auto& [key, value] : *fixed->object_if())
      if (!args.contains(key)) args.set(key, value);
  return args;
}

// Adapts the client to the interface the step calls through. One instance serves several threads
// at once, so `CallTool` must not change the object's state.
class McpToolCaller final : public attachment::MCPClient {
 public:
  explicit McpToolCaller(mcpclient::Client client) : client_(std::move(client)) {}
  fe::Result<attachment::MCPResponsePtr> CallTool(const net::ContextPtr& ctx,
                                                  const std::string& name,
                                                  const jv::Object& arguments) const override {
    auto response = client_.CallTool(ctx, name, &arguments);
    if (!response) return response.error();
    auto out = std::make_shared<attachment::MCPResponse>();
    out->Data = std::move(response->Data);
    return attachment::MCPResponsePtr(std::move(out));
  }

 private:
  mcpclient::Client client_;
};

// The outcome of one call. An unset `err` counts as success, even when `data` is still null.
struct Slot {
  jv::Value data;
  ErrorPtr err;
};

// Keeps the ID as number text instead of converting it, so a long ID loses no digits and appears
// as it was typed.
jv::Value item_id(const std::string& id) { return jv::Number{id}; }

// The per-position argument maps, in ID order.
std::vector<jv::Object> call_arguments(const std::vector<std::string>& ids,
                                       const jv::Object& shared, const std::string& per_item,
                                       const std::string& declared, const std::string& items) {
  // Position i belongs to `ids[i]`, and the result relies on that pairing. The per-item value is
  // set after the shared arguments are copied, so it wins over an entry of the same key, and it is
  // coerced from text to the declared type.
  std::vector<jv::Object> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    jv::Object args = shared;
    jv::Value text(id);
    args.set(per_item, dynamic::coerceValue({text, false}, declared, items));
    out.push_back(std::move(args));
  }
  return out;
}

// Adds `delta` to a signed decimal integer text of any length.
std::string add_to_decimal(std::string text, std::int64_t delta) {
  // Works on text because an exponent typed by the user may not fit in 64 bits. The helpers take
  // plain digits without a sign; the signs are handled separately at the end.
  auto negate = [](std::string s) { return s == "0" ? s : s[0] == '-' ? s.substr(1) : "-" + s; };
  auto add_mag = [](const std::string& a, const std::string& b) {  // |a| + |b|
    std::string out;
    int carry = 0;
    // Adds from the last digit and builds the sum backwards. For 95 + 7: 12 gives digit 2 and
    // carry 1, 10 gives 0 and carry 1, and the leftover carry adds the 1, so "201" is reversed to
    // 102.
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
      int d = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
              (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
      out += char('0' + d % 10);
      carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
  };
  auto less_mag = [](const std::string& a, const std::string& b) {
    // Comparing lengths first is valid only without leading zeros, which are stripped from the
    // input before this is called.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  auto sub_mag = [](const std::string& a, const std::string& b) {  // |a| - |b|, |a| >= |b|
    std::string out;
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // Adding 10 before the remainder keeps a borrowed digit positive. For 102 - 7: -5 gives 5,
      // -1 gives 9, 0 gives 0; the leading zero is dropped and the result is 95.
      int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
      borrow = d < 0;
      out += char('0' + (d + 10) % 10);
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    std::reverse(out.begin(), out.end());
    return out;
  };
  bool neg_a = !text.empty() && text[0] == '-';
  std::string a = neg_a ? text.substr(1) : text;
  // Strips leading zeros but leaves at least one digit: "007" becomes "7" and "000" becomes "0".
  a.erase(0, std::min(a.find_first_not_of('0'), a.size() - 1));
  bool neg_b = delta < 0;
  // The sign is cut from the text instead of negating the number, since the smallest 64-bit value
  // has no positive counterpart.
  std::string b = std::to_string(delta);
  if (neg_b) b.erase(0, 1);
  std::string mag;
  bool neg;
  // Equal signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign
  // wins. For "-3" and 5, 3 is the smaller, so the result is 5 - 3 = 2 and positive.
  if (neg_a == neg_b) {
    mag = add_mag(a, b);
    neg = neg_a;
  } else if (less_mag(a, b)) {
    mag = sub_mag(b, a);
    neg = neg_b;
  } else {
    mag = sub_mag(a, b);
    neg = neg_a;
  }
  // Zero never carries a sign, so equal values cannot end up as two different keys.
  if (mag == "0") return mag;
  return neg ? negate(mag) : mag;
}

}  // namespace

// Built on first use and kept for the life of the process, so pointers to its rows may be held.
const std::vector<BatchCommandSpec>& BatchCommandSpecs() {
  static const std::vector<BatchCommandSpec> specs = {
      {"workitem",
       "+batch-get",
       {"+get-batch"},
       "Batch-read work items by IDs (client-side fan-out over `workitem get`).",
       "get",
       "work_item_id",
       "work-item-ids",
       "ids-file"}};
  return specs;
}

// Adds a node only if the group and the base command exist and the name is not yet taken. Running
// it twice therefore adds nothing the second time, and rows without a base are skipped silently.
void injectBatchCommands(std::vector<reg::NodePtr>& groups) {
  for (const BatchCommandSpec& row : BatchCommandSpecs()) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const reg::NodePtr& g) { return g && g->Name == row.Resource; });
    if (group == groups.end()) continue;
    reg::NodePtr base;
    bool exists = false;
    for (const reg::NodePtr& child : (*group)->Children) {
      if (!child) continue;
      exists = exists || child->Name == row.Name;
      if (!base && child->Name == row.Method) base = child;
    }
    if (exists || !base) continue;
    auto node = std::make_shared<reg::CommandNode>();
    node->Name = row.Name;
    node->Aliases = row.Aliases;
    node->Help.Brief = row.Brief;
    node->Help.Long = long_help(row);
    reg::FlagDef ids;
    ids.Name = row.IDsFlag;
    ids.Type = "string-slice";
    ids.Description = format(
        "Target IDs (comma-separated or repeated). Required unless --%s is given.", {row.FileFlag});
    node->Flags.push_back(std::move(ids));
    if (*row.FileFlag) {
      reg::FlagDef file;
      file.Name = row.FileFlag;
      file.Type = "string";
      file.Description =
          "Read IDs from file (one per line or comma-separated; lines starting with # are "
          "ignored).";
      node->Flags.push_back(std::move(file));
    }
    std::string per_item_flag = dynamic::flagNameOf(row.PerItemParam);
    // The batch command takes over the base command's flags except the single-ID one, which the ID
    // list replaces.
    for (const reg::FlagDef& f : base->Flags)
      if (f.Name != per_item_flag) node->Flags.push_back(f);
    // The batch node refers to the same tool as its base; the step reads the tool's name from
    // here.
    node->HandlerRef = base->HandlerRef;
    node->Meta.CommandID = std::string("batch:") + row.Resource + "/" + row.Name;
    node->Meta.Source = kSourceBatch;
    node->Meta.Risk = base->Meta.Risk;
    node->Meta.ToolName = base->HandlerRef;
    // This tag makes the step take up the command, and the next one names the parameter that
    // varies from call to call. Without either, no batch call is made.
    node->Meta.Tags[dynamic::kTagBatch] = "1";
    node->Meta.Tags[kTagBatchPerItem] = row.PerItemParam;
    // The step looks up types and fixed arguments on the batch node, not on its base, so they have
    // to be copied. Empty tags are left out.
    for (const char* tag :
         {dynamic::kTagParamTypes, dynamic::kTagParamItems, dynamic::kTagFixedParams})
      if (std::string value = base->Tag(tag); !value.empty()) node->Meta.Tags[tag] = value;
    (*group)->Children.push_back(std::move(node));
  }
}

std::shared_ptr<attachment::MCPClient> newToolCallerFromState(const PipelineContext& pc) {
  return std::make_shared<McpToolCaller>(newMcpClientFromState(pc));
}

// Reduces a number to sign, digits without outer zeros, and a power of ten. "-1.50e3" has digits
// 150, two of them after the point; one trailing zero goes, and the exponent is 3 + 1 - 2 = 2,
// giving "-15e2". "-1500" drops two zeros and gives the same key. The text must already be a valid
// number.
std::string canonicalIntegerKey(std::string_view text) {
  bool negative = text.starts_with("-");
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  if (e == std::string_view::npos) e = text.find('E');
  std::string_view mantissa = text.substr(0, e);
  std::string exponent = e == std::string_view::npos ? "0" : std::string(text.substr(e + 1));
  if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
  if (exponent.empty() || exponent == "-") exponent = "0";
  std::string digits(mantissa);
  std::int64_t fraction = 0;
  if (size_t dot = digits.find('.'); dot != std::string::npos) {
    // Removing the point multiplies the value by ten for each digit after it; the exponent makes
    // up for this at the end.
    fraction = static_cast<std::int64_t>(digits.size() - dot - 1);
    digits.erase(dot, 1);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  // All-zero digits give one key whatever the sign or exponent, so "-0" equals "0". The return
  // also guarantees a nonzero digit, which ends the loop below.
  if (digits.empty()) return "0";
  std::int64_t trailing = 0;
  while (digits.back() == '0') {
    digits.pop_back();
    ++trailing;
  }
  return (negative ? "-" : "") + digits + "e" + add_to_decimal(exponent, trailing - fraction);
}

// Commands without the batch tag pass through untouched with a null error. For a batch command,
// failed calls are reported in the result and do not make the step fail; bad input, a refused
// login or a cancelled context does.
ErrorPtr BatchExecutorStep::Execute(const framework::context::ContextPtr& ctx,
                                    PipelineContext* pc) const {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return nullptr;
  const reg::CommandNode& node = *pc->Parsed->Node;
  if (!node.Tag(dynamic::kTagBatch).starts_with("1")) return nullptr;
  std::string per_item = node.Tag(kTagBatchPerItem);
  if (per_item.empty()) return pe::NewClientError(pe::CodeClientMisconfigured, kMsgNoPerItem);
  const std::string& tool = node.HandlerRef;
  if (tool.empty()) return pe::NewClientError(pe::CodeClientMisconfigured, kMsgNoTool);

  const BatchCommandSpec* row = row_of(*pc);
  if (!row) return pe::NewClientError(pe::CodeClientMisconfigured, kMsgNoWiring);
  // IDs and arguments are checked in full before the first call, so bad input never leaves a batch
  // half done.
  auto ids = collect_ids(*pc, *row);
  if (!ids) return ids.error();
  auto shared = shared_arguments(*pc, row);
  if (!shared) return shared.error();
  std::string per_item_flag = dynamic::flagNameOf(per_item);
  std::string declared =
      lookup(dynamic::readStringMapTag(&node, dynamic::kTagParamTypes), per_item_flag);
  std::string items =
      lookup(dynamic::readStringMapTag(&node, dynamic::kTagParamItems), per_item_flag);
  std::vector<jv::Object> calls = call_arguments(*ids, *shared, per_item, declared, items);

  // A dry run sends nothing: the session step left no host or token, so the calls could only go
  // out without credentials. It reports the calls it would make.
  auto dry = pc->Parsed->Flags.find("dry-run");
  if (dry != pc->Parsed->Flags.end() && dry->second.bool_if() && *dry->second.bool_if()) {
    jv::Array planned;
    // The maps can be moved out because a dry run returns before any worker would need them.
    for (jv::Object& args : calls) planned.emplace_back(std::move(args));
    jv::Object data;
    data.set("tool", tool);
    data.set("params", std::move(planned));
    data.set("dry_run", true);
    pc->Result = std::make_shared<RawResult>();
    pc->Result->Data = jv::Value(std::move(data));
    return nullptr;
  }

  std::shared_ptr<attachment::MCPClient> caller =
      ClientFactory ? ClientFactory(*pc) : newToolCallerFromState(*pc);
  framework::context::ContextPtr parent = ctx ? ctx : framework::context::Context::Background();
  // A child context lets one worker stop the others without cancelling the caller's. It also keeps
  // the two causes apart afterwards: the parent reports an error only if the stop came from
  // outside.
  auto [run_ctx, cancel] = framework::context::Context::WithCancel(parent);
  // Sized before the threads start and never resized, so workers can write to their own elements
  // without a lock. The mutex guards just `auth_err`.
  std::vector<Slot> slots(calls.size());
  std::atomic<size_t> next{0};
  std::mutex mu;
  ErrorPtr auth_err;
  auto worker = [&] {
    while (true) {
      if (run_ctx->Err()) return;
      // Each index is handed out once, so no two workers run the same call or write the same slot.
      // Indexes past the end simply end the worker.
      size_t i = next.fetch_add(1);
      if (i >= calls.size()) return;
      auto response = caller->CallTool(run_ctx, tool, calls[i]);
      if (!response) {
        // The calls share one login, so a refusal would repeat for the rest. The first such error
        // is kept, and cancelling makes the other workers stop before they claim more.
        if (pe::IsUnauthorized(response.error())) {
          std::lock_guard lock(mu);
          if (!auth_err) auth_err = response.error();
          cancel();
          return;
        }
        // Recorded for this ID alone; the worker goes on with the next one.
        slots[i].err = response.error();
        continue;
      }
      if (*response) slots[i].data = (*response)->Data;
    }
  };
  std::vector<std::thread> workers;
  // Starts no more threads than there are calls.
  for (size_t w = 0; w < std::min(calls.size(), kBatchWorkers); ++w) workers.emplace_back(worker);
  // The threads use local variables by reference, so they must finish before the function goes on,
  // and before the slots are read.
  for (std::thread& t : workers) t.join();
  cancel();

  // Must come before the slots are evaluated: after an abort, unclaimed slots have no error and
  // would be counted as successes with null data. The check of the parent context below is needed
  // for the same reason.
  if (auth_err) return rewriteToolError(auth_err, Commands, nullptr, tool);
  if (ErrorPtr err = parent->Err()) return err;

  std::vector<types::MappedCommand> mapped =
      Commands ? Commands() : std::vector<types::MappedCommand>();
  jv::Array results, failures;
  size_t succeeded = 0;
  // Going by position and not by completion gives the output the order of the input, however the
  // threads were scheduled.
  for (size_t i = 0; i < slots.size(); ++i) {
    jv::Object entry;
    entry.set(per_item, item_id((*ids)[i]));
    if (slots[i].err) {
      std::string code = kCodeExecution;
      std::string message = fe::SafeMessage(slots[i].err, "");
      // A product error supplies its own code and message; other errors keep the general code and
      // a safe message text.
      if (auto product = std::dynamic_pointer_cast<const pe::VosselError>(slots[i].err)) {
        code = product->Code;
        message = product->Message;
      }
      // Tool names in the message are internal, so they are rewritten with the command mapping, if
      // one is supplied.
      if (Commands) message = sanitizeToolNames(message, mapped);
      entry.set("code", code);
      entry.set("message", message);
      failures.emplace_back(std::move(entry));
    } else {
      entry.set("data", std::move(slots[i].data));
      results.emplace_back(std::move(entry));
      ++succeeded;
    }
  }
  jv::Object summary;
  summary.set("total", jv::Value::Uint(slots.size()));
  summary.set("succeeded", jv::Value::Uint(succeeded));
  // Derived from the other two, so the counts add up: 3 slots with 2 successes give 1 failure.
  summary.set("failed", jv::Value::Uint(slots.size() - succeeded));
  jv::Object data;
  data.set("results", std::move(results));
  data.set("errors", std::move(failures));
  data.set("summary", std::move(summary));
  pc->Result = std::make_shared<RawResult>();
  pc->Result->Data = jv::Value(std::move(data));
  return nullptr;
}

// Returns nothing if the value lacks `results` or `errors`, so the caller can tell that it is no
// batch result. Two results and one error with a summary become four records: successes first,
// then failures, then the summary. Entries that are not objects are dropped.
std::optional<jv::Array> reshapeBatchForNDJSON(const jv::Value& value) {
  const jv::Object* map = value.object_if();
  if (!map || !map->contains("results") || !map->contains("errors")) return std::nullopt;
  jv::Array records;
  for (const char* key : {"results", "errors"})
    if (const jv::Array* list = map->find(key)->array_if())
      for (const jv::Value& v : *list)
        if (v.is_object()) records.push_back(v);
  if (const jv::Value* summary = map->find("summary")) {
    jv::Object record;
    record.set("summary", *summary);
    records.emplace_back(std::move(record));
  }
  return records;
}

}  // namespace vossel::product::commands
