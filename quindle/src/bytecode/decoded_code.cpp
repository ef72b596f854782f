// Decoded code: the record of each instruction, the fused runs, and the slot a program keeps
// its decoded code in.
#include "bytecode/decoded_code.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bytecode/program.hpp"

namespace quindle::bytecode {

namespace {
// Gives the LoadName and lone-name InitializePattern records of a function the positions where
// its environments are expected to hold their names (see BindingLayout).
void add_binding_positions(std::vector<DecodedInstruction>& records,
                           const FunctionPrototype& function, bool is_root);
}  // namespace

class DecodedProgram {
 public:
  DecodedProgram(const BytecodeProgram& program, bool fuse) {
    functions_.reserve(program.functions.size());
    for (std::size_t id = 0; id < program.functions.size(); ++id) {
      const FunctionPrototype& function = program.functions[id];
      std::vector<DecodedInstruction> records = decode_code(function.code, fuse);
      add_binding_positions(records, function, id == program.root);
      DecodedInstruction end;
      end.op = DecodedOp::End;
      records.push_back(end);
      functions_.push_back(std::move(records));
    }
  }
  const DecodedInstruction* function(uint64_t id) const { return functions_[id].data(); }

 private:
  std::vector<std::vector<DecodedInstruction>> functions_;
};

namespace {

constexpr bool fits_u32(uint64_t value) { return value <= UINT32_MAX; }

// Whether an object literal's keys are all texts (no number keys, whose texts are made when the
// object is) and no two are the same, so that its object is made of them in order without a
// search. A literal's keys are constant: this is decided once, here.
bool literal_keys_distinct(const std::vector<PropertyName>& keys) {
  std::vector<std::string_view> texts;
  texts.reserve(keys.size());
  for (const PropertyName& key : keys) {
    if (const auto* identifier = std::get_if<PropertyName::Identifier>(&key.node)) {
      texts.push_back(identifier->value);
    } else if (const auto* text = std::get_if<PropertyName::String>(&key.node)) {
      texts.push_back(text->value);
    } else {
      return false;
    }
  }
  std::sort(texts.begin(), texts.end());
  return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

DecodedInstruction generic(Opcode opcode) {
  DecodedInstruction record;
  record.op = DecodedOp::Generic;
  record.base = opcode;
  return record;
}

// The record of one instruction on its own.
DecodedInstruction decode_instruction(const Instruction& instruction) {
  const Opcode opcode = instruction.opcode();
  DecodedInstruction record;
  record.op = static_cast<DecodedOp>(opcode);
  record.base = opcode;
  switch (opcode) {
    case Opcode::PushBool:
      record.flag = instruction.as<ins::PushBool>().value ? 1 : 0;
      break;
    case Opcode::PushNumber:
      record.number = instruction.as<ins::PushNumber>().value;
      break;
    case Opcode::LoadSlot:
    case Opcode::LoadSlotGetPropStatic:
    case Opcode::StoreSlot:
    case Opcode::StoreSlotDiscard: {
      uint64_t depth = 0;
      uint64_t slot = 0;
      std::visit(
          [&](const auto& node) {
            if constexpr (requires { node.depth, node.slot; }) {
              depth = node.depth;
              slot = node.slot;
            }
          },
          instruction.node);
      if (!fits_u32(depth)) return generic(opcode);
      record.a = static_cast<uint32_t>(depth);
      record.b = slot;
      break;
    }
    case Opcode::LoadSlotLoadSlotGetPropComputed: {
      const auto& i = instruction.as<ins::LoadSlotLoadSlotGetPropComputed>();
      if (i.object_depth > UINT16_MAX || i.property_depth > UINT16_MAX ||
          !fits_u32(i.object_slot) || !fits_u32(i.property_slot)) {
        return generic(opcode);
      }
      record.a = static_cast<uint32_t>(i.object_depth << 16 | i.property_depth);
      record.b = i.object_slot | i.property_slot << 32;
      break;
    }
    case Opcode::Binary: {
      const auto op = static_cast<uint32_t>(instruction.as<ins::Binary>().op);
      if (op > UINT8_MAX) return generic(opcode);
      record.sub = static_cast<uint8_t>(op);
      break;
    }
    case Opcode::Update: {
      const auto op = static_cast<uint32_t>(instruction.as<ins::Update>().op);
      if (op > UINT8_MAX) return generic(opcode);
      record.sub = static_cast<uint8_t>(op);
      break;
    }
    case Opcode::PatternArrayIndex:
      record.b = instruction.as<ins::PatternArrayIndex>().index;
      break;
    case Opcode::Jump:
      record.b = instruction.as<ins::Jump>().target;
      break;
    case Opcode::JumpIfFalse:
      record.b = instruction.as<ins::JumpIfFalse>().target;
      break;
    case Opcode::JumpIfTrue:
      record.b = instruction.as<ins::JumpIfTrue>().target;
      break;
    case Opcode::JumpIfNullish:
      record.b = instruction.as<ins::JumpIfNullish>().target;
      break;
    case Opcode::Call: {
      const auto& i = instruction.as<ins::Call>();
      record.b = i.argc;
      record.flag = i.with_this ? kCallWithThis : 0;
      break;
    }
    case Opcode::MakeObject: {
      const auto& keys = instruction.as<ins::MakeObject>().keys;
      if (literal_keys_distinct(keys)) {
        record.flag = kObjectKeysDistinct;
        for (const PropertyName& key : keys) {
          const auto* identifier = std::get_if<PropertyName::Identifier>(&key.node);
          record.b += identifier != nullptr ? identifier->value.size()
                                            : std::get<PropertyName::String>(key.node).value.size();
        }
      }
      break;
    }
    case Opcode::PushHandler: {
      const auto& i = instruction.as<ins::PushHandler>();
      if (i.catch_) {
        if (!fits_u32(*i.catch_)) return generic(opcode);
        record.flag |= kHandlerHasCatch;
        record.a = static_cast<uint32_t>(*i.catch_);
      }
      if (i.finally_) {
        record.flag |= kHandlerHasFinally;
        record.b = *i.finally_;
      }
      break;
    }
    default:
      break;
  }
  return record;
}

// Whether records [at, at + ops.size()) are the plain records of exactly these instructions.
bool plain_run(const std::vector<DecodedInstruction>& records, std::size_t at,
               std::initializer_list<Opcode> ops) {
  if (records.size() - at < ops.size()) return false;
  for (Opcode op : ops) {
    const DecodedInstruction& record = records[at++];
    if (record.base != op || record.op == DecodedOp::Generic) return false;
  }
  return true;
}

// The number of instructions of a fused operation's own run, without its tail.
uint64_t run_length(DecodedOp op) {
  switch (op) {
    case DecodedOp::LoadSlotPushNumberBinary:
    case DecodedOp::LoadSlotLoadSlotBinary:
    case DecodedOp::GetPropStaticPairBinary:
    case DecodedOp::LoadSlotGetPropStaticBinary:
    case DecodedOp::DupLoadSlotBinary:
    case DecodedOp::DupPushNumberBinary:
      return 3;
    case DecodedOp::PushNumberBinary:
    case DecodedOp::LoadSlotBinary:
    case DecodedOp::JumpIfFalsePop:
    case DecodedOp::GetPropStaticBinary:
    case DecodedOp::LoadSlotPush:
      return 2;
    case DecodedOp::StepSlot:
      return 5;
    case DecodedOp::StepSlotKeep:
      return 4;
    case DecodedOp::IteratorNextJumpPop:
      return 3;
    case DecodedOp::LoadSlotIteratorNextJumpPop:
      return 4;
    case DecodedOp::PopJump:
    case DecodedOp::LoadSlotGetPropComputed:
    case DecodedOp::PopEnvJump:
      return 2;
    case DecodedOp::StepSlotValue:
      return 3;
    case DecodedOp::BinaryThen:
      return 1;
    default:
      return 0;
  }
}

// The value tail of the records from `at` on (see kTailBinary).
uint8_t value_tail(const std::vector<DecodedInstruction>& records, std::size_t at) {
  using enum Opcode;
  uint8_t tail = 0;
  if (plain_run(records, at, {PushNumber, Binary})) {
    tail |= kTailNumber;
    at += 2;
  }
  if (plain_run(records, at, {Binary})) {
    tail |= kTailBinary;
    ++at;
  }
  if (plain_run(records, at, {JumpIfFalse, Pop})) {
    tail |= kTailBranch;
  } else if (plain_run(records, at, {StoreSlotDiscard})) {
    tail |= kTailStore;
  } else if (plain_run(records, at, {SetPropStaticDiscard})) {
    tail |= kTailSetProp;
  } else if (plain_run(records, at, {InitializePattern}) && records[at].b != 0) {
    tail |= kTailInitialize;
  }
  return tail;
}

// Whether the instruction two after the DeclareName at `at` binds the declared name alone (an
// InitializePattern of that identifier), so that the declaration's binding is the one it
// initializes.
bool initializes_declared_name(const std::vector<Instruction>& code, std::size_t at) {
  const auto* declare = code[at].get_if<ins::DeclareName>();
  const auto* initialize = code[at + 2].get_if<ins::InitializePattern>();
  if (declare == nullptr || initialize == nullptr) return false;
  const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&initialize->pattern.node);
  return identifier != nullptr && identifier->name == declare->name;
}

// The number of DeclareName records from `at` on that run as their own operation and declare
// names no two of which are the same (at most kLongestDeclarationRun), or 0 for fewer than two:
// in an environment just made, each declares a new binding, so none needs a search.
uint8_t declaration_run_length(const std::vector<DecodedInstruction>& records, std::size_t at) {
  std::size_t length = 0;
  while (at + length < records.size() && length < kLongestDeclarationRun) {
    const DecodedInstruction& record = records[at + length];
    if (record.base != Opcode::DeclareName || record.op != DecodedOp::DeclareName) break;
    bool repeated = false;
    for (std::size_t before = at; before < at + length; ++before) {
      repeated = repeated || record_name(records[before]) == record_name(record);
    }
    if (repeated) break;
    ++length;
  }
  return length >= 2 ? static_cast<uint8_t>(length) : 0;
}

// The fused operation starting at `at`, or the record's own; `next` is the one chosen for the
// record after it (the record's own past the last).
DecodedOp fused_operation(const std::vector<DecodedInstruction>& records,
                          const std::vector<Instruction>& code, std::size_t at, DecodedOp next) {
  using enum Opcode;
  const DecodedInstruction& record = records[at];
  if (record.op == DecodedOp::Generic) return record.op;
  // A compound assignment of an element by a binding or a number.
  if (plain_run(records, at, {Dup2, GetPropComputed}) &&
      (plain_run(records, at + 2, {LoadSlot, Binary}) ||
       plain_run(records, at + 2, {PushNumber, Binary})) &&
      (plain_run(records, at + 4, {SetPropComputed}) ||
       plain_run(records, at + 4, {SetPropComputedDiscard}))) {
    return DecodedOp::ElementCompound;
  }
  // A declaration with a plain value: `let x = 0`, `const y = z`, `let u;`.
  if ((plain_run(records, at, {DeclareName, PushNumber, InitializePattern}) ||
       plain_run(records, at, {DeclareName, PushUndefined, InitializePattern}) ||
       plain_run(records, at, {DeclareName, LoadSlot, InitializePattern})) &&
      initializes_declared_name(code, at)) {
    return DecodedOp::DeclareNameInitialize;
  }
  // A block that opens with a declaration.
  if (plain_run(records, at, {PushEnv, DeclareName})) return DecodedOp::PushEnvDeclare;
  // The end of a loop body's block, then the loop's step.
  if (plain_run(records, at, {PopEnv}) && next == DecodedOp::StepSlot) {
    return DecodedOp::PopEnvStepSlot;
  }
  if (plain_run(records, at, {PopEnv, Jump})) return DecodedOp::PopEnvJump;
  if (plain_run(records, at, {LoadSlot, Dup, Update, StoreSlotDiscard, Pop}) &&
      records[at + 3].a == record.a && records[at + 3].b == record.b) {
    return DecodedOp::StepSlot;
  }
  // A step whose value is used: `a[i++]`, `stack[--sp]`.
  if (plain_run(records, at, {LoadSlot, Dup, Update, StoreSlotDiscard}) &&
      records[at + 3].a == record.a && records[at + 3].b == record.b) {
    return DecodedOp::StepSlotKeep;
  }
  if (plain_run(records, at, {LoadSlot, Update, StoreSlot}) && records[at + 2].a == record.a &&
      records[at + 2].b == record.b) {
    return DecodedOp::StepSlotValue;
  }
  if (plain_run(records, at, {LoadSlot, PushNumber, Binary})) {
    return DecodedOp::LoadSlotPushNumberBinary;
  }
  if (plain_run(records, at, {LoadSlot, LoadSlot, Binary})) {
    return DecodedOp::LoadSlotLoadSlotBinary;
  }
  if (plain_run(records, at, {LoadSlot, LoadSlotGetPropStatic, Binary})) {
    return DecodedOp::LoadSlotGetPropStaticBinary;
  }
  if (plain_run(records, at, {LoadSlot, Binary})) return DecodedOp::LoadSlotBinary;
  // An element read whose array was computed and whose index is a binding: `b[k][j]`.
  if (plain_run(records, at, {LoadSlot, GetPropComputed})) {
    return DecodedOp::LoadSlotGetPropComputed;
  }
  if (plain_run(records, at, {LoadSlotGetPropStatic, LoadSlotGetPropStatic, Binary})) {
    return DecodedOp::GetPropStaticPairBinary;
  }
  if (plain_run(records, at, {LoadSlotGetPropStatic, Binary})) {
    return DecodedOp::GetPropStaticBinary;
  }
  if (plain_run(records, at, {Dup, LoadSlot, Binary})) return DecodedOp::DupLoadSlotBinary;
  if (plain_run(records, at, {Dup, PushNumber, Binary})) return DecodedOp::DupPushNumberBinary;
  if (plain_run(records, at, {PushNumber, Binary})) return DecodedOp::PushNumberBinary;
  if (plain_run(records, at, {JumpIfFalse, Pop})) return DecodedOp::JumpIfFalsePop;
  if (plain_run(records, at, {Pop, Jump})) return DecodedOp::PopJump;
  if (plain_run(records, at, {IteratorNext, JumpIfTrue, Pop})) {
    return DecodedOp::IteratorNextJumpPop;
  }
  if (plain_run(records, at, {LoadSlot, IteratorNext, JumpIfTrue, Pop})) {
    return DecodedOp::LoadSlotIteratorNextJumpPop;
  }
  if (plain_run(records, at, {Binary}) && value_tail(records, at + 1) != 0) {
    return DecodedOp::BinaryThen;
  }
  // Two pushes (the operands of a call, say), unless the second starts a run of its own, which
  // then takes more instructions in one step.
  if ((plain_run(records, at, {LoadSlot, LoadSlot}) ||
       plain_run(records, at, {LoadSlot, PushNumber})) &&
      next == records[at + 1].op) {
    return DecodedOp::LoadSlotPush;
  }
  return record.op;
}

// Whether a Binary record's operator is one of <, <=, > and >=.
bool is_comparison(uint8_t sub) {
  using enum frontend::BinaryOperator;
  const auto op = static_cast<frontend::BinaryOperator>(sub);
  return op == LessThan || op == LessThanEq || op == GreaterThan || op == GreaterThanEq;
}

// The tail bits of the fused operation `op` starting at `at`.
uint8_t fused_tail(const std::vector<DecodedInstruction>& records, std::size_t at, DecodedOp op) {
  const std::size_t end = at + static_cast<std::size_t>(run_length(op));
  switch (op) {
    case DecodedOp::LoadSlotPushNumberBinary:
    case DecodedOp::LoadSlotLoadSlotBinary:
    case DecodedOp::PushNumberBinary:
    case DecodedOp::LoadSlotBinary:
    case DecodedOp::BinaryThen:
    case DecodedOp::GetPropStaticBinary:
    case DecodedOp::GetPropStaticPairBinary:
    case DecodedOp::LoadSlotGetPropStaticBinary:
    case DecodedOp::DupLoadSlotBinary:
    case DecodedOp::DupPushNumberBinary:
      return value_tail(records, end);
    case DecodedOp::StepSlot:
      return plain_run(records, end, {Opcode::Jump}) ? kTailJump : 0;
    default:
      return 0;
  }
}

// The most groups one PatternElements record stands for.
inline constexpr std::size_t kLongestPatternRun = 16;

// The number of groups of a PatternElements run at `at` (see PatternElements), each of plain
// records: a LoadName that carries its name (the same name in every group),
// a PatternArrayIndex or GetPropStatic, then an InitializePattern that carries its lone name or a
// StoreSlotDiscard. At most kLongestPatternRun; 0 for none.
std::size_t pattern_element_groups(const std::vector<DecodedInstruction>& records, std::size_t at) {
  using enum Opcode;
  std::size_t groups = 0;
  while (groups < kLongestPatternRun) {
    const std::size_t first = at + 3 * groups;
    if (!plain_run(records, first, {LoadName}) || records[first].b == 0 ||
        record_name(records[first]) != record_name(records[at])) {
      break;
    }
    if (!plain_run(records, first + 1, {PatternArrayIndex}) &&
        !plain_run(records, first + 1, {GetPropStatic})) {
      break;
    }
    const bool initializes =
        plain_run(records, first + 2, {InitializePattern}) && records[first + 2].b != 0;
    if (!initializes && !plain_run(records, first + 2, {StoreSlotDiscard})) break;
    ++groups;
  }
  return groups;
}

// Whether the record at `at` is a plain DeclareName followed by the plain InitializePattern of
// the declared name alone (see PatternTemporary).
bool declares_bound_temporary(const std::vector<DecodedInstruction>& records,
                              const std::vector<Instruction>& code, std::size_t at) {
  if (records[at].op != DecodedOp::DeclareName ||
      !plain_run(records, at, {Opcode::DeclareName, Opcode::InitializePattern}) ||
      records[at + 1].b == 0) {
    return false;
  }
  const auto* declare = code[at].get_if<ins::DeclareName>();
  const auto* initialize = code[at + 1].get_if<ins::InitializePattern>();
  const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&initialize->pattern.node);
  return identifier != nullptr && identifier->name == declare->name;
}

// The name a plain LoadName record at `at` reads; null for any other record.
const std::string* loaded_name(const std::vector<DecodedInstruction>& records, std::size_t at) {
  if (!plain_run(records, at, {Opcode::LoadName}) || records[at].b == 0) return nullptr;
  return &record_name(records[at]);
}

// The shape of the MemberUpdate that starts at the LoadName record `at` (kUpdateComputed and the
// rest), as compile_update emits it after the object (and key) temporaries took their values:
// the temporaries' loads, the read, [Dup], Update, the value temporary declared and bound alone,
// the loads of the object, [key,] value and the write of the same name, and a Pop after it
// where the update leaves a value. The three temporaries are distinct names. None where the
// records are anything else.
std::optional<uint8_t> member_update_shape(const std::vector<DecodedInstruction>& records,
                                           const std::vector<Instruction>& code, std::size_t at) {
  using enum Opcode;
  const std::string* object = loaded_name(records, at);
  if (object == nullptr) return std::nullopt;
  uint8_t shape = 0;
  std::size_t k = at + 1;
  const std::string* key = loaded_name(records, k);
  if (key != nullptr && plain_run(records, k + 1, {GetPropComputed})) {
    shape |= kUpdateComputed;
    k += 2;
  } else if (plain_run(records, k, {GetPropStatic})) {
    key = nullptr;
    ++k;
  } else {
    return std::nullopt;
  }
  const std::size_t read = k - 1;
  if (plain_run(records, k, {Dup})) {
    shape |= kUpdatePostfix;
    ++k;
  }
  if (!plain_run(records, k, {Update}) || !declares_bound_temporary(records, code, k + 1)) {
    return std::nullopt;
  }
  const std::string& value = code[k + 1].as<ins::DeclareName>().name;
  k += 3;
  if (value == *object || (key != nullptr && (value == *key || *key == *object))) {
    return std::nullopt;
  }
  for (const std::string* name : {object, key, &value}) {
    if (name == nullptr) continue;
    const std::string* loaded = loaded_name(records, k++);
    if (loaded == nullptr || *loaded != *name) return std::nullopt;
  }
  if (key == nullptr) {
    const std::string& read_name = code[read].as<ins::GetPropStatic>().name;
    if (const auto* write = code[k].get_if<ins::SetPropStatic>();
        write != nullptr && plain_run(records, k, {SetPropStatic}) && write->name == read_name) {
      shape |= kUpdateKeepsValue;
    } else if (const auto* discard = code[k].get_if<ins::SetPropStaticDiscard>();
               discard == nullptr || !plain_run(records, k, {SetPropStaticDiscard}) ||
               discard->name != read_name) {
      return std::nullopt;
    }
  } else if (plain_run(records, k, {SetPropComputed})) {
    shape |= kUpdateKeepsValue;
  } else if (!plain_run(records, k, {SetPropComputedDiscard})) {
    return std::nullopt;
  }
  // The value a postfix update leaves, dropped by the statement.
  const bool leaves_value = (shape & (kUpdatePostfix | kUpdateKeepsValue)) != 0;
  if (leaves_value && plain_run(records, k + 1, {Pop})) shape |= kUpdateThenPop;
  return shape;
}

// The number of case tests in the chain that starts at `at` (see SwitchCases): each a
// DupPushNumberBinary or DupLoadSlotBinary of === or == whose tail is a branch alone, its branch a JumpIfFalsePop
// with the Pop at a forward target, and the next test right after that Pop. At most
// kLongestCaseChain.
inline constexpr uint32_t kLongestCaseChain = 1u << 16;
uint32_t case_chain_length(const std::vector<DecodedInstruction>& records, std::size_t at) {
  using enum frontend::BinaryOperator;
  uint32_t length = 0;
  while (length < kLongestCaseChain && at < records.size() &&
         (records[at].op == DecodedOp::DupPushNumberBinary ||
          records[at].op == DecodedOp::DupLoadSlotBinary) &&
         records[at].flag == kTailBranch) {
    const auto op = static_cast<frontend::BinaryOperator>(records[at + 2].sub);
    const DecodedInstruction& branch = records[at + 3];
    if ((op != StrictEq && op != Eq) || branch.op != DecodedOp::JumpIfFalsePop ||
        branch.flag == 0 || branch.b <= at + 3) {
      break;
    }
    ++length;
    at = static_cast<std::size_t>(branch.b) + 1;
  }
  return length;
}

// The names the LoadName and lone-name InitializePattern records carry: each the text of the
// first DeclareName of that name in the code, when there is one (a binding it declares borrows
// that very text, so that the binding's name and the read's are one address), else the
// instruction's own.
class DeclaredTexts {
 public:
  explicit DeclaredTexts(const std::vector<Instruction>& code) {
    for (const Instruction& instruction : code) {
      if (const auto* declare = instruction.get_if<ins::DeclareName>()) {
        first_.try_emplace(declare->name, &declare->name);
      }
    }
  }
  const std::string* text_of(const std::string& name) const {
    const auto found = first_.find(name);
    return found == first_.end() ? &name : found->second;
  }

