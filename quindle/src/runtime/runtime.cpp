// Runtime construction, the snapshot nonce, metrics report and call-site notes.
#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

#include "base/env_switches.hpp"
#include "bytecode/program.hpp"

namespace quindle::runtime {

namespace {

// Builds empty runtimes and records what a run learns at its builtin call sites. Counting and
// noting both key their records by the innermost frame's function and ip - 1, so they must run
// while the calling frame is on top and its ip already stands past the call. Collection counts are
// kept only while profiling; the call notes behind the hot flags are kept regardless. The report
// copies the counters and derives its site figures from those tables without changing the runtime.
// The name hashers let the shape table be searched with a property map directly.
std::atomic<std::uint64_t> g_snapshot_nonce{1};

// The returned pointer refers into the instruction itself, so it lives only as long as the
// program's code does.
template <class Ins>
const base::SourceSpan* span_if(const bytecode::Instruction& instruction) {
  if (const Ins* node = instruction.get_if<Ins>()) return &node->span;
  return nullptr;
}

// The executing site (function, ip - 1) of the innermost frame, if any.
std::optional<CodeSite> executing_site(const Runtime& runtime) {
  if (runtime.frames.empty()) return std::nullopt;
  const Frame& frame = runtime.frames.back();
  // At ip 0 no instruction precedes the current position, so ip - 1 would name none.
  if (frame.ip == 0) return std::nullopt;
  return CodeSite{frame.function_id, frame.ip - 1};
}

enum class SiteCounter { MapGet, MapSet, SetAdd, SetHas };

void count_collection_call(Runtime& runtime, SiteCounter which) {
  if (!runtime.profiling_enabled) return;
  switch (which) {
    case SiteCounter::MapGet:
      saturating_add(runtime.metrics.map_get_calls, 1);
      break;
    case SiteCounter::MapSet:
      saturating_add(runtime.metrics.map_set_calls, 1);
      break;
    case SiteCounter::SetAdd:
      saturating_add(runtime.metrics.set_add_calls, 1);
      break;
    case SiteCounter::SetHas:
      saturating_add(runtime.metrics.set_has_calls, 1);
      break;
  }
  // The runtime-wide counter is already raised here, so the early returns below lose only the
  // per-site entry, and the site counts may add up to less than the totals.
  auto site = executing_site(runtime);
  if (!site || !runtime.program) return;
  const auto& functions = runtime.program->functions;
  if (site->function_id >= functions.size()) return;
  const auto& function = functions[site->function_id];
  if (site->instruction >= function.code.size()) return;
  const bytecode::Instruction& instruction = function.code[site->instruction];
  const base::SourceSpan* span = nullptr;
  // The chain stops at the first kind that matches and leaves its span set; an instruction of
  // another kind gets no site entry.
  if (!(span = span_if<bytecode::ins::MapSetCounter>(instruction)) &&
      !(span = span_if<bytecode::ins::SetAddDirect>(instruction)) &&
      !(span = span_if<bytecode::ins::SetHasDirect>(instruction)) &&
      !(span = span_if<bytecode::ins::Call>(instruction)) &&
      !(span = span_if<bytecode::ins::CallWithArray>(instruction))) {
    return;
  }
  // Name, offset and span are written only when the entry is new; later calls at the site touch
  // just the counters.
  auto [it, inserted] = runtime.collection_call_sites.try_emplace(*site);
  if (inserted) {
    it->second.function_name = function.name;
    it->second.instruction_offset = static_cast<std::uint32_t>(site->instruction);
    it->second.span = *span;
  }
  switch (which) {
    case SiteCounter::MapGet:
      saturating_add(it->second.map_get_calls, 1);
      break;
    case SiteCounter::MapSet:
      saturating_add(it->second.map_set_calls, 1);
      break;
    case SiteCounter::SetAdd:
      saturating_add(it->second.set_add_calls, 1);
      break;
    case SiteCounter::SetHas:
      saturating_add(it->second.set_has_calls, 1);
      break;
  }
}

bool same_builtin(const Value& a, const Value& b) {
  if (a.builtin_id() != b.builtin_id()) return false;
  // For builtins that carry a promise the id alone is not enough: the resolving functions of two
  // promises count as different callees.
  return !builtin_carries_promise(a.builtin_id()) || a.builtin_promise() == b.builtin_promise();
}

}  // namespace

std::size_t ShapeNamesHash::operator()(const std::vector<std::string>& names) const noexcept {
  std::size_t h = names.size();
  for (const std::string& name : names) {
    // The product is taken before the xor, which makes the hash depend on name order. The overload
    // for property maps must keep the same seed and step, or a lookup by map would miss a shape
    // stored under its name list.
    h = h * 0x100000001B3ull ^ std::hash<std::string>{}(name);
  }
  return h;
}

// The same value as the list of the names: a text hashes as its view does.
std::size_t ShapeNamesHash::operator()(const PropertyMapNames& names) const noexcept {
  std::size_t h = names.map.size();
  for (const auto& [name, value] : names.map) {
    h = h * 0x100000001B3ull ^ std::hash<std::string_view>{}(name);
  }
  return h;
}

bool ShapeNamesEqual::operator()(const PropertyMapNames& a,
                                 const std::vector<std::string>& b) const noexcept {
  // Equal sizes keep at(i) in range below. Order counts: the names a, b do not match b, a.
  if (a.map.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a.map.at(i).first != b[i]) return false;
  }
  return true;
}

