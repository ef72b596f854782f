// The instruction set: names, stack effects and the listing text of instructions.
#include "bytecode/instruction.hpp"

#include <charconv>

#include "bytecode/program.hpp"

namespace quindle::bytecode {

// Renders instructions as listing text and reports how each one moves the operand stack. A program
// listing is built from code listings, and those from single instructions; for each instruction
// the active record hands its operands one by one to a shared printer, which picks the text form
// from the operand's C++ type. The helpers append to a string the caller owns, so nothing is kept
// between calls. Names are generated from the instruction list and follow it by themselves, while
// the stack effects are a hand-written switch that has to be extended along with the list.
Instruction::Instruction(const Instruction& other) = default;
Instruction::Instruction(Instruction&& other) noexcept = default;
Instruction& Instruction::operator=(const Instruction& other) = default;
Instruction& Instruction::operator=(Instruction&& other) noexcept = default;
Instruction::~Instruction() = default;

namespace {

// Writes the text in double quotes on a single line. A tab (9) becomes \x09, from its high and low
// four bits; bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable.
void append_text(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The bytes are read as unsigned: where char is signed, a byte from 0x80 up would be negative
  // and fall into the control-character branch below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == 0) {
      out += "\\0";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// std::to_chars gives the shortest text that reads back as the same double, whatever the locale:
// 1.0 prints as 1 and 0.1 as 0.1.
void append_number(double value, std::string& out) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // On failure the range is empty and nothing is appended.
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void append_property_name(const PropertyName& name, std::string& out) {
  std::visit(
      [&](const auto& key) {
        using T = std::decay_t<decltype(key)>;
        // Number keys print bare and the others quoted, so the key 1 and the key "1" stay distinct
        // in a listing.
        if constexpr (std::is_same_v<T, PropertyName::Number>) {
          append_number(key.value, out);
        } else {
          append_text(key.value, out);
        }
      },
      name.node);
}

// Only a lone name is shown in full; any other pattern prints as its kind with its contents
// elided, such as Array(...).
void append_pattern(const Pattern& pattern, std::string& out) {
  if (const auto* identifier = std::get_if<Pattern::Identifier>(&pattern.node)) {
    out += "Identifier(";
    append_text(identifier->name, out);
    out += ')';
    return;
  }
  // Indexed by the variant's alternative number, so the order here must match that of
  // Pattern::node. Identifier has already returned above, but its entry keeps the later positions
  // aligned.
  static constexpr const char* kNames[] = {"Identifier", "Object", "Array", "Default"};
  out += kNames[pattern.node.index()];
  out += "(...)";
}

// Called by a record's fields function once per operand, in declaration order. The operand kind is
// ignored and the field's type alone decides the format, so a new operand type needs its own
// branch; without one it would print as a name and an equals sign with no value.
struct OperandPrinter {
  std::string& out;
  void operator()(OperandKind, const char* field, const auto& value) const {
    using T = std::decay_t<decltype(value)>;
    out += ' ';
    std::string_view name = field;
    // Fields named around C++ keywords end in an underscore, which the listing drops: catch_
    // prints as catch, mutable_ as mutable.
    if (!name.empty() && name.back() == '_') name.remove_suffix(1);
    out += name;
    out += '=';
    if constexpr (std::is_same_v<T, bool>) {
      out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
      append_number(value, out);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      // A jump the compiler has not patched yet shows as target=? instead of the largest 64-bit
      // number.
      if (value == kPlaceholderTarget) {
        out += "?";
      } else {
        out += std::to_string(value);
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      append_text(value, out);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (value) {
        append_text(*value, out);
      } else {
        out += '-';
      }
    } else if constexpr (std::is_same_v<T, std::optional<uint64_t>>) {
      if (value) {
        // A handler target has three forms: - when absent, ? when present but unpatched, otherwise
        // the code index.
        out += *value == kPlaceholderTarget ? "?" : std::to_string(*value);
      } else {
        out += '-';
      }
    } else if constexpr (std::is_same_v<T, SourceSpan>) {
      out += std::to_string(value.start) + ".." + std::to_string(value.end);
    } else if constexpr (std::is_same_v<T, UnaryOperator> || std::is_same_v<T, BinaryOperator> ||
                         std::is_same_v<T, UpdateOperator>) {
      out += frontend::operator_name(value);
    } else if constexpr (std::is_same_v<T, Pattern>) {
      append_pattern(value, out);
    } else if constexpr (std::is_same_v<T, std::vector<PropertyName>>) {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        append_property_name(value[i], out);
      }
      out += ']';
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        append_text(value[i], out);
      }
      out += ']';
    }
  }
};

}  // namespace

std::string_view operand_kind_name(OperandKind kind) {
  switch (kind) {
#define QUINDLE_OPERAND_KIND_NAME(name) \
  case OperandKind::name:               \
    return #name;
    QUINDLE_OPERAND_KINDS(QUINDLE_OPERAND_KIND_NAME)
#undef QUINDLE_OPERAND_KIND_NAME
  }
  // Reached only for a value that matches no enumerator.
  return "";
}

std::string_view opcode_name(Opcode opcode) {
  static constexpr std::string_view kNames[] = {
#define QUINDLE_INS_NAME(name, ...) #name,
      QUINDLE_INSTRUCTION_LIST(QUINDLE_INS_NAME)
#undef QUINDLE_INS_NAME
  };
  // Ties the table to the opcode range, so the bounds check below also bounds the array access.
  static_assert(std::size(kNames) == kInstructionCount);
  auto index = static_cast<std::size_t>(opcode);
  return index < kInstructionCount ? kNames[index] : std::string_view("?");
}

// Each result reads as needs, pops, pushes; the net change in depth is pushes minus pops.
StackEffect stack_effect(const Instruction& instruction) {
  // Stops the build when the instruction count changes. An opcode without a case would otherwise
  // reach the final return and be reported as leaving the stack alone.
  static_assert(kInstructionCount == 71, "stack_effect must cover every instruction");
  using O = Opcode;
  switch (instruction.opcode()) {
    case O::PushUndefined:
    case O::PushNull:
    case O::PushBool:
    case O::PushNumber:
    case O::PushString:
    case O::PushRegExp:
    case O::LoadSlot:
    case O::LoadSlotGetPropStatic:
    case O::LoadSlotLoadSlotGetPropComputed:
    case O::LoadName:
    case O::LoadGlobal:
    case O::LoadGlobalObject:
    case O::MakeClosure:
    case O::BeginCatch:
    case O::PushBigInt:
      return {0, 0, 1};
    case O::LoadSlotDupGetPropStatic:
      return {0, 0, 2};
    case O::StoreSlot:
    case O::StoreName:
    case O::StoreGlobal:
    case O::CreateIterator:
    case O::GetPropStatic:
    case O::ArrayPushHole:
    case O::Unary:
    case O::Update:
    case O::PatternArrayIndex:
    case O::PatternArrayRest:
    case O::PatternObjectRest:
    case O::Await:
      return {1, 1, 1};
    case O::StoreSlotDiscard:
    case O::StoreNameDiscard:
    case O::StoreGlobalDiscard:
    case O::InitializePattern:
    case O::Pop:
    case O::Throw:
    case O::PushPendingReturn:
    case O::PushPendingThrow:
      return {1, 1, 0};
    case O::PushEnv:
    case O::PopEnv:
    case O::DeclareName:
    case O::PushHandler:
    case O::PopHandler:
    case O::EnterFinally:
    case O::PushPendingJump:
    case O::ContinuePending:
    case O::Jump:
    case O::Return:
      return {0, 0, 0};
    case O::JumpIfFalse:
    case O::JumpIfTrue:
    case O::JumpIfNullish:
      // The tested value is needed but not popped, so the depth is the same on the jump and on the
      // fall-through; dropping it takes a separate Pop.
      return {1, 0, 0};
    case O::MakeArray: {
      uint64_t count = instruction.as<ins::MakeArray>().count;
      return {count, count, 1};
    }
    case O::MakeObject: {
      // One value per key is taken from the stack. With no keys the effect is 0, 0, 1: the object
      // is simply pushed.
      uint64_t count = instruction.as<ins::MakeObject>().keys.size();
      return {count, count, 1};
    }
    case O::ArrayPush:
    case O::ArrayExtend:
    case O::CopyDataProperties:
    case O::GetPropComputed:
    case O::SetPropStatic:
    case O::Binary:
    case O::MapSetCounter:
    case O::SetAddDirect:
    case O::SetHasDirect:
    case O::ConstructWithArray:
      return {2, 2, 1};
    case O::SetPropComputed:
      return {3, 3, 1};
    case O::SetPropStaticDiscard:
      return {2, 2, 0};
    case O::SetPropComputedDiscard:
      return {3, 3, 0};
    case O::Dup:
      // Counted as taking the value and putting back two, a net gain of one.
      return {1, 1, 2};
    case O::DupGetPropStatic:
      // The object is read in place and stays, so nothing is popped and the property lands above
      // it.
      return {1, 0, 1};
    case O::IteratorNext:
      return {1, 1, 2};
    case O::Dup2:
      return {2, 2, 4};
    case O::Call: {
      const auto& call = instruction.as<ins::Call>();
      // The last 1 is the callee. A call with two arguments and a receiver takes 2 + 1 + 1 = 4
      // values and pushes one result, leaving the stack three lower.
      uint64_t count = call.argc + (call.with_this ? 1 : 0) + 1;
      return {count, count, 1};
    }
    case O::CallWithArray: {
      // The 2 covers the callee and the array holding the arguments, whose length does not affect
      // the stack.
      uint64_t count = 2 + (instruction.as<ins::CallWithArray>().with_this ? 1 : 0);
      return {count, count, 1};
    }
    case O::Construct: {
      uint64_t count = instruction.as<ins::Construct>().argc + 1;
      return {count, count, 1};
    }
  }
  return {};
}

std::string format_instruction(const Instruction& instruction) {
  std::string out;
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        out += T::kName;
        // The printer starts each operand with a space, so an instruction without operands is just
        // its name; a full one reads like LoadSlot depth=0 slot=2.
        T::fields(record, OperandPrinter{out});
      },
      instruction.node);
  return out;
}

std::string format_code(const std::vector<Instruction>& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // The printed number is the instruction's index in its code list, the same number that jump
    // and handler targets show, so target=7 leads to the line starting with 7.
    out += std::to_string(i);
    out += ": ";
    out += format_instruction(code[i]);
    out += '\n';
  }
  return out;
}

std::string format_program(const BytecodeProgram& program) {
  std::string out;
  for (std::size_t id = 0; id < program.functions.size(); ++id) {
    const FunctionPrototype& function = program.functions[id];
    // The id is the function's index in the program, which is what MakeClosure shows as
    // function_id. Instruction numbers restart at 0 under each header, since targets are local to
    // a function.
    out += "function " + std::to_string(id);
    if (function.name) out += " " + *function.name;
    if (id == program.root) out += " (root)";
    if (function.is_async) out += " async";
    if (function.is_arrow) out += " arrow";
    out += '\n';
    out += format_code(function.code);
  }
  return out;
}

}  // namespace quindle::bytecode
