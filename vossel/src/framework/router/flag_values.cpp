// Declaring tree flags, reading a run's values, and the exact-number defaults.
#include "framework/router/flag_values.hpp"

#include <type_traits>

#include "framework/errors/cli_error.hpp"
#include "framework/jsonvalue/reader.hpp"

namespace vossel::framework::router {

namespace {

using registry::FlagDefault;

// The flag types of the tree: closed list, each with the command-line kind it is declared as.
enum class TreeType {
  String,
  Bool,
  Int,
  Float,
  // The exact types are held as text on the command line, so digits are not lost by conversion to
  // a machine number.
  Number,
  Integer,
  IntSlice,
  StringArray,
  StringSlice,
  IntegerSlice
};

struct TypeRow {
  const char* name;
  TreeType type;
};
// Type name in the tree | declared as. Any other name is a text flag.
constexpr TypeRow kTypes[] = {
    {"string", TreeType::String},
    {"bool", TreeType::Bool},
    {"int", TreeType::Int},
    {"float", TreeType::Float},
    {"number", TreeType::Number},
    {"integer", TreeType::Integer},
    {"int-slice", TreeType::IntSlice},
    {"string-array", TreeType::StringArray},
    {"string-slice", TreeType::StringSlice},
    {"integer-slice", TreeType::IntegerSlice},
};

// The comparison is exact, including case, so "Int" is declared as a text flag.
TreeType tree_type(const std::string& name) {
  for (const auto& row : kTypes) {
    if (name == row.name) return row.type;
  }
  return TreeType::String;
}

// A default held directly, or inside a generic JSON value of the matching kind.
template <typename T>
const T* default_as(const FlagDefault& def) {
  // A directly held value yields a pointer into the default itself, so the result must not outlive
  // it.
  if (const T* direct = std::get_if<T>(&def)) return direct;
  const auto* generic = std::get_if<jsonvalue::Value>(&def);
  if (generic == nullptr) return nullptr;
  // The accessor is picked at compile time. For any other type asked for, a generic JSON value
  // gives null, and the caller uses its fallback.
  if constexpr (std::is_same_v<T, std::string>) return generic->string_if();
  if constexpr (std::is_same_v<T, bool>) return generic->bool_if();
  if constexpr (std::is_same_v<T, jsonvalue::Number>) return generic->number_if();
  return nullptr;
}

bool is_exact_number(const std::string& text) { return jsonvalue::ParseNumber(text).ok(); }

// Gives empty text when the mark is absent or has no elements, so callers can compare the result
// with a type name directly.
std::string annotation_of(const cli::Flag& flag) {
  auto it = flag.annotations.find(kExactNumberAnnotation);
  if (it == flag.annotations.end() || it->second.empty()) return {};
  return it->second.front();
}

}  // namespace

// ---- declaring ----

void registerFlag(cli::FlagSet& flags, const registry::FlagDef& def) {
  // Each case below sets this pointer, and the annotation, hidden and deprecated steps after the
  // switch rely on it.
  cli::Flag* flag = nullptr;
  const std::string& name = def.Name;
  const std::string& shorthand = def.Short;
  const std::string& usage = def.Description;
  const TreeType type = tree_type(def.Type);
  switch (type) {
    case TreeType::String: {
      const std::string* d = default_as<std::string>(def.Default);
      flag = flags.add_string(name, shorthand, d ? *d : std::string(), usage);
      break;
    }
    case TreeType::Bool: {
      const bool* d = default_as<bool>(def.Default);
      flag = flags.add_bool(name, shorthand, d ? *d : false, usage);
      break;
    }
    case TreeType::Int: {
      // Only a directly held long long counts here; a default of another type gives 0.
      const long long* d = std::get_if<long long>(&def.Default);
      flag = flags.add_int(name, shorthand, d ? *d : 0, usage);
      break;
    }
    case TreeType::Float: {
      const double* d = std::get_if<double>(&def.Default);
      flag = flags.add_float64(name, shorthand, d ? *d : 0, usage);
      break;
    }
    case TreeType::Number:
    case TreeType::Integer:
      // The command-line layer sees plain text, so a malformed number given by the user is found
      // later, in readFlagValue, and not during parsing.
      flag = flags.add_string(name, shorthand, exactNumberDefault(def.Default), usage);
      break;
    case TreeType::IntSlice: {
      std::vector<std::int64_t> d;
      if (const auto* list = std::get_if<std::vector<long long>>(&def.Default)) {
        // Copied element by element because long long and std::int64_t may be different types,
        // which makes the two vectors unrelated.
        d.assign(list->begin(), list->end());
      }
      flag = flags.add_int_slice(name, shorthand, std::move(d), usage);
      break;
    }
    case TreeType::StringArray:
    case TreeType::StringSlice: {
      const auto* d = std::get_if<std::vector<std::string>>(&def.Default);
      std::vector<std::string> texts = d ? *d : std::vector<std::string>();
      flag = type == TreeType::StringArray
                 ? flags.add_string_array(name, shorthand, std::move(texts), usage)
                 : flags.add_string_slice(name, shorthand, std::move(texts), usage);
      break;
    }
    // A default that does not qualify becomes an empty list rather than a failure.
    case TreeType::IntegerSlice:
      flag = flags.add_string_slice(
          name, shorthand,
          exactIntegerSliceDefault(def.Default).value_or(std::vector<std::string>()), usage);
      break;
  }
  // Once declared, an exact flag is an ordinary text or text-list flag; this annotation is what
  // lets readFlagValue tell them apart. A new exact type must be added here and there.
  if (type == TreeType::Number || type == TreeType::Integer || type == TreeType::IntegerSlice) {
    flag->annotations[kExactNumberAnnotation] = {def.Type};
  }
  if (def.Hidden) flag->hidden = true;
  if (!def.Deprecated.empty()) flag->deprecated = def.Deprecated;
}

// Always yields text: "1.50" stays "1.50" with its trailing zero, "abc" becomes "0", and so does
// an absent default or a list.
std::string exactNumberDefault(const FlagDefault& def) {
  if (const std::string* text = default_as<std::string>(def)) {
    return is_exact_number(*text) ? *text : "0";
  }
  // The number's own text is passed on without a round trip through a double, which would lose
  // digits of long values.
  if (const jsonvalue::Number* number = default_as<jsonvalue::Number>(def)) return number->text;
  if (const auto* i = std::get_if<long long>(&def)) return std::to_string(*i);
  // long long and std::int64_t are separate alternatives of the default, so both have to be tried.
  if (const auto* i = std::get_if<std::int64_t>(&def)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&def)) return cli::format_float(*d);
  if (const auto* f = std::get_if<float>(&def)) return cli::format_float(*f);
  return "0";
}

