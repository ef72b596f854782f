// Typed flag values: parsing of each kind, the text forms, and the flag set.
#include "framework/cli/flag.hpp"
#include "framework/ascii.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vossel::framework::cli {

namespace {

// Turns command-line text into typed flag values, turns those values back into text, and keeps the
// flags in a set. Flag::set picks a parser by kind and writes the FlagValue member that belongs to
// it; changed_ is raised after a successful parse, and for list kinds it decides between replacing
// the default and appending. The typed add methods of FlagSet build a Flag and pass it to add,
// which indexes raw pointers by name and letter while flags_ holds shared ownership. Sets can
// share one Flag object, so a value set through one of them shows in the others until reset.
template <typename T, typename F>
std::string join_list(const std::vector<T>& items, F&& text_of) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += text_of(items[i]);
  }
  out += ']';
  return out;
}

std::string value_text_of(FlagKind kind, const FlagValue& v) {
  switch (kind) {
    case FlagKind::String:
      return v.text;
    case FlagKind::Bool:
      return v.boolean ? "true" : "false";
    case FlagKind::Int:
      return std::to_string(v.integer);
    case FlagKind::Float64:
      return format_float(v.float64);
    case FlagKind::IntSlice:
      return join_list(v.integers, [](std::int64_t i) { return std::to_string(i); });
    // Both text list kinds keep their items in texts and print them without quotes, so the items a
    // and b give [a,b], as does the single item "a,b".
    case FlagKind::StringSlice:
    case FlagKind::StringArray:
      return join_list(v.texts, [](const std::string& s) { return s; });
  }
  // Reached just for a value outside the enumerators; running off the end of a non-void function
  // would be undefined.
  return {};
}

}  // namespace

std::string_view kind_name(FlagKind kind) {
  switch (kind) {
    case FlagKind::String:
      return "string";
    case FlagKind::Bool:
      return "bool";
    case FlagKind::Int:
      return "int";
    case FlagKind::Float64:
      return "float64";
    case FlagKind::IntSlice:
      return "intSlice";
    case FlagKind::StringSlice:
      return "stringSlice";
    case FlagKind::StringArray:
      return "stringArray";
  }
  return "unknown";
}

// ---- parsing of texts ----

std::optional<bool> parse_bool_text(std::string_view t) {
  // The match is exact: "tRUE" and "yes" are in neither table and give no value, as does empty
  // text.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), t) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), t) != kFalse.end()) return false;
  return std::nullopt;
}

