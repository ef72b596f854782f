// The host's option records, read from JSON text.
#include "boundary/option_records.hpp"

#include <array>
#include <span>

#include "boundary/structured_json.hpp"

namespace quindle_node::boundary {

namespace {

using quindle::base::JsonErrorKind;
using quindle::base::JsonNumber;
using quindle::base::JsonReader;
using quindle::base::JsonStatus;
using quindle::base::JsonToken;
using quindle::base::JsonUnit;

// Leaves the enclosing function, or the enclosing lambda, with the error when expr fails; a
// success value is dropped. The enclosing return type must therefore be constructible from the
// error.
#define QN_TRY(expr)                            \
  do {                                          \
    auto qn_try_result_ = (expr);               \
    if (!qn_try_result_) {                      \
      return std::move(qn_try_result_).error(); \
    }                                           \
  } while (false)

/// A record's name as messages give it, its members in member order, and how many leading
/// members its positional form must hold.
struct RecordShape {
  std::string_view expecting;
  std::span<const std::string_view> members;
  // Checked only when an array ends early. The object form never consults it, so a caller that
  // needs a member there must look at the flags read_record returns.
  std::size_t positional_required;
};

// The position of a name here is the index that read_record hands to its callback, so this order
// must match the cases in limit_member. It is also the element order of the positional form.
constexpr std::array<std::string_view, 5> kLimitMembers = {"instruction_budget", "heap_limit_bytes",
                                                           "allocation_budget", "call_depth_limit",
                                                           "max_outstanding_host_calls"};
constexpr std::array<std::string_view, 1> kCompileMembers = {"lenient_mode"};
constexpr std::array<std::string_view, 2> kContextMembers = {"capabilities", "limits"};
constexpr std::array<std::string_view, 3> kStartMembers = {"inputs", "capabilities", "limits"};
// The switch in parse_snapshot_policy_json relies on these positions. The first two are the ones
// an array must hold.
constexpr std::array<std::string_view, 6> kPolicyMembers = {
    "capabilities",   "limits",      "snapshot_key_base64",
    "snapshot_token", "snapshot_id", "snapshot_key_digest"};
constexpr std::array<std::string_view, 4> kHostErrorMembers = {"name", "message", "code",
                                                               "details"};
// A tag travels through the resume readers as its index here: 0 is value, 1 is error and 2 is
// cancelled. The readers compare against these numbers directly, so reordering the names would
// change which variant is built.
constexpr std::array<std::string_view, 3> kResumeTags = {"value", "error", "cancelled"};

constexpr RecordShape kLimitsShape{"struct RuntimeLimitsDto", kLimitMembers, 5};
constexpr RecordShape kCompileShape{"struct CompileOptionsDto", kCompileMembers, 0};
constexpr RecordShape kContextShape{"struct ExecutionContextDto", kContextMembers, 0};
constexpr RecordShape kStartShape{"struct StartOptionsDto", kStartMembers, 0};
constexpr RecordShape kPolicyShape{"struct SnapshotPolicyDto", kPolicyMembers, 2};
constexpr RecordShape kHostErrorShape{"struct HostError", kHostErrorMembers, 4};
constexpr std::string_view kResumeExpecting = "internally tagged enum ResumeDto";

std::string quoted_name(std::string_view name) { return "`" + std::string(name) + "`"; }

JsonError duplicate_field(const JsonReader& reader, std::string_view name) {
  return reader.data_error("duplicate field " + quoted_name(name));
}
JsonError missing_field(const JsonReader& reader, std::string_view name) {
  return reader.data_error("missing field " + quoted_name(name));
}
JsonError invalid_length(const JsonReader& reader, std::size_t found, std::string_view expected) {
  return reader.data_error("invalid length " + std::to_string(found) + ", expected " +
                           std::string(expected));
}

// Reads a record in its object or positional form; `read_member(index)` reads the value of the
// member with that index at the reader's position. Returns which members were present.
template <class ReadMember>
JsonResult<std::vector<bool>> read_record(JsonReader& reader, const JsonReadMode& mode,
                                          const RecordShape& shape, ReadMember&& read_member) {
  // One flag per member, in shape order. An absent member is no error at this level: its callback
  // simply isn't called, and the caller's record keeps the value it was initialised with.
  std::vector<bool> present(shape.members.size(), false);
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token == JsonToken::Object) {
    QN_TRY(reader.begin_object());
    for (;;) {
      auto more = reader.next_member();
      if (!more) return std::move(more).error();
      if (!*more) return present;
      auto name = reader.read_key();
      if (!name) return std::move(name).error();
      std::size_t index = 0;
      while (index < shape.members.size() && shape.members[index] != *name) ++index;
      // Unknown names are skipped together with their values, so they are accepted even when
      // repeated. Only names in the shape take part in the duplicate check below.
      if (index == shape.members.size()) {
        QN_TRY(reader.skip_value());
        continue;
      }
      // The check comes before the callback, so a second occurrence is refused without its value
      // being read and can't overwrite the first.
      if (present[index]) return duplicate_field(reader, *name);
      present[index] = true;
      QN_TRY(read_member(index));
    }
  }
  if (*token == JsonToken::Array) {
    QN_TRY(reader.begin_array());
    for (std::size_t index = 0; index < shape.members.size(); ++index) {
      auto more = reader.next_element();
      if (!more) return std::move(more).error();
      if (!*more) {
        // Running out of elements is accepted once the required leading members have been read.
        // For the limits, [1,2] stops at index 2, below 5, and reports "invalid length 2, expected
        // struct RuntimeLimitsDto with 5 elements"; an empty array is fine for the compile
        // options, which require 0.
        if (index < shape.positional_required) {
          return invalid_length(reader, index,
                                std::string(shape.expecting) + " with " +
                                    std::to_string(shape.members.size()) + " elements");
        }
        return present;
      }
      present[index] = true;
      QN_TRY(read_member(index));
    }
    // The loop ends after the last member without having looked for the end of the array, so one
    // more step is needed to find the end or refuse a surplus element.
    auto more = reader.next_element();
    if (!more) return std::move(more).error();
    if (*more) return reader.error(JsonErrorKind::TrailingCharacters, "trailing characters");
    return present;
  }
  return invalid_type(reader, mode, shape.expecting);
}

// A whole document: the record, then nothing but whitespace.
template <class Record, class ReadBody>
JsonResult<Record> read_document(std::string_view text, ReadBody&& read_body) {
  JsonReader reader(text);
  auto record = read_body(reader);
  if (!record) return record;
  // A record that parsed well is still refused when something other than whitespace follows it.
  // This needs the reader to stand just past the record when read_body returns, which is why
  // read_resume_object seeks back to its end.
  QN_TRY(reader.finish());
  return record;
}

JsonStatus read_bool_member(JsonReader& reader, const JsonReadMode& mode, bool& out) {
  // The token is peeked first so that a value of the wrong type is reported through invalid_type
  // with the expected type named, while the reader still stands at that value. The other member
  // readers follow the same pattern.
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::True && *token != JsonToken::False) {
    return invalid_type(reader, mode, "a boolean");
  }
  auto value = reader.read_bool();
  if (!value) return std::move(value).error();
  out = *value;
  return JsonUnit{};
}

