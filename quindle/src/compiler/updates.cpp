// Update expressions: prefix and postfix increments and decrements of identifiers and members;
// a member's object and computed key are evaluated once, through hidden temporaries.
#include "compiler/function_compiler.hpp"

namespace quindle::compiler {

using base::Status;
namespace ins = bytecode::ins;

namespace {

using frontend::AssignTarget;
using frontend::PropertyKey;

// Emits the bytecode for an increment or decrement along one of two paths. An identifier is
// loaded, updated and stored by name. A member first parks its object, and its key when computed,
// in hidden temporaries, and both the read and the write load them from there. In both paths a
// postfix form keeps a copy of the old value under the work and drops the stored one at the end,
// so exactly one result stays on the stack.
constexpr std::string_view kUnreachableTarget = "internal error: entered unreachable code";
constexpr std::string_view kComputedKeyMissing = "computed update key missing";

// The key temporary of a computed member; made whenever the key is computed.
Result<const std::string*> computed_key(const std::optional<std::string>& key) {
  if (!key) return internal_error(kComputedKeyMissing);
  return &*key;
}

}  // namespace

Status compile_update(FunctionList& functions, FunctionCompiler& fc, const Expr::Update& update) {
  const bool postfix = !update.prefix;
  if (const auto* identifier = std::get_if<AssignTarget::Identifier>(&update.target->node)) {
    emit_load_identifier(fc, identifier->name);
    // For `x++` with x at 5 the stack goes 5, then 5 5, then 5 6; the store leaves the 6 on top
    // and the last Pop uncovers the old 5.
    if (postfix) fc.emit(ins::Dup{});
    fc.emit(ins::Update{update.operator_});
    emit_store_identifier(fc, identifier->name);
    if (postfix) fc.emit(ins::Pop{});
    return {};
  }
  const auto* member = std::get_if<AssignTarget::Member>(&update.target->node);
  if (member == nullptr) return internal_error(kUnreachableTarget);
  const auto* fixed = std::get_if<PropertyKey::Static>(&member->property.node);

  // The object is evaluated and saved before the key, so `f()[g()]++` calls f first, then g, each
  // once.
  std::string object = make_hidden_temporary(fc, "update_obj");
  QUINDLE_TRY(compile_expression(functions, fc, *member->object));
  emit_initialize_name(fc, object);
  std::optional<std::string> key;
  if (!fixed) {
    key = make_hidden_temporary(fc, "update_key");
    QUINDLE_TRY(compile_expression(functions, fc,
                                   *std::get<PropertyKey::Computed>(member->property.node).value));
    emit_initialize_name(fc, *key);
  }
  emit_load_identifier(fc, object);
  if (fixed) {
    fc.emit(ins::GetPropStatic{property_key_text(fixed->value), member->optional});
  } else {
    auto read_key = computed_key(key);
    QUINDLE_TRY(read_key);
    emit_load_identifier(fc, **read_key);
    fc.emit(ins::GetPropComputed{member->optional});
  }
  if (postfix) fc.emit(ins::Dup{});
  fc.emit(ins::Update{update.operator_});
  // The new value lies on the stack before the object and key that the write needs beneath it, so
  // it is parked and reloaded last.
  std::string value = make_hidden_temporary(fc, "update_value");
  emit_initialize_name(fc, value);
  emit_load_identifier(fc, object);
  if (!fixed) {
    auto write_key = computed_key(key);
    QUINDLE_TRY(write_key);
    emit_load_identifier(fc, **write_key);
  }
  emit_load_identifier(fc, value);
  if (fixed) {
    fc.emit(ins::SetPropStatic{property_key_text(fixed->value)});
  } else {
    fc.emit(ins::SetPropComputed{});
  }
  if (postfix) fc.emit(ins::Pop{});
  return {};
}

}  // namespace quindle::compiler
