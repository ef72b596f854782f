// The pipeline run, the framework steps, and the input values and dry-run request they build.
#include "framework/pipeline/pipeline.hpp"

#include <set>

#include "framework/output/plain_text.hpp"
#include "framework/registry/tree.hpp"
#include "framework/router/flag_values.hpp"

namespace vossel::framework::pipeline {
namespace {

namespace jv = jsonvalue;
using errors::CategoryConfig;
using errors::CategoryInput;
using errors::CategoryInternal;

constexpr const char* kErrParsedRequired = "parsed command is required";
constexpr const char* kErrExecutorMissing = "executor is not configured";
constexpr const char* kErrInvalidValue = "invalid value for --";
constexpr const char* kFlagDryRun = "dry-run";
constexpr const char* kFlagFormat = "format";
constexpr const char* kFlagSelect = "select";
constexpr const char* kFlagVerbose = "verbose";

ErrorPtr parsed_required() {
  return errors::New(CategoryInternal, errors::CodeInternal, kErrParsedRequired);
}

// Points into the flag map, so it must not be kept across ParamMergeStep, which replaces that map.
const jv::Value* flag(const router::ParsedCommand& parsed, const char* name) {
  auto it = parsed.Flags.find(name);
  return it == parsed.Flags.end() ? nullptr : &it->second;
}

// An absent flag gives empty text, but a flag that holds null gives "<nil>".
std::string stringValue(const jv::Value* v) {
  if (!v) return {};
  return std::string(errors::TrimSpace(output::PlainText(*v)));
}

// Only a real boolean counts; the text "true" gives false.
bool boolValue(const jv::Value* v) { return v && v->is_bool() && *v->bool_if(); }

bool isDryRun(const router::ParsedCommand& parsed) { return boolValue(flag(parsed, kFlagDryRun)); }

bool containsEnum(const std::string& text, const std::vector<std::string>& allowed) {
  for (const std::string& a : allowed)
    if (a == text) return true;
  return false;
}

// Built once, on first use. The names are stored through `lowerName`, so a lookup must pass its
// name through the same function.
const std::set<std::string>& builtinFlagSet() {
  static const std::set<std::string> names = [] {
    std::set<std::string> s;
    for (const registry::FlagDef& def : registry::BuiltinFlags())
      s.insert(registry::lowerName(def.Name));
    return s;
  }();
  return names;
}

// The flags that apply to a node, from the root's (the built-in flags, which the router declares
// on the root) down to the parent's, then the node's own.
std::vector<registry::FlagDef> applicable_flags(const registry::CommandNode* node) {
  // `node` must not be null. Definitions are joined without removing equal names, so each one that
  // has an enum is checked on its own.
  std::vector<registry::FlagDef> flags = registry::BuiltinFlags();
  std::vector<registry::FlagDef> inherited = registry::InheritedFlags(node);
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  flags.insert(flags.end(), node->Flags.begin(), node->Flags.end());
  return flags;
}

// Used for both the real request and the dry-run one, so the two report the same meta.
executor::RequestMeta request_meta(const router::ParsedCommand& parsed) {
  executor::RequestMeta meta;
  meta.DryRun = isDryRun(parsed);
  meta.Output = stringValue(flag(parsed, kFlagFormat));
  meta.Select = stringValue(flag(parsed, kFlagSelect));
  meta.Verbose = boolValue(flag(parsed, kFlagVerbose));
  return meta;
}

executor::RequestSource request_source(const adapter::RawInput* input) {
  if (!input) return {};
  return {input->Source.Channel, input->Source.Command, input->Source.Product,
          input->Source.Version};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

}  // namespace

// Steps communicate only through `pc`, and the first error ends the run. Order therefore matters:
// ParamMergeStep replaces the flags that ParamValidateStep reads, and ExecutorStep sets the result
// without which OutputStep does nothing. With a null `pc` the steps share a local context that is
// dropped on return.
ErrorPtr Pipeline::Execute(const context::ContextPtr& ctx, PipelineContext* pc) const {
  PipelineContext fresh;
  if (!pc) pc = &fresh;
  for (const StepPtr& step : Steps) {
    if (!step) continue;
    VOSSEL_RETURN_IF_ERROR(step->Execute(ctx, pc));
  }
  return nullptr;
}

ErrorPtr ParamMergeStep::Execute(const context::ContextPtr&, PipelineContext* pc) {
  if (!pc || !pc->Parsed) return parsed_required();
  router::ParsedCommand& parsed = *pc->Parsed;
  auto merged = router::MergeStructuredParams(&parsed.Flags, &parsed.ExplicitFlags);
  if (!merged.ok()) return merged.error();
  // Flags are replaced only after the merge has succeeded.
  parsed.Flags = std::move(merged).value();
  return nullptr;
}

ErrorPtr ParamValidateStep::Execute(const context::ContextPtr&, PipelineContext* pc) {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return parsed_required();
  const router::ParsedCommand& parsed = *pc->Parsed;
  // Missing inputs are reported before bad values, so a command with both faults names the missing
  // ones first.
  MissingRequiredInputs missing = CollectMissingRequiredInputs(&parsed);
  if (missing.Len() > 0)
    return errors::New(CategoryInput, errors::CodeParamRequired,
                       formatMissingRequiredInputs(missing));
  // Only values that were given are checked: the parsed flags also hold every unset flag with
  // its default (empty text for a text flag), which need not be an allowed value.
  for (const registry::FlagDef& def : applicable_flags(parsed.Node.get())) {
    if (def.Enum.empty() || !parsed.ExplicitFlags.count(def.Name)) continue;
    const jv::Value* value = flag(parsed, def.Name.c_str());
    if (!value) continue;
    // Values are compared in plain text form: the number 5 matches an allowed "5", while a list is
    // compared as one text such as "[a b]". The first mismatch ends the check, so one flag is
    // named even if several are wrong.
    if (!containsEnum(output::PlainText(*value), def.Enum))
      return errors::New(CategoryInput, errors::CodeParamInvalid, kErrInvalidValue + def.Name);
  }
  return nullptr;
}

ErrorPtr ExecutorStep::Execute(const context::ContextPtr& ctx, PipelineContext* pc) {
  if (!pc || !pc->Parsed) return parsed_required();
  const router::ParsedCommand& parsed = *pc->Parsed;
  // Stored before the paths split, so OutputStep finds the values after a dry run as well.
  pc->Values = BuildInputValues(&parsed);
  // The dry run returns before the executor is looked at, so it works even when none is
  // configured. Its result is the request itself, in JSON form, which the output step then treats
  // like any other result.
  if (isDryRun(parsed)) {
    auto result = std::make_shared<executor::RawResult>();
    result->Data = BuildNormalizedRequest(pc->Input, &parsed, pc->Values).ToJSON();
    result->Metadata.set("tool", kDryRunTool);
    result->Metadata.set("dry_run", true);
    pc->Result = std::move(result);
    return nullptr;
  }
  if (!Executor) return errors::New(CategoryConfig, errors::CodeConfigInvalid, kErrExecutorMissing);
  // The request borrows the parsed command through a pointer, which must stay valid for the whole
  // call; the values are copied.
  executor::Request request;
  request.Command = &parsed;
  request.Values = pc->Values;
  request.Meta = request_meta(parsed);
  request.Source = request_source(pc->Input);
  auto result = Executor->Execute(ctx, request);
  if (!result.ok()) return result.error();
  pc->Result = std::move(result).value();
  return nullptr;
}

// Without a processor or a result there is nothing to print, and that is not an error.
ErrorPtr OutputStep::Execute(const context::ContextPtr& ctx, PipelineContext* pc) {
  if (!Processor || !pc || !pc->Result) return nullptr;
  output::Context out;
  out.Input = pc->Input;
  out.Parsed = pc->Parsed;
  out.Values = pc->Values;
  // The result is shared, not copied, so the data the processor stores after its hooks is also
  // what `pc->Result` shows afterwards.
  out.Result = pc->Result;
  return Processor->Process(ctx, &out);
}

executor::Values BuildInputValues(const router::ParsedCommand* parsed) {
  executor::Values values;
  if (!parsed || !parsed->Node) return values;
  // Built-in flags steer the run and reach the executor through the request's meta where needed,
  // so they are kept out of the input values.
  const std::set<std::string>& builtin = builtinFlagSet();
  for (const auto& [name, value] : parsed->Flags)
    if (!builtin.count(registry::lowerName(name))) values[name] = value;
  const std::vector<std::string>& args = parsed->Args;
  const std::vector<registry::ArgDef>& defs = parsed->Node->Args;
  // Arguments are written after the flags, so an argument with the same name as a flag replaces
  // the flag's value. Arguments beyond the last definition are dropped unless that one is
  // variadic.
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].Variadic) {
      // With definitions `src` and a variadic `rest`, the arguments a, b, c give src = "a" and
      // rest = ["b", "c"]. With a alone, `rest` is left out instead of being an empty list.
      if (args.size() >= i + 1) {
        jv::Array rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        values[defs[i].Name] = jv::Value(std::move(rest));
      }
      // The variadic argument has taken everything that was left, so definitions after it get no
      // value.
      break;
    }
    if (i < args.size()) values[defs[i].Name] = jv::Value(args[i]);
  }
  return values;
}

