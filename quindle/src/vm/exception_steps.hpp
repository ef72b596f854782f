// The steps of exceptions and finally blocks that stay inside the running frame, so that the
// dispatch loop may take them itself.
//
// Each step either carries out its whole effect on the frame and answers the instruction that
// runs next, or answers none having changed nothing; the general routines of exceptions.cpp
// then take the step and word its failures. Those routines are built on these steps, so both
// paths leave the same frame.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/frame.hpp"
#include "runtime/value.hpp"

namespace quindle::vm {

/// Records `completion` (made by the instruction at `site`) for the finally blocks it runs
/// through: a completion of its own, or the replacement of the one the running finally block
/// serves. False, with `completion` left as it was, when that block's completion is missing.
bool record_pending_completion(runtime::Frame& frame, std::uint64_t site,
                               runtime::CompletionRecord& completion);

/// ContinuePending when the finished finally block's completion is a jump that ends in this
/// frame: into the next enclosing finally block, or to the jump's target with the handlers and
/// scopes it leaves dropped. Answers the next instruction; none for a return, a throw and every
/// inconsistent state.
std::optional<std::uint64_t> continue_pending_jump(runtime::Frame& frame);

/// A throw of `value` that this frame takes: its innermost handler (catch or finally), or the
/// running finally block's completion. Answers the next instruction and has moved `value`
/// away; none (with `value` left as it was) when the throw leaves the frame.
std::optional<std::uint64_t> throw_within_frame(runtime::Frame& frame, runtime::Value& value);

}  // namespace quindle::vm
