// The transport provider slot and the public abort error.
#include "extension/transport.hpp"

#include <mutex>

namespace vossel::extension::transport {
namespace {

// Keeps the one process-wide transport provider behind a mutex and builds what an aborted round
// trip reports. Both accessors reach the provider through slot(), and a reader gets its own
// shared_ptr copy, so a provider already fetched stays alive after set_provider() has replaced it.
struct Slot {
  std::mutex mu;
  ProviderPtr provider;
};

Slot& slot() {
  // Allocated once and not deleted, so the slot stays usable while other static objects are
  // destroyed at exit.
  static auto* s = new Slot();
  return *s;
}

}  // namespace

const ErrorPtr& round_trip_aborted() {
  static const ErrorPtr* sentinel =
      new ErrorPtr(net::make_error("round trip aborted by extension"));
  return *sentinel;
}

std::string AbortError::message() const {
  if (extension.empty()) return "transport extension aborted round trip";
  return "transport extension " + net::quoted(extension) + " aborted round trip";
}

std::vector<ErrorPtr> AbortError::causes() const {
  if (!reason) return {};
  return {reason};
}

std::optional<net::ErrorRecord> AbortError::payload() const {
  net::ErrorRecord p;
  p.code = "CLIENT_EXTENSION_ABORTED";
  p.message = message();
  p.has_detail = true;
  p.detail = {{"extension", extension}};
  return p;
}

ProviderPtr get_provider() {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  return s.provider;
}

void set_provider(ProviderPtr provider) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  s.provider = std::move(provider);
}

}  // namespace vossel::extension::transport
