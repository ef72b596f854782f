// Decoded code: each function's instructions as compact fixed-size records for the dispatch
// loop, made once per program and kept beside it.
//
// Invariants:
// - Record k of a function stands for instruction k of its code list; a program's decoded
//   function holds one record more, End, after the last one, so that the loop needs no bounds
//   check when it steps on from an instruction. Jump targets past that End record are left to
//   the full instruction (Generic), so that a decoded jump never leaves the records. The
//   instructions stay the source of truth: the interpreter's general path, the
//   validator, listings and the program bytes read them, never the records.
// - `base` is always instruction k's own opcode. `op` is that opcode, `Generic` (an operand does
//   not fit the record: only the full instruction may run it), or a fused operation standing for
//   the run of instructions that starts at k. The records after a fused one stay as they would
//   be alone, so a jump into the run finds its own instruction, and a fused operation reads the
//   operands of the later instructions from their records.
// - Operands are copied, never checked: programs may arrive as bytes and may not have been
//   validated, so the dispatch loop checks every index it takes from a record as it would from
//   the instruction.
// - A program's decoded code is made on first use, at most once per program object (threads
//   that race for it keep one), and freed with the program; a copied or moved program starts
//   without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bytecode/instruction.hpp"

namespace quindle::bytecode {

/// What a record runs: the instruction opcodes first (the same numbers as `Opcode`), then
/// `Generic`, then the fused runs.
#define QUINDLE_FUSED_OPERATIONS(X)                                                              \
  X(LoadSlotPushNumberBinary) /* LoadSlot, PushNumber, Binary */                                 \
  X(LoadSlotLoadSlotBinary)   /* LoadSlot, LoadSlot, Binary */                                   \
  X(PushNumberBinary)         /* PushNumber, Binary */                                           \
  X(LoadSlotBinary)           /* LoadSlot, Binary */                                             \
  X(JumpIfFalsePop)           /* JumpIfFalse, then the Pop after it or the Pop at its target */  \
  X(StepSlot)                 /* LoadSlot, Dup, Update, StoreSlotDiscard of that binding, Pop */ \
  X(BinaryThen)               /* Binary, then a value tail (see kTailBinary) */                  \
  X(End) /* the record after a function's last instruction: no instruction, nothing runs */      \
  X(GetPropStaticBinary)         /* LoadSlotGetPropStatic, Binary */                             \
  X(GetPropStaticPairBinary)     /* LoadSlotGetPropStatic, LoadSlotGetPropStatic, Binary */      \
  X(LoadSlotGetPropStaticBinary) /* LoadSlot, LoadSlotGetPropStatic, Binary */                   \
  X(LoadSlotPush) /* LoadSlot, then a LoadSlot or PushNumber that starts no fused run */         \
  /* DeclareName, a PushNumber, PushUndefined or LoadSlot, InitializePattern of that name */     \
  X(DeclareNameInitialize)                                                                       \
  X(PushEnvDeclare) /* PushEnv, then the DeclareName (or DeclareNameInitialize) after it */      \
  X(PopEnvStepSlot) /* PopEnv, then the StepSlot after it */                                     \
  /* LoadSlot, Dup, Update, StoreSlotDiscard of that binding: `x++` whose value is used */       \
  X(StepSlotKeep)                                                                                \
  X(StepSlotValue) /* LoadSlot, Update, StoreSlot of that binding: `++x` as a value */         \
  /* Dup, then a LoadSlot or PushNumber and a Binary of the two (a switch's case test) */        \
  X(DupLoadSlotBinary)                                                                           \
  X(DupPushNumberBinary)                                                                         \
  X(PopJump) /* Pop, then a Jump (a switch case's break) */                                    \
  X(LoadSlotGetPropComputed) /* LoadSlot, GetPropComputed: an element at a binding's index */ \
  /* A DupPushNumberBinary or DupLoadSlotBinary of === whose tail is a branch alone, the */     \
  /* first of a chain of such case tests, each the next one's predecessor at its branch's */     \
  /* target (a switch): `a` holds the number of tests in the chain */                            \
  X(SwitchCases)                                                                                 \
  X(PopEnvJump) /* PopEnv, then the Jump after it (the end of a loop body's block) */          \
  /* Groups of a LoadName of one name, a PatternArrayIndex or GetPropStatic of its value and an */ \
  /* InitializePattern of a lone name or a StoreSlotDiscard of the element, one after another */   \
  /* (the elements of a destructuring pattern): `sub` holds the number of groups */                \
  X(PatternElements)                                                                             \
  /* DeclareName, then the InitializePattern of that name alone, the value already on the */      \
  /* stack (a destructuring temporary taking its source) */                                        \
  X(PatternTemporary)                                                                             \
  /* An update of a member held in temporaries (`o.n++`, `--a[i]`): the LoadName of the object */ \
  /* (and of the key), the read, a Dup for the postfix form, the Update, the declaration and */    \
  /* binding of the value, the loads of the object (key) and value, the write, [Pop] */          \
  X(MemberUpdate)                                                                                 \
  /* Dup2, GetPropComputed, a LoadSlot or PushNumber, Binary, SetPropComputed[Discard]: a */       \
  /* compound assignment of an element (`a[i] += x`, `counts[k] -= 1`) */                          \
  X(ElementCompound)                                                                             \
  /* IteratorNext, JumpIfTrue, then the Pop after it or (the loop done) the Pop at its */        \
  /* target: the head of a for-of loop */                                                        \
  X(IteratorNextJumpPop)                                                                         \
  X(LoadSlotIteratorNextJumpPop) /* LoadSlot of the iterator, then an IteratorNextJumpPop */

enum class DecodedOp : uint8_t {
#define QUINDLE_DECODED_PLAIN(name, ...) name,
  QUINDLE_INSTRUCTION_LIST(QUINDLE_DECODED_PLAIN)
#undef QUINDLE_DECODED_PLAIN
      Generic,
#define QUINDLE_DECODED_FUSED(name) name,
  QUINDLE_FUSED_OPERATIONS(QUINDLE_DECODED_FUSED)
#undef QUINDLE_DECODED_FUSED
};
static_assert(static_cast<std::size_t>(DecodedOp::Generic) == kInstructionCount);
/// Every operation past Generic is a fused one (End included), so that the dispatch loop tells
/// them from the instructions' own with one comparison.
inline constexpr DecodedOp kFirstFusedOp = DecodedOp::LoadSlotPushNumberBinary;
static_assert(static_cast<std::size_t>(kFirstFusedOp) == kInstructionCount + 1);

/// One decoded instruction. Operands by instruction:
/// - PushBool: `flag`; PushNumber: `number`;
/// - LoadSlot, LoadSlotGetPropStatic, StoreSlot, StoreSlotDiscard: `a` the depth, `b` the slot;
/// - LoadSlotLoadSlotGetPropComputed: `a` the object depth (high 16 bits) and the property depth
///   (low 16 bits), `b` the object slot (low 32 bits) and the property slot (high 32 bits);
/// - Binary, Update: `sub` the operator;
/// - PatternArrayIndex: `b` the index; Jump, JumpIfFalse, JumpIfTrue, JumpIfNullish: `b` the target;
/// - PushHandler: `flag` bit 0 a catch target (in `a`), bit 1 a finally target (in `b`);
/// - Call: `b` the argument count, `flag` kCallWithThis when a receiver lies below the callee;
/// - MakeObject: `flag` kObjectKeysDistinct when every key is a text and no two are the same,
///   and then `b` the keys' text bytes in all;
/// - DeclareName: `b` the address of its name (see record_name), `a` 1 for a mutable binding;
/// - LoadName, and InitializePattern of a lone name: `b` the address of a `std::string` holding
///   the name (see record_name), 0 for an InitializePattern of any other pattern. The text is
///   the first DeclareName's of that name in the code when there is one, else the instruction's
///   own. Every name address points into the code list the records were made of, valid while
///   it is. `a` is 0, or 1 + the position at which the code's layout has the running
///   environment hold the name's binding (see add_binding_positions in the decoder): a guess,
///   whose binding's name is compared before it is used.
/// - MemberUpdate: `a` and `b` those of the object's LoadName, `sub` the run's shape
///   (kUpdateComputed and the rest; see member_update_length).
/// - PushEnvDeclare: `sub` 0, or the number (2 or more) of DeclareName records after it, of names
///   no two of which are the same, that it declares at once in the environment it makes.
/// JumpIfFalsePop sets `flag` when its target holds a Pop. The fused runs that compute a value
/// (the Binary ones) keep in `flag` the value tail that follows them (kTail* bits); StepSlot
/// sets kTailJump when a Jump follows it, and kTailLoopTest as well when that Jump's target is a
/// loop's test.
struct DecodedInstruction {
  DecodedOp op = DecodedOp::Generic;
  Opcode base = Opcode::PushUndefined;
  uint8_t flag = 0;
  uint8_t sub = 0;
  uint32_t a = 0;
  union {
    uint64_t b = 0;
    double number;
  };
};
static_assert(sizeof(DecodedInstruction) == 16);

/// The instructions after a fused run's value that the run may carry out as well, in this
/// order: a PushNumber and a Binary of the value and that number (kTailNumber), then a Binary
/// whose right operand is the value (its left one the value below it on the stack), then one of
/// a JumpIfFalse whose Pop follows it (JumpIfFalsePop), a StoreSlotDiscard of the value, a
/// SetPropStaticDiscard of the value into the object below it (kTailSetProp), or the
/// InitializePattern of a lone name that the value initializes (kTailInitialize: `const v = a *
/// b`). Without them the value is pushed.
inline constexpr uint8_t kTailBinary = 1;
inline constexpr uint8_t kTailBranch = 2;
inline constexpr uint8_t kTailStore = 4;
/// After a StepSlot: the Jump that follows it.
inline constexpr uint8_t kTailJump = 8;
/// After a StepSlot's Jump: the loop's test at the Jump's target, a LoadSlotPushNumberBinary or
/// LoadSlotLoadSlotBinary of <, <=, > or >= whose tail is a branch alone (kTailBranch). Not a
/// value tail.
inline constexpr uint8_t kTailLoopTest = 64;
inline constexpr uint8_t kTailNumber = 16;
inline constexpr uint8_t kTailSetProp = 32;
inline constexpr uint8_t kTailInitialize = 128;
/// Every tail bit but kTailLoopTest.
inline constexpr uint8_t kTailBits = 63 | kTailInitialize;

/// The number of instructions of a tail.
constexpr uint64_t tail_length(uint8_t tail) {
  return ((tail & kTailNumber) ? 2 : 0) + ((tail & kTailBinary) ? 1 : 0) +
         ((tail & kTailBranch) ? 2 : 0) + ((tail & kTailStore) ? 1 : 0) +
         ((tail & kTailJump) ? 1 : 0) + ((tail & kTailSetProp) ? 1 : 0) +
         ((tail & kTailInitialize) ? 1 : 0);
}
/// The most instructions a fused run and its tail stand for (LoadSlot, PushNumber, Binary, then
/// PushNumber, Binary, Binary, JumpIfFalse, Pop).
inline constexpr uint64_t kLongestFusedRun = 8;

/// The most DeclareName records a PushEnvDeclare declares at once.
inline constexpr uint64_t kLongestDeclarationRun = 16;

/// Bits of a decoded MemberUpdate's `sub`: the key is computed (a LoadName of the key follows
/// the object's, and the read and write are GetPropComputed and SetPropComputed[Discard]); a
/// Dup keeps the value read (the postfix form); the write leaves the value (SetPropStatic or
/// SetPropComputed rather than their Discard forms); a Pop after the write drops the value left
/// (a postfix update as a statement).
inline constexpr uint8_t kUpdateComputed = 1;
inline constexpr uint8_t kUpdatePostfix = 2;
inline constexpr uint8_t kUpdateKeepsValue = 4;
inline constexpr uint8_t kUpdateThenPop = 8;
/// The number of instructions a MemberUpdate of shape `shape` stands for: LoadName, GetPropStatic,
/// [Dup], Update, DeclareName, InitializePattern, LoadName, LoadName, SetPropStatic[Discard],
/// [Pop], and two LoadNames more for a computed key.
constexpr uint64_t member_update_length(uint8_t shape) {
  return 8 + ((shape & kUpdateComputed) ? 2 : 0) + ((shape & kUpdatePostfix) ? 1 : 0) +
         ((shape & kUpdateThenPop) ? 1 : 0);
}

/// Bits of a decoded PushHandler's `flag`.
inline constexpr uint8_t kHandlerHasCatch = 1;
inline constexpr uint8_t kHandlerHasFinally = 2;
/// The bit of a decoded Call's `flag`.
inline constexpr uint8_t kCallWithThis = 1;
/// The bit of a decoded MakeObject's `flag`.
inline constexpr uint8_t kObjectKeysDistinct = 1;

/// The name a DeclareName, LoadName or InitializePattern record carries (nonzero `b`). A binding declared by
/// the DeclareName whose text it is borrows that same text, so that comparing the two names
/// ends at their equal addresses.
inline const std::string& record_name(const DecodedInstruction& record) {
  return *reinterpret_cast<const std::string*>(static_cast<uintptr_t>(record.b));
}

struct BytecodeProgram;
class DecodedProgram;

/// The slot beside a program that holds its decoded code once made.
class DecodedCodeSlot {
 public:
  DecodedCodeSlot() = default;
  DecodedCodeSlot(const DecodedCodeSlot&) noexcept {}
  DecodedCodeSlot& operator=(const DecodedCodeSlot&) noexcept;
  ~DecodedCodeSlot();

 private:
  friend const DecodedInstruction* decoded_code(const BytecodeProgram& program,
                                                uint64_t function_id);
  friend bool decode_without_fusion(const BytecodeProgram& program);
  mutable std::atomic<DecodedProgram*> decoded_{nullptr};
};

/// The records of function `function_id` (in range) of the program, decoding the whole program
/// on first use: one per instruction, then the End record.
const DecodedInstruction* decoded_code(const BytecodeProgram& program, uint64_t function_id);

/// Gives a program not decoded yet decoded code without fused operations, so that every
/// instruction runs alone (for tests that hold the fused runs against single steps). False when
/// the program was decoded already.
bool decode_without_fusion(const BytecodeProgram& program);

/// The records of one code list (one per instruction, without the End record), with the fused
/// operations unless `fuse` is false.
std::vector<DecodedInstruction> decode_code(const std::vector<Instruction>& code, bool fuse = true);

}  // namespace quindle::bytecode
