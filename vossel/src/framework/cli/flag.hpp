// Command-line flags: one typed flag with its value, default and text forms, and the flag set
// that owns flags in declaration order and finds them by name or shorthand letter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vossel::framework::cli {

/// The value kinds a flag can hold. The type names (`type_name`) are the framework's own.
enum class FlagKind { String, Bool, Int, Float64, IntSlice, StringSlice, StringArray };

/// The framework's type name of a kind: "string", "bool", "int", "float64", "intSlice",
/// "stringSlice", "stringArray".
[[nodiscard]] std::string_view kind_name(FlagKind kind);

/// The value of a flag, shaped by its kind (only the member of the kind is meaningful).
struct FlagValue {
  std::string text;
  bool boolean = false;
  std::int64_t integer = 0;
  double float64 = 0;
  std::vector<std::int64_t> integers;
  std::vector<std::string> texts;
};

/// One declared flag. Flags are shared between a command and its descendants (persistent
/// flags), so a parse writes the value into the one object every command sees.
class Flag {
 public:
  Flag(std::string name, std::string shorthand, std::string usage, FlagKind kind,
       FlagValue default_value);

  const std::string& name() const { return name_; }
  const std::string& shorthand() const { return shorthand_; }
  const std::string& usage() const { return usage_; }
  FlagKind kind() const { return kind_; }
  std::string_view type_name() const { return kind_name(kind_); }

  /// Whether the flag was given on the command line since the last reset.
  bool changed() const { return changed_; }
  const FlagValue& value() const { return value_; }
  const FlagValue& default_value() const { return default_; }

  /// Sets the value from one occurrence on the command line. List kinds: the first occurrence
  /// replaces the default, later ones append. Returns the reason text when the value does not
  /// parse; the value is then unchanged.
  [[nodiscard]] std::optional<std::string> set(std::string_view text);
  /// Back to the declared default, not given.
  void reset();

  /// The framework's text form of the current value (lists as "[a,b]").
  [[nodiscard]] std::string value_text() const;
  /// The text form of the declared default.
  [[nodiscard]] std::string default_text() const;

  bool hidden = false;
  /// Non-empty: the flag is deprecated; using it prints a notice with this message.
  std::string deprecated;
  /// Free annotations, key to list of texts.
  std::map<std::string, std::vector<std::string>> annotations;

 private:
  std::string name_;
  std::string shorthand_;
  std::string usage_;
  FlagKind kind_;
  FlagValue default_;
  FlagValue value_;
  bool changed_ = false;
};

/// Parse helpers shared by the flag kinds and by callers that read texts the same way.
/// A Go-like boolean: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
[[nodiscard]] std::optional<bool> parse_bool_text(std::string_view text);
/// A signed 64-bit integer with optional sign; a 0x, 0o or 0b prefix selects the base.
[[nodiscard]] std::optional<std::int64_t> parse_int_text(std::string_view text);
/// A 64-bit float in decimal or exponent notation, or inf/infinity/nan in any letter case.
[[nodiscard]] std::optional<double> parse_float_text(std::string_view text);
/// One record of comma-separated values with double-quote quoting; an empty text gives no
/// fields. Returns the reason text on a quoting error.
[[nodiscard]] std::optional<std::string> parse_csv_record(std::string_view text,
                                                          std::vector<std::string>& fields);
/// Shortest text that reads back to the same double; exponent notation (e+XX, at least two
/// exponent digits) when the decimal exponent is below -4 or at least `exponent_from`.
[[nodiscard]] std::string format_float(double value, int exponent_from = 21);
/// The same for a 32-bit float: the shortest digits that read back to the same float.
[[nodiscard]] std::string format_float(float value, int exponent_from = 21);

/// A set of flags in declaration order, looked up by name or by shorthand letter.
class FlagSet {
 public:
  Flag* add_string(std::string name, std::string shorthand, std::string default_value,
                   std::string usage);
  Flag* add_bool(std::string name, std::string shorthand, bool default_value, std::string usage);
  Flag* add_int(std::string name, std::string shorthand, std::int64_t default_value,
                std::string usage);
  Flag* add_float64(std::string name, std::string shorthand, double default_value,
                    std::string usage);
  Flag* add_int_slice(std::string name, std::string shorthand,
                      std::vector<std::int64_t> default_value, std::string usage);
  Flag* add_string_slice(std::string name, std::string shorthand,
                         std::vector<std::string> default_value, std::string usage);
  Flag* add_string_array(std::string name, std::string shorthand,
                         std::vector<std::string> default_value, std::string usage);

  /// Adds an existing (shared) flag unless one of the same name is present. A shorthand already
  /// taken in this set is not re-bound: the earlier flag keeps the letter.
  void add_shared(const std::shared_ptr<Flag>& flag);

  [[nodiscard]] Flag* lookup(std::string_view name) const;
  [[nodiscard]] Flag* lookup_shorthand(char letter) const;
  /// Flags in declaration order.
  [[nodiscard]] std::vector<Flag*> in_order() const;
  /// Flags sorted by name.
  [[nodiscard]] std::vector<Flag*> sorted() const;
  [[nodiscard]] bool empty() const { return flags_.empty(); }
  [[nodiscard]] bool has_visible() const;
  /// The shared flags in declaration order (for merging into another set).
  [[nodiscard]] const std::vector<std::shared_ptr<Flag>>& entries() const { return flags_; }

 private:
  Flag* add(std::shared_ptr<Flag> flag);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::map<std::string, Flag*, std::less<>> by_name_;
  std::map<char, Flag*> by_shorthand_;
};

}  // namespace vossel::framework::cli
