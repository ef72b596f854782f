// The `--version` rewrite and the explicit-format scan.
#include "runtime/cliapp/arguments.hpp"

#include "framework/errors/error.hpp"

namespace vossel::runtime::cliapp {
namespace {

// Two scans of the raw words before a run: one turns an enabled version flag into a leading
// "version" command, the other picks out an explicitly given format. Both stop looking for flags
// at "--". The rewrite asks a callback which flags consume the next word.
constexpr std::string_view kVersionFlag = "--version";
constexpr std::string_view kVersionCommand = "version";
constexpr std::string_view kTerminator = "--";

bool parses_true(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
         text == "True";
}

}  // namespace

bool isEnabledVersionFlag(std::string_view arg) {
  if (arg == kVersionFlag) return true;
  // The size test leaves at least one character after "=", so "--version=" is not enabled; neither
  // is "--version=yes", while "--version=T" is.
  if (arg.size() > kVersionFlag.size() && arg.substr(0, kVersionFlag.size() + 1) == "--version=")
    return parses_true(arg.substr(kVersionFlag.size() + 1));
  return false;
}

std::vector<std::string> normalizeExecutableAliases(const std::vector<std::string>& args,
                                                    const SeparateValueTest& takes_value) {
  std::vector<bool> remove(args.size(), false);
  bool any = false, terminated = false, value_next = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kTerminator) {
      terminated = true;
      value_next = false;
      continue;
    }
    if (terminated) continue;
    // This word is the previous flag's value, so it stays in place even when it reads "--version".
    if (value_next) {
      value_next = false;
      continue;
    }
    if (isEnabledVersionFlag(arg)) {
      remove[i] = any = true;
      continue;
    }
    value_next = takes_value && takes_value(args, arg);
  }
  // With a match, {"auth", "--version", "x"} becomes {"version", "auth", "x"}; the remaining words
  // keep their order.
  if (!any) return args;
  std::vector<std::string> out{std::string(kVersionCommand)};
  for (size_t i = 0; i < args.size(); ++i)
    if (!remove[i]) out.push_back(args[i]);
  return out;
}

std::optional<std::string> explicitErrorFormat(const std::vector<std::string>& args) {
  using framework::errors::TrimSpace;
  // The first format flag decides; as the last word, a bare "-o" has no value and yields none.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == kTerminator) return std::nullopt;
    if (arg == "--format" || arg == "-o") {
      if (i + 1 < args.size()) return std::string(TrimSpace(args[i + 1]));
      return std::nullopt;
    }
    if (arg.starts_with("--format=")) return std::string(TrimSpace(arg.substr(9)));
    if (arg.starts_with("-o=")) return std::string(TrimSpace(arg.substr(3)));
  }
  return std::nullopt;
}

}  // namespace vossel::runtime::cliapp
