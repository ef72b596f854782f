// The compiled program: its function prototypes and the root function a program start runs.
//
// Invariants:
// - A program is immutable once validated and is shared by reference count (`ProgramRef`): the
//   program registry and every runtime started from it hold a reference.
// - Prototypes are numbered in the order their compilation ends; nested functions come before
//   the function that holds them and the root comes last, so compiled programs have
//   `root == functions.size() - 1`. Loaded programs need only `root < functions.size()`.
// - `code` is never empty and ends in `Return` (the validator proves it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytecode/decoded_code.hpp"
#include "bytecode/instruction.hpp"

namespace quindle::bytecode {

/// One compiled function; the fields are in the byte format's order.
struct FunctionPrototype {
  static constexpr const char* kName = "FunctionPrototype";
  /// Absent for anonymous functions and for the root.
  std::optional<std::string> name;
  /// The declared arity, reported as the function's `length` (0 for the root).
  uint64_t length = 0;
  /// Source text shown when the function is turned into a string (empty for the root).
  std::string display_source;
  /// One binding pattern per declared parameter, in order.
  std::vector<Pattern> params;
  /// For each parameter, the names its pattern binds in walk order; same length as `params`.
  std::vector<std::vector<std::string>> param_binding_names;
  std::optional<Pattern> rest;
  /// The names `rest` binds in walk order; empty without a rest parameter.
  std::vector<std::string> rest_binding_names;
  /// The function body; never empty, ends in `Return`.
  std::vector<Instruction> code;
  /// For the root: the top level contains `await`.
  bool is_async = false;
  bool is_arrow = false;
  /// The function's place in the source (for the root: the whole program).
  SourceSpan span;

  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.name);
    f("length", s.length);
    f("display_source", s.display_source);
    f("params", s.params);
    f("param_binding_names", s.param_binding_names);
    f("rest", s.rest);
    f("rest_binding_names", s.rest_binding_names);
    f("code", s.code);
    f("is_async", s.is_async);
    f("is_arrow", s.is_arrow);
    f("span", s.span);
  }
};

/// A whole compiled script.
struct BytecodeProgram {
  static constexpr const char* kName = "BytecodeProgram";
  /// Indexed from 0 by function id.
  std::vector<FunctionPrototype> functions;
  /// The function a program start runs.
  uint64_t root = 0;
  /// The interpreter's decoded form of the code, made on first run; not part of the program's
  /// contents (never written, compared or copied).
  DecodedCodeSlot decoded{};

  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("functions", s.functions);
    f("root", s.root);
  }
};

/// The shared handle by which the registry and runtimes hold a validated program.
using ProgramRef = std::shared_ptr<const BytecodeProgram>;

/// A program listing for tests and tools: every function with its header and its code.
std::string format_program(const BytecodeProgram& program);

}  // namespace quindle::bytecode
