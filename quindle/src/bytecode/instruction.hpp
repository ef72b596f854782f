// The instruction set: the 71 instructions of compiled code, their operands and stack effects.
//
// Invariants:
// - `QUINDLE_INSTRUCTION_LIST` is the one list of instructions. Its order is the variant index
//   of `Instruction::node`, the value of `Opcode`, the program byte format's instruction number
//   and the interpreter's dispatch order; it must never change.
// - Every instruction is a plain record with value semantics (copying it deep-copies its texts,
//   lists and pattern). Each record carries `kName` and a static `fields(self, f)` that calls
//   f(operand kind, field name, field) for every operand in declaration order.
// - Jump targets, handler targets and `EnterFinally.exit` are indexes into the same function's
//   code list; the compiler writes `kPlaceholderTarget` first and patches it later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/syntax_tree.hpp"

namespace quindle::bytecode {

using frontend::BinaryOperator;
using frontend::Pattern;
using frontend::PropertyName;
using frontend::SourceSpan;
using frontend::UnaryOperator;
using frontend::UpdateOperator;

/// The target of a jump that has not been patched yet: the largest unsigned value.
inline constexpr uint64_t kPlaceholderTarget = UINT64_MAX;

/// What an operand means; the validator range-checks operands by this kind, the listings and the
/// byte format write them by it.
#define QUINDLE_OPERAND_KINDS(X)                                                        \
  X(Bool)          /* a boolean literal value */                                        \
  X(Number)        /* a 64-bit float literal value */                                   \
  X(Text)          /* literal text: strings, regexp pattern and flags, BigInt digits */ \
  X(Depth)         /* environment parent links to follow */                             \
  X(Slot)          /* visible binding index in that environment */                      \
  X(Name)          /* binding, global or static property name */                        \
  X(OptionalFlag)  /* the step is optional (?.) */                                      \
  X(WithThis)      /* the receiver lies below the callee */                             \
  X(Mutable)       /* the declared binding may be assigned again */                     \
  X(Count)         /* stack values consumed */                                          \
  X(FunctionId)    /* index into the program's functions */                             \
  X(JumpTarget)    /* index into the function's code */                                 \
  X(HandlerTarget) /* optional index into the function's code (catch or finally) */     \
  X(HandlerDepth)  /* handler stack depth a pending jump restores */                    \
  X(ScopeDepth)    /* environment depth a pending jump restores */                      \
  X(Span)          /* source span for errors and metrics */                             \
  X(Unary)         /* a unary operator */                                               \
  X(Binary)        /* a binary operator */                                              \
  X(Update)        /* an update operator */                                             \
  X(ElementIndex)  /* a destructuring element or start index */                         \
  X(PatternValue)  /* a whole binding pattern */                                        \
  X(PropertyKeys)  /* the keys of an object literal */                                  \
  X(ExcludedKeys)  /* property keys left out of an object rest */                       \
  X(CallName)      /* static callee member name, in memory only */

enum class OperandKind : uint8_t {
#define QUINDLE_OPERAND_KIND_ENUM(name) name,
  QUINDLE_OPERAND_KINDS(QUINDLE_OPERAND_KIND_ENUM)
#undef QUINDLE_OPERAND_KIND_ENUM
};

/// The kind's name as listings show it.
std::string_view operand_kind_name(OperandKind kind);

// The instruction list. Each entry: the name, then one (kind, type, field) triple per operand.
// The comment gives the instruction's effect; stack shapes are written bottom to top.
#define QUINDLE_INSTRUCTION_LIST(X)                                                                \
  X(PushUndefined)                                                        /* push undefined */     \
  X(PushNull)                                                             /* push null */          \
  X(PushBool, (Bool, bool, value))                                        /* push the boolean */   \
  X(PushNumber, (Number, double, value))                                  /* push the number */    \
  X(PushString, (Text, std::string, value))                               /* push the text */      \
  X(PushRegExp, (Text, std::string, pattern), (Text, std::string, flags)) /* push a new RegExp */  \
  X(LoadSlot, (Depth, uint64_t, depth), (Slot, uint64_t, slot)) /* push binding (depth, slot) */   \
  X(LoadSlotGetPropStatic, (Depth, uint64_t, depth), (Slot, uint64_t, slot),                       \
    (Name, std::string, name), (OptionalFlag, bool, optional)) /* push binding.name */             \
  X(LoadSlotLoadSlotGetPropComputed, (Depth, uint64_t, object_depth),                              \
    (Slot, uint64_t, object_slot), (Depth, uint64_t, property_depth),                              \
    (Slot, uint64_t, property_slot), (OptionalFlag, bool, optional)) /* push object[key] */        \
  X(LoadSlotDupGetPropStatic, (Depth, uint64_t, depth), (Slot, uint64_t, slot),                    \
    (Name, std::string, name), (OptionalFlag, bool, optional)) /* push binding, binding.name */    \
  X(LoadName, (Name, std::string, name))   /* push the binding found by name */                    \
  X(LoadGlobal, (Name, std::string, name)) /* push the global binding */                           \
  X(LoadGlobalObject)                      /* push the global object */                            \
  X(StoreSlot, (Depth, uint64_t, depth), (Slot, uint64_t, slot)) /* store top; it stays */         \
  X(StoreName, (Name, std::string, name))                        /* store top by name; it stays */ \
  X(StoreGlobal, (Name, std::string, name)) /* store top into the global; it stays */              \
  X(StoreSlotDiscard, (Depth, uint64_t, depth), (Slot, uint64_t, slot)) /* store and drop */       \
  X(StoreNameDiscard, (Name, std::string, name))         /* store by name and drop */              \
  X(StoreGlobalDiscard, (Name, std::string, name))       /* store into the global and drop */      \
  X(InitializePattern, (PatternValue, Pattern, pattern)) /* bind the pattern from the value */     \
  X(PushEnv)                                             /* enter a new environment */             \
  X(PopEnv)                                              /* return to the enclosing environment */ \
  X(DeclareName, (Name, std::string, name), (Mutable, bool, mutable_)) /* declare uninitialised */ \
  X(MakeClosure, (FunctionId, uint64_t, function_id)) /* push a closure over the environment */    \
  X(MakeArray, (Count, uint64_t, count))              /* push an array of the popped values */     \
  X(ArrayPush)                                        /* [array, value] -> [array] */              \
  X(ArrayPushHole) /* [array] -> [array] with a hole appended */                                   \
  X(ArrayExtend)   /* [array, iterable] -> [array] */                                              \
  X(MakeObject, (PropertyKeys, std::vector<PropertyName>, keys)) /* push an object of values */    \
  X(CopyDataProperties) /* [target, source] -> [target] */                                         \
  X(CreateIterator)     /* replace a value by an iterator over it */                               \
  X(IteratorNext)       /* [iterator] -> [value, done] */                                          \
  X(GetPropStatic, (Name, std::string, name),                                                      \
    (OptionalFlag, bool, optional))                  /* obj -> obj.name */                         \
  X(GetPropComputed, (OptionalFlag, bool, optional)) /* [object, key] -> object[key] */            \
  X(SetPropStatic, (Name, std::string, name))        /* [object, value] -> [value] */              \
  X(SetPropComputed)                                 /* [object, key, value] -> [value] */         \
  X(SetPropStaticDiscard, (Name, std::string, name)) /* [object, value] -> [] */                   \
  X(SetPropComputedDiscard)                          /* [object, key, value] -> [] */              \
  X(Unary, (Unary, UnaryOperator, op))               /* apply the unary operator */                \
  X(Binary, (Binary, BinaryOperator, op))            /* [left, right] -> result */                 \
  X(Update, (Update, UpdateOperator, op))            /* replace a value by value plus/minus one */ \
  X(PatternArrayIndex, (ElementIndex, uint64_t, index)) /* source -> its element at index */       \
  X(PatternArrayRest,                                                                              \
    (ElementIndex, uint64_t, start)) /* source -> array of elements from start */                  \
  X(PatternObjectRest, (ExcludedKeys, std::vector<std::string>, excluded)) /* source -> rest */    \
  X(Pop) /* drop the top value */                                                                  \
  X(Dup) /* duplicate the top value */                                                             \
  X(DupGetPropStatic, (Name, std::string, name),                                                   \
    (OptionalFlag, bool, optional)) /* push top.name */                                            \
  X(Dup2)                           /* [a, b] -> [a, b, a, b] */                                   \
  X(PushHandler, (HandlerTarget, std::optional<uint64_t>, catch_),                                 \
    (HandlerTarget, std::optional<uint64_t>, finally_)) /* install an exception handler */         \
  X(PopHandler)                                         /* remove the innermost handler */         \
  X(EnterFinally, (JumpTarget, uint64_t, exit)) /* start of a finally block ending at exit */      \
  X(BeginCatch)                                 /* push the caught exception */                    \
  X(Throw, (Span, SourceSpan, span))            /* throw the value; no successor */                \
  X(PushPendingJump, (JumpTarget, uint64_t, target),                                               \
    (HandlerDepth, uint64_t, target_handler_depth),                                                \
    (ScopeDepth, uint64_t, target_scope_depth))    /* record a jump past the finally blocks */     \
  X(PushPendingReturn)                             /* record a return of the value */              \
  X(PushPendingThrow)                              /* record a throw of the value */               \
  X(ContinuePending)                               /* carry out the innermost completion */        \
  X(Jump, (JumpTarget, uint64_t, target))          /* continue at the target */                    \
  X(JumpIfFalse, (JumpTarget, uint64_t, target))   /* jump when top is falsy; it stays */          \
  X(JumpIfTrue, (JumpTarget, uint64_t, target))    /* jump when top is truthy; it stays */         \
  X(JumpIfNullish, (JumpTarget, uint64_t, target)) /* jump when top is undefined/null; stays */    \
  X(Call, (CallName, std::optional<std::string>, name), (Count, uint64_t, argc),                   \
    (WithThis, bool, with_this), (OptionalFlag, bool, optional),                                   \
    (Span, SourceSpan, span))                /* [this?, callee, args...] -> result */              \
  X(MapSetCounter, (Span, SourceSpan, span)) /* [map, key] -> [map], map[key] + 1 */               \
  X(SetAddDirect, (Span, SourceSpan, span))  /* [set, value] -> [set] */                           \
  X(SetHasDirect, (Span, SourceSpan, span))  /* [set, value] -> [boolean] */                       \
  X(CallWithArray, (CallName, std::optional<std::string>, name), (WithThis, bool, with_this),      \
    (OptionalFlag, bool, optional),                                                                \
    (Span, SourceSpan, span))               /* [this?, callee, array] -> result */                 \
  X(Await)                                  /* suspend until the value settles */                  \
  X(Construct, (Count, uint64_t, argc))     /* [constructor, args...] -> object */                 \
  X(ConstructWithArray)                     /* [constructor, array] -> object */                   \
  X(Return)                                 /* return the top value (undefined if none) */         \
  X(PushBigInt, (Text, std::string, value)) /* push the BigInt of the digits */

inline constexpr std::size_t kInstructionCount = 71;

// --- record generation from the list -------------------------------------------------------
#define QUINDLE_INS_NARGS(...) QUINDLE_INS_NARGS_I(__VA_OPT__(__VA_ARGS__, ) 5, 4, 3, 2, 1, 0)
#define QUINDLE_INS_NARGS_I(a, b, c, d, e, n, ...) n
#define QUINDLE_INS_CAT(a, b) QUINDLE_INS_CAT_I(a, b)
#define QUINDLE_INS_CAT_I(a, b) a##b
#define QUINDLE_INS_EACH(m, ...) \
  QUINDLE_INS_CAT(QUINDLE_INS_EACH_, QUINDLE_INS_NARGS(__VA_ARGS__))(m __VA_OPT__(, ) __VA_ARGS__)
#define QUINDLE_INS_EACH_0(m)
#define QUINDLE_INS_EACH_1(m, a) m a
#define QUINDLE_INS_EACH_2(m, a, ...) m a QUINDLE_INS_EACH_1(m, __VA_ARGS__)
#define QUINDLE_INS_EACH_3(m, a, ...) m a QUINDLE_INS_EACH_2(m, __VA_ARGS__)
#define QUINDLE_INS_EACH_4(m, a, ...) m a QUINDLE_INS_EACH_3(m, __VA_ARGS__)
#define QUINDLE_INS_EACH_5(m, a, ...) m a QUINDLE_INS_EACH_4(m, __VA_ARGS__)
#define QUINDLE_INS_MEMBER(kind, type, field) type field{};
#define QUINDLE_INS_VISIT(kind, type, field) f(OperandKind::kind, #field, s.field);

/// The instruction records, one per entry of the list, in namespace `ins`.
namespace ins {
#define QUINDLE_INS_RECORD(name, ...)                                   \
  struct name {                                                         \
    static constexpr const char* kName = #name;                         \
    QUINDLE_INS_EACH(QUINDLE_INS_MEMBER, __VA_ARGS__)                   \
    template <class S, class F>                                         \
    static void fields([[maybe_unused]] S& s, [[maybe_unused]] F&& f) { \
      QUINDLE_INS_EACH(QUINDLE_INS_VISIT, __VA_ARGS__)                  \
    }                                                                   \
  };
QUINDLE_INSTRUCTION_LIST(QUINDLE_INS_RECORD)
#undef QUINDLE_INS_RECORD
}  // namespace ins

/// The instruction's number: its position in the list.
enum class Opcode : uint8_t {
#define QUINDLE_INS_OPCODE(name, ...) name,
  QUINDLE_INSTRUCTION_LIST(QUINDLE_INS_OPCODE)
#undef QUINDLE_INS_OPCODE
};

#define QUINDLE_INS_ALTERNATIVE(name, ...) , ins::name
#define QUINDLE_INS_DROP_FIRST(...) QUINDLE_INS_DROP_FIRST_I(__VA_ARGS__)
#define QUINDLE_INS_DROP_FIRST_I(first, ...) __VA_ARGS__
/// One instruction: a tagged union whose alternative index is its `Opcode`.
struct Instruction {
  using Node =
      std::variant<QUINDLE_INS_DROP_FIRST(QUINDLE_INSTRUCTION_LIST(QUINDLE_INS_ALTERNATIVE))>;
  Node node;

