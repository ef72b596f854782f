// The parser's entry: UTF-8 JavaScript source in, a tree in the caller's Arena out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/arena.hpp"
#include "parser/ast.hpp"

namespace quindle::parser {

/// The grammar's goal symbol. Module code is strict.
enum class Goal : uint8_t { Script, Module };

struct ParseOptions {
  Goal goal = Goal::Script;
  /// Accepts `return` outside functions. When off, such a return is reported
  /// as an error and the ReturnStatement is still kept.
  bool allow_return_outside_function = false;
  /// Reports a lexical name declared twice in one scope (and a var name over a lexical one)
  /// as an error. A caller that checks declarations by rules of its own turns it off.
  bool report_redeclarations = true;
};

/// Deepest nesting the parser accepts: levels of statements, expressions,
/// patterns, object members and operator or member chains, counted as the tree
/// grows. Past it the parse gives up with `nesting_too_deep_message`. The tree
/// is at most about twice as tall as this count, and every later stage
/// (lowering, compiling, running) recurses at most once per tree level, so each
/// may use some 4 KiB of stack per level before an 8 MiB stack runs out. The
/// parser itself stays within half of such a stack at this depth.
inline constexpr uint32_t max_nesting_depth = 1000;

/// Text of the error that the parse gives up with past max_nesting_depth.
inline constexpr std::string_view nesting_too_deep_message = "nesting is too deep";

/// Text of the error for `await` where the script goal does not allow it. The
/// front end retries the parse with the module goal when it sees this text.
inline constexpr std::string_view await_outside_async_message =
    "`await` is only allowed within async functions and at the top levels of modules";

/// One error, in the order found. `offset` is the byte offset where it was found.
struct ParseError {
  std::string message;
  uint32_t offset = 0;
};

/// What a parse gives: the Program (never null; when `gave_up` is set it is
/// incomplete and must not be lowered), the errors after which the parse went
/// on, or with `gave_up` the error that ended it last.
struct ParseResult {
  Program* program = nullptr;
  std::vector<ParseError> errors;
  bool gave_up = false;
};

/// Parses `source` (UTF-8; its length is limited to 4 GiB - 1 bytes by the
/// 32-bit spans). All nodes go into `arena`, which must outlive the tree.
[[nodiscard]] ParseResult parse(Arena& arena, std::string_view source,
                                const ParseOptions& options = {});

}  // namespace quindle::parser
