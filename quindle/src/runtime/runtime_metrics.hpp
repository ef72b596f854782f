// Profiling counters of a run and the per-site Map/Set call counts.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/engine_error.hpp"

namespace quindle::runtime {

/// X(name) for the 46 counters, in report order.
#define QUINDLE_RUNTIME_COUNTERS(X)        \
  X(gc_collections)                        \
  X(gc_total_time_ns)                      \
  X(gc_reclaimed_bytes)                    \
  X(gc_reclaimed_allocations)              \
  X(accounting_refreshes)                  \
  X(dynamic_instructions)                  \
  X(static_property_reads)                 \
  X(computed_property_reads)               \
  X(property_ic_hits)                      \
  X(property_ic_misses)                    \
  X(property_ic_deopts)                    \
  X(feedback_hot_property_sites)           \
  X(feedback_hot_collection_sites)         \
  X(feedback_hot_string_sites)             \
  X(feedback_patch_sites)                  \
  X(feedback_patch_hits)                   \
  X(feedback_patch_fallbacks)              \
  X(feedback_patch_invalidations)          \
  X(feedback_patch_deopts)                 \
  X(object_allocations)                    \
  X(array_allocations)                     \
  X(map_get_calls)                         \
  X(map_set_calls)                         \
  X(set_add_calls)                         \
  X(set_has_calls)                         \
  X(string_case_conversions)               \
  X(ascii_case_fast_path_hits)             \
  X(ascii_case_fast_path_fallbacks)        \
  X(literal_string_searches)               \
  X(ascii_substring_fast_path_hits)        \
  X(ascii_substring_fast_path_fallbacks)   \
  X(regex_search_or_replacements)          \
  X(ascii_token_regex_fast_path_hits)      \
  X(ascii_token_regex_fast_path_fallbacks) \
  X(ascii_cleanup_fast_path_hits)          \
  X(ascii_cleanup_fast_path_fallbacks)     \
  X(comparator_sort_invocations)           \
  X(queued_microtasks)                     \
  X(executed_microtasks)                   \
  X(peak_microtask_queue_len)              \
  X(queued_resume_async_microtasks)        \
  X(executed_resume_async_microtasks)      \
  X(queued_promise_reactions)              \
  X(executed_promise_reactions)            \
  X(queued_promise_combinators)            \
  X(executed_promise_combinators)

/// Per-site Map and Set call counts.
struct CollectionCallSiteMetrics {
  // Empty when the site has no function name to report, which stays distinct from a name that is
  // the empty string.
  std::optional<std::string> function_name;
  std::uint32_t instruction_offset = 0;
  base::SourceSpan span;
  // These four share their names with totals in RuntimeMetrics, but nothing here ties the two
  // together: code that counts a call has to update both for the sums to agree.
  std::uint64_t map_get_calls = 0;
  std::uint64_t map_set_calls = 0;
  std::uint64_t set_add_calls = 0;
  std::uint64_t set_has_calls = 0;
};

// A default-made value is a valid empty report: every counter starts at zero and the site list is
// empty.
struct RuntimeMetrics {
// Turns each name of the list into one zeroed 64-bit field, so gc_collections becomes
// `std::uint64_t gc_collections = 0;`. The fields stand in list order, so reordering the list also
// changes the struct's layout.
#define QUINDLE_COUNTER_FIELD(name) std::uint64_t name = 0;
  QUINDLE_RUNTIME_COUNTERS(QUINDLE_COUNTER_FIELD)
#undef QUINDLE_COUNTER_FIELD
  std::vector<CollectionCallSiteMetrics> collection_call_sites;
};

// Written by hand, not derived from the list: adding or dropping an X(name) entry means changing
// this number too, since no check here compares them.
inline constexpr std::size_t kRuntimeCounterCount = 46;

/// Adds with saturation at the largest u64.
inline void saturating_add(std::uint64_t& counter, std::uint64_t amount) {
  // The carry of the add picks the bound: an add and a conditional move.
  std::uint64_t sum;
  // The builtin stores the wrapped result in `sum` and returns true on overflow, so `sum` is used
  // only when it is exact. With the counter at the maximum minus 1, adding 3 wraps to 1 and the
  // maximum is stored instead; adding 1 gives exactly the maximum without overflow.
  counter = __builtin_add_overflow(counter, amount, &sum)
                ? std::numeric_limits<std::uint64_t>::max()
                : sum;
}
// Takes `a` by value and uses that copy as the accumulator, so the caller's counters stay
// unchanged: 2 and 3 give 5, the maximum and 1 give the maximum.
inline std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  saturating_add(a, b);
  return a;
}

}  // namespace quindle::runtime
