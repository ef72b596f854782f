// JSON.stringify: compact JSON text of one value, written by the engine itself; quoted strings go
// through a metered writer. Every visited value, punctuation write and text append is charged to
// the instruction budget after a heap check of the grown output.
//
// Nested arrays and objects are walked with an explicit stack of open containers, so any depth
// that the heap and the budget allow is written without native recursion.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/number_text.hpp"
#include "builtins/json.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "vm/date_values.hpp"
#include "vm/interpreter.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

namespace {

using base::EngineError;
using base::Result;
using base::Status;
using runtime::Runtime;
using runtime::Value;
using runtime::ValueTag;

constexpr std::string_view kCircular = "TypeError: Converting circular structure to JSON";
constexpr std::string_view kBigInt = "TypeError: Do not know how to serialize a BigInt";

/// The byte sink of a quoted string: takes at most `kJsonChunkLimit` bytes per write, and
/// charges each write one instruction after checking that the whole output after it fits the
/// heap that the run still has.
class MeteredJsonWriter {
 public:
  MeteredJsonWriter(Runtime& runtime, std::string& output) : runtime_(runtime), output_(output) {}

  /// Writes all of `bytes`, in as many chunks as it takes.
  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kJsonChunkLimit);
      QUINDLE_TRY(runtime::charge_allocation(runtime_, output_.size() + n, 0));
      QUINDLE_TRY(vm::charge_instruction_budget(runtime_, 1));
      output_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
    return Status();
  }

 private:
  Runtime& runtime_;
  std::string& output_;
};

/// The escape of a byte that a JSON string cannot hold as itself, or empty.
std::string_view escape_of(unsigned char c, char (&buffer)[6]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = '0';
  buffer[3] = '0';
  buffer[4] = kHex[c >> 4];
  buffer[5] = kHex[c & 0xF];
  return {buffer, 6};
}

std::uint64_t key_bits(std::uint32_t idx, std::uint32_t version) {
  return (std::uint64_t{version} << 32) | idx;
}

enum class Outcome : std::uint8_t { Written, Nothing, Opened };

/// An array or object whose members are being written.
struct OpenContainer {
  bool object = false;
  std::uint64_t key = 0;                      // the container's heap key bits
  runtime::ObjectKey object_key;              // objects only
  std::vector<runtime::MaybeValue> elements;  // arrays: the element list as it was reached
  std::vector<std::string> names;             // objects: the own keys to write
  std::size_t next = 0;                       // the next element or key
  bool wrote_member = false;                  // objects: a member has been written
  std::size_t member_start = 0;               // objects: output length before the current member
};

class Stringifier {
 public:
  explicit Stringifier(Runtime& runtime) : runtime_(runtime) {}

  Result<Value> run(const Value& value) {
    auto first = serialize(value);
    QUINDLE_TRY(first);
    std::optional<Outcome> child = *first;
    while (!open_.empty()) {
      if (child && *child == Outcome::Opened) child.reset();
      if (child) QUINDLE_TRY(finish_child(*child));
      auto next = advance();
      QUINDLE_TRY(next);
      child = *next;
    }
    if (*child == Outcome::Nothing) return Value::undefined();
    return Value::string(std::move(output_));
  }

 private:
  Status punctuation(std::string_view text) {
    QUINDLE_TRY(runtime::charge_allocation(runtime_, output_.size() + text.size(), 0));
    QUINDLE_TRY(vm::charge_instruction_budget(runtime_, 1));
    output_.append(text);
    return Status();
  }