JsonStatus read_capabilities(JsonReader& reader, const JsonReadMode& mode,
                             std::vector<std::string>& out) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Array) return invalid_type(reader, mode, "a sequence");
  QN_TRY(reader.begin_array());
  // Names are appended in document order and repeats are kept. An empty array leaves the list as
  // it was; null is refused above, as is any element that isn't a string. After a failure the list
  // may hold the earlier names, but the callers then return the error and not the record.
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::move(more).error();
    if (!*more) return JsonUnit{};
    auto element = reader.peek();
    if (!element) return std::move(element).error();
    if (*element != JsonToken::String) return invalid_type(reader, mode, "a string");
    auto name = reader.read_string();
    if (!name) return std::move(name).error();
    out.push_back(std::move(*name));
  }
}

JsonStatus read_optional_string(JsonReader& reader, const JsonReadMode& mode,
                                std::optional<std::string>& out) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  // Null is consumed and out is left untouched, so for a freshly built record a null member and an
  // absent one come out the same.
  if (*token == JsonToken::Null) return reader.read_null();
  if (*token != JsonToken::String) return invalid_type(reader, mode, "a string");
  auto text = reader.read_string();
  if (!text) return std::move(text).error();
  out = std::move(*text);
  return JsonUnit{};
}

JsonStatus read_required_string(JsonReader& reader, const JsonReadMode& mode, std::string& out) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::String) return invalid_type(reader, mode, "a string");
  auto text = reader.read_string();
  if (!text) return std::move(text).error();
  out = std::move(*text);
  return JsonUnit{};
}

