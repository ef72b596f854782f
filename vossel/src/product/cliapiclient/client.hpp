// The CLI-API client: the service's small REST interface for the CLI configuration, handoff
// links and the handoff-suggestion preference. Every call runs an attempt loop with jittered
// exponential backoff, one refresh after HTTP 401, envelope decoding and product error mapping.
//
// A `Client` holds its `Config` only and never changes after `New`, so calls may run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "framework/errors/error.hpp"
#include "net/client.hpp"
#include "product/cliapiclient/records.hpp"
#include "product/mcpclient/client.hpp"

namespace vossel::product::cliapiclient {

using framework::errors::ErrorPtr;
using framework::errors::Result;
using mcpclient::HeaderMap;
using mcpclient::RefreshFunc;
using mcpclient::TokenFunc;

inline constexpr std::chrono::seconds kDefaultTimeout{8};
inline constexpr int kDefaultMaxRetries = 3;
inline constexpr std::chrono::milliseconds kDefaultBackoff{200};
inline constexpr std::chrono::seconds kBackoffCap{5};
inline constexpr std::int64_t kInvalidParamCode = 20006;
inline constexpr const char* kLogIDHeader = "X-Zq-Logid";
/// Answers are read whole; this bounds what a hostile or broken server can make us hold.
inline constexpr size_t kAnswerLimit = 8388608;

inline constexpr const char* kPathConfig = "/goapi/v5/vosselcli/config";
inline constexpr const char* kPathHandoffLink = "/goapi/v5/vosselcli/handoff/link";
inline constexpr const char* kPathPreference = "/goapi/v5/vosselcli/preference";

/// Waits `delay` or until `ctx` ends (then gives the context's error). Tests replace it so they
/// never sleep; none means a real timer.
using WaitFunc =
    std::function<ErrorPtr(const net::ContextPtr& ctx, std::chrono::nanoseconds delay)>;

struct Config {
  std::string BaseURL;
  net::ClientPtr HTTPClient;
  TokenFunc Token;
  RefreshFunc Refresh;
  HeaderMap Headers;
  std::string AuthHeader;
  std::string UserAgent;
  std::chrono::nanoseconds Timeout{0};
  int MaxRetries = 0;
  std::chrono::nanoseconds RetryBackoff{0};
  WaitFunc Wait;
};

class Client {
 public:
  explicit Client(Config config);

  [[nodiscard]] Result<CLIConfig> GetConfig(const net::ContextPtr& ctx) const;
  [[nodiscard]] Result<Availability> GetAvailability(const net::ContextPtr& ctx) const;
  [[nodiscard]] Result<CreateLinkResponse> CreateLink(const net::ContextPtr& ctx,
                                                      const CreateLinkRequest& request) const;
  [[nodiscard]] Result<PreferenceUpdateResult> UpdatePreference(const net::ContextPtr& ctx,
                                                                const std::string& mode) const;

  [[nodiscard]] const Config& config() const { return config_; }

 private:
  Config config_;
};

/// A client with defaults filled: the platform's HTTP client, an 8-second attempt time-out.
[[nodiscard]] Client New(Config config);

/// The full delay before repeat `attempt` (1 or more) for `base`; the wait lies between half of
/// it and all of it.
[[nodiscard]] std::chrono::nanoseconds BackoffDelay(int attempt, std::chrono::nanoseconds base);

/// 16 random bytes as 32 lower-case hexadecimal digits; empty when the random source fails.
[[nodiscard]] std::string NewIdempotencyKey();

}  // namespace vossel::product::cliapiclient