// Strips the sign and the base prefix by hand and reads the rest as an unsigned magnitude, so the
// range check can treat the two signs differently. For "-0x1F" the sign goes first, "0x" picks
// base 16, and 1F becomes 31, returned as -31. Empty text and a lone sign give no value.
std::optional<std::int64_t> parse_int_text(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // More than two characters are required so that something follows the prefix; "0x" alone stays
  // decimal and fails at the x. A leading zero without a letter keeps base 10, so "010" is ten.
  if (t.size() > 2 && t[0] == '0') {
    // Setting bit 0x20 lowers an upper-case ASCII letter, so 0X, 0O and 0B work too.
    char p = static_cast<char>(t[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  // Parsing must reach the end of the text, or "12abc" would pass as 12. A second sign fails as
  // well, since from_chars takes no minus for an unsigned type.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further: magnitude 9223372036854775808 is valid with a minus
    // and too large without one. It does not fit a positive int64 that could then be negated, so
    // the minimum is returned directly.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Takes the sign off, tries the special words, then parses the rest and puts the sign back at the
// end. The "+Inf", "-Inf" and "NaN" that format_float writes are read back by the word checks.
std::optional<double> parse_float_text(std::string_view t) {
  std::string_view body = t;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string word = AsciiLower(body);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Only plain decimal and exponent notation; from_chars alone would also accept "inf" forms
  // already handled above and nothing else.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
    // This also stops a second sign: "+-5" leaves "-5", which from_chars would accept.
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // A leftover tail is refused, which also rules out hexadecimal: "0x10" stops after the 0.
  if (end != body.data() + body.size()) return std::nullopt;
  // A number too large for a double, such as "1e999", is refused rather than turned into infinity.
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

// Walks the text with one index, reading one field per turn of the loop. The return value is the
// error, so an empty optional means success. After an error, fields may still hold what was read
// before it; Flag::set passes a local vector, which keeps such leftovers out of the flag.
std::optional<std::string> parse_csv_record(std::string_view t, std::vector<std::string>& fields) {
  fields.clear();
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  while (true) {
    std::string field;
    if (i < t.size() && t[i] == '"') {
      ++i;
      bool closed = false;
      while (i < t.size()) {
        // Two quotes in a row inside a quoted field stand for one, so "say ""hi""" becomes say
        // "hi". A lone quote closes the field.
        if (t[i] == '"') {
          if (i + 1 < t.size() && t[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += t[i++];
      }
      // After the closing quote there must be a comma or the end of the text, so "a"b is an error.
      if (!closed || (i < t.size() && t[i] != ',')) {
        return std::string("extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < t.size() && t[i] != ',') {
        if (t[i] == '"') return std::string("bare \" in non-quoted-field");
        field += t[i++];
      }
    }
    fields.push_back(std::move(field));
    if (i >= t.size()) break;
    ++i;  // the comma; a trailing comma leaves one empty field
    if (i == t.size()) {
      fields.emplace_back();
      break;
    }
  }
  return std::nullopt;
}

namespace {

// Lays out shortest round-trip digits given in scientific form (d.ddde±x).
std::string layout_float(std::string sci, int exponent_from) {
  // Gathers the digits without their point and places the point anew from the exponent: 1.5e+03
  // gives digits 15 and exponent 3. The input must contain an e, as the scientific form of a
  // finite number does.
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string out = negative ? "-" : "";
  // With exponent_from at 21, 1e20 is written out in full and 1e21 becomes 1e+21. At the low end
  // 0.0001 stays plain and 0.00001 becomes 1e-05.
  if (exponent < -4 || exponent >= exponent_from) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    // For 1.5e-04 three zeros go between the point and the digits, giving 0.00015.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // Exponent 3 means four digits before the point, so 15 is padded to 1500; 1234 with exponent 1
  // is split into 12.34.
  auto int_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= int_digits) {
    out += digits + std::string(int_digits - digits.size(), '0');
  } else {
    out += digits.substr(0, int_digits) + "." + digits.substr(int_digits);
  }
  return out;
}

// A template so that to_chars sees the caller's own type: 0.1f gives 0.1, but widened to double
// first it would give 0.10000000149011612.
template <typename F>
std::string shortest(F value, int exponent_from) {
  // NaN and the infinities have no digits and exponent for layout_float to take apart, so they
  // must be caught before it.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  std::array<char, 64> buf{};
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  return layout_float(std::string(buf.data(), res.ptr), exponent_from);
}

}  // namespace

std::string format_float(double value, int exponent_from) { return shortest(value, exponent_from); }
std::string format_float(float value, int exponent_from) { return shortest(value, exponent_from); }

// ---- Flag ----

Flag::Flag(std::string name, std::string shorthand, std::string usage, FlagKind kind,
           FlagValue default_value)
    : name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)),
      kind_(kind),
      default_(default_value),
      value_(std::move(default_value)) {}

// Clearing changed_ along with the value makes the next occurrence of a list flag replace the
// default again instead of appending.
void Flag::reset() {
  value_ = default_;
  changed_ = false;
}

// Texts that can fail are parsed into a local first, and the failing branches return before
// changed_ is raised. A list flag whose first text was refused therefore still replaces its
// default with the next good one.
std::optional<std::string> Flag::set(std::string_view text) {
  const bool first = !changed_;
  switch (kind_) {
    case FlagKind::String:
      value_.text = std::string(text);
      break;
    case FlagKind::Bool: {
      auto b = parse_bool_text(text);
      if (!b) return std::string("not a boolean");
      value_.boolean = *b;
      break;
    }
    case FlagKind::Int: {
      auto i = parse_int_text(text);
      if (!i) return std::string("not an integer or out of range");
      value_.integer = *i;
      break;
    }
    case FlagKind::Float64: {
      auto f = parse_float_text(text);
      if (!f) return std::string("not a number or out of range");
      value_.float64 = *f;
      break;
    }
    case FlagKind::IntSlice: {
      std::vector<std::int64_t> items;
      std::size_t start = 0;
      // An empty piece is refused, so empty text, "1,,2" and "1," all fail.
      while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view piece = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Decimal only for list items: a base prefix in a list is more likely a typo.
        bool decimal = !piece.empty() && piece.find_first_of("xXoObB") == std::string_view::npos;
        auto i = decimal ? parse_int_text(piece) : std::nullopt;
        if (!i) return "item \"" + std::string(piece) + "\" is not an integer";
        items.push_back(*i);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      // With default [1,2], a first "3,4" gives [3,4] and a later "5" gives [3,4,5].
      if (first) value_.integers.clear();
      value_.integers.insert(value_.integers.end(), items.begin(), items.end());
      break;
    }
    case FlagKind::StringSlice: {
      std::vector<std::string> fields;
      // Empty text parses to no fields, so as a first occurrence it leaves the list empty.
      if (auto reason = parse_csv_record(text, fields)) return reason;
      if (first) value_.texts.clear();
      value_.texts.insert(value_.texts.end(), fields.begin(), fields.end());
      break;
    }
    case FlagKind::StringArray:
      if (first) value_.texts.clear();
      // The text is kept whole: "a,b" adds one item here but two under StringSlice.
      value_.texts.emplace_back(text);
      break;
  }
  changed_ = true;
  return std::nullopt;
}

std::string Flag::value_text() const { return value_text_of(kind_, value_); }
std::string Flag::default_text() const { return value_text_of(kind_, default_); }

// ---- FlagSet ----

Flag* FlagSet::add(std::shared_ptr<Flag> flag) {
  // Read before flag is moved from below, and must not be null. The raw pointers in both indexes
  // stay valid because flags_ keeps the owner and no method here removes one.
  Flag* raw = flag.get();
  // On a duplicate name the new flag is dropped and the earlier one returned, with its own kind,
  // default and usage.
  if (by_name_.count(raw->name())) return by_name_.find(raw->name())->second;
  by_name_.emplace(raw->name(), raw);
  // An empty or longer shorthand gets no letter entry; the flag is still added and found by name.
  if (raw->shorthand().size() == 1 && !by_shorthand_.count(raw->shorthand()[0])) {
    by_shorthand_.emplace(raw->shorthand()[0], raw);
  }
  flags_.push_back(std::move(flag));
  return raw;
}

void FlagSet::add_shared(const std::shared_ptr<Flag>& flag) { add(flag); }

// The add methods differ in the FlagValue member they fill, which must be the one Flag::set and
// value_text_of use for that kind. The returned pointer is borrowed from the set.
Flag* FlagSet::add_string(std::string name, std::string shorthand, std::string default_value,
                          std::string usage) {
  FlagValue v;
  v.text = std::move(default_value);
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::String, std::move(v)));
}

Flag* FlagSet::add_bool(std::string name, std::string shorthand, bool default_value,
                        std::string usage) {
  FlagValue v;
  v.boolean = default_value;
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::Bool, std::move(v)));
}

Flag* FlagSet::add_int(std::string name, std::string shorthand, std::int64_t default_value,
                       std::string usage) {
  FlagValue v;
  v.integer = default_value;
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::Int, std::move(v)));
}

