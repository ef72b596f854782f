// The peephole passes. None reorders instructions, so a map of len + 1 indexes keeps every
// target correct: entry k is where the code that stood at old index k now begins.
#include "compiler/peephole.hpp"

#include <bit>
#include <functional>
#include <map>

#include "base/env_switches.hpp"

namespace quindle::compiler {

using bytecode::for_each_target;
using bytecode::Instruction;
using bytecode::Opcode;
using bytecode::stack_effect;
using bytecode::StackEffect;
namespace ins = bytecode::ins;
using base::env_flag_enabled;
namespace switches = base::switches;

namespace {

// Shared by the two checks on targets, which differ by one: jump_target_marks refuses a target
// equal to the code length, while remap_targets accepts it, because its map has an entry for the
// end.
constexpr std::string_view kTargetOutsideCode = "peephole target outside the code";

using IndexMap = std::vector<uint64_t>;

// Rewrites each target in place from old to new index. The map must hold one entry more than the
// old code, which is how the old length is recovered here. On failure some targets are already
// rewritten, so the code must be dropped, as both callers do.
base::Status remap_targets(Code& code, const IndexMap& map) {
  const uint64_t old_length = map.size() - 1;
  // The visitor cannot leave the loop early, so it sets a flag that is tested once the walk is
  // over.
  bool outside = false;
  for (Instruction& instruction : code) {
    for_each_target(instruction, [&](uint64_t& target) {
      if (target > old_length) {
        outside = true;
      } else {
        target = map[target];
      }
    });
  }
  if (outside) return base::runtime_error(kTargetOutsideCode);
  return {};
}

// One forward walk: `step(i, out)` appends the replacement of the instructions from i and returns
// how many it consumed (at least one); the consumed ones after the first map to the index after
// the replacement.
template <class Step>
base::Result<Code> rewrite_linear(Code& code, Step step) {
  // The step may move instructions out of `code` as it consumes them, so it may look ahead of i
  // but never back. For StoreSlot, Pop, X with the first two fused, the map becomes 0, 1, 1, 2:
  // the Pop's entry already points at X.
  const std::size_t len = code.size();
  Code out;
  out.reserve(len);
  IndexMap map(len + 1, 0);
  std::size_t i = 0;
  while (i < len) {
    map[i] = out.size();
    std::size_t used = step(i, out);
    for (std::size_t k = 1; k < used; ++k) map[i + k] = out.size();
    i += used;
  }
  map[len] = out.size();
  // Targets can only be rewritten after the walk, since a forward jump needs map entries that do
  // not exist when the jump itself is copied.
  QUINDLE_TRY(remap_targets(out, map));
  return out;
}

bool is_pop(const Instruction& instruction) { return instruction.is<ins::Pop>(); }

// The discard form of a store that a Pop follows, or nothing.
std::optional<Instruction> discard_form(const Instruction& instruction) {
  if (const auto* s = instruction.get_if<ins::StoreSlot>()) {
    return ins::StoreSlotDiscard{s->depth, s->slot};
  }
  if (const auto* s = instruction.get_if<ins::StoreName>()) return ins::StoreNameDiscard{s->name};
  if (const auto* s = instruction.get_if<ins::StoreGlobal>()) {
    return ins::StoreGlobalDiscard{s->name};
  }
  if (const auto* s = instruction.get_if<ins::SetPropStatic>()) {
    return ins::SetPropStaticDiscard{s->name};
  }
  if (instruction.is<ins::SetPropComputed>()) return ins::SetPropComputedDiscard{};
  return std::nullopt;
}

// Tests one contiguous range of the Opcode enum, so the order of that enum matters here: an opcode
// inserted between PushHandler and Return becomes a block end, and one moved out of the range
// stops being one.
bool ends_block(const Instruction& instruction) {
  auto number = static_cast<unsigned>(instruction.opcode());
  return number >= static_cast<unsigned>(Opcode::PushHandler) &&
         number <= static_cast<unsigned>(Opcode::Return);
}

// A block function: the block's instructions in, the replacement and a local map out.
using BlockPass = std::function<void(const Instruction* block, std::size_t length, Code& out,
                                     std::vector<uint64_t>& local)>;

// Splits the code at targets and after block-ending instructions, then lets `pass` rewrite each
// block alone. Since a target can only name a block's first instruction, a pass may merge or
// replace instructions inside a block without looking at the marks. It must fill `local` with the
// new offset of each old instruction, and the first offset must be 0.
base::Result<Code> rewrite_blocks(Code code, const BlockPass& pass) {
  auto marks = jump_target_marks(code);
  if (!marks) return std::move(marks).error();
  const std::size_t len = code.size();
  // The extra entry lets a block end on the last instruction set leader[i + 1] without a bounds
  // test.
  std::vector<bool> leader(len + 1, false);
  if (len > 0) leader[0] = true;
  for (std::size_t i = 0; i < len; ++i) {
    if ((*marks)[i]) leader[i] = true;
    if (ends_block(code[i])) leader[i + 1] = true;
  }
  Code out;
  out.reserve(len);
  IndexMap map(len + 1, 0);
  std::size_t start = 0;
  while (start < len) {
    std::size_t end = start + 1;
    while (end < len && !leader[end]) ++end;
    const uint64_t base = out.size();
    std::vector<uint64_t> local;
    Code replacement;
    pass(code.data() + start, end - start, replacement, local);
    // A `local` of length + 1 entries also writes the entry of the next block's start. The next
    // block then stores the same value again, because its base is the output size after this
    // replacement.
    for (std::size_t k = 0; k < local.size() && start + k <= len; ++k) {
      map[start + k] = base + local[k];
    }
    for (Instruction& instruction : replacement) out.push_back(std::move(instruction));
    start = end;
  }
  map[len] = out.size();
  QUINDLE_TRY(remap_targets(out, map));
  return out;
}

// --- top-of-stack pass ---------------------------------------------------------------------

struct AbstractValue {
  // SlotValue, NameValue and GlobalValue stand for whatever a binding held when it was loaded with
  // no store recorded in the block. Opaque is a value known only by its id.
  enum class Kind : uint8_t {
    SlotValue,
    NameValue,
    GlobalValue,
    Undefined,
    Null,
    Bool,
    Number,
    String,
    BigInt,
    GlobalObject,
    Opaque
  };
  AbstractValue() = default;
  AbstractValue(Kind k, uint64_t f = 0, uint64_t s = 0, std::string t = {})
      : kind(k), first(f), second(s), text(std::move(t)) {}