  Instruction() = default;
  template <class T, class = decltype(T::kName)>
  Instruction(T value) : node(std::move(value)) {}
  // Copying, moving and destroying visit all 71 alternatives (and a copy the patterns they
  // hold); they are compiled once, in instruction.cpp, rather than in every unit that keeps code.
  Instruction(const Instruction& other);
  Instruction(Instruction&& other) noexcept;
  Instruction& operator=(const Instruction& other);
  Instruction& operator=(Instruction&& other) noexcept;
  ~Instruction();

  Opcode opcode() const { return static_cast<Opcode>(node.index()); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
  template <class T>
  T& as() {
    return std::get<T>(node);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(node);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&node);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }
};
#undef QUINDLE_INS_ALTERNATIVE
static_assert(std::variant_size_v<Instruction::Node> == kInstructionCount);

/// The instruction's name as in the list ("LoadSlot").
std::string_view opcode_name(Opcode opcode);
inline std::string_view instruction_name(const Instruction& instruction) {
  return opcode_name(instruction.opcode());
}

/// Operand-stack effect of one instruction: the depth it needs, the values it pops and pushes.
/// `Return` pops the top value when there is one and is given as needing and popping 0.
struct StackEffect {
  uint64_t needs = 0;
  uint64_t pops = 0;
  uint64_t pushes = 0;
};
StackEffect stack_effect(const Instruction& instruction);

/// Calls `f(target)` with a reference to every present code-index operand: the jump targets,
/// `EnterFinally.exit`, `PushPendingJump.target` and the present handler targets.
template <class F>
void for_each_target(Instruction& instruction, F&& f) {
  std::visit(
      [&](auto& record) {
        using T = std::decay_t<decltype(record)>;
        T::fields(record, [&](OperandKind kind, const char*, auto& field) {
          using Field = std::decay_t<decltype(field)>;
          if constexpr (std::is_same_v<Field, uint64_t>) {
            if (kind == OperandKind::JumpTarget) f(field);
          } else if constexpr (std::is_same_v<Field, std::optional<uint64_t>>) {
            if (kind == OperandKind::HandlerTarget && field) f(*field);
          }
        });
      },
      instruction.node);
}
template <class F>
void for_each_target(const Instruction& instruction, F&& f) {
  Instruction& mutable_instruction = const_cast<Instruction&>(instruction);
  for_each_target(mutable_instruction,
                  [&](uint64_t& target) { f(static_cast<const uint64_t&>(target)); });
}

/// One instruction as a listing line: the name, then each operand as field=value.
std::string format_instruction(const Instruction& instruction);
/// A whole code list, one numbered line per instruction ("3: Jump target=7").
std::string format_code(const std::vector<Instruction>& code);

}  // namespace quindle::bytecode
