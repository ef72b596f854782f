// Expression compilation: every expression leaves exactly one value on the operand stack. Dense
// array literals, static-key object literals and calls without spread take compact forms; two
// switches enable the Map counter and direct Set call fast paths.
#include <bit>
#include <charconv>
#include <cmath>

#include "base/env_switches.hpp"
#include "base/number_text.hpp"
#include "compiler/function_compiler.hpp"

namespace quindle::compiler {

using base::Status;
using bytecode::Instruction;
using bytecode::kPlaceholderTarget;
namespace ins = bytecode::ins;
using base::env_flag_enabled;
using frontend::PropertyName;
namespace switches = base::switches;

namespace {

using frontend::ArrayElement;
using frontend::CallArgument;
using frontend::LogicalOperator;
using frontend::ObjectProperty;
using frontend::PropertyKey;

// `this` is looked up like any other binding, so this text has to match the name that the compile
// driver declares.
constexpr std::string_view kThisName = "this";
// Fast-path states that the tests in front of each path exclude.
constexpr std::string_view kDenseArrayEntries =
    "internal error: entered unreachable code: dense array fast-path should only see value "
    "entries";
constexpr std::string_view kStaticKeyProperties =
    "internal error: entered unreachable code: static-key object fast-path should only see "
    "properties";
constexpr std::string_view kCallArguments =
    "internal error: entered unreachable code: non-spread call fast-path should only see value "
    "arguments";
constexpr std::string_view kConstructorArguments =
    "internal error: entered unreachable code: non-spread constructor fast-path should only see "
    "value arguments";
constexpr std::string_view kDirectCollectionArguments =
    "internal error: entered unreachable code: direct collection calls require non-spread "
    "arguments";

// Compares bit patterns, not values, so 0.0 and -0.0 count as different although == finds them
// equal. The Map counter path accepts the exact literal only.
bool is_number(const Expr& expression, double value) {
  const auto* number = std::get_if<Expr::Number>(&expression.node);
  return number != nullptr &&
         std::bit_cast<uint64_t>(number->value) == std::bit_cast<uint64_t>(value);
}

// An empty argument list also yields true, so a call without arguments takes the plain,
// spread-free form.
bool all_values(const std::vector<CallArgument>& arguments) {
  for (const CallArgument& argument : arguments) {
    if (!std::holds_alternative<CallArgument::Value>(argument.node)) return false;
  }
  return true;
}

// The argument must be a plain value, as all_values checks; std::get throws for a spread.
const Expr& argument_value(const CallArgument& argument) {
  return *std::get<CallArgument::Value>(argument.node).value;
}

// The value of an argument that a fast path has already found to be a plain value; a spread
// there is a compiler fault, reported with the path's text.
base::Result<const Expr*> checked_value(const CallArgument& argument, std::string_view text) {
  const auto* value = std::get_if<CallArgument::Value>(&argument.node);
  if (value == nullptr) return internal_error(text);
  // The pointer is borrowed from the expression tree and must not outlive it.
  return value->value.get();
}

// A non-optional member callee with a static identifier or string key of the given name.
const Expr::Member* member_named(const Expr& callee, std::string_view name) {
  const auto* member = std::get_if<Expr::Member>(&callee.node);
  // The direct Map and Set instructions carry no optional flag, so `m?.has(x)` has to go through
  // the general call code.
  if (member == nullptr || member->optional) return nullptr;
  const std::string* key = static_key_name(member->property);
  return key != nullptr && *key == name ? member : nullptr;
}

// Walks an expression tree with one call operator per node kind and appends the code to `fc`. Each
// operator relies on its operands leaving one value each, and leaves one value itself; the order
// of the compile calls is the order of evaluation at run time. A new node kind needs an operator
// here.
class ExpressionCompiler {
 public:
  ExpressionCompiler(FunctionList& functions, FunctionCompiler& fc)
      : functions_(functions), fc_(fc) {}

  Status compile(const Expr& expression) {
    return std::visit([&](const auto& e) { return (*this)(e); }, expression.node);
  }

  Status operator()(const Expr::Undefined&) { return emit(ins::PushUndefined{}); }
  Status operator()(const Expr::Null&) { return emit(ins::PushNull{}); }
  Status operator()(const Expr::Bool& e) { return emit(ins::PushBool{e.value}); }
  Status operator()(const Expr::Number& e) { return emit(ins::PushNumber{e.value}); }
  Status operator()(const Expr::BigInt& e) { return emit(ins::PushBigInt{e.value}); }
  Status operator()(const Expr::String& e) { return emit(ins::PushString{e.value}); }
  Status operator()(const Expr::RegExp& e) { return emit(ins::PushRegExp{e.pattern, e.flags}); }
  Status operator()(const Expr::Identifier& e) {
    emit_load_identifier(fc_, e.name);
    return {};
  }
  Status operator()(const Expr::This&) {
    emit_load_identifier(fc_, std::string(kThisName));
    return {};
  }

