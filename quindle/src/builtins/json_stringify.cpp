// JSON.stringify: compact JSON text of one value, written by the engine itself; quoted strings go
// through a metered writer. Every visited value, punctuation write and text append is charged to
// the instruction budget after a heap check of the grown output.
//
// Nested arrays and objects are walked with an explicit stack of open containers, so any depth
// that the heap and the budget allow is written without native recursion.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/number_text.hpp"
#include "builtins/json.hpp"
#include "runtime/engine_string.hpp"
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

/// Takes `instructions` from the budget when an output of `bytes` fits the heap without a
/// collection and neither the budget nor cancellation can refuse: then the exact charges (heap
/// checks of each grown output, then one instruction per write) would all pass, change nothing
/// else and sum to this. False, having changed nothing, otherwise; the caller then charges step
/// by step, so a refusal comes at the same write as it always did.
bool charge_if_certain(Runtime& runtime, std::uint64_t bytes, std::uint64_t instructions) {
  if (!runtime::fits_without_collection(runtime, bytes, 0)) return false;
  if (runtime.cancellation_requested()) return false;
  const std::uint64_t budget = runtime.limits.instruction_budget;
  if (instructions > budget || runtime.instruction_counter > budget - instructions) return false;
  runtime.instruction_counter += instructions;
  return true;
}

/// The number of writes of at most kJsonChunkLimit bytes that `size` bytes take.
std::uint64_t chunks_of(std::size_t size) {
  return (static_cast<std::uint64_t>(size) + kJsonChunkLimit - 1) / kJsonChunkLimit;
}

/// The byte sink of a quoted string: takes at most `kJsonChunkLimit` bytes per write, and
/// charges each write one instruction after checking that the whole output after it fits the
/// heap that the run still has.
class MeteredJsonWriter {
 public:
  MeteredJsonWriter(Runtime& runtime, std::string& output) : runtime_(runtime), output_(output) {}

  /// Writes all of `bytes`, in as many chunks as it takes.
  Status write_all(std::string_view bytes) {
    if (charge_if_certain(runtime_, output_.size() + bytes.size(), chunks_of(bytes.size()))) {
      output_.append(bytes);
      return Status();
    }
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

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

/// What the metered writer of a quoted string does for a text: the bytes it writes and the
/// writes it charges (both quotes, every escape, and each run between escapes in chunks).
struct QuotedSize {
  std::size_t length = 0;
  std::uint64_t writes = 0;
};

QuotedSize measure_json_string(std::string_view text) {
  QuotedSize size{text.size() + 2, 2};
  std::size_t run = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needs_escape(c)) [[likely]] {
      ++run;
      continue;
    }
    size.writes += chunks_of(run) + 1;
    run = 0;
    char buffer[6];
    size.length += escape_of(c, buffer).size() - 1;
  }
  size.writes += chunks_of(run);
  return size;
}

/// The quoted text written at `out`, run by run, once its charges are taken; the end of what
/// was written.
char* put_json_string(std::string_view text, char* out) {
  *out++ = '"';
  std::size_t run_start = 0;
  char buffer[6];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) [[likely]]
      continue;
    out = std::copy(text.data() + run_start, text.data() + i, out);
    const std::string_view escape = escape_of(c, buffer);
    out = std::copy(escape.begin(), escape.end(), out);
    run_start = i + 1;
  }
  out = std::copy(text.data() + run_start, text.data() + text.size(), out);
  *out++ = '"';
  return out;
}

/// Room for `bytes` more bytes at the end of the output, to be written through the pointer.
char* grow_output(std::string& output, std::size_t bytes) {
  const std::size_t at = output.size();
  output.resize(at + bytes);
  return output.data() + at;
}

/// write_json_string in one pass when its charges are certain to pass (see charge_if_certain):
/// the quoted text's length and the writes the metered writer would make are counted first,
/// charged at once, and the text is written run by run. False, having changed nothing, when the
/// step-by-step path must decide.
bool write_json_string_at_once(Runtime& runtime, std::string_view text, std::string& output) {
  const QuotedSize size = measure_json_string(text);
  if (size.length > std::numeric_limits<std::size_t>::max() - output.size()) return false;
  if (!charge_if_certain(runtime, output.size() + size.length, size.writes)) return false;
  put_json_string(text, grow_output(output, size.length));
  return true;
}

