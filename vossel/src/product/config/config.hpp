// The root configuration file `<home>/.vossel/config.json`: named profiles and the current
// profile; the typed view of a profile's five connection keys; `${NAME}` references to
// environment variables; the cleaning of host values and the two service URLs built from a host.
//
// Invariants: every operation reads the file afresh (nothing is cached). A file that exists but
// cannot be read or is not a valid configuration is an error (CONFIG_INVALID) for every
// operation, and no operation writes over it, so a broken file never loses its profiles to an
// empty rewrite. The file may hold tokens in clear: it is always written with mode 0600, by
// atomic replacement, whatever mode an earlier file had.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::product::config {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// The profile name used when no current profile is set.
inline constexpr const char* kDefaultProfile = "default";

/// The service host used when a configuration has none (a setting; the international service).
inline constexpr const char* kDefaultServiceHost = "project.vossel.com";

/// The profile keys of the typed view.
inline constexpr const char* kKeyHost = "host";
inline constexpr const char* kKeyHeaders = "headers";
inline constexpr const char* kKeyAccessToken = "user_access_token";
inline constexpr const char* kKeyAccessTokenHeader = "access_token_header";
inline constexpr const char* kKeyUserAgent = "user_agent";

/// Largest configuration file read; a profile file is a few kilobytes.
inline constexpr size_t kMaxConfigBytes = 4 << 20;

/// The typed view of one profile; every field empty when unset.
struct VosselConfig {
  /// As configured (not cleaned).
  std::string Host;
  std::map<std::string, std::string> Headers;
  std::string AccessToken;
  /// Empty: the standard bearer authorization header.
  std::string AccessTokenHeader;
  /// Appended to the user agent.
  std::string UserAgent;

  /// The copy with every `${NAME}` value replaced by its variable: host, user access token,
  /// access token header, user agent, then each header; the first failure ends it, as
  /// "config field <name>: <reason>".
  [[nodiscard]] Result<VosselConfig> ExpandEnv() const;
  bool operator==(const VosselConfig&) const = default;
};

/// The whole file: the current profile's name and the profiles (name to profile object).
struct RootConfig {
  std::string current;
  /// Profile name to its object (a map: keys in ascending order).
  std::map<std::string, framework::jsonvalue::Object> profiles;
};

/// `<home>/.vossel` (`.vossel` in the working directory when the home is unknown).
[[nodiscard]] std::string ConfigDir();
/// `ConfigDir()` + "/config.json".
[[nodiscard]] std::string ConfigFilePath();

/// The file's content; empty when it does not exist; CONFIG_INVALID when it cannot be read or
/// is not a configuration (not JSON, a second value, or members of the wrong type).
[[nodiscard]] Result<RootConfig> readRootConfig();
/// Writes `current` then `profiles` (each left out when empty), indented by two spaces, keys in
/// ascending order, <, > and & escaped, no final newline; mode 0600, atomically.
[[nodiscard]] ErrorPtr writeRootConfig(const RootConfig& root);

/// `current`, or "default" when it is empty or there is no file.
[[nodiscard]] Result<std::string> GetCurrentProfileName();
/// Makes `name` the current profile; the profiles stay.
[[nodiscard]] ErrorPtr SetCurrentProfileName(const std::string& name);
/// The profile's typed view; empty when the profile does not exist. No expansion.
[[nodiscard]] Result<VosselConfig> LoadProfileConfig(const std::string& profile);
/// `LoadProfileConfig` of `profile`, of the current profile when `profile` is empty.
[[nodiscard]] Result<VosselConfig> LoadConfig(const std::string& profile);
/// Merges the non-empty fields into the profile (an empty host removes `host`, empty headers
/// remove `headers`; other keys stay) and writes the file; the profile becomes current when
/// none is set.
[[nodiscard]] ErrorPtr SaveProfileConfig(const std::string& profile, const VosselConfig& config);
/// The stored value of `key`, or none when the profile or the key is missing.
[[nodiscard]] Result<std::optional<framework::jsonvalue::Value>> GetProfileValue(
    const std::string& profile, const std::string& key);
/// Stores `text` under `key`: the JSON value it holds, or the text itself when it is not one
/// JSON value. The profile becomes current when none is set.
[[nodiscard]] ErrorPtr SetProfileValue(const std::string& profile, const std::string& key,
                                       const std::string& text);

struct ProfileList {
  /// In ascending order.
  std::vector<std::string> Names;
  /// "default" when none is set.
  std::string Current;
};
[[nodiscard]] Result<ProfileList> ListProfiles();
/// Removes the profile (a missing one is no error) and writes the file; when it was current,
/// the first remaining name becomes current, or "default".
[[nodiscard]] ErrorPtr DeleteProfile(const std::string& profile);

/// The profile object's typed view: the four texts only when they are JSON strings; `headers`
/// when it is an object, non-string values in their compact JSON text.
[[nodiscard]] VosselConfig mapToProfile(const framework::jsonvalue::Object& profile);

/// `value` when it is not exactly "${NAME}" (NAME an ASCII letter or "_" followed by letters,
/// digits or "_"); else the variable's value; an unset or empty variable fails with
/// "environment variable %q referenced by config is not set".
[[nodiscard]] Result<std::string> ExpandEnvTemplate(const std::string& value);

/// The host and port of a text holding "://" that parses as a URL; any other text unchanged.
[[nodiscard]] std::string sanitizeHost(const std::string& host);

/// "https://<host>/mcp_server/v1" with the cleaned host (the default service host when empty).
[[nodiscard]] std::string GetServerURL(const VosselConfig& config);
/// "https://<host>" with the same host rule.
[[nodiscard]] std::string GetAPIBaseURL(const VosselConfig& config);

}  // namespace vossel::product::config