  Status append_json_text(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint64_t>::max() - output_.size()) {
      return runtime::heap_limit_exceeded_error();
    }
    QUINDLE_TRY(runtime::charge_allocation(runtime_, output_.size() + text.size(), 0));
    const std::uint64_t chunks =
        (std::max<std::uint64_t>(text.size(), 1) + kJsonChunkLimit - 1) / kJsonChunkLimit;
    QUINDLE_TRY(vm::charge_instruction_budget(runtime_, chunks));
    output_.append(text);
    return Status();
  }

  /// Writes a scalar, or opens a container (its opening bracket written, its frame pushed).
  Result<Outcome> serialize(const Value& value) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime_, 1));
    switch (value.tag()) {
      case ValueTag::Undefined:
      case ValueTag::Closure:
      case ValueTag::BuiltinFunction:
      case ValueTag::HostFunction:
        return Outcome::Nothing;
      case ValueTag::Null:
        QUINDLE_TRY(punctuation("null"));
        return Outcome::Written;
      case ValueTag::Bool:
        QUINDLE_TRY(append_json_text(value.as_bool() ? "true" : "false"));
        return Outcome::Written;
      case ValueTag::Number: {
        const double x = value.as_number();
        QUINDLE_TRY(append_json_text(std::isfinite(x) ? base::number_text(x) : "null"));
        return Outcome::Written;
      }
      case ValueTag::String:
        QUINDLE_TRY(write_json_string(runtime_, value.text(), output_));
        return Outcome::Written;
      case ValueTag::BigInt:
        return base::runtime_error(kBigInt);
      case ValueTag::Map:
      case ValueTag::Set:
      case ValueTag::Iterator:
      case ValueTag::Promise:
        QUINDLE_TRY(punctuation("{}"));
        return Outcome::Written;
      case ValueTag::Array:
        return open_array(value.as_array());
      case ValueTag::Object:
        return open_object(value.as_object());
    }
    return Outcome::Nothing;
  }

  Result<Outcome> open_array(runtime::ArrayKey key) {
    const std::uint64_t bits = key_bits(key.idx, key.version);
    if (arrays_in_progress_.count(bits) != 0) return base::runtime_error(kCircular);
    const auto* array = runtime_.arrays.get(key);
    if (array == nullptr) return vm::array_missing_error();
    OpenContainer frame;
    frame.key = bits;
    frame.elements = array->elements;
    QUINDLE_TRY(punctuation("["));
    arrays_in_progress_.insert(bits);
    open_.push_back(std::move(frame));
    return Outcome::Opened;
  }

  Result<Outcome> open_object(runtime::ObjectKey key) {
    const auto* object = runtime_.objects.get(key);
    if (object == nullptr) return vm::object_missing_error();
    if (const auto* date = std::get_if<runtime::DateKind>(&object->kind)) {
      std::string text = "null";
      if (std::isfinite(date->time_value)) {
        if (auto iso = vm::format_iso_date_string(date->time_value)) text = '"' + *iso + '"';
      }
      QUINDLE_TRY(append_json_text(text));
      return Outcome::Written;
    }
    const std::uint64_t bits = key_bits(key.idx, key.version);
    if (objects_in_progress_.count(bits) != 0) return base::runtime_error(kCircular);
    OpenContainer frame;
    frame.object = true;
    frame.key = bits;
    frame.object_key = key;
    frame.names = std::holds_alternative<runtime::ErrorKindData>(object->kind)
                      ? runtime::ordered_own_keys_for_error(object->properties)
                      : runtime::ordered_own_keys(object->properties);
    QUINDLE_TRY(punctuation("{"));
    objects_in_progress_.insert(bits);
    open_.push_back(std::move(frame));
    return Outcome::Opened;
  }

  /// Completes the member or element whose value was just serialized.
  Status finish_child(Outcome child) {
    OpenContainer& top = open_.back();
    if (top.object) {
      if (child == Outcome::Nothing) {
        output_.resize(top.member_start);
      } else {
        top.wrote_member = true;
      }
      return Status();
    }
    if (child == Outcome::Nothing) return punctuation("null");
    return Status();
  }

  /// Starts the next member or element of the innermost container, or closes it.
  Result<Outcome> advance() {
    OpenContainer& top = open_.back();
    if (!top.object) {
      if (top.next < top.elements.size()) {
        if (top.next > 0) QUINDLE_TRY(punctuation(","));
        runtime::MaybeValue element = std::move(top.elements[top.next++]);
        return serialize(element ? *element : Value::undefined());
      }
      QUINDLE_TRY(punctuation("]"));
      arrays_in_progress_.erase(top.key);
      open_.pop_back();
      return Outcome::Written;
    }
    if (top.next < top.names.size()) {
      const std::string& name = top.names[top.next++];
      const auto* object = runtime_.objects.get(top.object_key);
      if (object == nullptr) return vm::object_missing_error();
      const Value* found = runtime::find_object_property(object->properties, name);
      if (found == nullptr) return base::runtime_error("object property missing");
      Value value = *found;
      top.member_start = output_.size();
      if (top.wrote_member) QUINDLE_TRY(punctuation(","));
      QUINDLE_TRY(write_json_string(runtime_, name, output_));
      QUINDLE_TRY(punctuation(":"));
      return serialize(value);
    }
    QUINDLE_TRY(punctuation("}"));
    objects_in_progress_.erase(top.key);
    open_.pop_back();
    return Outcome::Written;
  }

  Runtime& runtime_;
  std::string output_;
  std::vector<OpenContainer> open_;
  std::unordered_set<std::uint64_t> arrays_in_progress_;
  std::unordered_set<std::uint64_t> objects_in_progress_;
};

}  // namespace

Status write_json_string(Runtime& runtime, std::string_view text, std::string& output) {
  MeteredJsonWriter writer(runtime, output);
  QUINDLE_TRY(writer.write_all("\""));
  std::size_t run_start = 0;
  char buffer[6];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = escape_of(static_cast<unsigned char>(text[i]), buffer);
    if (escape.empty()) continue;
    QUINDLE_TRY(writer.write_all(text.substr(run_start, i - run_start)));
    QUINDLE_TRY(writer.write_all(escape));
    run_start = i + 1;
  }
  QUINDLE_TRY(writer.write_all(text.substr(run_start)));
  return writer.write_all("\"");
}

Result<Value> json_stringify_value(Runtime& runtime, const Value& value) {
  // Nothing here allocates on the engine heap, but a heap check may collect: the value stays
  // rooted, and with it everything the walk copies out of it.
  runtime::NativeRootScope roots(runtime);
  roots.hold(value);
  Stringifier stringifier(runtime);
  return stringifier.run(value);
}

}  // namespace quindle::builtins