// fetch_add returns the value before the addition, so the first caller draws 1 and the next 2,
// even when callers are on different threads.
std::uint64_t next_snapshot_nonce() { return g_snapshot_nonce.fetch_add(1); }

bool collect_every_allocation_default() {
  // The environment is read once, at the first call; changing the variable later has no effect on
  // this process.
  static const bool enabled = base::env_flag_enabled("QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION");
  return enabled;
}

// A copy shares the program and the cancellation flag through their shared pointers, so a stop
// request reaches both runtimes, and it keeps the same snapshot nonce.
Runtime::Runtime(const Runtime& other) = default;
Runtime::Runtime(Runtime&& other) = default;
Runtime& Runtime::operator=(const Runtime& other) = default;
Runtime& Runtime::operator=(Runtime&& other) noexcept = default;
Runtime::~Runtime() = default;

Runtime new_runtime_heap(bytecode::ProgramRef program, RuntimeLimits limits,
                         CancellationToken cancellation) {
  Runtime runtime;
  runtime.globals = runtime.envs.insert(Environment{});
  runtime.snapshot_nonce = next_snapshot_nonce();
  runtime.program = std::move(program);
  runtime.limits = limits;
  runtime.cancellation = std::move(cancellation);
  runtime.collect_every_allocation = collect_every_allocation_default();
  return runtime;
}

RuntimeMetrics collect_runtime_metrics(const Runtime& runtime) {
  RuntimeMetrics report = runtime.metrics;
  report.dynamic_instructions = runtime.instruction_counter;
  // The feedback counts are recounted from zero, so repeated reports do not add up. A site both
  // hot and patched counts in both figures.
  report.feedback_hot_property_sites = 0;
  report.feedback_patch_sites = 0;
  for (const auto& [site, feedback] : runtime.property_feedback_sites) {
    if (feedback.hot) ++report.feedback_hot_property_sites;
    if (feedback.patched) ++report.feedback_patch_sites;
  }
  report.feedback_hot_collection_sites = 0;
  report.feedback_hot_string_sites = 0;
  for (const auto& [site, note] : runtime.builtin_call_sites) {
    if (!note.hot) continue;
    if (note.site_kind == BuiltinSiteKind::Collection) ++report.feedback_hot_collection_sites;
    if (note.site_kind == BuiltinSiteKind::String) ++report.feedback_hot_string_sites;
  }
  report.collection_call_sites.clear();
  for (const auto& [site, entry] : runtime.collection_call_sites) {
    report.collection_call_sites.push_back(entry);
  }
  auto total = [](const CollectionCallSiteMetrics& m) {
    return saturating_sum(saturating_sum(m.map_get_calls, m.map_set_calls),
                          saturating_sum(m.set_add_calls, m.set_has_calls));
  };
  // The source table is unordered, so the tie-breaks give the list its order: busiest first, then
  // span start, offset and name. Totals 9, 4 and 4 with spans starting at 30, 20 and 10 come out
  // as 9, the 4 at 10, then the 4 at 20.
  std::stable_sort(report.collection_call_sites.begin(), report.collection_call_sites.end(),
                   [&](const CollectionCallSiteMetrics& a, const CollectionCallSiteMetrics& b) {
                     const auto ta = total(a), tb = total(b);
                     if (ta != tb) return ta > tb;
                     if (a.span.start != b.span.start) return a.span.start < b.span.start;
                     if (a.instruction_offset != b.instruction_offset) {
                       return a.instruction_offset < b.instruction_offset;
                     }
                     return a.function_name < b.function_name;  // absent sorts first
                   });
  return report;
}