  Status operator()(const Expr::Array& e) {
    // Dense means that there are no holes and no spreads. `[1, 2, 3]` pushes three values and
    // emits MakeArray 3; an empty literal is dense too and emits MakeArray 0.
    bool dense = true;
    for (const ArrayElement& element : e.elements) {
      if (!std::holds_alternative<ArrayElement::Value>(element.node)) dense = false;
    }
    if (dense) {
      for (const ArrayElement& element : e.elements) {
        const auto* value = std::get_if<ArrayElement::Value>(&element.node);
        if (value == nullptr) return internal_error(kDenseArrayEntries);
        QUINDLE_TRY(compile(*value->value));
      }
      return emit(ins::MakeArray{e.elements.size()});
    }
    // The array is created first and stays on the stack under each element. `[1, , 2]` becomes
    // MakeArray 0, push 1, ArrayPush, ArrayPushHole, push 2, ArrayPush.
    fc_.emit(ins::MakeArray{0});
    for (const ArrayElement& element : e.elements) {
      if (const auto* value = std::get_if<ArrayElement::Value>(&element.node)) {
        QUINDLE_TRY(compile(*value->value));
        fc_.emit(ins::ArrayPush{});
      } else if (std::holds_alternative<ArrayElement::Hole>(element.node)) {
        fc_.emit(ins::ArrayPushHole{});
      } else {
        QUINDLE_TRY(compile(*std::get<ArrayElement::Spread>(element.node).value));
        fc_.emit(ins::ArrayExtend{});
      }
    }
    return {};
  }

  Status operator()(const Expr::Object& e) {
    // `keys` is complete only if the loop finds no spread and no computed key. After the early
    // break it holds a partial list, which the general path does not use.
    std::vector<PropertyName> keys;
    bool all_static = true;
    for (const ObjectProperty& property : e.properties) {
      const auto* p = std::get_if<ObjectProperty::Property>(&property.node);
      const auto* key = p ? std::get_if<PropertyKey::Static>(&p->key.node) : nullptr;
      if (key == nullptr) {
        all_static = false;
        break;
      }
      keys.push_back(key->value);
    }
    // The values are pushed in source order and the keys are listed in the same order, so
    // MakeObject can pair them by position. `{}` also comes here, with no keys.
    if (all_static) {
      for (const ObjectProperty& property : e.properties) {
        const auto* p = std::get_if<ObjectProperty::Property>(&property.node);
        if (p == nullptr) return internal_error(kStaticKeyProperties);
        QUINDLE_TRY(compile(*p->value));
      }
      return emit(ins::MakeObject{std::move(keys)});
    }
    fc_.emit(ins::MakeObject{});
    for (const ObjectProperty& property : e.properties) {
      // A spread needs no Dup: CopyDataProperties uses up the source value and leaves the object
      // on the stack.
      if (const auto* spread = std::get_if<ObjectProperty::Spread>(&property.node)) {
        QUINDLE_TRY(compile(*spread->value));
        fc_.emit(ins::CopyDataProperties{});
        continue;
      }
      const auto& p = std::get<ObjectProperty::Property>(property.node);
      // The set instruction uses up the object it writes to, so it works on a copy. For one static
      // property the stack goes from object to object, object, value, then object, result, and the
      // final Pop leaves the object.
      fc_.emit(ins::Dup{});
      if (const auto* key = std::get_if<PropertyKey::Static>(&p.key.node)) {
        QUINDLE_TRY(compile(*p.value));
        fc_.emit(ins::SetPropStatic{property_key_text(key->value)});
      } else {
        // The computed key is compiled before the value, so its side effects come first.
        QUINDLE_TRY(compile(*std::get<PropertyKey::Computed>(p.key.node).value));
        QUINDLE_TRY(compile(*p.value));
        fc_.emit(ins::SetPropComputed{});
      }
      fc_.emit(ins::Pop{});
    }
    return {};
  }

  Status operator()(const Expr::Function& e) {
    // The nested function is compiled at once and lands in the shared list; only its index enters
    // this function's code.
    auto id = compile_function(functions_, fc_, *e.function);
    if (!id) return std::move(id).error();
    return emit(ins::MakeClosure{*id});
  }

