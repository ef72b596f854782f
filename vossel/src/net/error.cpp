// Error values: plain, wrapping, joined and guarded errors, chain walks and %q quoting.
#include "net/error.hpp"

#include <cstdio>
#include <exception>

namespace vossel::net {
namespace {

class PlainError final : public Error {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public Error {
 public:
  WrappedError(std::string text, ErrorPtr cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  std::vector<ErrorPtr> causes() const override {
    if (!cause_) return {};
    return {cause_};
  }

 private:
  std::string text_;
  ErrorPtr cause_;
};

class JoinedError final : public Error {
 public:
  explicit JoinedError(std::vector<ErrorPtr> parts) : parts_(std::move(parts)) {}
  std::string message() const override {
    std::string text;
    for (const auto& part : parts_) {
      if (!text.empty()) text += '\n';
      text += part->message();
    }
    return text;
  }
  std::vector<ErrorPtr> causes() const override { return parts_; }

 private:
  std::vector<ErrorPtr> parts_;
};

class GuardedCause final : public Error {
 public:
  explicit GuardedCause(ErrorPtr cause) : cause_(std::move(cause)) {}
  std::string message() const override { return std::string(kGuardedCauseText); }
  std::vector<ErrorPtr> causes() const override { return {cause_}; }

 private:
  ErrorPtr cause_;
};

// Chains are short in practice; the bound keeps a cyclic foreign chain from looping forever.
constexpr int kMaxChainDepth = 100;

bool walk(const ErrorPtr& err, bool (*visit)(const ErrorPtr&, void*), void* data, int depth) {
  if (!err || depth > kMaxChainDepth) return false;
  if (visit(err, data)) return true;
  for (const auto& cause : err->causes()) {
    if (walk(cause, visit, data, depth + 1)) return true;
  }
  return false;
}

}  // namespace

ErrorPtr make_error(std::string text) { return std::make_shared<PlainError>(std::move(text)); }

ErrorPtr wrap_error(std::string text, ErrorPtr cause) {
  return std::make_shared<WrappedError>(std::move(text), std::move(cause));
}

ErrorPtr join_errors(std::vector<ErrorPtr> errors) {
  std::vector<ErrorPtr> present;
  for (auto& e : errors) {
    if (e) present.push_back(std::move(e));
  }
  if (present.empty()) return nullptr;
  return std::make_shared<JoinedError>(std::move(present));
}

ErrorPtr guard_cause(ErrorPtr cause) {
  if (!cause) return nullptr;
  if (std::dynamic_pointer_cast<const GuardedCause>(cause)) return cause;
  return std::make_shared<GuardedCause>(std::move(cause));
}

bool walk_chain(const ErrorPtr& err, bool (*visit)(const ErrorPtr&, void*), void* data) {
  try {
    return walk(err, visit, data, 0);
  } catch (...) {
    return false;
  }
}

bool safe_is(const ErrorPtr& err, const ErrorPtr& target) {
  if (!target) return !err;
  struct Probe {
    const ErrorPtr* target;
  } probe{&target};
  return walk_chain(
      err,
      [](const ErrorPtr& e, void* data) {
        const ErrorPtr& t = *static_cast<Probe*>(data)->target;
        return e == t || e->is(*t);
      },
      &probe);
}

std::string safe_message(const ErrorPtr& err, std::string_view fallback) {
  if (!err) return std::string(fallback);
  try {
    return err->message();
  } catch (...) {
    return std::string(fallback);
  }
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // A multi-byte character is kept when it is well-formed UTF-8; stray bytes are escaped.
    size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (valid) {
      out.append(text.substr(i, len));
      i += len - 1;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace vossel::net