  Kind kind = Kind::Opaque;
  uint64_t first = 0;   // depth, the boolean, the number's bits or the opaque id
  uint64_t second = 0;  // slot
  std::string text;     // name, string or digits

  // Equal means that the two stack entries are taken to hold the same value, which is what allows
  // a Dup in place of a push. Only the fields that the kind uses are compared.
  bool operator==(const AbstractValue& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
      case Kind::Undefined:
      case Kind::Null:
      case Kind::GlobalObject:
        return true;
      case Kind::SlotValue:
        return first == other.first && second == other.second;
      case Kind::NameValue:
      case Kind::GlobalValue:
      case Kind::String:
      case Kind::BigInt:
        return text == other.text;
      case Kind::Bool:
      case Kind::Number:
      case Kind::Opaque:
        return first == other.first;
    }
    return false;
  }
};

// Simulates the operand stack over one block and turns a push into Dup when the value it would
// push is already on top. For example, StoreSlot{0, 1}, LoadSlot{0, 1} becomes StoreSlot{0, 1},
// Dup if the stored value was pushed in the block: the store records the top under {0, 1}, and the
// load finds that same value.
class StackTopFolder {
 public:
  // Each input instruction yields exactly one output instruction, so a block keeps its length and
  // the offsets in `local` are the old ones. The gain in length comes from the later passes, which
  // can remove or fuse the new Dup.
  void run(const Instruction* block, std::size_t length, Code& out, std::vector<uint64_t>& local) {
    local.assign(length + 1, 0);
    for (std::size_t i = 0; i < length; ++i) {
      local[i] = out.size();
      const Instruction& instruction = block[i];
      if (auto value = candidate_value(instruction)) {
        if (!stack_.empty() && stack_.back() == *value) {
          out.push_back(ins::Dup{});
        } else {
          out.push_back(instruction);
        }
        // The model records the value itself even when a Dup was emitted, so a third equal push
        // becomes a Dup as well.
        stack_.push_back(std::move(*value));
        continue;
      }
      out.push_back(instruction);
      apply(instruction);
    }
    local[length] = out.size();
  }