// Collects the texts from whichever list type is held, then checks them all together. An empty
// list qualifies and is returned as an empty list, which differs from none.
std::optional<std::vector<std::string>> exactIntegerSliceDefault(const FlagDefault& def) {
  std::vector<std::string> texts;
  if (const auto* list = std::get_if<std::vector<std::string>>(&def)) {
    texts = *list;
  } else if (const auto* ll = std::get_if<std::vector<long long>>(&def)) {
    for (long long i : *ll) texts.push_back(std::to_string(i));
  } else if (const auto* i64 = std::get_if<std::vector<std::int64_t>>(&def)) {
    for (std::int64_t i : *i64) texts.push_back(std::to_string(i));
  } else if (const auto* numbers = std::get_if<std::vector<jsonvalue::Number>>(&def)) {
    for (const auto& n : *numbers) texts.push_back(n.text);
  } else {
    return std::nullopt;
  }
  for (const auto& t : texts) {
    // One bad element rejects the whole list: "1", "2.5" gives none, not a list with just "1".
    if (!jsonvalue::IsInteger(t)) return std::nullopt;
  }
  return texts;
}

// ---- reading ----

ErrorPtr invalidExactNumericFlag(const std::string& name, const std::string& type) {
  return errors::New(errors::CategoryInput, errors::CodeParamInvalid,
                     "--" + name + " must be a valid JSON " + type);
}