  Status operator()(const Expr::Unary& e) {
    QUINDLE_TRY(compile(*e.argument));
    return emit(ins::Unary{e.operator_});
  }

  Status operator()(const Expr::Binary& e) {
    QUINDLE_TRY(compile(*e.left));
    QUINDLE_TRY(compile(*e.right));
    return emit(ins::Binary{e.operator_});
  }

  Status operator()(const Expr::Sequence& e) {
    // Every value but the last is dropped: `a, b, c` emits a, Pop, b, Pop, c. An empty sequence
    // still has to leave one value.
    if (e.expressions.empty()) return emit(ins::PushUndefined{});
    for (std::size_t i = 0; i < e.expressions.size(); ++i) {
      QUINDLE_TRY(compile(e.expressions[i]));
      if (i + 1 < e.expressions.size()) fc_.emit(ins::Pop{});
    }
    return {};
  }

  Status operator()(const Expr::Logical& e) {
    QUINDLE_TRY(compile(*e.left));
    if (e.operator_ == LogicalOperator::NullishCoalesce) {
      // JumpIfNullish leaves the tested value in place, so the right side starts by popping it,
      // while the Jump keeps a non-nullish left value as the result. With the left side at 0, the
      // code is 1 JumpIfNullish to 3, 2 Jump to 5, 3 Pop, 4 right side.
      std::size_t to_right = fc_.emit(ins::JumpIfNullish{kPlaceholderTarget});
      std::size_t to_end = fc_.emit(ins::Jump{kPlaceholderTarget});
      QUINDLE_TRY(patch_jump(fc_.code, to_right, fc_.here()));
      fc_.emit(ins::Pop{});
      QUINDLE_TRY(compile(*e.right));
      return patch_jump(fc_.code, to_end, fc_.here());
    }
    // The conditional jump keeps the left value on the stack, and that value is the result when
    // the right side is skipped. Otherwise it is popped and the right side replaces it.
    std::size_t to_end = e.operator_ == LogicalOperator::And
                             ? fc_.emit(ins::JumpIfFalse{kPlaceholderTarget})
                             : fc_.emit(ins::JumpIfTrue{kPlaceholderTarget});
    fc_.emit(ins::Pop{});
    QUINDLE_TRY(compile(*e.right));
    return patch_jump(fc_.code, to_end, fc_.here());
  }

  Status operator()(const Expr::Conditional& e) {
    QUINDLE_TRY(compile(*e.test));
    // The test value survives the jump, so both branches begin with a Pop. With the test at 0, the
    // code is 1 JumpIfFalse to 5, 2 Pop, 3 consequent, 4 Jump to 7, 5 Pop, 6 alternate.
    std::size_t to_else = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
    fc_.emit(ins::Pop{});
    QUINDLE_TRY(compile(*e.consequent));
    std::size_t to_end = fc_.emit(ins::Jump{kPlaceholderTarget});
    QUINDLE_TRY(patch_jump(fc_.code, to_else, fc_.here()));
    fc_.emit(ins::Pop{});
    QUINDLE_TRY(compile(*e.alternate));
    return patch_jump(fc_.code, to_end, fc_.here());
  }

  Status operator()(const Expr::Assignment& e) { return compile_assignment(functions_, fc_, e); }
  Status operator()(const Expr::Update& e) { return compile_update(functions_, fc_, e); }

  Status operator()(const Expr::Member& e) {
    QUINDLE_TRY(compile(*e.object));
    return compile_property_read(e);
  }

