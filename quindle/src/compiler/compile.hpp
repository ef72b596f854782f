// The compiler's entry: a lowered script in, a validated `BytecodeProgram` out.
//
// Compilation is one recursive pass per function with forward jumps patched in place, then the
// peephole passes per function, then the validator over the whole program. The first error
// ends the compilation and no partial program is returned.
#pragma once

#include <string_view>
#include <vector>

#include "base/engine_error.hpp"
#include "bytecode/program.hpp"
#include "frontend/front_end.hpp"

namespace quindle::compiler {

using bytecode::BytecodeProgram;

/// Compiles the top-level statements; the root function returns the value of a final
/// expression statement and undefined otherwise.
base::Result<BytecodeProgram> compile_to_bytecode(const std::vector<frontend::Stmt>& statements,
                                                  frontend::SourceSpan span);
base::Result<BytecodeProgram> compile_to_bytecode(const frontend::LoweredProgram& program);

/// Parses, lowers and compiles JavaScript source; front-end diagnostics come back as one
/// `Diagnostics` error. Memory the host's allocator refuses ends it with the Limit error
/// "heap limit exceeded".
base::Result<BytecodeProgram> compile_source(std::string_view source, bool lenient_mode);

}  // namespace quindle::compiler
