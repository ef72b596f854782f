// JSON.parse: the text is read into a JSON tree by the shared pull reader under a byte meter,
// then the tree is turned into engine values by the host boundary's converter.
//
// The tree is built with an explicit stack of open containers, so deep texts cost heap memory
// (bounded by the reader's nesting limit), never native stack.
#include <algorithm>
#include <optional>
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
using runtime::StructuredArray;
using runtime::StructuredMap;
using runtime::StructuredValue;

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

/// An array or object whose closing bracket has not been read yet.
struct OpenContainer {
  bool object = false;
  StructuredArray elements;
  std::vector<std::pair<std::string, StructuredValue>> members;
  std::string key;  // the key of the member whose value is being read
};

// Objects with at most this many members are sorted in place.
constexpr std::size_t kInsertionSortMembers = 16;

/// An object's members in ascending byte order of their keys, the last of a repeated key kept.
StructuredValue close_object(std::vector<std::pair<std::string, StructuredValue>>& members) {
  const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (members.size() <= kInsertionSortMembers) {
    // A stable insertion sort: no scratch buffer, and one comparison a member for the keys of
    // a text already in order (what JSON.stringify writes).
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!before(members[i], members[i - 1])) continue;
      auto moving = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && before(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), before);
  }
  StructuredMap map;
  map.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    map.append_new(std::move(members[i].first), std::move(members[i].second));
  }
  return StructuredValue::object(std::move(map));
}

JsonResult<StructuredValue> read_scalar(JsonReader& reader, JsonToken token) {
  switch (token) {
    case JsonToken::String: {
      auto text = reader.read_string();
      if (!text) return std::move(text).error();
      return StructuredValue::string(std::move(*text));
    }
    case JsonToken::Number: {
      auto number = reader.read_number();
      if (!number) return std::move(number).error();
      return StructuredValue::number(runtime::StructuredNumber::from_double(number->to_double()));
    }
    case JsonToken::True:
    case JsonToken::False: {
      auto b = reader.read_bool();
      if (!b) return std::move(b).error();
      return StructuredValue::boolean(*b);
    }
    default: {
      auto null = reader.read_null();
      if (!null) return std::move(null).error();
      return StructuredValue::null();
    }
  }
}

/// One JSON value and nothing but whitespace after it.
JsonResult<StructuredValue> read_document(JsonReader& reader) {
  // open[0..depth) are the open containers; the ones past them are closed and kept, so that a
  // later container at their depth reuses their member list.
  std::vector<OpenContainer> open;
  std::size_t depth = 0;
  StructuredValue value;
  for (;;) {
    auto token = reader.peek();
    if (!token) return std::move(token).error();
    bool have_value = false;
    if (*token == JsonToken::Object || *token == JsonToken::Array) {
      const bool object = *token == JsonToken::Object;
      auto entered = object ? reader.begin_object() : reader.begin_array();
      if (!entered) return std::move(entered).error();
      if (depth == open.size()) open.emplace_back();
      open[depth++].object = object;
    } else {
      auto scalar = read_scalar(reader, *token);
      if (!scalar) return scalar;
      value = std::move(*scalar);
      have_value = true;
    }
    // Hand the value to its container, and close containers until the next value starts.
    for (;;) {
      if (have_value) {
        if (depth == 0) {
          auto finished = reader.finish();
          if (!finished) return std::move(finished).error();
          return value;
        }
        OpenContainer& top = open[depth - 1];
        if (top.object) {
          top.members.emplace_back(std::move(top.key), std::move(value));
        } else {
          top.elements.push_back(std::move(value));
        }
        have_value = false;
      }
      OpenContainer& top = open[depth - 1];
      auto more = top.object ? reader.next_member() : reader.next_element();
      if (!more) return std::move(more).error();
      if (*more) {
        if (top.object) {
          auto key = reader.read_key();
          if (!key) return std::move(key).error();
          top.key = std::move(*key);
        }
        break;
      }
      if (top.object) {
        value = close_object(top.members);
        top.members.clear();
      } else {
        value = StructuredValue::array(std::move(top.elements));
        top.elements.clear();
      }
      --depth;
      have_value = true;
    }
  }
}

}  // namespace

base::Result<runtime::Value> json_parse_text(runtime::Runtime& runtime, std::string_view text) {
  ParseMeter meter(runtime);
  JsonReader reader(text, JsonReader::kDefaultMaxDepth, &meter);
  meter.attach(reader);
  auto tree = read_document(reader);
  if (!tree) {
    if (meter.error()) return std::move(*meter.error());
    // The reader has looked at every byte up to and including the one it stopped at.
    const std::size_t seen = std::min(text.size(), reader.mark().offset + 1);
    if (!meter.settle(seen, false)) return std::move(*meter.error());
    return base::runtime_error(tree.error().text());
  }
  if (!meter.settle(text.size(), true)) return std::move(*meter.error());
  return vm::json_to_value(runtime, *tree, 1);
}

}  // namespace quindle::builtins