  // Tries the two switch-controlled fast paths and then falls back to the general call. A pattern
  // that does not match has emitted nothing, so the fallback starts with the stack unchanged.
  Status operator()(const Expr::Call& e) {
    if (!e.optional) {
      if (env_flag_enabled(switches::kEnableMapCounterFastPath)) {
        if (const auto* m = map_counter_receiver(e)) {
          auto key = checked_value(e.arguments[0], kDirectCollectionArguments);
          QUINDLE_TRY(key);
          // Only the map and the key are compiled, once each, although the source names both
          // twice. MapSetCounter stands for the read, the default, the addition and the store.
          QUINDLE_TRY(compile(*m->object));
          QUINDLE_TRY(compile(**key));
          return emit(ins::MapSetCounter{e.span});
        }
      }
      if (env_flag_enabled(switches::kEnableDirectSetCalls)) {
        const Expr::Member* add = member_named(*e.callee, "add");
        // `has` is looked up only if `add` did not match, so `add` alone tells the two
        // instructions apart below.
        const Expr::Member* has = add ? nullptr : member_named(*e.callee, "has");
        const Expr::Member* member = add ? add : has;
        // Exactly one plain argument is required: `s.add()` and `s.add(...xs)` are compiled as
        // general calls.
        if (member != nullptr && e.arguments.size() == 1 && all_values(e.arguments) &&
            classify_collection_kind(fc_, *member->object) == CollectionKind::Set) {
          auto argument = checked_value(e.arguments[0], kDirectCollectionArguments);
          QUINDLE_TRY(argument);
          QUINDLE_TRY(compile(*member->object));
          QUINDLE_TRY(compile(**argument));
          if (add) return emit(ins::SetAddDirect{e.span});
          return emit(ins::SetHasDirect{e.span});
        }
      }
    }
    std::optional<std::string> name;
    const auto* member = std::get_if<Expr::Member>(&e.callee->node);
    // A method call needs its receiver as `this`, so the object is compiled once and duplicated.
    // The property read uses up the copy, and the stack then holds the object, the function and
    // the arguments.
    if (member != nullptr) {
      QUINDLE_TRY(compile(*member->object));
      fc_.emit(ins::Dup{});
      QUINDLE_TRY(compile_property_read(*member));
      // Only a static key gives the call instruction a name. A computed key, or a callee that is
      // not a member, leaves it empty.
      if (const auto* key = std::get_if<PropertyKey::Static>(&member->property.node)) {
        name = property_key_text(key->value);
      }
    } else {
      QUINDLE_TRY(compile(*e.callee));
    }
    const bool with_this = member != nullptr;
    if (all_values(e.arguments)) {
      QUINDLE_TRY(compile_values(e.arguments, kCallArguments));
      // `o.f(1, 2)` becomes load o, Dup, GetPropStatic f, push 1, push 2, Call with count 2 and
      // `with_this` set.
      return emit(ins::Call{std::move(name), e.arguments.size(), with_this, e.optional, e.span});
    }
    // With a spread the number of arguments is known only at run time, so they are gathered into
    // one array.
    QUINDLE_TRY(compile_argument_array(e.arguments));
    return emit(ins::CallWithArray{std::move(name), with_this, e.optional, e.span});
  }

  // Unlike a call, construction duplicates no receiver; a member callee is compiled as a plain
  // read.
  Status operator()(const Expr::New& e) {
    QUINDLE_TRY(compile(*e.callee));
    if (all_values(e.arguments)) {
      QUINDLE_TRY(compile_values(e.arguments, kConstructorArguments));
      return emit(ins::Construct{e.arguments.size()});
    }
    QUINDLE_TRY(compile_argument_array(e.arguments));
    return emit(ins::ConstructWithArray{});
  }

  Status operator()(const Expr::Template& e) {
    // Parts: each non-empty quasi, then its expression; an empty first quasi puts an empty
    // string in front so that the concatenation starts from text.
    std::vector<const Expr*> parts;
    std::vector<Expr> texts;
    // `parts` holds pointers into `texts`, so the vector must not reallocate. At most one text is
    // added per quasi, and the reserved space covers that.
    texts.reserve(e.quasis.size() + 1);
    for (std::size_t i = 0; i < e.quasis.size(); ++i) {
      if (!e.quasis[i].empty()) {
        texts.push_back(Expr{Expr::String{e.span, e.quasis[i]}});
        parts.push_back(&texts.back());
      }
      if (i < e.expressions.size()) parts.push_back(&e.expressions[i]);
    }
    // A template without text and expressions is just the empty string.
    if (parts.empty()) return emit(ins::PushString{""});
    if (e.quasis.empty() || e.quasis[0].empty()) fc_.emit(ins::PushString{""});
    // `first` is false when an empty string was pushed in front, so the first part is already
    // joined with Add. `${a}${b}` becomes "" + a + b from left to right: 1 and 2 give "12", not 3.
    bool first = !(e.quasis.empty() || e.quasis[0].empty());
    for (const Expr* part : parts) {
      QUINDLE_TRY(compile(*part));
      if (!first) fc_.emit(ins::Binary{frontend::BinaryOperator::Add});
      first = false;
    }
    return {};
  }

  Status operator()(const Expr::Await& e) {
    QUINDLE_TRY(compile(*e.value));
    return emit(ins::Await{});
  }

 private:
  // Wraps the append in a successful Status, so the operators can end with a single return.
  Status emit(Instruction instruction) {
    fc_.emit(std::move(instruction));
    return {};
  }

