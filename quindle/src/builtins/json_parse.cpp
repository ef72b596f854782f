// JSON.parse: the text is read into a tree of its own by the shared pull reader under a byte
// meter, then the tree is turned into engine values the way the host boundary's converter turns
// a JSON tree into them.
//
// The tree is built with an explicit stack of open containers, so deep texts cost heap memory
// (bounded by the reader's nesting limit), never native stack.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_reader.hpp"
#include "builtins/json.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/structured_value.hpp"
#include "vm/interpreter.hpp"
#include "vm/structured_conversion.hpp"

namespace quindle::builtins {

namespace {

using base::EngineError;
using base::JsonErrorKind;
using base::JsonReader;
using base::JsonResult;
using base::JsonToken;
using runtime::Runtime;
using runtime::Value;

// The least heap bytes the converter will charge for one value inside a container (an array
// slot); the running count of values times this is checked against the heap limit while
// reading, so a text whose values cannot fit stops early. It never refuses a text whose values
// would fit.
constexpr std::uint64_t kLeastValueBytes = 32;

/// Charges the bytes the reader has passed, one instruction each, settled whenever a value
/// starts at least `kJsonChunkLimit` bytes after the last settlement and once at the end. A
/// refused charge is kept here and stops the reader.
class ParseMeter final : public base::JsonMeter {
 public:
  explicit ParseMeter(runtime::Runtime& runtime) : runtime_(runtime) {}

  void attach(const JsonReader& reader) { reader_ = &reader; }

  bool charge(std::uint64_t values) override {
    values_ += values;
    const std::size_t offset = reader_->mark().offset;
    if (offset - charged_ < kJsonChunkLimit) return true;
    return settle(offset, true);
  }

  /// Charges the bytes up to `offset`; with `check_heap`, also tests what the values read so
  /// far will need against the heap limit.
  bool settle(std::size_t offset, bool check_heap) {
    if (offset > charged_) {
      auto charged = vm::charge_instruction_budget(runtime_, offset - charged_);
      charged_ = offset;
      if (!charged) return keep(std::move(charged).error());
    }
    if (check_heap) {
      auto fits = runtime::charge_allocation(runtime_, values_ * kLeastValueBytes, 0);
      if (!fits) return keep(std::move(fits).error());
    }
    return true;
  }

  std::optional<EngineError>& error() { return error_; }

 private:
  bool keep(EngineError error) {
    error_ = std::move(error);
    return false;
  }