std::uint64_t key_bits(std::uint32_t idx, std::uint32_t version) {
  return (std::uint64_t{version} << 32) | idx;
}

enum class Outcome : std::uint8_t { Written, Nothing, Opened };

/// True when some own key is a canonical array index (those enumerate first, ascending).
bool has_index_key(const runtime::ObjectProperties& properties) {
  if (const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&properties)) {
    for (const auto& [name, slot] : shaped->shape->keys) {
      if (runtime::parse_array_index(name)) return true;
    }
    return false;
  }
  for (const auto& [name, value] : std::get<runtime::PlainProperties>(properties)) {
    if (runtime::parse_array_index(name)) return true;
  }
  return false;
}

std::size_t property_count(const runtime::ObjectProperties& properties) {
  if (const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&properties)) {
    return shaped->shape->keys.size();
  }
  return std::get<runtime::PlainProperties>(properties).size();
}

/// The value of the property at storage position `at` and its name, read in place; null when
/// the storage holds no such property. Both are valid until the next collection.
const Value* property_view_at(const runtime::ObjectProperties& properties, std::size_t at,
                              std::string_view& name) {
  if (const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&properties)) {
    if (at >= shaped->shape->keys.size()) return nullptr;
    const auto& [key, slot] = shaped->shape->keys.at(at);
    if (slot >= shaped->slots.size()) return nullptr;
    name = key;
    return &shaped->slots[slot];
  }
  const auto& map = std::get<runtime::PlainProperties>(properties);
  if (at >= map.size()) return nullptr;
  const auto& [key, value] = map.at(at);
  name = key;
  return &value;
}

/// The same, its name copied into `name`.
const Value* property_at(const runtime::ObjectProperties& properties, std::size_t at,
                         std::string& name) {
  std::string_view view;
  const Value* value = property_view_at(properties, at, view);
  if (value != nullptr) name = view;
  return value;
}

