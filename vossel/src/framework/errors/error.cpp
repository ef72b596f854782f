// Error values: plain and wrapping errors, the guarded cause and the guarded chain lookups.
#include "framework/errors/error.hpp"

namespace vossel::framework::errors {
namespace {

// A chain longer than this is treated as a cycle made by foreign code; the walk stops there.
constexpr int kMaxChainLength = 1 << 16;

class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorValue {
 public:
  WrapError(std::string text, ErrorPtr cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Error() const override { return text_; }
  ErrorPtr Unwrap() const override { return cause_; }

 private:
  std::string text_;
  ErrorPtr cause_;
};

constexpr const char* kGuardedCauseText = "guarded error cause";

// Hands out a cause only through guarded lookups; it has no unwrap of its own, so a walk that
// reaches it continues into the cause's chain only through SafeIs and SafeAs.
class GuardedCause final : public ErrorValue {
 public:
  explicit GuardedCause(ErrorPtr cause) : cause_(std::move(cause)) {}
  std::string Error() const override { return kGuardedCauseText; }
  bool Is(const ErrorPtr& target) const override { return cause_ && SafeIs(cause_, target); }
  ErrorPtr As(KindTest kind) const override { return cause_ ? SafeAsKind(cause_, kind) : nullptr; }

 private:
  ErrorPtr cause_;
};

}  // namespace

ErrorPtr Plain(std::string text) { return std::make_shared<PlainError>(std::move(text)); }

ErrorPtr Wrap(std::string text, ErrorPtr cause) {
  return std::make_shared<WrapError>(std::move(text), std::move(cause));
}

bool SafeIs(const ErrorPtr& err, const ErrorPtr& target) {
  if (!err) return false;
  try {
    ErrorPtr current = err;
    for (int step = 0; current && step < kMaxChainLength; ++step) {
      if (current == target) return true;
      if (current->Is(target)) return true;
      current = current->Unwrap();
    }
  } catch (...) {
  }
  return false;
}

ErrorPtr SafeAsKind(const ErrorPtr& err, KindTest kind) {
  if (!err || !kind) return nullptr;
  try {
    ErrorPtr current = err;
    for (int step = 0; current && step < kMaxChainLength; ++step) {
      if (kind(*current)) return current;
      if (ErrorPtr claimed = current->As(kind); claimed && kind(*claimed)) return claimed;
      current = current->Unwrap();
    }
  } catch (...) {
  }
  return nullptr;
}

std::string SafeMessage(const ErrorPtr& err, const std::string& fallback) {
  if (!err) return fallback;
  try {
    return err->Error();
  } catch (...) {
    return fallback;
  }
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

ErrorPtr GuardCause(const ErrorPtr& err) {
  if (!err) return nullptr;
  if (dynamic_cast<const GuardedCause*>(err.get())) return err;
  return std::make_shared<GuardedCause>(err);
}

}  // namespace vossel::framework::errors