JsonStatus read_limit(JsonReader& reader, const JsonReadMode& mode,
                      std::optional<std::uint64_t>& out) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token == JsonToken::Null) return reader.read_null();
  if (*token != JsonToken::Number) return invalid_type(reader, mode, "u64");
  // The mark is taken before the number is consumed, because the last branch has to return to it.
  const auto start = reader.mark();
  auto number = reader.read_number();
  if (!number) return std::move(number).error();
  // Only the unsigned kind is stored, zero included. A number of the I64 kind gets a message
  // quoting it, for example "invalid value: integer `-5`, expected u64" for -5.
  if (number->kind == JsonNumber::Kind::U64) {
    out = number->u64;
    return JsonUnit{};
  }
  if (number->kind == JsonNumber::Kind::I64) {
    return reader.data_error("invalid value: integer `" + std::to_string(number->i64) +
                             "`, expected u64");
  }
  // The remaining kind of number is reported as a type mismatch. The reader goes back to the start
  // of the number first, so invalid_type finds it at the value, as in the check before the read.
  reader.seek(start);
  return invalid_type(reader, mode, "u64");
}

// Returns a reference so that read_limit writes straight into the record. The cases follow
// kLimitMembers, and the default stands for index 4, the last member.
std::optional<std::uint64_t>& limit_member(RuntimeLimitsDto& limits, std::size_t index) {
  switch (index) {
    case 0:
      return limits.instruction_budget;
    case 1:
      return limits.heap_limit_bytes;
    case 2:
      return limits.allocation_budget;
    case 3:
      return limits.call_depth_limit;
    default:
      return limits.max_outstanding_host_calls;
  }
}

// Each limit may be null, and in the object form also absent; both leave it unset for
// resolve_runtime_limits to fill. The positional form must spell out all five, with null for those
// not wanted.
JsonResult<RuntimeLimitsDto> read_limits_record(JsonReader& reader, const JsonReadMode& mode) {
  RuntimeLimitsDto limits;
  auto present = read_record(reader, mode, kLimitsShape, [&](std::size_t index) {
    return read_limit(reader, mode, limit_member(limits, index));
  });
  if (!present) return std::move(present).error();
  return limits;
}

// A `limits` member that must be an object (null refused).
JsonStatus read_required_limits(JsonReader& reader, const JsonReadMode& mode,
                                RuntimeLimitsDto& out) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token == JsonToken::Null) return invalid_type(reader, mode, kLimitsShape.expecting);
  auto limits = read_limits_record(reader, mode);
  if (!limits) return std::move(limits).error();
  // Assigned only after the whole limits record has been read, so a failure leaves out unchanged.
  out = *limits;
  return JsonUnit{};
}

JsonStatus read_inputs(JsonReader& reader, const JsonReadMode& mode, SortedInputs& out) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Object) return invalid_type(reader, mode, "a map");
  QN_TRY(reader.begin_object());
  for (;;) {
    auto more = reader.next_member();
    if (!more) return std::move(more).error();
    if (!*more) return JsonUnit{};
    auto name = reader.read_key();
    if (!name) return std::move(name).error();
    auto value = read_structured_json(reader, mode);
    if (!value) return std::move(value).error();
    // Input names are free-form, so a repeated one is not an error as it is for record members:
    // the later value wins, and {"a":1,"a":2} leaves a with 2.
    out.insert_or_assign(std::move(*name), std::move(*value));
  }
}

