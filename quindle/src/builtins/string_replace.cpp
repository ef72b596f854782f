// String replace and replaceAll: the match lists, dollar templates and replacer calls.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/env_switches.hpp"
#include "builtins/regexp.hpp"
#include "builtins/string_literal_matches.hpp"
#include "builtins/string_patterns.hpp"
#include "builtins/string_support.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"
#include "vm/interpreter.hpp"
#include "vm/native_work.hpp"

namespace quindle::builtins {

using base::Result;
using base::Status;
namespace {

using runtime::RuntimeMetrics;

// The replaced text, kept within the heap room as it grows. It holds no record: a collection
// for room reclaims nothing it needs (the replacer and its arguments are the caller's).
class Splice {
 public:
  // The subject is kept as a view, so its text must outlive the Splice. The reservation is capped
  // by the heap room, so a long subject cannot claim more than that up front.
  Splice(runtime::Runtime& runtime, std::string_view subject) : room_(runtime), subject_(subject) {
    // The result is most often about as long as the subject.
    out_.reserve(std::min<std::uint64_t>(subject.size(), room_.room()));
  }
  // The room check takes the size the whole text would reach, not the piece alone, and comes
  // before the text grows, so a refused piece leaves the text unchanged.
  Status append(std::string_view piece) {
    // Both sizes are host string lengths: their sum cannot wrap.
    QUINDLE_TRY(room_.fit(out_.size() + piece.size()));
    out_ += piece;
    return Status();
  }
  // Both are byte offsets and `from` must not exceed `to`, or the length would wrap. Equal offsets
  // append nothing, as between two adjacent matches.
  Status copy_subject(std::size_t from, std::size_t to) {
    return append(subject_.substr(from, to - from));
  }
  std::string take() { return std::move(out_); }

