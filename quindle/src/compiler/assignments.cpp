// Assignments (plain, compound, logical), destructuring into targets and patterns, and the
// hidden temporaries that hold values used more than once.
#include "compiler/function_compiler.hpp"
#include "frontend/block_declarations.hpp"

namespace quindle::compiler {

using base::Result;
using base::SourceSpan;
using base::Status;
using bytecode::Instruction;
using bytecode::kPlaceholderTarget;
namespace ins = bytecode::ins;
using frontend::BinaryOperator;
using frontend::Pattern;

namespace {

using frontend::AssignmentOperator;
using frontend::AssignTarget;
using frontend::PropertyKey;

// Reported when an operator has no binary counterpart, which stops the compilation of the
// enclosing expression.
constexpr std::string_view kInvalidCompound = "invalid compound assignment";

// These three operators evaluate their right side on one branch only, so callers must test for
// them before asking `compound_operator` for a binary operator.
bool is_logical(AssignmentOperator op) {
  return op == AssignmentOperator::OrAssign || op == AssignmentOperator::AndAssign ||
         op == AssignmentOperator::NullishAssign;
}

// The jump to the assigning branch: it is taken when the current value does not decide.
Instruction logical_jump(AssignmentOperator op) {
  // For `a ||= b`, a current value of 0 is falsy and takes the jump to the assigning branch, while
  // 7 falls through and is kept.
  if (op == AssignmentOperator::OrAssign) return ins::JumpIfFalse{kPlaceholderTarget};
  if (op == AssignmentOperator::AndAssign) return ins::JumpIfTrue{kPlaceholderTarget};
  return ins::JumpIfNullish{kPlaceholderTarget};
}

// With the current value on the stack: Dup, the operator's jump to the assigning branch, and
// the kept-value exit. Returns the exit Jump, patched by the caller to the end; the assigning
// branch follows with both copies popped.
Result<std::size_t> emit_logical_test(FunctionCompiler& fc, AssignmentOperator op) {
  // The jump tests the top value without popping it, so the stack goes from [v] to [v v] and both
  // copies are still there on either path.
  fc.emit(ins::Dup{});
  std::size_t to_assign = fc.emit(logical_jump(op));
  // The kept path drops one copy and leaves [v], which becomes the result of the whole assignment.
  fc.emit(ins::Pop{});
  std::size_t to_end = fc.emit(ins::Jump{kPlaceholderTarget});
  QUINDLE_TRY(patch_jump(fc.code, to_assign, fc.here()));
  // The assigning branch starts here with [v v] and must drop both, so that the new value ends up
  // at the same depth as the kept one when the paths meet at the exit.
  fc.emit(ins::Pop{});
  fc.emit(ins::Pop{});
  return to_end;
}

// Fails for any operator that `compound_assignment_operator` does not map, so the callers handle
// plain and logical assignment before they come here.
Result<BinaryOperator> compound_operator(AssignmentOperator op) {
  std::optional<BinaryOperator> mapped = frontend::compound_assignment_operator(op);
  if (!mapped) return base::runtime_error(kInvalidCompound);
  return *mapped;
}

// The shared shape of destructuring: T holds the source; the callback binds one element.
class Destructurer {
 public:
  // Both references are only borrowed, so the object must not outlive the compilation step that
  // created it.
  Destructurer(FunctionList& functions, FunctionCompiler& fc) : functions_(functions), fc_(fc) {}

  // Emits `load T` for temporaries and names alike.
  void load(const std::string& name) { emit_load_identifier(fc_, name); }

  // Expects the source on top of the stack and moves it into the temporary, so nothing is left
  // under the elements. Each `bind` call must consume the one value it is given, otherwise the
  // stack depth drifts from element to element.
  template <class Element, class Bind>
  Status array(std::string_view kind, SourceSpan span,
               const std::vector<std::optional<Element>>& elements,
               const std::optional<frontend::Box<Element>>& rest, Bind&& bind) {
    std::string temporary = make_hidden_temporary(fc_, kind);
    emit_initialize_name(fc_, temporary, span);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // A hole emits nothing but still advances the index: `[a, , b]` reads indexes 0 and 2.
      if (!elements[i]) continue;
      load(temporary);
      fc_.emit(ins::PatternArrayIndex{i});
      QUINDLE_TRY(bind(*elements[i]));
    }
    if (rest) {
      load(temporary);
      // Holes count towards the start of the rest: `[a, , ...r]` has two elements, so `r` starts
      // at index 2.
      fc_.emit(ins::PatternArrayRest{elements.size()});
      QUINDLE_TRY(bind(**rest));
    }
    return {};
  }