void count_map_get_call(Runtime& runtime) { count_collection_call(runtime, SiteCounter::MapGet); }
void count_map_set_call(Runtime& runtime) { count_collection_call(runtime, SiteCounter::MapSet); }
void count_set_add_call(Runtime& runtime) { count_collection_call(runtime, SiteCounter::SetAdd); }
void count_set_has_call(Runtime& runtime) { count_collection_call(runtime, SiteCounter::SetHas); }

namespace {
// The note of a builtin call site's first call.
[[gnu::noinline]] BuiltinCallSiteNote* enter_builtin_call_site(Runtime& runtime,
                                                               const CodeSite& site,
                                                               const Value& callee,
                                                               BuiltinSiteKind kind) {
  // call_count stays 0 here; the caller's increment then makes the first call count as 1.
  BuiltinCallSiteNote* note = runtime.builtin_call_sites.try_emplace(site).first;
  note->callee = callee;
  note->site_kind = kind;
  return note;
}
}  // namespace

void note_collection_site(Runtime& runtime, const Value& callee) {
  if (!callee.is_builtin()) return;
  const auto id = static_cast<std::size_t>(callee.builtin_id());
  BuiltinSiteKind kind;
  // Both tests rely on the declaration order of BuiltinFunctionId: an id added or moved inside
  // either range changes how its calls are classified.
  if (id >= static_cast<std::size_t>(BuiltinFunctionId::StringCtor) &&
      id <= static_cast<std::size_t>(BuiltinFunctionId::StringValueOf)) {
    kind = BuiltinSiteKind::String;
  } else if (id >= static_cast<std::size_t>(BuiltinFunctionId::MapGet) &&
             id <= static_cast<std::size_t>(BuiltinFunctionId::SetForEach) &&
             callee.builtin_id() != BuiltinFunctionId::SetCtor) {
    kind = BuiltinSiteKind::Collection;
  } else {
    return;
  }
  if (runtime.frames.empty()) return;
  const Frame& frame = runtime.frames.back();
  if (frame.ip == 0) return;
  const CodeSite site{frame.function_id, frame.ip - 1};  // executing_site
  // A site seen before is found in place; the first call enters it.
  BuiltinCallSiteNote* note = runtime.builtin_call_sites.find(site);
  if (note == nullptr) [[unlikely]] {
    note = enter_builtin_call_site(runtime, site, callee, kind);
  } else if (note->site_kind != kind || !same_builtin(note->callee, callee)) [[unlikely]] {
    // The mark is sticky: nothing here clears it, even if later calls return to the first callee.
    note->polymorphic = true;
  }
  if (note->call_count < std::numeric_limits<std::uint32_t>::max()) ++note->call_count;
  // The eighth call with one unchanged callee makes the site hot. If the third call had another
  // callee, the site does not become hot here, however many calls follow.
  if (note->call_count >= 8 && !note->polymorphic) note->hot = true;
}

std::optional<ObjectKey> builtin_prototype_of(const Runtime& runtime, BuiltinFunctionId id) {
  // A linear scan over the pairs; the first match wins, and a builtin without an entry gives
  // nullopt.
  for (const auto& [builtin, key] : runtime.builtin_prototypes) {
    if (builtin == id) return key;
  }
  return std::nullopt;
}

}  // namespace quindle::runtime