// A host error read as a record; its details are read in the buffered form.
JsonResult<HostError> read_host_error(JsonReader& reader) {
  const JsonReadMode mode{true, true};
  HostError error;
  auto present = read_record(reader, mode, kHostErrorShape, [&](std::size_t index) -> JsonStatus {
    switch (index) {
      case 0:
        return read_required_string(reader, mode, error.name);
      case 1:
        return read_required_string(reader, mode, error.message);
      case 2:
        return read_optional_string(reader, mode, error.code);
      default: {
        auto token = reader.peek();
        if (!token) return std::move(token).error();
        // A null for details is consumed without setting them, so it means the same as leaving the
        // member out.
        if (*token == JsonToken::Null) return reader.read_null();
        auto details = read_structured_json(reader, mode);
        if (!details) return std::move(details).error();
        error.details = std::move(*details);
        return JsonUnit{};
      }
    }
  });
  if (!present) return std::move(present).error();
  // These checks matter for the object form, since an array with fewer than four elements has
  // already been refused. The code and details may be missing; an empty object reports name, the
  // first one tested.
  if (!(*present)[0]) return missing_field(reader, "name");
  if (!(*present)[1]) return missing_field(reader, "message");
  return error;
}

// Gives the index of the tag in kResumeTags. The comparison is exact, so a different letter case
// is an unknown variant, and the message quotes the text that was found.
JsonResult<std::size_t> read_resume_tag(JsonReader& reader, const JsonReadMode& mode) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::String) return invalid_type(reader, mode, "variant identifier");
  auto tag = reader.read_string();
  if (!tag) return std::move(tag).error();
  for (std::size_t i = 0; i < kResumeTags.size(); ++i) {
    if (kResumeTags[i] == *tag) return i;
  }
  return reader.data_error("unknown variant `" + *tag +
                           "`, expected one of `value`, `error`, `cancelled`");
}

// The chosen variant's content at the reader's position (value or host error).
JsonResult<ResumeDto> read_resume_content(JsonReader& reader, std::size_t tag) {
  // The callers deal with cancelled, index 2, themselves. Any tag other than 0 is read as a host
  // error here, so passing 2 would demand an error record.
  if (tag == 0) {
    auto value = read_structured_json(reader, JsonReadMode{true, true});
    if (!value) return std::move(value).error();
    return ResumeDto(ResumeValue{std::move(*value)});
  }
  auto error = read_host_error(reader);
  if (!error) return std::move(error).error();
  return ResumeDto(ResumeError{std::move(*error)});
}

// Object form: the tag anywhere among the members, every other member buffered (well-formed,
// within the nesting budget) and read once the tag is known.
JsonResult<ResumeDto> read_resume_object(JsonReader& reader, const JsonReadMode& mode) {
  QN_TRY(reader.begin_object());
  std::optional<std::size_t> tag;
  // Holds names and positions, not parsed values. Which member matters isn't known until the tag
  // has been seen, and the tag may come last, so the values are skipped now and at most one of
  // them is read later.
  std::vector<std::pair<std::string, JsonReader::Mark>> buffered;
  for (;;) {
    auto more = reader.next_member();
    if (!more) return std::move(more).error();
    if (!*more) break;
    auto name = reader.read_key();
    if (!name) return std::move(name).error();
    if (*name == "type") {
      if (tag) return duplicate_field(reader, "type");
      auto read = read_resume_tag(reader, mode);
      if (!read) return std::move(read).error();
      tag = *read;
      continue;
    }
    reader.peek().ok();  // position the mark at the value itself
    buffered.emplace_back(std::move(*name), reader.mark());
    QN_TRY(reader.skip_value_within_depth());
  }
  if (!tag) return missing_field(reader, "type");
  // A cancelled resume ignores its other members, even repeated ones:
  // {"type":"cancelled","value":1} is accepted. They have still been skipped one by one above, so
  // a malformed one fails earlier.
  if (*tag == 2) return ResumeDto(ResumeCancelled{});
  const std::string_view wanted = kResumeTags[*tag];
  // Taken after the last member, before jumping back. In {"value":7,"type":"value"} the reader
  // goes from here back to the 7, reads it, and then returns here.
  const JsonReader::Mark end = reader.mark();
  std::optional<JsonReader::Mark> member;
  for (const auto& [name, mark] : buffered) {
    if (name != wanted) continue;
    // Only the wanted member is checked for repeats. Members with other names, including the
    // content of the other variant, are ignored.
    if (member) return duplicate_field(reader, wanted);
    member = mark;
  }
  if (!member) return missing_field(reader, wanted);
  reader.seek(*member);
  auto content = read_resume_content(reader, *tag);
  if (!content) return content;
  // Without this the reader would stay just behind the chosen member, and the finish call in
  // read_document would meet the rest of the object instead of the end of the text.
  reader.seek(end);
  return content;
}