 private:
  using Kind = AbstractValue::Kind;

  // Gives the value an instruction would push, or nothing if it is not a replaceable push; the
  // caller then hands it to apply(). The opcodes listed here must match has_candidate_push.
  std::optional<AbstractValue> candidate_value(const Instruction& instruction) {
    switch (instruction.opcode()) {
      case Opcode::PushUndefined:
        return AbstractValue{Kind::Undefined};
      case Opcode::PushNull:
        return AbstractValue{Kind::Null};
      case Opcode::PushBool:
        return AbstractValue{Kind::Bool, instruction.as<ins::PushBool>().value ? 1u : 0u};
      case Opcode::PushNumber:
        // Numbers are compared by their bits, so 0 and -0, which == calls equal, stay distinct,
        // and a NaN matches a NaN with the same bits.
        return AbstractValue{Kind::Number,
                             std::bit_cast<uint64_t>(instruction.as<ins::PushNumber>().value)};
      case Opcode::PushString:
        return AbstractValue{Kind::String, 0, 0, instruction.as<ins::PushString>().value};
      case Opcode::PushBigInt:
        return AbstractValue{Kind::BigInt, 0, 0, instruction.as<ins::PushBigInt>().value};
      case Opcode::LoadGlobalObject:
        return AbstractValue{Kind::GlobalObject};
      case Opcode::LoadSlot: {
        const auto& load = instruction.as<ins::LoadSlot>();
        // A recorded store takes precedence over the address. In LoadSlot{0, 1}, PushNumber 5,
        // StoreSlotDiscard{0, 1}, LoadSlot{0, 1}, the first load left SlotValue{0, 1} on top, but
        // the second yields Number 5, so they differ and the load is kept.
        auto known = slots_.find({load.depth, load.slot});
        if (known != slots_.end()) return known->second;
        return AbstractValue{Kind::SlotValue, load.depth, load.slot};
      }
      case Opcode::LoadName: {
        const auto& load = instruction.as<ins::LoadName>();
        auto known = names_.find(load.name);
        if (known != names_.end()) return known->second;
        return AbstractValue{Kind::NameValue, 0, 0, load.name};
      }
      case Opcode::LoadGlobal: {
        const auto& load = instruction.as<ins::LoadGlobal>();
        auto known = globals_.find(load.name);
        if (known != globals_.end()) return known->second;
        return AbstractValue{Kind::GlobalValue, 0, 0, load.name};
      }
      default:
        return std::nullopt;
    }
  }

  // Each call takes a new id, so the result equals no earlier value of this block; only copies of
  // it compare equal.
  AbstractValue fresh() { return AbstractValue{Kind::Opaque, next_opaque_++}; }

  // An empty model does not mean an empty run-time stack: values pushed before the block are not
  // tracked. Taking one of them gives a fresh opaque value instead of an error.
  AbstractValue pop() {
    if (stack_.empty()) return fresh();
    AbstractValue top = std::move(stack_.back());
    stack_.pop_back();
    return top;
  }

  // Stops quietly at the bottom of the model, since the remaining pops reach values from before
  // the block.
  void drop(uint64_t count) {
    for (uint64_t i = 0; i < count && !stack_.empty(); ++i) stack_.pop_back();
  }

  // On an empty model the fresh value is returned but not pushed, so two calls give two different
  // ids. That can miss a Dup but cannot create a match.
  AbstractValue top() { return stack_.empty() ? fresh() : stack_.back(); }

  // Slot depths count from the innermost environment, so once one is opened or closed a recorded
  // {0, 1} would name another binding. Globals are not addressed by depth and are kept.
  void forget_bindings() {
    slots_.clear();
    names_.clear();
  }

