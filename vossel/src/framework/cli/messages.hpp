// The fixed texts of the command-line layer. The router classifies parse failures by their
// texts: an unknown long flag says "unknown flag", an unknown command "unknown command", and
// every argument-count failure begins with "accepts" and names "arg(s)". An unknown shorthand,
// a missing value and a bad value deliberately match none of those words.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vossel::framework::cli::messages {

/// Fills the %s and %d placeholders of `pattern` with `values` in order.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == 's' || pattern[i + 1] == 'd') && next != values.end()) {
      out += *next++;
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// Flag parsing. %s placeholders, in order.
inline constexpr const char* kUnknownFlag = "unknown flag: --%s";
inline constexpr const char* kUnknownShorthand = "unknown shorthand flag: '%s' in -%s";
inline constexpr const char* kNeedsArgument = "flag needs an argument: --%s";
inline constexpr const char* kShorthandNeedsArgument = "flag needs an argument: '%s' in -%s";
inline constexpr const char* kInvalidValue = "invalid argument \"%s\" for \"%s\" flag: %s";
inline constexpr const char* kBadSyntax = "bad flag syntax: %s";
inline constexpr const char* kFlagDeprecated = "Flag --%s has been deprecated, %s";
inline constexpr const char* kCommandDeprecated = "Command \"%s\" is deprecated, %s";

// Commands.
inline constexpr const char* kUnknownCommand = "unknown command \"%s\" for \"%s\"";
inline constexpr const char* kDidYouMean = "\n\nDid you mean this?\n";

// Argument counts. %d placeholders, in order.
inline constexpr const char* kAcceptsNone = "accepts 0 arg(s), received %d";
inline constexpr const char* kAcceptsExactly = "accepts %d arg(s), received %d";
inline constexpr const char* kAcceptsAtLeast = "accepts at least %d arg(s), received %d";
inline constexpr const char* kAcceptsAtMost = "accepts at most %d arg(s), received %d";
inline constexpr const char* kAcceptsBetween = "accepts between %d and %d arg(s), received %d";

// Flag completion registration.
inline constexpr const char* kCompletionFlagMissing = "flag '%s' does not exist";
inline constexpr const char* kCompletionFlagTaken = "flag '%s' already registered";

// Default commands and help.
inline constexpr const char* kHelpFlagUsage = "help for %s";
inline constexpr const char* kHelpCommandUse = "help [command]";
inline constexpr const char* kHelpCommandShort = "Help about any command";
inline constexpr const char* kCompletionCommandName = "completion";
inline constexpr const char* kCompletionCommandUse = "completion";
inline constexpr const char* kCompletionCommandShort =
    "Generate the autocompletion script for a shell";
inline constexpr const char* kCompletionShellShort = "Generate the autocompletion script for %s";
inline constexpr const char* kNoDescriptionsFlag = "no-descriptions";
inline constexpr const char* kNoDescriptionsUsage = "disable completion descriptions";
inline constexpr const char* kCompletionEnded = "Completion ended with directive: ";
inline constexpr const char* kCompletionWriteFailed = "failed to write completion results";
inline constexpr const char* kErrorPrefix = "Error: ";

}  // namespace vossel::framework::cli::messages
