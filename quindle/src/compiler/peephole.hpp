// The peephole passes over one function's code: discard fusion, the top-of-stack pass, the
// stack no-op pass and the superinstruction pass, switched by environment variables read at
// each run. Every pass keeps jump targets valid through a map from old to new indexes.
#pragma once

#include <vector>

#include "base/engine_error.hpp"
#include "bytecode/instruction.hpp"

namespace quindle::compiler {

using bytecode::Instruction;

using Code = std::vector<Instruction>;

/// Runs the enabled passes in order. Fails only on a target outside the code (internal).
base::Result<Code> optimize_bytecode(Code code);

/// One boolean per instruction: true when some target operand names it.
base::Result<std::vector<bool>> jump_target_marks(const Code& code);

/// The single passes, each applied unconditionally (for tests and tools).
base::Result<Code> fuse_discards(Code code);
base::Result<Code> fold_stack_top(Code code);
base::Result<Code> remove_stack_noops(Code code);
base::Result<Code> fuse_superinstructions(Code code);

}  // namespace quindle::compiler