// Positional form: the tag, then the variant's members.
JsonResult<ResumeDto> read_resume_array(JsonReader& reader, const JsonReadMode& mode) {
  QN_TRY(reader.begin_array());
  auto first = reader.next_element();
  if (!first) return std::move(first).error();
  if (!*first) return missing_field(reader, "type");
  auto tag = read_resume_tag(reader, mode);
  if (!tag) return std::move(tag).error();
  // Number of elements expected after the tag: none for cancelled, one for value and error. The
  // length messages below are derived from it.
  const std::size_t members = *tag == 2 ? 0 : 1;
  std::optional<ResumeDto> result;
  if (*tag == 2) result = ResumeDto(ResumeCancelled{});
  if (members == 1) {
    auto more = reader.next_element();
    if (!more) return std::move(more).error();
    // An array holding only the tag value or error ends up here with a found length of 1.
    if (!*more) return invalid_length(reader, 1, "tuple variant with 2 elements");
    auto content = read_resume_content(reader, *tag);
    if (!content) return content;
    result = std::move(*content);
  }
  auto extra = reader.next_element();
  if (!extra) return std::move(extra).error();
  if (*extra) {
    // The found length counts the tag, the expected content and the first surplus element; any
    // further ones aren't counted. ["cancelled",1] reports 2 against 1, and ["value",1,2] reports
    // 3 against 2.
    return invalid_length(reader, members + 2,
                          "tuple variant with " + std::to_string(members + 1) + " elements");
  }
  // The result is set on both paths: the cancelled branch fills it directly, and the other two
  // tags have one member whose content fills it.
  return std::move(*result);
}

}  // namespace

JsonResult<CompileOptionsDto> parse_compile_options_json(std::string_view text) {
  return read_document<CompileOptionsDto>(
      text, [](JsonReader& reader) -> JsonResult<CompileOptionsDto> {
        const JsonReadMode mode;
        CompileOptionsDto options;
        // The shape has a single member, so the index carries no information. An empty object or
        // array is accepted and leaves lenient_mode at its initial value.
        auto present = read_record(reader, mode, kCompileShape, [&](std::size_t) {
          return read_bool_member(reader, mode, options.lenient_mode);
        });
        if (!present) return std::move(present).error();
        return options;
      });
}

JsonResult<ExecutionContextDto> parse_execution_context_json(std::string_view text) {
  return read_document<ExecutionContextDto>(
      text, [](JsonReader& reader) -> JsonResult<ExecutionContextDto> {
        const JsonReadMode mode;
        ExecutionContextDto context;
        // The returned flags are used only to detect failure, so both members are optional, but a
        // limits member that is present must not be null.
        auto present = read_record(reader, mode, kContextShape, [&](std::size_t index) {
          return index == 0 ? read_capabilities(reader, mode, context.capabilities)
                            : read_required_limits(reader, mode, context.limits);
        });
        if (!present) return std::move(present).error();
        return context;
      });
}