  // The read of a member whose object is on the stack.
  Status compile_property_read(const Expr::Member& member) {
    // A static key travels inside the instruction as text, while a computed key is compiled on top
    // of the object. Both forms pass on the member's `optional` flag.
    if (const auto* key = std::get_if<PropertyKey::Static>(&member.property.node)) {
      return emit(ins::GetPropStatic{property_key_text(key->value), member.optional});
    }
    QUINDLE_TRY(compile(*std::get<PropertyKey::Computed>(member.property.node).value));
    return emit(ins::GetPropComputed{member.optional});
  }

  // Arguments on the stack, for a call or construction that takes no spread.
  Status compile_values(const std::vector<CallArgument>& arguments, std::string_view text) {
    // Leaves one value per argument in source order; the caller passes the matching count to Call
    // or Construct.
    for (const CallArgument& argument : arguments) {
      auto value = checked_value(argument, text);
      QUINDLE_TRY(value);
      QUINDLE_TRY(compile(**value));
    }
    return {};
  }

  // Leaves a single array on the stack whatever the number of arguments. `f(a, ...b)` emits
  // MakeArray 0, a, ArrayPush, b, ArrayExtend.
  Status compile_argument_array(const std::vector<CallArgument>& arguments) {
    fc_.emit(ins::MakeArray{0});
    for (const CallArgument& argument : arguments) {
      if (const auto* value = std::get_if<CallArgument::Value>(&argument.node)) {
        QUINDLE_TRY(compile(*value->value));
        fc_.emit(ins::ArrayPush{});
      } else {
        QUINDLE_TRY(compile(*std::get<CallArgument::Spread>(argument.node).value));
        fc_.emit(ins::ArrayExtend{});
      }
    }
    return {};
  }

  // M.set(K, (M.get(K) ?? 0) + 1) with M known as a Map: the `set` member, or nothing.
  const Expr::Member* map_counter_receiver(const Expr::Call& call) {
    // Matches the call from the outside inwards and returns nullptr at the first difference, so
    // that the caller goes on with its other forms.
    const Expr::Member* set = member_named(*call.callee, "set");
    if (set == nullptr) return nullptr;
    if (classify_collection_kind(fc_, *set->object) != CollectionKind::Map) return nullptr;
    if (call.arguments.size() != 2 || !all_values(call.arguments)) return nullptr;
    const auto* sum = std::get_if<Expr::Binary>(&argument_value(call.arguments[1]).node);
    if (sum == nullptr || sum->operator_ != frontend::BinaryOperator::Add) return nullptr;
    if (!is_number(*sum->right, 1.0)) return nullptr;
    const auto* fallback = std::get_if<Expr::Logical>(&sum->left->node);
    if (fallback == nullptr || fallback->operator_ != LogicalOperator::NullishCoalesce) {
      return nullptr;
    }
    if (!is_number(*fallback->right, 0.0)) return nullptr;
    const auto* read = std::get_if<Expr::Call>(&fallback->left->node);
    // The inner read must be a plain call with one ordinary argument. An optional call or a spread
    // could behave differently from the combined instruction.
    if (read == nullptr || read->optional || read->arguments.size() != 1 ||
        !all_values(read->arguments)) {
      return nullptr;
    }
    const Expr::Member* get = member_named(*read->callee, "get");
    if (get == nullptr) return nullptr;
    // Both receivers and both keys have to match as simple expressions, because the fast path
    // evaluates each just once.
    if (!same_simple_expression(*set->object, *get->object)) return nullptr;
    if (!same_simple_expression(argument_value(call.arguments[0]),
                                argument_value(read->arguments[0]))) {
      return nullptr;
    }
    return set;
  }

  // Both references are borrowed from the caller. The compiler object has no state of its own, so
  // a new one can be made for each expression.
  FunctionList& functions_;
  FunctionCompiler& fc_;
};

}  // namespace

// The entry point for the other compiler sources. An error may leave part of the code already
// appended to `fc`, so callers pass it on instead of continuing.
Status compile_expression(FunctionList& functions, FunctionCompiler& fc, const Expr& expression) {
  return ExpressionCompiler(functions, fc).compile(expression);
}

// Gives the text form that the static property instructions and call names carry; numeric keys are
// converted to text. The compact object form does not use it and hands the PropertyName values to
// MakeObject unchanged.
std::string property_key_text(const PropertyName& name) {
  if (const auto* number = std::get_if<PropertyName::Number>(&name.node)) {
    return base::number_to_key_text(number->value);
  }
  if (const auto* id = std::get_if<PropertyName::Identifier>(&name.node)) return id->value;
  // Whatever is neither a number nor an identifier must be a string key; std::get would throw for
  // any other alternative.
  return std::get<PropertyName::String>(name.node).value;
}

}  // namespace quindle::compiler