  // Updates the model for an instruction that was copied unchanged. Cases of their own are needed
  // where the default would lose the identity of a value that stays on the stack, or where a
  // binding is written.
  void apply(const Instruction& instruction) {
    switch (instruction.opcode()) {
      case Opcode::StoreSlot: {
        const auto& store = instruction.as<ins::StoreSlot>();
        slots_[{store.depth, store.slot}] = top();
        return;
      }
      case Opcode::StoreName:
        names_[instruction.as<ins::StoreName>().name] = top();
        return;
      case Opcode::StoreGlobal:
        globals_[instruction.as<ins::StoreGlobal>().name] = top();
        return;
      case Opcode::StoreSlotDiscard: {
        const auto& store = instruction.as<ins::StoreSlotDiscard>();
        slots_[{store.depth, store.slot}] = pop();
        return;
      }
      case Opcode::StoreNameDiscard:
        names_[instruction.as<ins::StoreNameDiscard>().name] = pop();
        return;
      case Opcode::StoreGlobalDiscard:
        globals_[instruction.as<ins::StoreGlobalDiscard>().name] = pop();
        return;
      case Opcode::Dup:
        stack_.push_back(top());
        return;
      case Opcode::Dup2: {
        AbstractValue b = pop();
        AbstractValue a = pop();
        stack_.push_back(a);
        stack_.push_back(b);
        stack_.push_back(a);
        stack_.push_back(b);
        return;
      }
      case Opcode::Pop:
        drop(1);
        return;
      case Opcode::PushEnv:
      case Opcode::PopEnv:
        forget_bindings();
        return;
      case Opcode::InitializePattern:
        drop(1);
        forget_bindings();
        return;
      case Opcode::DeclareName:
        names_.erase(instruction.as<ins::DeclareName>().name);
        return;
      case Opcode::SetPropStatic: {
        // The stack goes from object, value to value. The value keeps its identity, which the
        // default case would replace with a fresh one.
        AbstractValue value = pop();
        drop(1);
        stack_.push_back(std::move(value));
        return;
      }
      case Opcode::SetPropComputed: {
        AbstractValue value = pop();
        // Drops the key and the object, which lie under the value.
        drop(2);
        stack_.push_back(std::move(value));
        return;
      }
      case Opcode::ArrayPush:
      case Opcode::ArrayExtend:
      case Opcode::CopyDataProperties:
        // Only the operand goes; the array or object being filled stays below it as the same
        // value.
        drop(1);
        return;
      case Opcode::ArrayPushHole:
        return;
      case Opcode::DupGetPropStatic:
        // The object stays in place and the property's value, which is unknown, goes on top.
        stack_.push_back(fresh());
        return;
      default: {
        StackEffect effect = stack_effect(instruction);
        drop(effect.pops);
        for (uint64_t i = 0; i < effect.pushes; ++i) stack_.push_back(fresh());
        return;
      }
    }
  }

