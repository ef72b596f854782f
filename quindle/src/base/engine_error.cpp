// Engine errors: constructors, traceback attachment and the text renderings.
#include "base/engine_error.hpp"

namespace quindle::base {

namespace {

constexpr std::string_view kSnapshotValidationPrefix = "snapshot validation failed: ";
constexpr std::string_view kScriptFunctionName = "<script>";
// The largest uint32_t value, so no key whose index prints as a number can have it.
constexpr uint32_t kNullKeyIndex = 4294967295u;

// The leading space is part of the output, so callers append this straight after the message or
// frame name. Start 3 and end 9 give " [3..9]".
void append_span(const SourceSpan& span, std::string& out) {
  out += " [";
  out += std::to_string(span.start);
  out += "..";
  out += std::to_string(span.end);
  out += ']';
}

void append_debug_text(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative,
  // pass the c < 0x20 test and be escaped as a control byte.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u{";
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 15];
      out += '}';
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_debug_span(const std::optional<SourceSpan>& span, std::string& out) {
  if (!span) {
    out += "None";
    return;
  }
  out += "Some(SourceSpan { start: " + std::to_string(span->start) +
         ", end: " + std::to_string(span->end) + " })";
}

// Shared by the public constructors below. Span and traceback start empty, which is what lets
// fill_error_traceback supply them later.
EngineError message_error(ErrorKind kind, std::string_view message) {
  return EngineError(ErrorMessage{kind, std::string(message), std::nullopt, {}});
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
  // The cases expand from the same list as the enum, so a kind added to QUINDLE_ERROR_KINDS gets
  // its text here without an edit.
  switch (kind) {
#define QUINDLE_ERROR_KIND_NAME(name) \
  case ErrorKind::name:               \
    return #name;
    QUINDLE_ERROR_KINDS(QUINDLE_ERROR_KIND_NAME)
#undef QUINDLE_ERROR_KIND_NAME
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Runtime";
}

ErrorKind EngineError::kind() const {
  if (const auto* message = std::get_if<ErrorMessage>(&value_)) return message->kind;
  const auto& list = std::get<std::vector<Diagnostic>>(value_);
  return list.empty() ? ErrorKind::Parse : list.front().kind;
}

const std::string& EngineError::message() const {
  // The function returns a reference, so the empty text needs an object that outlives the call.
  static const std::string kEmpty;
  if (const auto* message = std::get_if<ErrorMessage>(&value_)) return message->message;
  const auto& list = std::get<std::vector<Diagnostic>>(value_);
  return list.empty() ? kEmpty : list.front().message;
}

// Compares whole lengths, so a text with an embedded NUL such as kCallbackThrowMarker matches only
// when all its bytes do. The same text under another kind does not match.
bool EngineError::is_runtime_message(std::string_view text) const {
  const auto* message = std::get_if<ErrorMessage>(&value_);
  return message != nullptr && message->kind == ErrorKind::Runtime && message->message == text;
}

EngineError runtime_error(std::string_view message) {
  return message_error(ErrorKind::Runtime, message);
}

EngineError serialization_error(std::string_view message) {
  return message_error(ErrorKind::Serialization, message);
}

EngineError validation_error(std::string_view message) {
  return message_error(ErrorKind::Validation, message);
}

EngineError limit_error(std::string_view message) {
  return message_error(ErrorKind::Limit, message);
}

EngineError snapshot_validation_error(std::string_view detail) {
  std::string text(kSnapshotValidationPrefix);
  text += detail;
  return message_error(ErrorKind::Serialization, text);
}

EngineError fill_error_traceback(EngineError error, std::vector<TraceFrame> traceback) {
  // Both tests guard what follows: front() needs a non-empty list, and as_message() throws on the
  // diagnostics form.
  if (traceback.empty() || error.is_diagnostics()) return error;
  ErrorMessage& message = error.as_message();
  // Must come before the next line, which may move the list away and leave front() without an
  // entry. The two fields are filled independently: an error that has a span but no traceback
  // keeps its span and gains the list.
  if (!message.span) message.span = traceback.front().span;
  if (message.traceback.empty()) message.traceback = std::move(traceback);
  return error;
}

std::vector<TraceFrame> merge_traceback(std::vector<TraceFrame> captured,
                                        const std::vector<TraceFrame>& given) {
  // Searching the growing result rather than the original list also drops repeats within the given
  // one: captured [a, b] with given [b, c, c] yields [a, b, c]. Repeats already in captured stay.
  // The cost is the product of both lengths, so this suits short tracebacks.
  for (const TraceFrame& entry : given) {
    bool present = false;
    for (const TraceFrame& existing : captured) {
      if (existing == entry) {
        present = true;
        break;
      }
    }
    if (!present) captured.push_back(entry);
  }
  return captured;
}

void format_engine_error(const EngineError& error, std::string& out) {
  if (error.is_diagnostics()) {
    bool first = true;
    for (const Diagnostic& diagnostic : error.as_diagnostics()) {
      // The separator goes before every entry but the first, so the text has no trailing newline
      // and an empty list appends nothing.
      if (!first) out += '\n';
      first = false;
      out += error_kind_name(diagnostic.kind);
      out += ": ";
      out += diagnostic.message;
      if (diagnostic.span) append_span(*diagnostic.span, out);
    }
    return;
  }
  const ErrorMessage& message = error.as_message();
  out += error_kind_name(message.kind);
  out += ": ";
  out += message.message;
  if (message.span) append_span(*message.span, out);
  for (const TraceFrame& frame : message.traceback) {
    out += "\n  at ";
    // A view of the stored name avoids copying it; the fallback stands for frames without a name.
    out += frame.function_name ? std::string_view(*frame.function_name) : kScriptFunctionName;
    append_span(frame.span, out);
  }
}

std::string format_engine_error(const EngineError& error) {
  std::string out;
  format_engine_error(error, out);
  return out;
}

// Unlike format_engine_error, this escapes texts and spells out absent fields. A runtime error "x"
// without span or traceback gives: Message { kind: Runtime, message: "x", span: None, traceback:
// [] }.
std::string debug_engine_error(const EngineError& error) {
  std::string out;
  if (error.is_diagnostics()) {
    out += "Diagnostics([";
    bool first = true;
    for (const Diagnostic& diagnostic : error.as_diagnostics()) {
      if (!first) out += ", ";
      first = false;
      out += "Diagnostic { kind: ";
      out += error_kind_name(diagnostic.kind);
      out += ", message: ";
      append_debug_text(diagnostic.message, out);
      out += ", span: ";
      append_debug_span(diagnostic.span, out);
      out += " }";
    }
    out += "])";
    return out;
  }
  const ErrorMessage& message = error.as_message();
  out += "Message { kind: ";
  out += error_kind_name(message.kind);
  out += ", message: ";
  append_debug_text(message.message, out);
  out += ", span: ";
  append_debug_span(message.span, out);
  out += ", traceback: [";
  bool first = true;
  for (const TraceFrame& frame : message.traceback) {
    if (!first) out += ", ";
    first = false;
    out += "TraceFrame { function_name: ";
    if (frame.function_name) {
      out += "Some(";
      append_debug_text(*frame.function_name, out);
      out += ')';
    } else {
      out += "None";
    }
    out += ", span: SourceSpan { start: " + std::to_string(frame.span.start) +
           ", end: " + std::to_string(frame.span.end) + " } }";
  }
  out += "] }";
  return out;
}

std::string format_heap_key(std::string_view type_name, uint32_t index, uint32_t version) {
  std::string out(type_name);
  out += '(';
  // The index alone decides; the version of a null key is ignored and not printed.
  if (index == kNullKeyIndex) {
    out += "null";
  } else {
    out += std::to_string(index);
    out += 'v';
    out += std::to_string(version);
  }
  out += ')';
  return out;
}

}  // namespace quindle::base