JsonResult<StartOptionsDto> parse_start_options_json(std::string_view text) {
  return read_document<StartOptionsDto>(
      text, [](JsonReader& reader) -> JsonResult<StartOptionsDto> {
        const JsonReadMode mode;
        StartOptionsDto options;
        // Indices follow kStartMembers. As no member is required, {} and [] both give a record
        // with its initial values. The callback writes into options directly, which is returned
        // only if the whole record was read.
        auto present = read_record(reader, mode, kStartShape, [&](std::size_t index) {
          switch (index) {
            case 0:
              return read_inputs(reader, mode, options.inputs);
            case 1:
              return read_capabilities(reader, mode, options.capabilities);
            default:
              return read_required_limits(reader, mode, options.limits);
          }
        });
        if (!present) return std::move(present).error();
        return options;
      });
}

JsonResult<SnapshotPolicyDto> parse_snapshot_policy_json(std::string_view text) {
  return read_document<SnapshotPolicyDto>(
      text, [](JsonReader& reader) -> JsonResult<SnapshotPolicyDto> {
        // The policy carries the snapshot key and token: its messages never quote a text.
        const JsonReadMode mode{false, false};
        SnapshotPolicyDto policy;
        auto present =
            read_record(reader, mode, kPolicyShape, [&](std::size_t index) -> JsonStatus {
              switch (index) {
                case 0:
                  return read_capabilities(reader, mode, policy.capabilities);
                case 1: {
                  auto token = reader.peek();
                  if (!token) return std::move(token).error();
                  // Unlike the start options and the execution context, the policy accepts null
                  // for its limits, leaving them as they were initialised. The positional form
                  // needs the first two members, so [[],null] is a complete policy while [[]] is
                  // refused.
                  if (*token == JsonToken::Null) return reader.read_null();
                  auto limits = read_limits_record(reader, mode);
                  if (!limits) return std::move(limits).error();
                  policy.limits = *limits;
                  return JsonUnit{};
                }
                case 2:
                  return read_optional_string(reader, mode, policy.snapshot_key_base64);
                case 3:
                  return read_optional_string(reader, mode, policy.snapshot_token);
                case 4:
                  return read_optional_string(reader, mode, policy.snapshot_id);
                default:
                  return read_optional_string(reader, mode, policy.snapshot_key_digest);
              }
            });
        if (!present) return std::move(present).error();
        return policy;
      });
}

JsonResult<ResumeDto> parse_resume_json(std::string_view text) {
  return read_document<ResumeDto>(text, [](JsonReader& reader) -> JsonResult<ResumeDto> {
    const JsonReadMode mode;
    auto token = reader.peek();
    if (!token) return std::move(token).error();
    // The form is chosen from the first token alone. Either form must yield exactly one variant; a
    // bare text such as "cancelled" is refused, since the tag has to sit inside an object or
    // array.
    if (*token == JsonToken::Object) return read_resume_object(reader, mode);
    if (*token == JsonToken::Array) return read_resume_array(reader, mode);
    return invalid_type(reader, mode, kResumeExpecting);
  });
}

JsonResult<StructuredMap> parse_context_start_options_json(std::string_view text) {
  return read_document<StructuredMap>(
      text, [](JsonReader& reader) { return read_structured_map_json(reader, JsonReadMode{}); });
}

// Fills each unset limit from a default-constructed RuntimeLimits. An explicit 0 counts as set and
// is kept. The result is initialised by position, so the order of these expressions must match the
// order of the fields in RuntimeLimits.
quindle::runtime::RuntimeLimits resolve_runtime_limits(const RuntimeLimitsDto& limits) {
  const quindle::runtime::RuntimeLimits defaults;
  return {limits.instruction_budget.value_or(defaults.instruction_budget),
          limits.heap_limit_bytes.value_or(defaults.heap_limit_bytes),
          limits.allocation_budget.value_or(defaults.allocation_budget),
          limits.call_depth_limit.value_or(defaults.call_depth_limit),
          limits.max_outstanding_host_calls.value_or(defaults.max_outstanding_host_calls)};
}

}  // namespace quindle_node::boundary