  runtime::Runtime& runtime_;
  const JsonReader* reader_ = nullptr;
  std::size_t charged_ = 0;
  std::uint64_t values_ = 0;
  std::optional<EngineError> error_;
};

/// One value of the text, read before any of it becomes an engine value: a scalar, or a
/// container whose members or elements are `count` nodes from `first` on in the tree's list
/// of finished nodes. An object's members are kept in ascending byte order of their names,
/// each name once (the last of a repeated name), as the engine's objects made from JSON list
/// them. Texts and names are kept apart and named by position, so that nodes are plain bytes:
/// a container's nodes are copied into place at its end without moving a text.
struct JsonNode {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::size_t count = 0;
  std::size_t first = 0;  // a container's first node; a string's text
  std::size_t name = 0;   // the member name of a node inside an object
  double number = 0;
};

/// The read text: the top value and every node inside it, each container's nodes in a row,
/// with the texts of its strings and the names of its members.
struct JsonTree {
  JsonNode top;
  std::vector<JsonNode> nodes;
  std::vector<std::string> texts;
  std::vector<std::string> names;
};

// Objects with at most this many members are sorted in place.
constexpr std::size_t kInsertionSortMembers = 16;

/// Puts the members of an object, `members[0..n)` as read, at the end of the tree's nodes in
/// ascending byte order of their names with the last of a repeated name kept (a stable sort, then
/// the last of each run of equal names); gives how many were put. Members already in strictly
/// ascending order (what JSON.stringify writes of an object made from JSON) are put as they
/// are, one comparison each.
std::size_t put_members(const JsonNode* members, std::size_t n, JsonTree& tree) {
  const std::vector<std::string>& names = tree.names;
  std::vector<JsonNode>& out = tree.nodes;
  std::size_t i = 1;
  while (i < n && names[members[i - 1].name] < names[members[i].name]) ++i;
  if (i >= n) {
    out.insert(out.end(), members, members + n);
    return n;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  const auto before = [&](std::size_t a, std::size_t b) {
    return names[members[a].name] < names[members[b].name];
  };
  if (n <= kInsertionSortMembers) {
    for (std::size_t k = 1; k < n; ++k) {
      const std::size_t moving = order[k];
      std::size_t j = k;
      for (; j > 0 && before(moving, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = moving;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  std::size_t moved = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 1 < n && names[members[order[k + 1]].name] == names[members[order[k]].name]) continue;
    out.push_back(members[order[k]]);
    ++moved;
  }
  return moved;
}

/// A string of the text without escapes, its closing quote on the same run: what it holds and
/// the position after its closing quote.
struct PlainString {
  std::string_view text;
  std::size_t end = 0;
};

/// The string whose opening quote is at `at` when it is a plain one; nothing for any other
/// string (an escape, a control character, no closing quote), which the reader then reads.
std::optional<PlainString> plain_string_at(std::string_view source, std::size_t at) {
  if (at >= source.size() || source[at] != '"') return std::nullopt;
  for (std::size_t i = at + 1; i < source.size(); ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    if (c == '"') return PlainString{source.substr(at + 1, i - at - 1), i + 1};
    if (c == '\\' || c < 0x20) return std::nullopt;
  }
  return std::nullopt;
}

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// What the reader's read_string does for a plain string at its position, taken here: the
/// string's one charge, made with the reader at its opening quote as the reader makes it, then
/// the reader moved past it (to `to`). False when the charge stops the reading; the meter keeps
/// its error.
bool take_plain(JsonReader& reader, base::JsonMeter& meter, std::size_t to) {
  if (!meter.charge(1)) return false;
  reader.seek(JsonReader::Mark{to, reader.depth()});
  return true;
}

/// A whole number of at most 15 digits (exact in a double) whose text ends without a fraction
/// or an exponent, other than -0: its value and the position after it. Nothing for any other
/// number text, which the reader then reads (and refuses, when it is malformed).
struct PlainNumber {
  double value = 0;
  std::size_t end = 0;
};

std::optional<PlainNumber> plain_number_at(std::string_view source, std::size_t at) {
  constexpr std::size_t kMostDigits = 15;
  std::size_t i = at;
  const bool negative = i < source.size() && source[i] == '-';
  if (negative) ++i;
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  while (i < source.size() && source[i] >= '0' && source[i] <= '9') {
    if (i - digits_start == kMostDigits) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(source[i] - '0');
    ++i;
  }
  const std::size_t digits = i - digits_start;
  if (digits == 0) return std::nullopt;
  // A leading zero is the whole integer part ("01" is refused by the reader), and -0 is a
  // double of its own.
  if (source[digits_start] == '0' && (digits > 1 || negative)) return std::nullopt;
  if (i < source.size() && (source[i] == '.' || source[i] == 'e' || source[i] == 'E')) {
    return std::nullopt;
  }
  const double value = static_cast<double>(magnitude);
  return PlainNumber{negative ? -value : value, i};
}

base::JsonError stopped_by_meter() {
  return base::JsonError{base::JsonErrorKind::Stopped, "JSON reading stopped by its budget", 1, 0};
}

/// Reads one scalar into `node`, its text into the tree's texts.
base::JsonStatus read_scalar(JsonReader& reader, JsonToken token, JsonNode& node, JsonTree& tree,
                             std::string_view source, base::JsonMeter& meter) {
  switch (token) {
    case JsonToken::String: {
      // peek left the reader at the opening quote.
      if (const auto plain = plain_string_at(source, reader.mark().offset)) {
        if (!take_plain(reader, meter, plain->end)) return stopped_by_meter();
        node.kind = JsonNode::Kind::String;
        node.first = tree.texts.size();
        tree.texts.emplace_back(plain->text);
        return base::JsonUnit{};
      }
      auto text = reader.read_string();
      if (!text) return std::move(text).error();
      node.kind = JsonNode::Kind::String;
      node.first = tree.texts.size();
      tree.texts.push_back(std::move(*text));
      return base::JsonUnit{};
    }
    case JsonToken::Number: {
      // peek left the reader at the number's first character.
      if (const auto plain = plain_number_at(source, reader.mark().offset)) {
        if (!take_plain(reader, meter, plain->end)) return stopped_by_meter();
        node.kind = JsonNode::Kind::Number;
        node.number = plain->value;
        return base::JsonUnit{};
      }
      auto number = reader.read_number();
      if (!number) return std::move(number).error();
      node.kind = JsonNode::Kind::Number;
      // The number as it travels in a structured value (NaN made the quiet NaN).
      node.number = runtime::StructuredNumber::from_double(number->to_double()).to_double();
      return base::JsonUnit{};
    }
    case JsonToken::True:
    case JsonToken::False: {
      auto b = reader.read_bool();
      if (!b) return std::move(b).error();
      node.kind = JsonNode::Kind::Bool;
      node.boolean = *b;
      return base::JsonUnit{};
    }
    default: {
      auto null = reader.read_null();
      if (!null) return std::move(null).error();
      node.kind = JsonNode::Kind::Null;
      return base::JsonUnit{};
    }
  }
}

/// One JSON value and nothing but whitespace after it, into `tree`.
base::JsonStatus read_document(JsonReader& reader, JsonTree& tree, std::string_view source,
                               base::JsonMeter& meter) {
  // The nodes being read: each open container's own node followed by its finished members or
  // elements. `open` holds the positions of the open containers' nodes, innermost last.
  std::vector<JsonNode> pending;
  std::vector<std::size_t> open;
  std::size_t key = 0;  // the name of the member whose value comes next
  for (;;) {
    auto token = reader.peek();
    if (!token) return std::move(token).error();
    JsonNode& node = pending.emplace_back();
    node.name = key;
    if (*token == JsonToken::Object || *token == JsonToken::Array) {
      const bool object = *token == JsonToken::Object;
      auto entered = object ? reader.begin_object() : reader.begin_array();
      if (!entered) return std::move(entered).error();
      node.kind = object ? JsonNode::Kind::Object : JsonNode::Kind::Array;
      open.push_back(pending.size() - 1);
    } else {
      auto scalar = read_scalar(reader, *token, node, tree, source, meter);
      if (!scalar) return scalar;
      if (open.empty()) {
        auto finished = reader.finish();
        if (!finished) return finished;
        tree.top = pending.back();
        return base::JsonUnit{};
      }
    }
    // Close containers until the next value starts.
    for (;;) {
      const std::size_t at = open.back();
      const bool object = pending[at].kind == JsonNode::Kind::Object;
      auto more = object ? reader.next_member() : reader.next_element();
      if (!more) return std::move(more).error();
      if (*more) {
        if (object) {
          key = tree.names.size();
          // next_member left the reader at the name's opening quote. A plain name followed by
          // its colon is read here, as read_key reads it; any other is left to read_key.
          if (const auto plain = plain_string_at(source, reader.mark().offset)) {
            std::size_t colon = plain->end;
            while (colon < source.size() && is_json_whitespace(source[colon])) ++colon;
            if (colon < source.size() && source[colon] == ':') {
              if (!take_plain(reader, meter, colon + 1)) return stopped_by_meter();
              tree.names.emplace_back(plain->text);
              break;
            }
          }
          auto name = reader.read_key();
          if (!name) return std::move(name).error();
          tree.names.push_back(std::move(*name));
        }
        break;
      }
      const JsonNode* members = pending.data() + at + 1;
      const std::size_t n = pending.size() - at - 1;
      const std::size_t first = tree.nodes.size();
      std::size_t count = 0;
      if (object) {
        count = put_members(members, n, tree);
      } else {
        tree.nodes.insert(tree.nodes.end(), members, members + n);
        count = n;
      }
      pending.resize(at + 1);
      pending[at].first = first;
      pending[at].count = count;
      open.pop_back();
      if (open.empty()) {
        auto finished = reader.finish();
        if (!finished) return finished;
        tree.top = pending[at];
        return base::JsonUnit{};
      }
    }
  }
}

// ---- From the read text to engine values ----
//
// The values are made as the host boundary's converter makes them from a JSON tree: one
// instruction per value (taken when nothing can refuse it, else charged), texts charged
// unless they fit without a collection, members and elements held as native roots while the
// rest of their container is made, and object elements of an array whose key list occurs at
// least twice among them made with one shared shape (those elements are made without an
// instruction of their own, as the converter makes them).

constexpr std::string_view kJsonNestingLimit = "JSON value nesting limit exceeded";

base::Result<Value> make_value(Runtime& runtime, JsonTree& tree, JsonNode& node,
                               std::uint32_t depth);

base::Result<Value> make_object(Runtime& runtime, JsonTree& tree, JsonNode& node,
                                std::uint32_t depth, bool shared) {
  runtime::NativeRootScope roots(runtime);
  runtime::PlainProperties properties;
  properties.reserve(node.count);
  // The names are distinct: each is appended without a search.
  for (std::size_t i = node.first; i < node.first + node.count; ++i) {
    JsonNode& member = tree.nodes[i];
    auto made = make_value(runtime, tree, member, depth + 1);
    QUINDLE_TRY(made);
    roots.hold(*made);
    properties.append_new(std::move(tree.names[member.name]), std::move(*made));
  }
  if (shared) {
    auto key = runtime::allocate_object_with_properties(runtime, std::move(properties));
    QUINDLE_TRY(key);
    return Value::object(*key);
  }
  auto key = runtime::allocate_object(runtime, std::move(properties), runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

/// Whether two objects of the tree have the same names in the same order.
bool same_names(const JsonTree& tree, const JsonNode& a, const JsonNode& b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < a.count; ++i) {
    if (tree.names[tree.nodes[a.first + i].name] != tree.names[tree.nodes[b.first + i].name]) {
      return false;
    }
  }
  return true;
}

/// Whether each object element of an array has a key list that at least one other object
/// element has too, in element order; `one_list` when all of them, two or more, have one.
struct ShapeCensus {
  std::vector<bool> shared;
  bool one_list = false;
};

ShapeCensus shared_shapes(const JsonTree& tree, const JsonNode& array) {
  ShapeCensus census_of;
  std::vector<bool>& shared = census_of.shared;
  const JsonNode* first = nullptr;
  std::size_t objects = 0;
  bool uniform = true;
  for (std::size_t i = array.first; i < array.first + array.count; ++i) {
    const JsonNode& element = tree.nodes[i];
    if (element.kind != JsonNode::Kind::Object) continue;
    ++objects;
    if (first == nullptr) {
      first = &element;
    } else if (uniform && !same_names(tree, element, *first)) {
      uniform = false;
    }
  }
  if (uniform) {
    // One key list (the usual array of records): shared when two or more objects have it.
    shared.assign(objects, objects >= 2);
    census_of.one_list = objects >= 2;
    return census_of;
  }
  const auto hash = [&tree](const JsonNode* object) {
    std::size_t h = object->count;
    for (std::size_t i = 0; i < object->count; ++i) {
      const std::string& name = tree.names[tree.nodes[object->first + i].name];
      h = h * 0x100000001B3ull ^ std::hash<std::string_view>{}(name);
    }
    return h;
  };
  const auto equal = [&tree](const JsonNode* a, const JsonNode* b) {
    return same_names(tree, *a, *b);
  };
  std::unordered_map<const JsonNode*, std::uint64_t, decltype(hash), decltype(equal)> census(
      objects, hash, equal);
  std::vector<const std::uint64_t*> counts;
  counts.reserve(objects);
  for (std::size_t i = array.first; i < array.first + array.count; ++i) {
    const JsonNode& element = tree.nodes[i];
    if (element.kind != JsonNode::Kind::Object) continue;
    std::uint64_t& count = census[&element];
    ++count;
    counts.push_back(&count);
  }
  shared.reserve(objects);
  for (const std::uint64_t* count : counts) shared.push_back(*count >= 2);
  return census_of;
}

/// An object element of an array of one key list, after the first: made with the shape that
/// the first was given (the one the shape table holds for the list, which only a recomputation
/// of the accounting replaces), as allocate_object_with_properties would make it, without
/// building its name map or hashing its names again.
base::Result<Value> make_object_of_shape(Runtime& runtime, JsonTree& tree, JsonNode& node,
                                         std::uint32_t depth,
                                         const std::shared_ptr<const runtime::ObjectShape>& shape) {
  runtime::NativeRootScope roots(runtime);
  std::vector<Value> slots;
  slots.reserve(node.count);
  for (std::size_t i = node.first; i < node.first + node.count; ++i) {
    auto made = make_value(runtime, tree, tree.nodes[i], depth + 1);
    QUINDLE_TRY(made);
    roots.hold(*made);
    slots.push_back(std::move(*made));
  }
  auto key = runtime::allocate_object(
      runtime, runtime::ShapedObjectProperties{shape, std::move(slots)}, runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

/// The shape of a shaped object just made, or null.
std::shared_ptr<const runtime::ObjectShape> shape_of(const Runtime& runtime, const Value& made) {
  const runtime::HeapObject* object = runtime.objects.get(made.as_object());
  if (object == nullptr) return nullptr;
  const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&object->properties);
  return shaped != nullptr ? shaped->shape : nullptr;
}

base::Result<Value> make_array(Runtime& runtime, JsonTree& tree, JsonNode& node,
                               std::uint32_t depth) {
  const ShapeCensus census = shared_shapes(tree, node);
  runtime::NativeRootScope roots(runtime);
  std::vector<runtime::MaybeValue> slots;
  slots.reserve(node.count);
  std::size_t next_shared = 0;
  // With one key list: the shape the first object element was given, and the accounting
  // refresh count it was taken at (a refresh rebuilds the shape table).
  std::shared_ptr<const runtime::ObjectShape> shape;
  std::uint64_t refreshes = 0;
  for (std::size_t i = node.first; i < node.first + node.count; ++i) {
    JsonNode& element = tree.nodes[i];
    base::Result<Value> made = Value();
    if (element.kind != JsonNode::Kind::Object) {
      made = make_value(runtime, tree, element, depth + 1);
    } else if (shape && runtime.metrics.accounting_refreshes == refreshes) {
      ++next_shared;
      made = make_object_of_shape(runtime, tree, element, depth + 1, shape);
    } else {
      made = make_object(runtime, tree, element, depth + 1, census.shared[next_shared++]);
      if (census.one_list && made && runtime.metrics.accounting_refreshes != UINT64_MAX) {
        shape = shape_of(runtime, *made);
        refreshes = runtime.metrics.accounting_refreshes;
      }
    }
    QUINDLE_TRY(made);
    roots.hold(*made);
    slots.emplace_back(std::move(*made));
  }
  auto key = runtime::allocate_array(runtime, std::move(slots), {});
  QUINDLE_TRY(key);
  return Value::array(*key);
}

// Recursion is bounded by the reader's nesting limit.
base::Result<Value> make_value(Runtime& runtime, JsonTree& tree, JsonNode& node,
                               std::uint32_t depth) {
  if (depth > vm::kStructuredDepthLimit) return base::runtime_error(kJsonNestingLimit);
  if (!runtime.cancellation_requested() &&
      runtime.instruction_counter < runtime.limits.instruction_budget) [[likely]] {
    ++runtime.instruction_counter;
  } else {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
  }
  switch (node.kind) {
    case JsonNode::Kind::Null:
      return Value::null();
    case JsonNode::Kind::Bool:
      return Value::boolean(node.boolean);
    case JsonNode::Kind::Number:
      return Value::number(node.number);
    case JsonNode::Kind::String: {
      std::string& text = tree.texts[node.first];
      if (!runtime::fits_without_collection(runtime, text.size(), 0)) {
        QUINDLE_TRY(runtime::charge_allocation(runtime, text.size(), 0));
      }
      return Value::string(std::move(text));
    }
    case JsonNode::Kind::Object:
      return make_object(runtime, tree, node, depth, false);
    case JsonNode::Kind::Array:
      return make_array(runtime, tree, node, depth);
  }
  return Value::null();
}

}  // namespace

base::Result<runtime::Value> json_parse_text(runtime::Runtime& runtime, std::string_view text) {
  ParseMeter meter(runtime);
  JsonReader reader(text, JsonReader::kDefaultMaxDepth, &meter);
  meter.attach(reader);
  JsonTree tree;
  // Room for the nodes, names and texts that a text of this size usually holds (a value per 8
  // bytes, a name per 16, a text per 32), up to a bound: the lists then rarely move as they grow.
  constexpr std::size_t kReservedNodes = std::size_t{1} << 16;
  tree.nodes.reserve(std::min(text.size() / 8, kReservedNodes));
  tree.names.reserve(std::min(text.size() / 16, kReservedNodes / 2));
  tree.texts.reserve(std::min(text.size() / 32, kReservedNodes / 4));
  auto read = read_document(reader, tree, text, meter);
  if (!read) {
    if (meter.error()) return std::move(*meter.error());
    // The reader has looked at every byte up to and including the one it stopped at.
    const std::size_t seen = std::min(text.size(), reader.mark().offset + 1);
    if (!meter.settle(seen, false)) return std::move(*meter.error());
    return base::runtime_error(read.error().text());
  }
  if (!meter.settle(text.size(), true)) return std::move(*meter.error());
  return make_value(runtime, tree, tree.top, 1);
}

}  // namespace quindle::builtins