executor::NormalizedRequest BuildNormalizedRequest(const adapter::RawInput* input,
                                                   const router::ParsedCommand* parsed,
                                                   const executor::Values& values) {
  executor::NormalizedRequest request;
  // Without a node the tool keeps its default; the other parts are filled as far as their sources
  // exist.
  if (parsed && parsed->Node) request.Tool = parsed->Node->HandlerRef;
  request.Input = values;
  if (parsed) request.Meta = request_meta(*parsed);
  request.Source = request_source(input);
  return request;
}

MissingRequiredInputs CollectMissingRequiredInputs(const router::ParsedCommand* parsed) {
  MissingRequiredInputs missing;
  if (!parsed || !parsed->Node) return missing;
  const registry::CommandNode& node = *parsed->Node;
  auto check = [&](const registry::FlagDef& def) {
    // The test is on flags given explicitly, so a required flag that has only its default still
    // counts as missing.
    if (def.Required && !parsed->ExplicitFlags.count(def.Name))
      missing.FlagNames.push_back(def.Name);
  };
  // The node's own flags come before the inherited ones, and the message lists them in this order.
  for (const registry::FlagDef& def : node.Flags) check(def);
  for (const registry::FlagDef& def : registry::InheritedFlags(&node)) check(def);
  // Arguments are matched by position: with two required and one given, index 1 needs a size of 2
  // and is reported. A required variadic argument thus needs at least one item.
  for (size_t i = 0; i < node.Args.size(); ++i)
    if (node.Args[i].Required && parsed->Args.size() < i + 1)
      missing.ArgNames.push_back(node.Args[i].Name);
  return missing;
}

std::string formatMissingRequiredInputs(const MissingRequiredInputs& missing) {
  const auto& flags = missing.FlagNames;
  const auto& args = missing.ArgNames;
  // A single missing input gets a singular sentence; two or more share a list.
  if (flags.size() == 1 && args.empty()) return "missing required parameter --" + flags[0];
  if (flags.empty() && args.size() == 1) return "missing required argument <" + args[0] + ">";
  std::vector<std::string> items;
  for (const std::string& f : flags) items.push_back("--" + f);
  for (const std::string& a : args) items.push_back("<" + a + ">");
  // The prefix follows the mix: flags a and b give "missing required parameters: --a, --b", while
  // flag a and argument src give "missing required inputs: --a, <src>".
  const char* prefix = args.empty()    ? "missing required parameters: "
                       : flags.empty() ? "missing required arguments: "
                                       : "missing required inputs: ";
  return prefix + joined(items);
}

}  // namespace vossel::framework::pipeline