  // Works like `array`, with the source consumed into a temporary and one load per property. The
  // keys are gathered along the way because the rest element needs the full list of those already
  // read.
  template <class Property, class Element, class Bind>
  Status object(std::string_view kind, SourceSpan span, const std::vector<Property>& properties,
                const std::optional<frontend::Box<Element>>& rest, Bind&& bind) {
    std::string temporary = make_hidden_temporary(fc_, kind);
    emit_initialize_name(fc_, temporary, span);
    std::vector<std::string> keys;
    for (const Property& property : properties) {
      // The key is the property's name in the source object, not the name it is bound to: `{a, b:
      // c, ...r}` collects `a` and `b`.
      keys.push_back(property_key_text(property.key));
      load(temporary);
      fc_.emit(ins::GetPropStatic{keys.back(), false});
      QUINDLE_TRY(bind(property.value));
    }
    if (rest) {
      load(temporary);
      fc_.emit(ins::PatternObjectRest{std::move(keys)});
      QUINDLE_TRY(bind(**rest));
    }
    return {};
  }

  // Takes the candidate value from the stack and binds either it or the default. The two branches
  // must each reach `bind` with exactly one value on the stack.
  template <class Element, class Bind>
  Status with_default(std::string_view kind, SourceSpan span, const Expr& default_value,
                      const Element& target, Bind&& bind) {
    std::string temporary = make_hidden_temporary(fc_, kind);
    emit_initialize_name(fc_, temporary, span);
    load(temporary);
    fc_.emit(ins::PushUndefined{});
    // Strict comparison with undefined means that null does not trigger the default: with `x = 5`,
    // undefined binds 5 and null binds null.
    fc_.emit(ins::Binary{BinaryOperator::StrictEq});
    std::size_t to_value = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
    // The comparison result is still on the stack after the jump, so each branch pops it first.
    // The default is compiled inside this branch, so its side effects happen only when it is used.
    fc_.emit(ins::Pop{});
    QUINDLE_TRY(compile_expression(functions_, fc_, default_value));
    std::size_t to_bind = fc_.emit(ins::Jump{kPlaceholderTarget});
    QUINDLE_TRY(patch_jump(fc_.code, to_value, fc_.here()));
    fc_.emit(ins::Pop{});
    // The source was moved into the temporary before the comparison, so this branch has to load it
    // back.
    load(temporary);
    QUINDLE_TRY(patch_jump(fc_.code, to_bind, fc_.here()));
    return bind(target);
  }