 private:
  std::unordered_map<std::string_view, const std::string*> first_;
};

// The address of a name's text, as a record's `b` carries it.
uint64_t text_operand(const std::string* text) { return reinterpret_cast<uintptr_t>(text); }

// The names of the environments a function's code runs in, followed along its instructions as
// they lie: the call's environment (`this`, then the parameters' names, then the rest
// parameter's), a fresh one from each PushEnv, back one at each PopEnv; each DeclareName of a
// name the innermost one does not hold yet adds it there. A jump forward hands its state to its
// target, which takes it up where no instruction falls through to it. The root's own
// environment is not one a call makes: only the blocks in it are followed.
class BindingLayout {
 public:
  BindingLayout(const FunctionPrototype& function, bool is_root) {
    scopes_.emplace_back();
    if (is_root) {
      scopes_.back().known = false;
      return;
    }
    declare("this");
    for (const auto& names : function.param_binding_names) {
      for (const std::string& name : names) declare(name);
    }
    for (const std::string& name : function.rest_binding_names) declare(name);
  }
  // The state before instruction `at`, which follows instruction `at - 1` unless that one
  // never falls through.
  void arrive(std::size_t at) {
    const auto found = targets_.find(at);
    if (found == targets_.end()) return;
    if (!falls_through_) scopes_ = std::move(found->second);
    targets_.erase(found);
    falls_through_ = true;
  }
  void jump_to(std::size_t at, uint64_t target) {
    if (target > at) targets_.try_emplace(static_cast<std::size_t>(target), scopes_);
  }
  void stop() { falls_through_ = false; }
  void push() { scopes_.emplace_back(); }
  void pop() {
    if (scopes_.size() > 1) scopes_.pop_back();
  }
  void declare(std::string_view name) {
    if (find(name) == kNone) scopes_.back().names.push_back(name);
  }
  // The position of the binding of `name` in the innermost environment, or kNone (also where
  // that environment's bindings are not known).
  std::size_t position(std::string_view name) const {
    return scopes_.back().known ? find(name) : kNone;
  }
  static constexpr std::size_t kNone = SIZE_MAX;

