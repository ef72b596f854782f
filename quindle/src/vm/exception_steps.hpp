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

/// ContinuePending when the finished finally block's completion ends in this frame: a jump into
/// the next enclosing finally block or to its target (with the handlers and scopes it leaves
/// dropped), a return into the next enclosing finally block, or a throw that a handler of the
/// frame or the finally block running around this one takes (throw_within_frame). Answers the
/// next instruction; none for a return or a throw that leaves the frame and every inconsistent
/// state.
std::optional<std::uint64_t> continue_pending_in_frame(runtime::Frame& frame);

/// ContinuePending when the finished finally block's completion is a return that leaves the
/// frame (no finally block of the frame encloses it): the block's state and completion are
/// dropped with every handler of the frame, and the returned value is answered, for the frame
/// to return it. None, having changed nothing, for every other completion.
std::optional<runtime::Value> take_pending_return(runtime::Frame& frame);

/// A throw of `value` that this frame takes: its innermost handler (catch or finally), or the
/// running finally block's completion. Answers the next instruction and has moved `value`
/// away; none (with `value` left as it was) when the throw leaves the frame.
std::optional<std::uint64_t> throw_within_frame(runtime::Frame& frame, runtime::Value& value);

}  // namespace quindle::vm
