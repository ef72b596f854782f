// The `config` command group (show, get, set, init and the profile commands) and what the
// static commands share: the profile a static command works on, the host and login prompts,
// the clearing of a profile's caches, and the rendering of a result in the chosen format.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/cli/command.hpp"
#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::product::commands::config {

using framework::errors::ErrorPtr;
using framework::errors::Result;

/// "config" with init, show, set, get and the "profile" group. A static command factory.
[[nodiscard]] std::unique_ptr<framework::cli::Command> NewConfigCmd();

/// The root's `--profile` value when not empty, else the current profile name.
[[nodiscard]] Result<std::string> commandProfile(const framework::cli::Command& cmd);

/// What the config and auth commands ask at the terminal; tests replace them.
struct Prompts {
  /// The host menu (known hosts, then a custom domain); "host selection cancelled" when
  /// interrupted.
  std::function<Result<std::string>()> host;
  /// "Log in now?"; any failure counts as no.
  std::function<bool()> login;
  /// Whether standard input is a terminal.
  std::function<bool()> interactive;
};
/// The prompts in effect (the terminal ones unless replaced).
[[nodiscard]] Prompts& prompts();

/// The terminal host menu and login question.
[[nodiscard]] Result<std::string> promptHost();
[[nodiscard]] bool promptLogin();

/// Surrounding blanks removed, "https://" put in front without a scheme, then the URL's host
/// (with port); the trimmed text when it does not parse as a URL.
[[nodiscard]] std::string normalizeHost(const std::string& text);

/// Clears the profile's tool cache and CLI-config cache; failures are ignored.
void invalidateProfileCaches(const std::string& profile);

/// `value` formatted as json (also for an empty name), table or ndjson, trailing line feeds
/// removed; the formatter's error for another name.
[[nodiscard]] Result<std::string> renderPayload(const framework::jsonvalue::Value& value,
                                                const std::string& format);

/// The stand-in printed for a stored access token: it reveals nothing of the token.
inline constexpr const char* kMaskedToken = "********";

/// The generic text form of a value: strings as they are, objects as "map[k:v ...]" in key
/// order, lists as "[a b]".
[[nodiscard]] std::string plainText(const framework::jsonvalue::Value& value);

}  // namespace vossel::product::commands::config
