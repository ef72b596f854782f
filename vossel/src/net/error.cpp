// The chain-error base: single causes unwrap, several causes match through Is/As; records.
#include "net/error.hpp"

namespace vossel::net {
namespace {

// Reached through `join_errors`, which drops null parts and never builds one with an empty list.
class JoinedError final : public ChainError {
 public:
  explicit JoinedError(std::vector<ErrorPtr> parts) : parts_(std::move(parts)) {}
  std::string message() const override {
    std::string text;
    for (const auto& part : parts_) {
      // The separator depends on the text so far, not the index: messages "", "a", "b" give
      // "a\nb", while "a", "" leaves a trailing line break.
      if (!text.empty()) text += '\n';
      text += safe_message(part, "");
    }
    return text;
  }
  std::vector<ErrorPtr> causes() const override { return parts_; }

 private:
  std::vector<ErrorPtr> parts_;
};

}  // namespace

ErrorPtr ChainError::Unwrap() const {
  auto c = causes();
  // Several causes give null here, since no single one could stand for the rest; `Is` and `As`
  // search them instead.
  return c.size() == 1 ? c[0] : nullptr;
}

bool ChainError::Is(const ErrorPtr& target) const {
  if (target && is(*target)) return true;
  auto c = causes();
  // A lone cause is left to `Unwrap`, so only joined causes are searched here.
  if (c.size() < 2) return false;
  for (const auto& part : c) {
    if (framework::errors::SafeIs(part, target)) return true;
  }
  return false;
}

ErrorPtr ChainError::As(framework::errors::KindTest kind) const {
  auto c = causes();
  // Same split as in `Is`; with several causes, the first match in list order wins.
  if (c.size() < 2) return nullptr;
  for (const auto& part : c) {
    if (auto found = framework::errors::SafeAsKind(part, kind)) return found;
  }
  return nullptr;
}

std::optional<framework::jsonvalue::Object> RecordError::ErrorPayload() const {
  auto p = payload();
  if (!p) return std::nullopt;
  auto record = framework::jsonvalue::Object::Record();
  record.set("code", p->code);
  record.set("message", p->message);
  record.set("retryable", p->retryable);
  // The flag decides, not the list: set with no entries, it yields an empty detail object.
  if (p->has_detail) {
    auto detail = framework::jsonvalue::Object::Record();
    for (const auto& [k, v] : p->detail) detail.set(k, v);
    record.set("detail", std::move(detail));
  }
  return record;
}

ErrorPtr join_errors(std::vector<ErrorPtr> errors) {
  std::vector<ErrorPtr> present;
  for (auto& e : errors) {
    if (e) present.push_back(std::move(e));
  }
  if (present.empty()) return nullptr;
  // A single remaining error is still wrapped, and `Unwrap` then returns it.
  return std::make_shared<JoinedError>(std::move(present));
}

std::optional<framework::jsonvalue::Object> own_payload(const ErrorPtr& err) {
  // A null `err` casts to null and gives no record; causes are not searched.
  const auto* builder = dynamic_cast<const framework::errors::ErrorPayloadBuilder*>(err.get());
  if (!builder) return std::nullopt;
  try {
    return builder->ErrorPayload();
  } catch (...) {
    // A builder that throws counts as having no record.
    return std::nullopt;
  }
}

}  // namespace vossel::net