 private:
  TextRoom room_;
  std::string_view subject_;
  std::string out_;
};

/// Appends the expansion of a dollar template against one match.
Status expand_replacement_pattern(Splice& out, std::string_view t, std::string_view s,
                                  const RegexMatch& m) {
  const std::size_t groups = m.captures.size();
  std::size_t plain = 0;  // start of the pending run of ordinary characters
  std::size_t i = 0;
  // Ordinary characters are copied in runs: flush appends the template from `plain` up to `upto`.
  // It runs before each dollar sequence is handled, and `plain` must then move past what was
  // consumed, or that part would be copied again.
  auto flush = [&](std::size_t upto) { return out.append(t.substr(plain, upto - plain)); };
  while (i < t.size()) {
    if (t[i] != '$') {
      ++i;
      continue;
    }
    QUINDLE_TRY(flush(i));
    // A dollar that ends the template has no character to choose a form, so it stands for itself.
    // Moving `plain` to the end leaves the last flush empty.
    if (i + 1 >= t.size()) {
      QUINDLE_TRY(out.append("$"));
      i += 1;
      plain = i;
      break;
    }
    const char d = t[i + 1];
    if (d == '$') {
      QUINDLE_TRY(out.append("$"));
      i += 2;
    } else if (d == '&') {
      QUINDLE_TRY(out.append(s.substr(m.start_byte, m.end_byte - m.start_byte)));
      i += 2;
    } else if (d == '`') {
      QUINDLE_TRY(out.append(s.substr(0, m.start_byte)));
      i += 2;
    } else if (d == '\'') {
      QUINDLE_TRY(out.append(s.substr(m.end_byte)));
      i += 2;
    } else if (d >= '1' && d <= '9') {
      std::size_t n = static_cast<std::size_t>(d - '0');
      i += 2;
      // A second digit is taken only if the two-digit number is an existing group. With 3 groups,
      // "$12" is group 1 followed by a plain "2"; with 12 groups it is group 12.
      if (i < t.size() && t[i] >= '0' && t[i] <= '9' &&
          n * 10 + static_cast<std::size_t>(t[i] - '0') <= groups) {
        n = n * 10 + static_cast<std::size_t>(t[i] - '0');
        ++i;
      }
      if (n <= groups && m.captures[n - 1]) QUINDLE_TRY(out.append(*m.captures[n - 1]));
    } else if (d == '<') {
      const std::size_t close = t.find('>', i + 2);
      if (close == std::string_view::npos) {
        // No closing '>' exists, so the run restarts at the dollar and the last flush copies
        // everything from there: "a$<b" gives "a$<b".
        plain = i;  // the rest stays literal
        i = t.size();
        break;
      }
      const std::string_view name = t.substr(i + 2, close - i - 2);
      for (const auto& [group, text] : m.named_groups) {
        if (group == name) {
          if (text) QUINDLE_TRY(out.append(*text));
          break;
        }
      }
      i = close + 1;
    } else {
      QUINDLE_TRY(out.append("$"));
      // Only the dollar is consumed, so "$x" gives "$x" and the next run starts at the "x".
      i += 1;  // d is read again as an ordinary character
    }
    plain = i;
  }
  return flush(t.size());
}

/// The messages of the replacement callbacks of `method` (replace or replaceAll), made once.
vm::CallbackRunOptions make_replacer_messages(std::string_view method) {
  const std::string m_name(method);
  return vm::CallbackRunOptions{
      "TypeError: String.prototype." + m_name + " replacement callback is not callable",
      "TypeError: String.prototype." + m_name +
          " callback replacements do not support host suspensions",
      "synchronous String.prototype." + m_name + " callback did not settle", false, false};
}

// The function-local statics are built on first use and live until the program ends, so splice can
// keep a pointer to one across its loop.
const vm::CallbackRunOptions& replacer_messages(std::string_view method) {
  static const vm::CallbackRunOptions replace = make_replacer_messages("replace");
  static const vm::CallbackRunOptions replace_all = make_replacer_messages("replaceAll");
  return method == "replace" ? replace : replace_all;
}

/// Calls a replacer with the match, its captures, its position, the subject and (with named
/// groups) a groups object; the replacement is ToString of its result. `args` is the argument
/// list reused from one match to the next.
Result<std::string> call_string_replacer(runtime::Runtime& runtime,
                                         const vm::CallbackRunOptions& options,
                                         const Value& replacer, const Value& subject,
                                         const RegexMatch& m, std::vector<Value>& args) {
  runtime::NativeRootScope roots(runtime);
  roots.hold(replacer);
  args.clear();
  // The four extra places are for the matched text, the position, the subject and the groups
  // object.
  args.reserve(m.captures.size() + 4);
  const std::string_view s = subject.text();
  args.push_back(Value::string(s.substr(m.start_byte, m.end_byte - m.start_byte)));
  for (const auto& capture : m.captures) {
    args.push_back(capture ? Value::string(*capture) : Value::undefined());
  }
  // The replacer gets a character index, while the text above is cut by byte offsets. The two
  // differ once a non-ASCII character comes before the match.
  args.push_back(Value::number(static_cast<double>(m.start)));
  args.push_back(subject);
  if (!m.named_groups.empty()) {
    runtime::PlainProperties groups;
    for (const auto& [name, text] : m.named_groups) {
      groups.insert_or_assign(name, text ? Value::string(*text) : Value::undefined());
    }
    auto object = runtime::allocate_object_with_properties(runtime, std::move(groups));
    QUINDLE_TRY(object);
    args.push_back(Value::object(*object));
  }
  // The arguments are held only once the list is complete, so the new groups object is included.
  // The scope lasts to the return and so also covers the conversion of the result to a string.
  for (const Value& arg : args) roots.hold(arg);
  auto result = vm::call_callable_from_native(runtime, replacer, Value::undefined(),
                                              std::span<const Value>(args), options);
  QUINDLE_TRY(result);
  return vm::coerce_to_string(runtime, *result);
}

/// How each match is replaced: a replacer's result, an expanded template, or a text as it is.
struct Replacement {
  // When set, it wins over `text` and `expand`. It points to a value the struct does not own,
  // which must stay alive until splice returns.
  const Value* function = nullptr;
  std::string text;
  bool expand = false;
};

// Builds the result by alternating untouched stretches of the subject with replacements; `p` is
// the byte just after the last match. For "a-b-c" with "-" replaced by "+", it copies 0 to 1, adds
// "+", copies 2 to 3, adds "+", then copies 4 to 5, giving "a+b+c". Matches must come in ascending
// order without overlap, since each copy starts at `p`.
Result<Value> splice(runtime::Runtime& runtime, std::string_view method, const Value& subject,
                     const std::vector<RegexMatch>& matches, const Replacement& replacement) {
  if (matches.empty()) return subject;
  const std::string_view s = subject.text();
  Splice out(runtime, s);
  const vm::CallbackRunOptions* options = nullptr;
  if (replacement.function != nullptr) options = &replacer_messages(method);
  std::vector<Value> args;
  std::size_t p = 0;
  for (const RegexMatch& m : matches) {
    QUINDLE_TRY(out.copy_subject(p, m.start_byte));
    if (replacement.function != nullptr) {
      auto text = call_string_replacer(runtime, *options, *replacement.function, subject, m, args);
      QUINDLE_TRY(text);
      QUINDLE_TRY(out.append(*text));
    } else if (replacement.expand) {
      QUINDLE_TRY(expand_replacement_pattern(out, replacement.text, s, m));
    } else {
      QUINDLE_TRY(out.append(replacement.text));
    }
    p = m.end_byte;
  }
  QUINDLE_TRY(out.copy_subject(p, s.size()));
  std::string text = out.take();
  // Charged once, by the length of the finished text, after the heap room was checked piece by
  // piece.
  QUINDLE_TRY(vm::charge_work(runtime, vm::kTextWork, text.size()));
  // Pieces of an ASCII subject joined by an ASCII replacement (expanded or not) are ASCII.
  if (replacement.function == nullptr && subject.as_engine_string().is_ascii() &&
      runtime::is_ascii_text(replacement.text)) {
    return Value::ascii_string(std::move(text));
  }
  // A replacer may return any characters, so its text takes this path even when the subject is
  // ASCII.
  return Value::string(std::move(text));
}

enum class Which { First, All };

Result<Value> replace_common(runtime::Runtime& runtime, Value subject, const Args& args,
                             Which which) {
  const char* method = which == Which::First ? "replace" : "replaceAll";
  auto pattern = string_pattern_argument(runtime, argument(args, 0), method);
  QUINDLE_TRY(pattern);
  const Value& r = argument(args, 1);
  Replacement replacement;
  // A callable replacement is never converted to text; each later use of template_text first
  // checks that `function` is null.
  if (is_callable_value(runtime, r)) replacement.function = &r;
  auto template_text = [&]() -> Status {
    if (r.is_string()) {
      replacement.text.assign(r.text());
      return Status();
    }
    auto text = vm::coerce_to_string(runtime, r);
    QUINDLE_TRY(text);
    replacement.text = std::move(*text);
    return Status();
  };
  SubjectPositions positions(subject.as_engine_string());
  if (!pattern->is_regexp) {
    count(runtime, &RuntimeMetrics::literal_string_searches);
    // The text is converted before the search, so a failing conversion is reported even when the
    // pattern does not occur. `expand` stays false on this path, so dollar sequences go in as
    // written.
    if (replacement.function == nullptr) QUINDLE_TRY(template_text());
    auto matches = literal_matches(runtime, positions, pattern->literal, which == Which::All);
    QUINDLE_TRY(matches);
    return splice(runtime, method, subject, *matches, replacement);
  }
  count(runtime, &RuntimeMetrics::regex_search_or_replacements);
  // A global RegExp makes plain replace act on every match too, so `which` alone does not decide
  // how many are replaced.
  const bool all = which == Which::All || pattern->global();
  // This check precedes template_text, so a RegExp that is not global is refused without
  // converting the replacement.
  if (which == Which::All && !pattern->global()) {
    return base::runtime_error("TypeError: String.prototype.replaceAll requires a global RegExp");
  }
  // Setting this is harmless with a replacer, because splice tests `function` first.
  replacement.expand = true;
  if (which == Which::All && replacement.function == nullptr) {
    QUINDLE_TRY(template_text());
    if (base::ascii_string_fast_paths_enabled()) {
      // The fast path returns the whole replaced text, with no match list and no splice, so its
      // size is checked against the heap room here. When it gives none, the engine below does the
      // work with the template already converted.
      if (auto fast = replace_all_regex_fast_path(subject.text(), pattern->pattern, pattern->flags,
                                                  replacement.text)) {
        count(runtime, &RuntimeMetrics::ascii_cleanup_fast_path_hits);
        QUINDLE_TRY(check_text_room(runtime, fast->size()));
        return Value::string(std::move(*fast));
      }
      count(runtime, &RuntimeMetrics::ascii_cleanup_fast_path_fallbacks);
    }
  }
  auto matches =
      regexp_for_string_method(runtime, pattern->pattern, pattern->flags, positions, all);
  QUINDLE_TRY(matches);
  // For replace, returning here also skips the conversion below, so a replacement that is not a
  // string is converted only if something matched.
  if (matches->empty()) return subject;
  if (replacement.function == nullptr && which == Which::First) QUINDLE_TRY(template_text());
  return splice(runtime, method, subject, *matches, replacement);
}

}  // namespace

Result<Value> string_replace(Runtime& runtime, Value subject, const Args& args) {
  return replace_common(runtime, std::move(subject), args, Which::First);
}

Result<Value> string_replace_all(Runtime& runtime, Value subject, const Args& args) {
  return replace_common(runtime, std::move(subject), args, Which::All);
}

}  // namespace quindle::builtins
