// Built-in members by name: member tables, static members, function metadata.
#include "vm/builtin_members.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/heap_records.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;

using runtime::BuiltinFunctionId;
using runtime::Value;
using Id = BuiltinFunctionId;

namespace {

// ---- Member tables ----
// Columns: name, identity. A method m of owner O maps to O followed by m with its first letter
// raised; "constructor" maps to O followed by "Ctor" (the test checks the rule on every row).

constexpr MemberEntry kBooleanMembers[] = {
    {"valueOf", Id::BooleanValueOf},
    {"toString", Id::BooleanToString},
    {"constructor", Id::BooleanCtor},
};

// A name with no row here makes find_member return nullopt, so the caller can tell an unknown
// member from a known one. Row order does not change the answer, because no name repeats.
constexpr MemberEntry kNumberMembers[] = {
    {"valueOf", Id::NumberValueOf},         {"toString", Id::NumberToString},
    {"toFixed", Id::NumberToFixed},         {"toExponential", Id::NumberToExponential},
    {"toPrecision", Id::NumberToPrecision}, {"constructor", Id::NumberCtor},
};

// Holds methods and the constructor only. A lookup of "length" in this table finds nothing,
// because a string's length depends on the string and has no fixed identity to return.
constexpr MemberEntry kStringMembers[] = {
    {"at", Id::StringAt},
    {"trim", Id::StringTrim},
    {"trimStart", Id::StringTrimStart},
    {"trimEnd", Id::StringTrimEnd},
    {"includes", Id::StringIncludes},
    {"startsWith", Id::StringStartsWith},
    {"endsWith", Id::StringEndsWith},
    {"indexOf", Id::StringIndexOf},
    {"lastIndexOf", Id::StringLastIndexOf},
    {"charAt", Id::StringCharAt},
    {"slice", Id::StringSlice},
    {"substring", Id::StringSubstring},
    {"toLowerCase", Id::StringToLowerCase},
    {"toUpperCase", Id::StringToUpperCase},
    {"repeat", Id::StringRepeat},
    {"concat", Id::StringConcat},
    {"padStart", Id::StringPadStart},
    {"padEnd", Id::StringPadEnd},
    {"split", Id::StringSplit},
    {"replace", Id::StringReplace},
    {"replaceAll", Id::StringReplaceAll},
    {"search", Id::StringSearch},
    {"match", Id::StringMatch},
    {"matchAll", Id::StringMatchAll},
    {"toString", Id::StringToString},
    {"valueOf", Id::StringValueOf},
    {"constructor", Id::StringCtor},
};

// No "constructor": the array read answers it before the table.
constexpr MemberEntry kArrayMembers[] = {
    {"at", Id::ArrayAt},
    {"pop", Id::ArrayPop},
    {"push", Id::ArrayPush},
    {"map", Id::ArrayMap},
    {"sort", Id::ArraySort},
    {"join", Id::ArrayJoin},
    {"fill", Id::ArrayFill},
    {"keys", Id::ArrayKeys},
    {"find", Id::ArrayFind},
    {"some", Id::ArraySome},
    {"flat", Id::ArrayFlat},
    {"slice", Id::ArraySlice},
    {"every", Id::ArrayEvery},
    {"splice", Id::ArraySplice},
    {"concat", Id::ArrayConcat},
    {"values", Id::ArrayValues},
    {"filter", Id::ArrayFilter},
    {"reduce", Id::ArrayReduce},
    {"indexOf", Id::ArrayIndexOf},
    {"reverse", Id::ArrayReverse},
    {"entries", Id::ArrayEntries},
    {"forEach", Id::ArrayForEach},
    {"flatMap", Id::ArrayFlatMap},
    {"includes", Id::ArrayIncludes},
    {"findLast", Id::ArrayFindLast},
    {"findIndex", Id::ArrayFindIndex},
    {"lastIndexOf", Id::ArrayLastIndexOf},
    {"reduceRight", Id::ArrayReduceRight},
    {"findLastIndex", Id::ArrayFindLastIndex},
};

constexpr MemberEntry kMapMembers[] = {
    {"get", Id::MapGet},          {"set", Id::MapSet},       {"has", Id::MapHas},
    {"delete", Id::MapDelete},    {"clear", Id::MapClear},   {"entries", Id::MapEntries},
    {"keys", Id::MapKeys},        {"values", Id::MapValues}, {"forEach", Id::MapForEach},
    {"constructor", Id::MapCtor},
};

// "keys" and "values" map to separate identities, so builtin_function_name can report a different
// name for each of them.
constexpr MemberEntry kSetMembers[] = {
    {"add", Id::SetAdd},       {"has", Id::SetHas},         {"delete", Id::SetDelete},
    {"clear", Id::SetClear},   {"entries", Id::SetEntries}, {"keys", Id::SetKeys},
    {"values", Id::SetValues}, {"forEach", Id::SetForEach}, {"constructor", Id::SetCtor},
};

// These names keep their inner capitals, and derive_builtin_name relies on that: it lowers just
// the first letter after the owner, so DateToJSON comes back as "toJSON" and DateGetUTCHours as
// "getUTCHours".
constexpr MemberEntry kDateMembers[] = {
    {"getTime", Id::DateGetTime},
    {"valueOf", Id::DateValueOf},
    {"toISOString", Id::DateToISOString},
    {"toJSON", Id::DateToJSON},
    {"getUTCFullYear", Id::DateGetUTCFullYear},
    {"getUTCMonth", Id::DateGetUTCMonth},
    {"getUTCDate", Id::DateGetUTCDate},
    {"getUTCHours", Id::DateGetUTCHours},
    {"getUTCMinutes", Id::DateGetUTCMinutes},
    {"getUTCSeconds", Id::DateGetUTCSeconds},
    {"constructor", Id::DateCtor},
};

// Members of promise instances. Functions called on the constructor itself, such as "resolve" and
// "all", are rows of kStaticMembers under PromiseCtor instead.
constexpr MemberEntry kPromiseMembers[] = {
    {"then", Id::PromiseThen},
    {"catch", Id::PromiseCatch},
    {"finally", Id::PromiseFinally},
    {"constructor", Id::PromiseCtor},
};

// "source", "flags", "lastIndex" and the flag properties are absent because their values differ
// per object; regexp_computed_member answers them from the record.
constexpr MemberEntry kRegExpMembers[] = {
    {"exec", Id::RegExpExec},
    {"test", Id::RegExpTest},
    {"constructor", Id::RegExpCtor},
};

// ---- Static members of builtin constructors ----
// Columns: constructor, name, identity.

struct StaticMember {
  // Compared together with the name, so a static answers only on its own constructor: "now" is
  // found on DateCtor and on no other identity.
  Id owner;
  std::string_view name;
  Id id;
};

// get_builtin_static_property reaches these rows only after handling "prototype", "length" and
// "name", so a row with one of those names would never be found. A constructor without rows, such
// as MapCtor, still answers those three.
constexpr StaticMember kStaticMembers[] = {
    {Id::ArrayCtor, "from", Id::ArrayFrom},
    {Id::ArrayCtor, "of", Id::ArrayOf},
    {Id::ArrayCtor, "isArray", Id::ArrayIsArray},
    {Id::ObjectCtor, "assign", Id::ObjectAssign},
    {Id::ObjectCtor, "create", Id::ObjectCreate},
    {Id::ObjectCtor, "freeze", Id::ObjectFreeze},
    {Id::ObjectCtor, "seal", Id::ObjectSeal},
    {Id::ObjectCtor, "fromEntries", Id::ObjectFromEntries},
    {Id::ObjectCtor, "keys", Id::ObjectKeys},
    {Id::ObjectCtor, "values", Id::ObjectValues},
    {Id::ObjectCtor, "entries", Id::ObjectEntries},
    {Id::ObjectCtor, "hasOwn", Id::ObjectHasOwn},
    {Id::PromiseCtor, "resolve", Id::PromiseResolve},
    {Id::PromiseCtor, "reject", Id::PromiseReject},
    {Id::PromiseCtor, "all", Id::PromiseAll},
    {Id::PromiseCtor, "race", Id::PromiseRace},
    {Id::PromiseCtor, "any", Id::PromiseAny},
    {Id::PromiseCtor, "allSettled", Id::PromiseAllSettled},
    {Id::DateCtor, "now", Id::DateNow},
    {Id::NumberCtor, "isNaN", Id::NumberIsNaN},
    {Id::NumberCtor, "isFinite", Id::NumberIsFinite},
    {Id::NumberCtor, "isInteger", Id::NumberIsInteger},
    {Id::NumberCtor, "isSafeInteger", Id::NumberIsSafeInteger},
    {Id::NumberCtor, "parseInt", Id::NumberParseInt},
    {Id::NumberCtor, "parseFloat", Id::NumberParseFloat},
};

// Columns: name, value. The number constants of the Number constructor.
struct NumberConstant {
  std::string_view name;
  // A plain number rather than an identity, which is why the constants cannot be rows of
  // kStaticMembers.
  double value;
};

// MIN_VALUE is the smallest positive subnormal, hence denorm_min(); min() would give the smallest
// normal double, which is far larger. The safe integer limits are 2^53 - 1 and its negative, both
// exact as doubles.
constexpr NumberConstant kNumberConstants[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
    {"EPSILON", std::numeric_limits<double>::epsilon()},
    {"MAX_VALUE", std::numeric_limits<double>::max()},
    {"MIN_VALUE", std::numeric_limits<double>::denorm_min()},
    {"MAX_SAFE_INTEGER", 9007199254740991.0},
    {"MIN_SAFE_INTEGER", -9007199254740991.0},
    {"POSITIVE_INFINITY", std::numeric_limits<double>::infinity()},
    {"NEGATIVE_INFINITY", -std::numeric_limits<double>::infinity()},
};

// ---- Builtin lengths ----
// Columns: length, identities. Every identity not listed has length 1.

constexpr Id kLengthZero[] = {
    Id::ArrayOf,
    Id::ArrayPop,
    Id::ArrayReverse,
    Id::ArrayValues,
    Id::ArrayKeys,
    Id::ArrayEntries,
    Id::ArrayFlat,
    Id::MapCtor,
    Id::MapClear,
    Id::MapEntries,
    Id::MapKeys,
    Id::MapValues,
    Id::SetCtor,
    Id::SetClear,
    Id::SetEntries,
    Id::SetKeys,
    Id::SetValues,
    Id::IteratorNext,
    Id::DateNow,
    Id::DateGetTime,
    Id::DateValueOf,
    Id::DateToISOString,
    Id::DateToJSON,
    Id::DateGetUTCFullYear,
    Id::DateGetUTCMonth,
    Id::DateGetUTCDate,
    Id::DateGetUTCHours,
    Id::DateGetUTCMinutes,
    Id::DateGetUTCSeconds,
    Id::IntlDateTimeFormatCtor,
    Id::IntlNumberFormatCtor,
    Id::IntlDateTimeFormatResolvedOptions,
    Id::IntlNumberFormatResolvedOptions,
    Id::StringTrim,
    Id::StringTrimStart,
    Id::StringTrimEnd,
    Id::StringToLowerCase,
    Id::StringToUpperCase,
    Id::StringToString,
    Id::StringValueOf,
    Id::BooleanToString,
    Id::BooleanValueOf,
    Id::NumberToString,
    Id::NumberValueOf,
    Id::MathRandom,
};

// build_lengths applies this list after kLengthZero, so an identity entered in both would end with
// length 2.
constexpr Id kLengthTwo[] = {
    Id::FunctionApply, Id::ArraySlice,     Id::ArraySplice,      Id::ObjectAssign,
    Id::ObjectCreate,  Id::ObjectHasOwn,   Id::MapSet,           Id::PromiseThen,
    Id::RegExpCtor,    Id::NumberParseInt, Id::StringSlice,      Id::StringSubstring,
    Id::StringSplit,   Id::StringReplace,  Id::StringReplaceAll, Id::MathMax,
    Id::MathMin,       Id::MathPow,        Id::MathAtan2,        Id::MathHypot,
    Id::JsonParse,
};

// Sizes both per-identity tables, lengths and names. Identities are cast straight to indexes into
// them, so each identity's number must be below this count.
constexpr std::size_t kIdCount = runtime::kBuiltinFunctionIdCount;

// Fills the table with the default first and then overwrites the exceptions, so a new identity
// needs an entry only when its length is not 1. As kLengths is constexpr, an identity outside the
// table would fail to compile instead of writing out of bounds.
constexpr std::array<std::uint8_t, kIdCount> build_lengths() {
  std::array<std::uint8_t, kIdCount> lengths{};
  for (auto& length : lengths) length = 1;
  for (Id id : kLengthZero) lengths[static_cast<std::size_t>(id)] = 0;
  for (Id id : kLengthTwo) lengths[static_cast<std::size_t>(id)] = 2;
  // Lengths that occur once are set directly instead of having a list of their own: 3 here and 7
  // for the Date constructor.
  lengths[static_cast<std::size_t>(Id::JsonStringify)] = 3;
  lengths[static_cast<std::size_t>(Id::DateCtor)] = 7;
  return lengths;
}
constexpr std::array<std::uint8_t, kIdCount> kLengths = build_lengths();

// ---- Builtin names ----

// Owners whose prefix a method identity drops; longer owners sharing a prefix come first.
constexpr std::string_view kOwners[] = {
    "IntlDateTimeFormat",
    "IntlNumberFormat",
    "Function",
    "Iterator",
    "Boolean",
    "Promise",
    "Object",
    "RegExp",
    "Number",
    "String",
    "Array",
    "Date",
    "Math",
    "Json",
    "Map",
    "Set",
};

// Turns an identity's own name into the function name scripts see. Three rules are tried in order:
// constructor suffix, owner prefix, unchanged. For example, "IntlDateTimeFormatCtor" loses "Ctor"
// and then "Intl", giving "DateTimeFormat", while "ArrayFindLast" becomes "findLast".
std::string derive_builtin_name(Id id) {
  // Identities that carry a promise are anonymous. This has to come first, or the rules below
  // would give them a name.
  if (runtime::builtin_carries_promise(id)) return std::string();
  std::string_view full = runtime::builtin_function_id_name(id);
  constexpr std::string_view kCtor = "Ctor";
  // Tested before the owner prefixes, since "MapCtor" would otherwise lose "Map" and become
  // "ctor". The strict size comparison keeps a bare "Ctor" from turning into an empty name.
  if (full.size() > kCtor.size() && full.substr(full.size() - kCtor.size()) == kCtor) {
    std::string_view name = full.substr(0, full.size() - kCtor.size());
    if (name.starts_with("Intl")) name.remove_prefix(4);
    return std::string(name);
  }
  for (std::string_view owner : kOwners) {
    // Requiring a longer name than the owner guarantees at least one character after the prefix,
    // which the name[0] accesses below depend on.
    if (full.size() > owner.size() && full.starts_with(owner)) {
      std::string name(full.substr(owner.size()));
      if (name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
      return name;
    }
  }
  // Reached when no owner matches; the identity's name is then used as it stands, with its
  // capitals.
  return std::string(full);
}

// Built on first use (function-local statics are initialised once, even across threads).
const std::array<std::string, kIdCount>& builtin_names() {
  // The array is const and lives until the program ends, so the views builtin_function_name
  // returns into it stay valid between calls.
  static const std::array<std::string, kIdCount> names = [] {
    std::array<std::string, kIdCount> built;
    for (std::size_t i = 0; i < kIdCount; ++i) built[i] = derive_builtin_name(static_cast<Id>(i));
    return built;
  }();
  return names;
}

// A linear scan that returns the first match, so a duplicate name later in a table would be
// unreachable.
std::optional<Id> find_in(std::span<const MemberEntry> table, std::string_view name) {
  for (const MemberEntry& entry : table) {
    if (entry.name == name) return entry.id;  // compares the length first
  }
  return std::nullopt;
}

// Flags are kept as a string of letters, so with flags "gi" the letter 'g' is found and 'm' is
// not.
bool has_flag(const std::string& flags, char flag) { return flags.find(flag) != std::string::npos; }

// The bound-function levels above a callable value: their bound argument counts, outermost
// first, and the innermost target. Loops instead of recursing so that a long chain cannot
// exhaust the native stack.
struct BoundChain {
  // One entry per bind level. function_length walks it backwards to start at the innermost level;
  // function_name_text uses only its size.
  std::vector<std::uint64_t> arg_counts;
  // The first value that is not a bound function. It need not be callable, so both users of the
  // chain have a fallback for other kinds.
  Value target;
};

// Follows bound targets inward. For f.bind(null, a).bind(null, b, c), the counts are {2, 1} and
// the target is f; a value that is not bound gives no counts and is itself the target.
Result<BoundChain> unwrap_bound_chain(const runtime::Runtime& runtime, const Value& value) {
  BoundChain chain;
  chain.target = value;
  while (chain.target.is_object()) {
    const auto* object = runtime.objects.get(chain.target.as_object());
    // A key without a record is an error, not the end of the chain: stopping here would report a
    // name and length for something that no longer exists.
    if (object == nullptr) return object_missing_error();
    const auto* bound = std::get_if<runtime::BoundFunctionData>(&object->kind);
    // An object of another kind ends the walk and becomes the target, for which the callers report
    // an empty base name and length 0.
    if (bound == nullptr) break;
    // A chain built by bind is at most as long as the object table; a longer one is a cycle,
    // which only corrupt restored records could hold.
    if (chain.arg_counts.size() >= runtime.objects.len()) {
      return runtime_error("bound function chain is cyclic");
    }
    // Only the number of bound arguments is kept, as neither the name nor the length depends on
    // their values.
    chain.arg_counts.push_back(bound->args.size());
    chain.target = bound->target;
  }
  return chain;
}

}  // namespace

std::span<const MemberEntry> member_table_entries(MemberTable table) {
  switch (table) {
    case MemberTable::Boolean:
      return kBooleanMembers;
    case MemberTable::Number:
      return kNumberMembers;
    case MemberTable::String:
      return kStringMembers;
    case MemberTable::Array:
      return kArrayMembers;
    case MemberTable::Map:
      return kMapMembers;
    case MemberTable::Set:
      return kSetMembers;
    case MemberTable::Date:
      return kDateMembers;
    case MemberTable::Promise:
      return kPromiseMembers;
    case MemberTable::RegExp:
      return kRegExpMembers;
  }
  // A table value outside the cases above gets an empty span, in which find_member finds nothing.
  return {};
}

// Applies no constructor filter: "constructor" is found wherever the table has a row for it.
// Callers that must hide it go through member_value.
std::optional<Id> find_member(MemberTable table, std::string_view name) {
  return find_in(member_table_entries(table), name);
}

// Wraps the identity as a function value. The value is built from the identity alone and records
// no receiver.
std::optional<Value> member_value(MemberTable table, std::string_view name, bool with_constructor) {
  // Checked before the lookup because most tables do have a "constructor" row, which would
  // otherwise be returned.
  if (!with_constructor && name == "constructor") return std::nullopt;
  if (auto id = find_member(table, name)) return Value::builtin(*id);
  return std::nullopt;
}

// Computes the properties that depend on the particular regular expression, reading the record on
// each call so that a changed last_index shows at once. For other names, methods included, it
// returns nullopt.
std::optional<Value> regexp_computed_member(const runtime::RegExpObject& regexp,
                                            std::string_view name) {
  if (name == "source") return Value::string(regexp.pattern);
  if (name == "flags") return Value::string(regexp.flags);
  if (name == "lastIndex") return Value::number(static_cast<double>(regexp.last_index));
  // Columns: name, flag letter.
  static constexpr std::pair<std::string_view, char> kFlagMembers[] = {
      {"global", 'g'}, {"ignoreCase", 'i'}, {"multiline", 'm'},
      {"dotAll", 's'}, {"unicode", 'u'},    {"sticky", 'y'},
  };
  // A known flag name always gets a boolean, false when its letter is missing. With flags "gi",
  // "global" is true and "sticky" is false, whereas an unknown name falls through to nullopt.
  for (const auto& [member, flag] : kFlagMembers) {
    if (member == name) return Value::boolean(has_flag(regexp.flags, flag));
  }
  return std::nullopt;
}

// Resolves a property read on a builtin function. The fixed names come first, then the static
// functions of that identity, then the Number constants; nullopt means that none of them applies.
std::optional<Value> get_builtin_static_property(const runtime::Runtime& runtime, Id id,
                                                 std::string_view name) {
  if (name == "prototype") {
    if (auto prototype = runtime::builtin_prototype_of(runtime, id)) {
      return Value::object(*prototype);
    }
    // Returns here instead of falling through: an identity without a prototype object has no
    // "prototype" property, and no later table could supply one.
    return std::nullopt;
  }
  if (name == "length") return Value::number(static_cast<double>(builtin_function_length(id)));
  if (name == "name") return Value::string(builtin_function_name(id));
  for (const StaticMember& member : kStaticMembers) {
    if (member.owner == id && member.name == name) return Value::builtin(member.id);
  }
  // The constants carry no owner column, so this test is what keeps "EPSILON" or "MAX_VALUE" from
  // being answered on other builtins.
  if (id == Id::NumberCtor) {
    for (const NumberConstant& constant : kNumberConstants) {
      if (constant.name == name) return Value::number(constant.value);
    }
  }
  return std::nullopt;
}

// These names belong to functions of all kinds, so they are matched here directly and have no
// MemberTable of their own.
std::optional<Value> function_method(std::string_view name) {
  if (name == "call") return Value::builtin(Id::FunctionCall);
  if (name == "apply") return Value::builtin(Id::FunctionApply);
  if (name == "bind") return Value::builtin(Id::FunctionBind);
  return std::nullopt;
}

// Returns a view into the shared name table, not a copy. The index is not range-checked, so the
// identity must be a valid one.
std::string_view builtin_function_name(Id id) {
  return builtin_names()[static_cast<std::size_t>(id)];
}

std::uint64_t builtin_function_length(Id id) { return kLengths[static_cast<std::size_t>(id)]; }

// Builds the name from the innermost target and puts "bound " in front once per bind level: a
// function f bound twice reads "bound bound f". A target without a usable name leaves the base
// empty, so one level over it gives "bound " with its trailing space.
Result<std::string> function_name_text(const runtime::Runtime& runtime, const Value& value) {
  auto chain = unwrap_bound_chain(runtime, value);
  QUINDLE_TRY(chain);
  std::string base;
  const Value& target = chain->target;
  if (target.is_closure()) {
    // A closure's name is looked up as a property, so the read can fail, find nothing or find a
    // value of another type; only a string is used below.
    auto name = get_closure_property(runtime, target.as_closure(), "name");
    QUINDLE_TRY(name);
    if (*name && (*name)->is_string()) base = std::string((*name)->text());
  } else if (target.is_builtin()) {
    base = std::string(builtin_function_name(target.builtin_id()));
  } else if (target.is_host_function()) {
    base = std::string(target.text());
  }
  std::string text;
  // Six is the length of "bound ", so the reservation is exactly the final size and the loop does
  // not reallocate on a long chain.
  text.reserve(chain->arg_counts.size() * 6 + base.size());
  for (std::size_t i = 0; i < chain->arg_counts.size(); ++i) text += "bound ";
  text += base;
  return text;
}

// Takes the innermost target's length and subtracts the arguments bound at each level. An error
// from the chain walk or the property read is passed on.
Result<std::uint64_t> function_length(const runtime::Runtime& runtime, const Value& value) {
  auto chain = unwrap_bound_chain(runtime, value);
  QUINDLE_TRY(chain);
  // Stays 0 for host functions, for other targets, and for closures whose "length" is absent or
  // not a number.
  std::uint64_t length = 0;
  const Value& target = chain->target;
  if (target.is_builtin()) {
    length = builtin_function_length(target.builtin_id());
  } else if (target.is_closure()) {
    auto read = get_closure_property(runtime, target.as_closure(), "length");
    QUINDLE_TRY(read);
    if (*read && (*read)->is_number()) {
      const double x = (*read)->as_number();
      // Handles NaN, zero and negative values, including negative infinity, before any conversion
      // to an unsigned integer.
      if (std::isnan(x) || !(x > 0)) {
        length = 0;
      } else if (x >= 18446744073709551616.0) {
        // The bound tested is 2^64, the first double too large for the result type. Converting
        // such a value, or infinity, would be undefined behaviour, so the length is capped
        // instead.
        length = std::numeric_limits<std::uint64_t>::max();
      } else {
        // Drops the fraction, so 2.9 gives 2 and 0.5 gives 0; the tests above have already ensured
        // that the value fits.
        length = static_cast<std::uint64_t>(x);
      }
    }
  }
  // Innermost level first: each level subtracts its bound arguments, never going below 0.
  for (auto count = chain->arg_counts.rbegin(); count != chain->arg_counts.rend(); ++count) {
    // The comparison prevents unsigned wraparound. With length 2 and counts {2, 1}, the inner
    // level leaves 1 and the outer one gives 0 rather than a huge number.
    length = length > *count ? length - *count : 0;
  }
  return length;
}

}  // namespace quindle::vm