Flag* FlagSet::add_float64(std::string name, std::string shorthand, double default_value,
                           std::string usage) {
  FlagValue v;
  v.float64 = default_value;
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::Float64, std::move(v)));
}

Flag* FlagSet::add_int_slice(std::string name, std::string shorthand,
                             std::vector<std::int64_t> default_value, std::string usage) {
  FlagValue v;
  v.integers = std::move(default_value);
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::IntSlice, std::move(v)));
}

// Default items are stored as given, without the comma splitting that set applies.
Flag* FlagSet::add_string_slice(std::string name, std::string shorthand,
                                std::vector<std::string> default_value, std::string usage) {
  FlagValue v;
  v.texts = std::move(default_value);
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::StringSlice, std::move(v)));
}

Flag* FlagSet::add_string_array(std::string name, std::string shorthand,
                                std::vector<std::string> default_value, std::string usage) {
  FlagValue v;
  v.texts = std::move(default_value);
  return add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                    FlagKind::StringArray, std::move(v)));
}

Flag* FlagSet::lookup(std::string_view name) const {
  // by_name_ compares through std::less<>, so the view is searched without building a std::string.
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Flag* FlagSet::lookup_shorthand(char letter) const {
  auto it = by_shorthand_.find(letter);
  return it == by_shorthand_.end() ? nullptr : it->second;
}

std::vector<Flag*> FlagSet::in_order() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

std::vector<Flag*> FlagSet::sorted() const {
  std::vector<Flag*> out;
  out.reserve(by_name_.size());
  // The map is already ordered by name, so no sort is needed. The order follows character codes,
  // which puts "Z" before "a".
  for (const auto& [name, f] : by_name_) out.push_back(f);
  return out;
}

// False for an empty set too. The hidden field is read at call time, so a change made after adding
// the flag counts.
bool FlagSet::has_visible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

}  // namespace vossel::framework::cli
