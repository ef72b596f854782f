// The device-code login (the device authorization grant): in one step, or in the init and poll
// phases that an agent runs separately, carrying the device code and client id between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "product/auth/oauth.hpp"
#include "product/auth/token_store.hpp"

namespace vossel::product::auth {

/// What the init phase gives the agent to show and to keep.
struct DeviceCodeInitResult {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  /// The link with `usercode` and `channel` set.
  std::string VerificationURIComplete;
  std::int64_t ExpiresIn = 0;
  std::int64_t Interval = 0;
  std::string ClientID;
};

/// Poll statuses, as the service names them.
inline constexpr const char* kPollOK = "ok";
inline constexpr const char* kPollPending = "authorization_pending";
inline constexpr const char* kPollSlowDown = "slow_down";
inline constexpr const char* kPollExpired = "expired_token";

struct PollOnceResult {
  std::string Status;
  /// Set only with `kPollOK`.
  std::optional<TokenData> Token;
};

/// The time source and the pause between polls; tests replace both.
struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  /// The real clock and sleep.
  [[nodiscard]] static PollClock Real();
};

/// The shortest wait between two polls, and what each `slow_down` adds.
inline constexpr std::chrono::seconds kMinPollWait{5};

[[nodiscard]] Result<DeviceCodeInitResult> StartDeviceCodeInit(const ContextPtr& ctx,
                                                               const std::string& host,
                                                               const ExtraHeaders& headers = {});

[[nodiscard]] Result<PollOnceResult> PollDeviceCodeOnce(const ContextPtr& ctx,
                                                        const std::string& host,
                                                        const std::string& device_code,
                                                        const std::string& client_id,
                                                        const ExtraHeaders& headers = {});

/// Polls every `interval` seconds (at least 5, longer after `slow_down`) until a token, a
/// failure, or `expires_in` seconds have passed.
[[nodiscard]] Result<TokenData> StartDeviceCodePoll(const ContextPtr& ctx, const std::string& host,
                                                    const std::string& device_code,
                                                    const std::string& client_id,
                                                    std::int64_t interval, std::int64_t expires_in,
                                                    const net::Header* header,
                                                    const PollClock& clock = PollClock::Real());

struct DeviceFlowOptions {
  /// Where the link, code and QR code go; none means standard output.
  std::ostream* out = nullptr;
  PollClock clock = PollClock::Real();
};

/// The interactive device login: shows the link, the user code and a QR code, then polls.
[[nodiscard]] Result<TokenData> StartDeviceCodeFlow(const ContextPtr& ctx, const std::string& host,
                                                    const ExtraHeaders& headers = {},
                                                    const DeviceFlowOptions& options = {});

/// `text` as a QR code (level L) in half-block characters, two module rows per line, with a
/// quiet zone; empty when it cannot be encoded.
[[nodiscard]] std::string RenderQRCode(const std::string& text);

/// The link with every `user_code` moved to `usercode` and `channel` set to "vossel-cli"; an
/// unparsable link is returned unchanged.
[[nodiscard]] std::string RewriteVerificationLink(const std::string& link);

}  // namespace vossel::product::auth