 private:
  FunctionList& functions_;
  FunctionCompiler& fc_;
};

// Assignment to a member: object, [key,] value, then the store; leaves the value.
Status compile_member_assignment(FunctionList& functions, FunctionCompiler& fc,
                                 const AssignTarget::Member& member, AssignmentOperator op,
                                 const Expr& value) {
  // Null for a computed key; every later `std::get` of `Computed` relies on this test.
  const auto* fixed = std::get_if<PropertyKey::Static>(&member.property.node);
  if (is_logical(op)) {
    // The object and key are used for both the read and the store but may be evaluated only once.
    // Temporaries hold them instead of stack copies, because the kept path must exit with just the
    // value and no object or key beneath it.
    std::string object = make_hidden_temporary(fc, "assign_obj", false);
    std::string key;
    if (!fixed) key = make_hidden_temporary(fc, "assign_key", false);
    QUINDLE_TRY(compile_expression(functions, fc, *member.object));
    emit_initialize_name(fc, object);
    if (!fixed) {
      QUINDLE_TRY(compile_expression(functions, fc,
                                     *std::get<PropertyKey::Computed>(member.property.node).value));
      emit_initialize_name(fc, key);
    }
    emit_load_identifier(fc, object);
    if (fixed) {
      fc.emit(ins::GetPropStatic{property_key_text(fixed->value), member.optional});
    } else {
      emit_load_identifier(fc, key);
      fc.emit(ins::GetPropComputed{member.optional});
    }
    auto to_end = emit_logical_test(fc, op);
    if (!to_end) return std::move(to_end).error();
    // The test left nothing on the stack, so the operands are loaded again in the order the store
    // expects, and the right side is compiled only on this branch.
    emit_load_identifier(fc, object);
    if (!fixed) emit_load_identifier(fc, key);
    QUINDLE_TRY(compile_expression(functions, fc, value));
    if (fixed) {
      fc.emit(ins::SetPropStatic{property_key_text(fixed->value)});
    } else {
      fc.emit(ins::SetPropComputed{});
    }
    // Both paths meet here with one value: the kept one, or the one the store leaves.
    return patch_jump(fc.code, *to_end, fc.here());
  }
  QUINDLE_TRY(compile_expression(functions, fc, *member.object));
  const bool compound = op != AssignmentOperator::Assign;
  if (fixed) {
    std::string name = property_key_text(fixed->value);
    if (compound) {
      auto binary = compound_operator(op);
      if (!binary) return std::move(binary).error();
      // One copy of the object is used up by the read and the other waits for the store. For `o.n
      // += 2` with `n` at 3 the stack runs [o], [o o], [o 3], [o 3 2], [o 5], then [5].
      fc.emit(ins::Dup{});
      fc.emit(ins::GetPropStatic{name, member.optional});
      QUINDLE_TRY(compile_expression(functions, fc, value));
      fc.emit(ins::Binary{*binary});
    } else {
      QUINDLE_TRY(compile_expression(functions, fc, value));
    }
    fc.emit(ins::SetPropStatic{std::move(name)});
    return {};
  }
  // The key is compiled after the object and before the value, which keeps evaluation left to
  // right.
  QUINDLE_TRY(compile_expression(functions, fc,
                                 *std::get<PropertyKey::Computed>(member.property.node).value));
  if (compound) {
    auto binary = compound_operator(op);
    if (!binary) return std::move(binary).error();
    // Copies object and key as a pair, so the read consumes one pair and the store the other, and
    // the key expression runs once.
    fc.emit(ins::Dup2{});
    fc.emit(ins::GetPropComputed{member.optional});
    QUINDLE_TRY(compile_expression(functions, fc, value));
    fc.emit(ins::Binary{*binary});
  } else {
    QUINDLE_TRY(compile_expression(functions, fc, value));
  }
  fc.emit(ins::SetPropComputed{});
  return {};
}

}  // namespace

// Only declares the name; the caller must emit its initialization before the first load.
std::string make_hidden_temporary(FunctionCompiler& fc, std::string_view kind, bool is_mutable) {
  std::string name = make_compiler_name(fc, kind);
  fc.emit(ins::DeclareName{name, is_mutable});
  return name;
}

// Consumes the value on top of the stack, so a caller that still needs it must load the name
// again.
void emit_initialize_name(FunctionCompiler& fc, const std::string& name, SourceSpan span) {
  fc.emit(ins::InitializePattern{Pattern{Pattern::Identifier{span, name}}});
}

// Every form leaves exactly one value on the stack, the result of the assignment expression.
Status compile_assignment(FunctionList& functions, FunctionCompiler& fc,
                          const Expr::Assignment& assignment) {
  const AssignTarget& target = *assignment.target;
  const AssignmentOperator op = assignment.operator_;
  const Expr& value = *assignment.value;
  if (const auto* identifier = std::get_if<AssignTarget::Identifier>(&target.node)) {
    const std::string& name = identifier->name;
    if (op == AssignmentOperator::Assign) {
      // The kind is taken before the value's code is compiled and recorded only after the store,
      // so while the right side is being compiled the name still carries its earlier kind.
      CollectionKind kind = classify_collection_kind(fc, value);
      QUINDLE_TRY(compile_expression(functions, fc, value));
      emit_store_identifier(fc, name);
      if (kind == CollectionKind::Unknown) {
        // A kind left over from an earlier assignment would no longer describe the new value, so
        // it has to be dropped.
        forget_kind(fc, name);
      } else {
        set_kind(fc, name, kind);
      }
      return {};
    }
    if (is_logical(op)) {
      emit_load_identifier(fc, name);
      auto to_end = emit_logical_test(fc, op);
      if (!to_end) return std::move(to_end).error();
      QUINDLE_TRY(compile_expression(functions, fc, value));
      emit_store_identifier(fc, name);
      QUINDLE_TRY(patch_jump(fc.code, *to_end, fc.here()));
      // Which path runs is not known at compile time, so the name's kind is dropped even though
      // the kept path stores nothing.
      forget_kind(fc, name);
      return {};
    }
    auto binary = compound_operator(op);
    if (!binary) return std::move(binary).error();
    emit_load_identifier(fc, name);
    QUINDLE_TRY(compile_expression(functions, fc, value));
    fc.emit(ins::Binary{*binary});
    emit_store_identifier(fc, name);
    forget_kind(fc, name);
    return {};
  }
  if (const auto* member = std::get_if<AssignTarget::Member>(&target.node)) {
    return compile_member_assignment(functions, fc, *member, op, value);
  }
  QUINDLE_TRY(compile_expression(functions, fc, value));
  // `assign_to_target` consumes its input, yet the expression's result is the whole right side,
  // not a part of it. The temporary is loaded once for the destructuring and again afterwards as
  // the result.
  std::string result = make_hidden_temporary(fc, "assign_result");
  emit_initialize_name(fc, result);
  emit_load_identifier(fc, result);
  QUINDLE_TRY(assign_to_target(functions, fc, target));
  emit_load_identifier(fc, result);
  return {};
}

