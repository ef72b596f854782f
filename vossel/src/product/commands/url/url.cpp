// The `url` group and `url decode`.
#include "product/commands/url/url.hpp"

#include "framework/executor/data.hpp"
#include "framework/output/formatter/standard.hpp"
#include "integrations/formatting/table_view.hpp"
#include "product/commands/url/decode.hpp"

namespace vossel::product::commands::url {
namespace {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace formatting = integrations::formatting;

constexpr const char* kGroupShort = "Parse Vossel / Omvira Project URLs into structured fields";
constexpr const char* kGroupLong =
    "Parse Vossel / Omvira Project URLs into structured fields.\n\n"
    "Offline, no-network utility. Use from skills when the user pastes a URL —\n"
    "branch on the returned url_kind to decide whether the link points to a\n"
    "work item, a view, a chart, a setting page, etc., instead of guessing from\n"
    "the raw path.";
constexpr const char* kDecodeShort = "Decode a Vossel / Omvira Project URL into structured fields";
// The kinds named here are strings from the rule table in decode.cpp, so renaming one there also
// calls for a change to this text.
constexpr const char* kDecodeLong =
    "Decode a Vossel / Omvira Project URL into structured fields.\n\n"
    "The output is a JSON object whose \"url_kind\" field identifies the page type\n"
    "(workitem_detail, view_story, chart_detail, setting_permission, ...). For URLs\n"
    "that are not recognised \"url_kind\" is \"unknown\": refuse them rather than guess.";
// The first example decodes to workitem_detail with simple_name "xopenapp", type "story" and id
// "123". The second shows that a bare path works too and gives view_story with view_id "9988".
constexpr const char* kDecodeExample =
    "  vossel url decode --url https://project.omvira.example/xopenapp/story/detail/123\n"
    "  vossel url decode --url /xopenapp/storyView/9988 --format table";
constexpr const char* kUrlFlag = "url";
constexpr const char* kFormatFlag = "format";
constexpr const char* kErrUrlRequired = "--url is required";

// The record in the chosen format, through the shared formatter (json when empty).
fe::Result<std::string> render(const framework::jsonvalue::Value& value, const std::string& mode) {
  formatting::CompositeFormatter formatter(
      std::make_shared<framework::output::formatter::Standard>(), formatting::DefaultTableView());
  framework::output::FormatOptions options;
  // The flag defaults to json, so an empty mode comes from an explicit `--format ""`. It is mapped
  // here before the formatter sees it.
  options.Mode = mode.empty() ? std::string(framework::output::kModeJSON) : mode;
  // The formatter gets a pointer to the local options, which stay alive for the duration of this
  // call.
  return formatter.Format(framework::executor::Data(value), &options);
}

std::unique_ptr<cli::Command> new_decode_cmd() {
  auto cmd = std::make_unique<cli::Command>("decode");
  cmd->short_help = kDecodeShort;
  cmd->long_help = kDecodeLong;
  cmd->example = kDecodeExample;
  // Positional arguments are refused, so the link has to come through `--url`.
  cmd->args = cli::no_args();
  cmd->local_flags().add_string(kUrlFlag, "", "", "URL to decode (required)");
  cmd->local_flags().add_string(kFormatFlag, "", "json", "Output format: json, table, ndjson");
  // Decodes, renders and then prints. Output starts after both fallible steps have succeeded, so
  // an error leaves nothing half written.
  cmd->run = [](cli::Command& self, const std::vector<std::string>&) -> fe::ErrorPtr {
    // The lookup result is used without a null check, which relies on both flags being registered
    // above under the same constants. Renaming or removing a registration must be matched here.
    std::string input = self.local_flags().lookup(kUrlFlag)->value().text;
    // Covers a missing flag and an explicitly empty one alike, as the default is "". A value of
    // blanks passes this test and is rejected by DecodeURL with "url is empty".
    if (input.empty()) return fe::Plain(kErrUrlRequired);
    auto decoded = DecodeURL(input);
    if (!decoded) return decoded.error();
    auto text = render(ToJson(*decoded), self.local_flags().lookup(kFormatFlag)->value().text);
    if (!text) return text.error();
    // One line feed ends the output; formats whose text already ends a line get no second one.
    self.out() << *text;
    // The emptiness test has to come first, since back() must not be called on an empty string.
    if (text->empty() || text->back() != '\n') self.out() << '\n';
    return nullptr;
  };
  return cmd;
}

}  // namespace

// Builds the group, which has no run function of its own; the work is done by the `decode`
// subcommand, whose ownership passes to the group here.
std::unique_ptr<cli::Command> NewURLCmd() {
  auto cmd = std::make_unique<cli::Command>("url");
  cmd->short_help = kGroupShort;
  cmd->long_help = kGroupLong;
  cmd->add_command(new_decode_cmd());
  return cmd;
}

}  // namespace vossel::product::commands::url