 private:
  struct Scope {
    std::vector<std::string_view> names;
    bool known = true;
  };
  std::size_t find(std::string_view name) const {
    const auto& names = scopes_.back().names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return kNone;
  }
  std::vector<Scope> scopes_;
  std::unordered_map<std::size_t, std::vector<Scope>> targets_;
  bool falls_through_ = true;
};

// The position `a` carries for a name found there (see DecodedInstruction); 0 for none.
uint32_t position_operand(std::size_t position) {
  return position == BindingLayout::kNone || position >= UINT32_MAX
             ? 0
             : static_cast<uint32_t>(position + 1);
}

void add_binding_positions(std::vector<DecodedInstruction>& records,
                           const FunctionPrototype& function, bool is_root) {
  BindingLayout layout(function, is_root);
  const std::vector<Instruction>& code = function.code;
  for (std::size_t at = 0; at < code.size() && at < records.size(); ++at) {
    layout.arrive(at);
    const Instruction& instruction = code[at];
    DecodedInstruction& record = records[at];
    switch (instruction.opcode()) {
      case Opcode::DeclareName:
        layout.declare(instruction.as<ins::DeclareName>().name);
        break;
      case Opcode::LoadName:
        if (record.b != 0) {
          record.a = position_operand(layout.position(instruction.as<ins::LoadName>().name));
        }
        break;
      case Opcode::InitializePattern: {
        const auto* identifier = std::get_if<frontend::Pattern::Identifier>(
            &instruction.as<ins::InitializePattern>().pattern.node);
        if (identifier != nullptr && record.b != 0) {
          record.a = position_operand(layout.position(identifier->name));
        }
        break;
      }
      case Opcode::PushEnv:
        layout.push();
        break;
      case Opcode::PopEnv:
        layout.pop();
        break;
      case Opcode::Jump:
        layout.jump_to(at, instruction.as<ins::Jump>().target);
        layout.stop();
        break;
      case Opcode::JumpIfFalse:
        layout.jump_to(at, instruction.as<ins::JumpIfFalse>().target);
        break;
      case Opcode::JumpIfTrue:
        layout.jump_to(at, instruction.as<ins::JumpIfTrue>().target);
        break;
      case Opcode::JumpIfNullish:
        layout.jump_to(at, instruction.as<ins::JumpIfNullish>().target);
        break;
      case Opcode::PushHandler: {
        // A handler runs in the environment it was pushed in.
        const auto& handler = instruction.as<ins::PushHandler>();
        if (handler.catch_) layout.jump_to(at, *handler.catch_);
        if (handler.finally_) layout.jump_to(at, *handler.finally_);
        break;
      }
      case Opcode::Return:
      case Opcode::Throw:
        layout.stop();
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::vector<DecodedInstruction> decode_code(const std::vector<Instruction>& code, bool fuse) {
  std::vector<DecodedInstruction> records;
  records.reserve(code.size());
  const DeclaredTexts declared(code);
  for (const Instruction& instruction : code) {
    DecodedInstruction record = decode_instruction(instruction);
    if (const auto* declare = instruction.get_if<ins::DeclareName>()) {
      record.a = declare->mutable_ ? 1 : 0;
      record.b = text_operand(&declare->name);
    } else if (const auto* load = instruction.get_if<ins::LoadName>()) {
      record.b = text_operand(declared.text_of(load->name));
    } else if (const auto* initialize = instruction.get_if<ins::InitializePattern>()) {
      const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&initialize->pattern.node);
      if (identifier != nullptr) record.b = text_operand(declared.text_of(identifier->name));
    }
    // A jump stays within the records (the End record at the most).
    const bool jumps = record.base == Opcode::Jump || record.base == Opcode::JumpIfFalse ||
                       record.base == Opcode::JumpIfTrue || record.base == Opcode::JumpIfNullish;
    if (jumps && record.op != DecodedOp::Generic && record.b > code.size()) {
      record = generic(record.base);
    }
    records.push_back(record);
  }
  if (!fuse) return records;
  // Fused operations and their tails are chosen from the plain records, so that each later
  // record of a run keeps its own operation.
  // From the last record back, so that each choice sees the one after it.
  std::vector<DecodedOp> fused(records.size());
  std::vector<uint8_t> tails(records.size());
  for (std::size_t at = records.size(); at-- != 0;) {
    const DecodedOp next = at + 1 < records.size() ? fused[at + 1] : DecodedOp::End;
    fused[at] = fused_operation(records, code, at, next);
    tails[at] = fused_tail(records, at, fused[at]);
  }
  for (std::size_t at = 0; at < records.size(); ++at) {
    DecodedInstruction& record = records[at];
    record.op = fused[at];
    if (record.op == DecodedOp::JumpIfFalsePop) {
      record.flag = record.b < code.size() &&
                    code[static_cast<std::size_t>(record.b)].opcode() == Opcode::Pop;
    } else if (record.op == DecodedOp::IteratorNextJumpPop ||
               record.op == DecodedOp::LoadSlotIteratorNextJumpPop) {
      const uint64_t target =
          records[at + (record.op == DecodedOp::IteratorNextJumpPop ? 1 : 2)].b;
      record.flag = target < code.size() &&
                    code[static_cast<std::size_t>(target)].opcode() == Opcode::Pop;
    } else if (record.op >= kFirstFusedOp) {
      record.flag = tails[at];
    }
    // A loop's step, its Jump, then the loop's test at the Jump's target.
    if (record.op == DecodedOp::StepSlot && (record.flag & kTailJump) != 0) {
      const uint64_t target = records[at + 5].b;
      if (target < records.size() && tails[target] == kTailBranch &&
          (fused[target] == DecodedOp::LoadSlotPushNumberBinary ||
           fused[target] == DecodedOp::LoadSlotLoadSlotBinary) &&
          is_comparison(records[target + 2].sub)) {
        record.flag |= kTailLoopTest;
      }
    }
  }
  // The element groups of destructuring patterns, each LoadName of a source that starts one, and
  // the temporaries that take their sources.
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (declares_bound_temporary(records, code, at)) records[at].op = DecodedOp::PatternTemporary;
    if (records[at].op != DecodedOp::LoadName) continue;
    if (const std::optional<uint8_t> shape = member_update_shape(records, code, at)) {
      records[at].op = DecodedOp::MemberUpdate;
      records[at].sub = *shape;
      continue;
    }
    const std::size_t groups = pattern_element_groups(records, at);
    if (groups != 0) {
      records[at].op = DecodedOp::PatternElements;
      records[at].sub = static_cast<uint8_t>(groups);
    }
  }
  // The declarations a block's PushEnvDeclare makes at once (see declaration_run_length).
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (records[at].op == DecodedOp::PushEnvDeclare) {
      records[at].sub = declaration_run_length(records, at + 1);
    }
  }
  // The case tests of switches, once every branch knows whether a Pop is at its target.
  for (std::size_t at = 0; at < records.size(); ++at) {
    const uint32_t chain = case_chain_length(records, at);
    if (chain >= 2) {
      records[at].op = DecodedOp::SwitchCases;
      records[at].a = chain;
    }
  }
  return records;
}

DecodedCodeSlot& DecodedCodeSlot::operator=(const DecodedCodeSlot&) noexcept {
  delete decoded_.exchange(nullptr);
  return *this;
}

DecodedCodeSlot::~DecodedCodeSlot() { delete decoded_.load(); }

const DecodedInstruction* decoded_code(const BytecodeProgram& program, uint64_t function_id) {
  std::atomic<DecodedProgram*>& slot = program.decoded.decoded_;
  DecodedProgram* decoded = slot.load(std::memory_order_acquire);
  if (decoded == nullptr) {
    auto made = std::make_unique<DecodedProgram>(program, true);
    if (slot.compare_exchange_strong(decoded, made.get(), std::memory_order_acq_rel)) {
      decoded = made.release();
    }
    // Otherwise another thread installed its copy first; `decoded` now holds that one.
  }
  return decoded->function(function_id);
}

bool decode_without_fusion(const BytecodeProgram& program) {
  auto made = std::make_unique<DecodedProgram>(program, false);
  DecodedProgram* expected = nullptr;
  if (!program.decoded.decoded_.compare_exchange_strong(expected, made.get(),
                                                        std::memory_order_acq_rel)) {
    return false;
  }
  made.release();
  return true;
}

}  // namespace quindle::bytecode