  // The back is the top of the stack. It holds only what was pushed since the block began, so it
  // can be shorter than the real stack.
  std::vector<AbstractValue> stack_;
  // Values last stored in this block, keyed by (depth, slot).
  std::map<std::pair<uint64_t, uint64_t>, AbstractValue> slots_;
  std::map<std::string, AbstractValue> names_;
  std::map<std::string, AbstractValue> globals_;
  uint64_t next_opaque_ = 0;
};

// A cheap test that spares the pass when it could change nothing. An opcode added to
// candidate_value must be added here too, or code with no other candidate would skip the pass.
bool has_candidate_push(const Code& code) {
  for (const Instruction& instruction : code) {
    switch (instruction.opcode()) {
      case Opcode::PushUndefined:
      case Opcode::PushNull:
      case Opcode::PushBool:
      case Opcode::PushNumber:
      case Opcode::PushString:
      case Opcode::LoadSlot:
      case Opcode::LoadName:
      case Opcode::LoadGlobal:
      case Opcode::LoadGlobalObject:
      case Opcode::PushBigInt:
        return true;
      default:
        break;
    }
  }
  return false;
}

// --- superinstructions ---------------------------------------------------------------------

void fuse_block(const Instruction* block, std::size_t length, Code& out,
                std::vector<uint64_t>& local) {
  local.assign(length + 1, 0);
  std::size_t i = 0;
  while (i < length) {
    local[i] = out.size();
    const auto* load = block[i].get_if<ins::LoadSlot>();
    // Ensures that block[i + 1] and block[i + 2] lie inside this block, so no fusion crosses a
    // jump target.
    if (load != nullptr && i + 3 <= length) {
      const auto* second = block[i + 1].get_if<ins::LoadSlot>();
      const auto* computed = block[i + 2].get_if<ins::GetPropComputed>();
      const auto* fixed = block[i + 2].get_if<ins::GetPropStatic>();
      if (second != nullptr && computed != nullptr) {
        out.push_back(ins::LoadSlotLoadSlotGetPropComputed{load->depth, load->slot, second->depth,
                                                           second->slot, computed->optional});
      } else if (block[i + 1].is<ins::Dup>() && fixed != nullptr) {
        out.push_back(
            ins::LoadSlotDupGetPropStatic{load->depth, load->slot, fixed->name, fixed->optional});
      }
      // Repeats the conditions of the two branches above and so holds exactly when one of them
      // appended. A new fused form must be added in both places; otherwise the load would be
      // emitted again by the code below.
      if ((second != nullptr && computed != nullptr) ||
          (block[i + 1].is<ins::Dup>() && fixed != nullptr)) {
        local[i + 1] = out.size();
        local[i + 2] = out.size();
        i += 3;
        continue;
      }
    }
    if (i + 1 < length) {
      if (const auto* fixed = block[i + 1].get_if<ins::GetPropStatic>()) {
        if (load != nullptr) {
          out.push_back(
              ins::LoadSlotGetPropStatic{load->depth, load->slot, fixed->name, fixed->optional});
        } else if (block[i].is<ins::Dup>()) {
          out.push_back(ins::DupGetPropStatic{fixed->name, fixed->optional});
        }
        // The same pairing as above: true exactly when a fused pair has just been appended.
        if (load != nullptr || block[i].is<ins::Dup>()) {
          local[i + 1] = out.size();
          i += 2;
          continue;
        }
      }
    }
    out.push_back(block[i]);
    ++i;
  }
  local[length] = out.size();
}

// Ignores block borders, so it may report a pattern that fuse_block then leaves alone because a
// target splits it. It must cover every form fuse_block knows, or the pass would be skipped
// wrongly.
bool has_fusable_pattern(const Code& code) {
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    const bool load = code[i].is<ins::LoadSlot>();
    if ((load || code[i].is<ins::Dup>()) && code[i + 1].is<ins::GetPropStatic>()) return true;
    if (load && i + 2 < code.size()) {
      if (code[i + 1].is<ins::LoadSlot>() && code[i + 2].is<ins::GetPropComputed>()) return true;
      if (code[i + 1].is<ins::Dup>() && code[i + 2].is<ins::GetPropStatic>()) return true;
    }
  }
  return false;
}

}  // namespace

base::Result<std::vector<bool>> jump_target_marks(const Code& code) {
  std::vector<bool> marks(code.size(), false);
  bool outside = false;
  for (const Instruction& instruction : code) {
    for_each_target(instruction, [&](const uint64_t& target) {
      // A target just past the last instruction is refused too, as there is no instruction to
      // mark.
      if (target >= code.size()) {
        outside = true;
      } else {
        marks[target] = true;
      }
    });
  }
  if (outside) return base::runtime_error(kTargetOutsideCode);
  return marks;
}

base::Result<Code> fuse_discards(Code code) {
  const std::size_t len = code.size();
  bool candidate = false;
  // Looks for a candidate before building the marks, so code without one is returned as it came,
  // its targets unchecked.
  for (std::size_t i = 0; i + 1 < len && !candidate; ++i) {
    candidate = discard_form(code[i]).has_value() && is_pop(code[i + 1]);
  }
  if (!candidate) return code;
  auto marks = jump_target_marks(code);
  if (!marks) return std::move(marks).error();
  bool any_unmarked = false;
  for (std::size_t i = 0; i + 1 < len; ++i) {
    if (discard_form(code[i]) && is_pop(code[i + 1]) && !(*marks)[i + 1]) any_unmarked = true;
  }
  if (!any_unmarked) return code;
  return rewrite_linear(code, [&](std::size_t i, Code& out) -> std::size_t {
    // A Pop that is itself a target must stay: the path jumping to it brings its own value to
    // remove. A target on the store is harmless, since its map entry leads to the fused
    // instruction.
    if (i + 1 < len && is_pop(code[i + 1]) && !(*marks)[i + 1]) {
      if (auto fused = discard_form(code[i])) {
        out.push_back(std::move(*fused));
        return 2;
      }
    }
    out.push_back(std::move(code[i]));
    return 1;
  });
}