// The exact-number mark is looked at before the flag's kind. These flags are declared as text, so
// going by kind first would return a JSON string, or an array of strings, in place of numbers.
Result<jsonvalue::Value> readFlagValue(const cli::Flag& flag) {
  const std::string exact = annotation_of(flag);
  const cli::FlagValue& v = flag.value();
  if (exact == "integer-slice") {
    jsonvalue::Array items;
    for (const auto& text : v.texts) {
      auto number = jsonvalue::ParseNumber(text);
      // The parse result is tested first because it may only be dereferenced on success. The first
      // bad element fails the whole flag; no elements give an empty array.
      if (!number || !jsonvalue::IsInteger(*number)) {
        return invalidExactNumericFlag(flag.name(), "integer-slice");
      }
      items.emplace_back(jsonvalue::Number{*number});
    }
    return jsonvalue::Value(std::move(items));
  }
  if (exact == "number" || exact == "integer") {
    auto number = jsonvalue::ParseNumber(v.text);
    // "12.5" is accepted for "number" and refused for "integer"; text that is no JSON number is
    // refused for both.
    if (!number || (exact == "integer" && !jsonvalue::IsInteger(*number))) {
      return invalidExactNumericFlag(flag.name(), exact);
    }
    return jsonvalue::Value(jsonvalue::Number{*number});
  }
  // A kind without a case drops out of the switch into the internal error at the end, so a new
  // flag kind needs a case here.
  switch (flag.kind()) {
    case cli::FlagKind::Int:
      return jsonvalue::Value::Int(v.integer);
    case cli::FlagKind::Bool:
      return jsonvalue::Value(v.boolean);
    case cli::FlagKind::String:
      return jsonvalue::Value(v.text);
    case cli::FlagKind::Float64:
      return jsonvalue::Value::Float(v.float64);
    case cli::FlagKind::IntSlice: {
      jsonvalue::Array items;
      for (std::int64_t i : v.integers) items.push_back(jsonvalue::Value::Int(i));
      return jsonvalue::Value(std::move(items));
    }
    case cli::FlagKind::StringArray:
    case cli::FlagKind::StringSlice: {
      jsonvalue::Array items;
      for (const auto& t : v.texts) items.emplace_back(t);
      return jsonvalue::Value(std::move(items));
    }
  }
  return errors::New(errors::CategoryInternal, errors::CodeInternal,
                     "unsupported flag type " + std::string(flag.type_name()));
}

Result<CollectedFlags> collectFlags(const cli::Command& cmd) {
  CollectedFlags out;
  // Inherited flags first, then all of the command's (which include the inherited ones again,
  // read with the same result), each group by name.
  const cli::FlagSet inherited = cmd.inherited_flags();
  const cli::FlagSet all = cmd.flags();
  for (const cli::FlagSet* set : {&inherited, &all}) {
    for (cli::Flag* flag : set->sorted()) {
      // Skipped before reading, so help never appears among the values.
      if (flag->name() == "help") continue;
      auto value = readFlagValue(*flag);
      if (!value) return value.error();
      // Only flags changed from their default count as explicit; the full map receives defaults as
      // well.
      if (flag->changed()) {
        // This copy has to come before the move into the full map below, which empties the value.
        out.explicit_values[flag->name()] = *value;
        out.texts[flag->name()] = flag->value_text();
      }
      // On the second pass an inherited flag overwrites its own entry, so the map holds one entry
      // per name.
      out.all[flag->name()] = std::move(*value);
    }
  }
  return out;
}

}  // namespace vossel::framework::router