// Consumes the value on top of the stack and leaves nothing. Nested targets come back here through
// `bind`, so `[a, [b]]` recurses once for the inner array.
Status assign_to_target(FunctionList& functions, FunctionCompiler& fc, const AssignTarget& target) {
  Destructurer destructure(functions, fc);
  auto bind = [&](const AssignTarget& element) { return assign_to_target(functions, fc, element); };
  return std::visit(
      [&](const auto& t) -> Status {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, AssignTarget::Identifier>) {
          // A name that resolves to a slot is stored by address, and any other is stored as a
          // global by name. Both use the discarding form to keep the rule that nothing is left
          // behind.
          if (auto address = resolve_name(fc, t.name)) {
            fc.emit(ins::StoreSlotDiscard{address->first, address->second});
          } else {
            fc.emit(ins::StoreGlobalDiscard{t.name});
          }
          forget_kind(fc, t.name);
          return {};
        } else if constexpr (std::is_same_v<T, AssignTarget::Member>) {
          // The value is already on the stack, but a member store needs the object beneath it. It
          // is parked in a temporary and handed over as an identifier expression, so the ordinary
          // member path can compile it in its usual place.
          std::string value = make_hidden_temporary(fc, "assign_value");
          emit_initialize_name(fc, value);
          Expr load{Expr::Identifier{{}, value}};
          QUINDLE_TRY(
              compile_member_assignment(functions, fc, t, AssignmentOperator::Assign, load));
          // The member store leaves its value as a result, which no one uses here.
          fc.emit(ins::Pop{});
          return {};
        } else if constexpr (std::is_same_v<T, AssignTarget::Default>) {
          return destructure.with_default("assign_default", t.span, *t.default_value, *t.target,
                                          bind);
        } else if constexpr (std::is_same_v<T, AssignTarget::Array>) {
          return destructure.array("assign_array", t.span, t.elements, t.rest, bind);
        } else {
          return destructure.object("assign_object", t.span, t.properties, t.rest, bind);
        }
      },
      target.node);
}

// The counterpart of `assign_to_target` for bindings: it also consumes the top value, but names
// are initialized rather than stored to. No declaration is emitted for the pattern's own names, so
// they must already be declared.
Status bind_pattern(FunctionList& functions, FunctionCompiler& fc, const Pattern& pattern) {
  Destructurer destructure(functions, fc);
  auto bind = [&](const Pattern& element) { return bind_pattern(functions, fc, element); };
  return std::visit(
      [&](const auto& p) -> Status {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Pattern::Identifier>) {
          // Only single identifiers reach this instruction; arrays, objects and defaults are
          // unfolded into ordinary code first.
          fc.emit(ins::InitializePattern{Pattern{p}});
          return {};
        } else if constexpr (std::is_same_v<T, Pattern::Array>) {
          return destructure.array("pattern_array", p.span, p.elements, p.rest, bind);
        } else if constexpr (std::is_same_v<T, Pattern::Object>) {
          return destructure.object("pattern_object", p.span, p.properties, p.rest, bind);
        } else {
          return destructure.with_default("pattern_default", p.span, *p.default_value, *p.target,
                                          bind);
        }
      },
      pattern.node);
}

}  // namespace quindle::compiler