base::Result<Code> remove_stack_noops(Code code) {
  const std::size_t len = code.size();
  bool candidate = false;
  for (std::size_t i = 0; i + 1 < len && !candidate; ++i) {
    candidate =
        (code[i].is<ins::Dup>() && is_pop(code[i + 1])) ||
        (code[i].is<ins::Dup2>() && i + 2 < len && is_pop(code[i + 1]) && is_pop(code[i + 2]));
  }
  if (!candidate) return code;
  auto marks = jump_target_marks(code);
  if (!marks) return std::move(marks).error();
  const std::vector<bool>& m = *marks;
  return rewrite_linear(code, [&](std::size_t i, Code& out) -> std::size_t {
    // Nothing is appended for the pair, so both old indexes map to the instruction after it. A
    // target on any instruction of the sequence keeps it whole.
    if (i + 1 < len && code[i].is<ins::Dup>() && is_pop(code[i + 1]) && !m[i] && !m[i + 1]) {
      return 2;
    }
    // Both copies must be popped; Dup2 with a single Pop stays. The walk does not go back, so Dup,
    // Dup, Pop, Pop loses only its inner pair and ends as Dup, Pop.
    if (i + 2 < len && code[i].is<ins::Dup2>() && is_pop(code[i + 1]) && is_pop(code[i + 2]) &&
        !m[i] && !m[i + 1] && !m[i + 2]) {
      return 3;
    }
    out.push_back(std::move(code[i]));
    return 1;
  });
}

base::Result<Code> fold_stack_top(Code code) {
  return rewrite_blocks(std::move(code), [](const Instruction* block, std::size_t length, Code& out,
                                            std::vector<uint64_t>& local) {
    // A new folder for each block, because a block can be entered by a jump from elsewhere and
    // what the preceding code left on the stack need not hold there.
    StackTopFolder().run(block, length, out, local);
  });
}

base::Result<Code> fuse_superinstructions(Code code) {
  return rewrite_blocks(std::move(code), fuse_block);
}

base::Result<Code> optimize_bytecode(Code code) {
  const bool skip_discard = env_flag_enabled(switches::kDisableDiscardPeephole);
  // This pass runs only when its switch is set; the other three run unless theirs is set.
  const bool top_of_stack = env_flag_enabled(switches::kEnableTopOfStackPeephole);
  const bool skip_noops = env_flag_enabled(switches::kDisableStackNoopPeephole);
  const bool skip_fusion = env_flag_enabled(switches::kDisableSuperinstructionPeephole);
  // The code is moved into the pass and replaced by its result. After a failure `code` holds
  // nothing usable, so the error must be returned at once, as QUINDLE_TRY does at each call.
  auto step = [&](bool run, base::Result<Code> (*pass)(Code)) -> base::Status {
    if (!run) return {};
    auto next = pass(std::move(code));
    if (!next) return std::move(next).error();
    code = std::move(next).value();
    return {};
  };
  QUINDLE_TRY(step(!skip_discard, fuse_discards));
  // Runs before the next two passes because they profit from its Dups: LoadSlot a, LoadSlot a,
  // GetPropStatic becomes LoadSlot a, Dup, GetPropStatic here and a single
  // LoadSlotDupGetPropStatic at the end.
  QUINDLE_TRY(step(top_of_stack && has_candidate_push(code), fold_stack_top));
  QUINDLE_TRY(step(!skip_noops, remove_stack_noops));
  // Comes last because the fused instructions hide the plain LoadSlot and Dup that the earlier
  // passes look for.
  QUINDLE_TRY(step(!skip_fusion && has_fusable_pattern(code), fuse_superinstructions));
  return code;
}

}  // namespace quindle::compiler