/// An array or object whose members are being written.
struct OpenContainer {
  bool object = false;
  std::uint64_t key = 0;           // the container's heap key bits
  runtime::ObjectKey object_key;   // objects only
  runtime::ArrayKey array_key;     // arrays only
  std::size_t length = 0;          // arrays: the element count when reached
  std::vector<std::string> names;  // objects: the own keys to write, or empty
  bool storage_order = false;      // objects: the keys are written by position
  std::size_t count = 0;           // objects: the number of keys to write
  std::size_t next = 0;            // the next element or key
  bool wrote_member = false;       // objects: a member has been written
  std::size_t member_start = 0;    // objects: output length before the current member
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
    if (charge_if_certain(runtime_, output_.size() + text.size(), 1)) {
      output_.append(text);
      return Status();
    }
    QUINDLE_TRY(runtime::charge_allocation(runtime_, output_.size() + text.size(), 0));
    QUINDLE_TRY(vm::charge_instruction_budget(runtime_, 1));
    output_.append(text);
    return Status();
  }

  Status append_json_text(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint64_t>::max() - output_.size()) {
      return runtime::heap_limit_exceeded_error();
    }
    const std::uint64_t chunks = chunks_of(std::max<std::size_t>(text.size(), 1));
    if (charge_if_certain(runtime_, output_.size() + text.size(), chunks)) {
      output_.append(text);
      return Status();
    }
    QUINDLE_TRY(runtime::charge_allocation(runtime_, output_.size() + text.size(), 0));
    QUINDLE_TRY(vm::charge_instruction_budget(runtime_, chunks));
    output_.append(text);
    return Status();
  }

  /// A scalar's text (null, a boolean, a number or a quoted string) with the value's own
  /// instruction, after the head of its place in the container (a comma, and a member's quoted
  /// name and colon when `name` is given), in one charge when all of it is certain to pass (see
  /// charge_if_certain): the charges the steps would take one by one, summed. False, having
  /// changed nothing, for other values and when the steps must be taken one by one.
  bool write_scalar_at_once(const Value& value, bool comma, const std::string_view* name) {
    // The value's text: `literal`, `number` or the quoted string.
    std::string_view literal;
    std::string number;
    char digits[24];
    QuotedSize quoted;
    std::size_t bytes = 0;
    std::uint64_t writes = 2;  // the value's instruction and its one write
    switch (value.tag()) {
      case ValueTag::Null:
        literal = "null";
        break;
      case ValueTag::Bool:
        literal = value.as_bool() ? "true" : "false";
        break;
      case ValueTag::Number: {
        const double x = value.as_number();
        if (std::abs(x) < 9007199254740992.0 && x == std::trunc(x)) {
          const auto written =
              std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(x));
          literal = std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
        } else if (std::isfinite(x)) {
          number = base::number_text(x);
          literal = number;
        } else {
          literal = "null";
        }
        break;
      }
      case ValueTag::String:
        quoted = measure_json_string(value.text());
        bytes = quoted.length;
        writes = quoted.writes + 1;
        break;
      default:
        return false;
    }
    if (!value.is_string()) bytes = literal.size();
    QuotedSize quoted_name;
    if (name != nullptr) {
      quoted_name = measure_json_string(*name);
      bytes += quoted_name.length + 1;  // the name and the colon
      writes += quoted_name.writes + 1;
    }
    if (comma) {
      ++bytes;
      ++writes;
    }
    if (bytes > std::numeric_limits<std::size_t>::max() - output_.size()) return false;
    if (!charge_if_certain(runtime_, output_.size() + bytes, writes)) return false;
    char* out = grow_output(output_, bytes);
    if (comma) *out++ = ',';
    if (name != nullptr) {
      out = put_json_string(*name, out);
      *out++ = ':';
    }
    if (value.is_string()) {
      put_json_string(value.text(), out);
    } else {
      std::copy(literal.begin(), literal.end(), out);
    }
    return true;
  }

  /// Writes a scalar, or opens a container (its opening bracket written, its frame pushed).
  Result<Outcome> serialize(const Value& value) {
    if (write_scalar_at_once(value, false, nullptr)) return Outcome::Written;
    if (!charge_if_certain(runtime_, 0, 1)) {
      QUINDLE_TRY(vm::charge_instruction_budget(runtime_, 1));
    }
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
        // Integers below 2^53 in magnitude print as their decimal digits (-0 as 0), which
        // number_text would give too, without building a text for them.
        if (std::abs(x) < 9007199254740992.0 && x == std::trunc(x)) {
          char digits[24];
          const auto written =
              std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(x));
          QUINDLE_TRY(append_json_text(
              std::string_view(digits, static_cast<std::size_t>(written.ptr - digits))));
          return Outcome::Written;
        }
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

  // The open containers are searched for a cycle in place while they are few; those past the
  // first kScannedFrames are also kept in a set by kind, so that a deep value costs no more
  // than a constant per container.
  static constexpr std::size_t kScannedFrames = 32;

  bool in_progress(bool object, std::uint64_t bits) const {
    const std::size_t scanned = std::min(open_.size(), kScannedFrames);
    for (std::size_t i = 0; i < scanned; ++i) {
      if (open_[i].key == bits && open_[i].object == object) return true;
    }
    const auto& deeper = object ? objects_in_progress_ : arrays_in_progress_;
    return !deeper.empty() && deeper.count(bits) != 0;
  }

  void enter(OpenContainer frame) {
    if (open_.size() >= kScannedFrames) {
      (frame.object ? objects_in_progress_ : arrays_in_progress_).insert(frame.key);
    }
    open_.push_back(std::move(frame));
  }

  void leave() {
    const OpenContainer& top = open_.back();
    if (open_.size() > kScannedFrames) {
      (top.object ? objects_in_progress_ : arrays_in_progress_).erase(top.key);
    }
    open_.pop_back();
  }

  Result<Outcome> open_array(runtime::ArrayKey key) {
    const std::uint64_t bits = key_bits(key.idx, key.version);
    if (in_progress(false, bits)) return base::runtime_error(kCircular);
    const auto* array = runtime_.arrays.get(key);
    if (array == nullptr) return vm::array_missing_error();
    OpenContainer frame;
    frame.key = bits;
    // No script runs while the walk goes on, and the value is rooted, so the array's elements
    // stay as they were reached: they are read in place.
    frame.array_key = key;
    frame.length = array->elements.size();
    QUINDLE_TRY(punctuation("["));
    enter(std::move(frame));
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
    if (in_progress(true, bits)) return base::runtime_error(kCircular);
    OpenContainer frame;
    frame.object = true;
    frame.key = bits;
    frame.object_key = key;
    if (std::holds_alternative<runtime::ErrorKindData>(object->kind)) {
      frame.names = runtime::ordered_own_keys_for_error(object->properties);
      frame.count = frame.names.size();
    } else if (!has_index_key(object->properties)) {
      // Without array-index keys the enumeration order is the storage order: the members are
      // read by position (no script runs during the walk, so the properties stay as reached).
      frame.storage_order = true;
      frame.count = property_count(object->properties);
    } else {
      frame.names = runtime::ordered_own_keys(object->properties);
      frame.count = frame.names.size();
    }
    QUINDLE_TRY(punctuation("{"));
    enter(std::move(frame));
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
      if (top.next < top.length) {
        // A scalar element with its comma in one write when the charges are certain.
        if (const auto* array = runtime_.arrays.get(top.array_key);
            array != nullptr && top.next < array->elements.size()) {
          const runtime::MaybeValue& slot = array->elements[top.next];
          if (slot && write_scalar_at_once(*slot, top.next > 0, nullptr)) {
            ++top.next;
            return Outcome::Written;
          }
        }
        if (top.next > 0) QUINDLE_TRY(punctuation(","));
        const auto* array = runtime_.arrays.get(top.array_key);
        if (array == nullptr || top.next >= array->elements.size()) {
          return vm::array_missing_error();
        }
        const runtime::MaybeValue& slot = array->elements[top.next++];
        // A copy: a heap check while it is written may collect and move the array's storage.
        const Value element = slot ? *slot : Value::undefined();
        return serialize(element);
      }
      QUINDLE_TRY(punctuation("]"));
      leave();
      return Outcome::Written;
    }
    if (top.next < top.count) {
      const auto* object = runtime_.objects.get(top.object_key);
      if (object == nullptr) return vm::object_missing_error();
      const std::size_t at = top.next++;
      if (top.storage_order) {
        // The member's head (`,"name":`) in one write when its charges are certain to pass:
        // nothing can collect meanwhile, so the name is read in place.
        std::string_view name;
        const Value* found = property_view_at(object->properties, at, name);
        if (found == nullptr) return base::runtime_error("object property missing");
        top.member_start = output_.size();
        // A scalar value is written with its head.
        if (write_scalar_at_once(*found, top.wrote_member, &name)) return Outcome::Written;
        const QuotedSize quoted = measure_json_string(name);
        const std::size_t punctuation_bytes = top.wrote_member ? 2 : 1;
        if (quoted.length <=
                std::numeric_limits<std::size_t>::max() - output_.size() - punctuation_bytes &&
            charge_if_certain(runtime_, output_.size() + quoted.length + punctuation_bytes,
                              quoted.writes + punctuation_bytes)) {
          Value value = *found;
          char* out = grow_output(output_, quoted.length + punctuation_bytes);
          if (top.wrote_member) *out++ = ',';
          out = put_json_string(name, out);
          *out = ':';
          return serialize(value);
        }
      }
      const Value* found = nullptr;
      if (top.storage_order) {
        // The name is copied: a heap check while it is written may collect.
        found = property_at(object->properties, at, name_);
      } else {
        name_ = top.names[at];
        found = runtime::find_object_property(object->properties, name_);
      }
      if (found == nullptr) return base::runtime_error("object property missing");
      Value value = *found;
      top.member_start = output_.size();
      if (top.wrote_member) QUINDLE_TRY(punctuation(","));
      QUINDLE_TRY(write_json_string(runtime_, name_, output_));
      QUINDLE_TRY(punctuation(":"));
      return serialize(value);
    }
    QUINDLE_TRY(punctuation("}"));
    leave();
    return Outcome::Written;
  }

  Runtime& runtime_;
  std::string output_;
  std::string name_;  // the member name being written
  std::vector<OpenContainer> open_;
  // The keys of the open containers past the first kScannedFrames, by kind.
  std::unordered_set<std::uint64_t> arrays_in_progress_;
  std::unordered_set<std::uint64_t> objects_in_progress_;
};

}  // namespace

Status write_json_string(Runtime& runtime, std::string_view text, std::string& output) {
  if (write_json_string_at_once(runtime, text, output)) return Status();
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
