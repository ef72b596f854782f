// The public plugin interface: risk parsing, selectors, command-path patterns, the extension
// errors and their payloads.
#include <gtest/gtest.h>

#include "extension/platform.hpp"
#include "extension/runtime/runtime.hpp"
#include "fakes.hpp"

namespace vossel::extension {
namespace {

// Parsing is exact and sensitive to case, so "Read" is refused. Each accepted text must come back
// unchanged from str().
TEST(RiskTest, ParsesExactLevelsOnly) {
  struct Case {
    const char* text;
    int rank;
    // The second half of what rank() returns. It separates a real rank 0, which is "read", from a
    // risk that has no known level and also reports 0.
    bool known;
    const char* error;
  };
  for (const Case& c :
       {Case{"read", 0, true, nullptr}, Case{"write", 1, true, nullptr},
        Case{"high-risk-write", 2, true, nullptr}, Case{"", 0, false, nullptr},
        Case{"Read", 0, false, "invalid risk \"Read\": must be read|write|high-risk-write"},
        Case{"critical", 0, false,
             "invalid risk \"critical\": must be read|write|high-risk-write"}}) {
    auto [risk, err] = parse_risk(c.text);
    if (c.error) {
      ASSERT_NE(err, nullptr) << c.text;
      EXPECT_EQ(err->Error(), c.error);
      continue;
    }
    ASSERT_EQ(err, nullptr) << c.text;
    EXPECT_EQ(risk.str(), c.text);
    EXPECT_EQ(risk.rank(), std::make_pair(c.rank, c.known)) << c.text;
  }
}

TEST(CommandPathTest, MatchesPatternsSegmentBySegment) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  for (const Case& c : {
           Case{"workitem/**", "workitem", true},
           Case{"workitem/**", "workitem/create", true},
           Case{"workitem/**", "workitem/a/b", true},
           Case{"**", "", true},
           Case{"**", "a/b/c", true},
           Case{"*/create", "workitem/create", true},
           Case{"*/create", "create", false},
           Case{"*/create", "a/b/create", false},
           Case{"/workitem/create/", "workitem/create", true},
           Case{"", "", true},
           Case{"", "a", false},
           Case{"a/*/c", "a/c", false},
           Case{"a/**/c", "a/c", true},
           Case{"[abc", "a", false},
           Case{"w?rk", "work", true},
           Case{"w?rk", "wörk", true},
           Case{"[^x]y", "zy", true},
           Case{"[^x]y", "xy", false},
           Case{"[a-c]*", "cat", true},
           Case{"\\*", "*", true},
           Case{"\\*", "a", false},
           Case{"user/me", "user/me/x", false},
       }) {
    // The "wörk" row checks that "?" takes one character and not one byte, since "ö" occupies two
    // bytes in UTF-8.
    EXPECT_EQ(match_command_path(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
  // An unclosed class and a trailing backslash are both syntax errors. Matching hides them by
  // returning false, so this check is how a caller can tell a bad pattern from one that merely
  // does not match.
  EXPECT_FALSE(valid_glob("work["));
  EXPECT_FALSE(valid_glob("a\\"));
  EXPECT_TRUE(valid_glob("[a-z]x"));
}

TEST(SelectorTest, CombinatorsAndConstructors) {
  testing::FakeCommand root("vossel");
  auto* create = root.add("workitem", false)->add("create");
  create->annotations_["risk_level"] = "write";
  auto view = runtime::make_command_view(create);
  // A default-constructed selector holds no condition and matches nothing. The combinators accept
  // it as an operand and treat it as false, so Not() turns it into one that matches.
  Selector absent;
  Selector all = Selector::All();
  EXPECT_FALSE(absent.matches(*view));
  EXPECT_FALSE(absent.And(all).matches(*view));
  EXPECT_TRUE(absent.Or(all).matches(*view));
  EXPECT_TRUE(absent.Not().matches(*view));
  EXPECT_FALSE(all.Not().matches(*view));
  EXPECT_TRUE(Selector::ByDomain("workitem").matches(*view));
  EXPECT_TRUE(Selector::ByCommandPath("workitem/*").matches(*view));
  EXPECT_TRUE(Selector::ByIdentity("user").matches(*view));
  EXPECT_FALSE(Selector::ByIdentity("admin").matches(*view));
  EXPECT_TRUE(Selector::ByExactRisk(Risk("write")).matches(*view));
  EXPECT_TRUE(Selector::ByWrite().matches(*view));
  EXPECT_FALSE(Selector::None().matches(*view));

  int calls = 0;
  // Counts its calls, so the checks below can show that And stops after a false first operand and
  // Or after a true one. A selector with side effects or a high cost relies on this.
  Selector counting([&](const CommandView&) {
    ++calls;
    return true;
  });
  EXPECT_FALSE(Selector::None().And(counting).matches(*view));
  EXPECT_TRUE(all.Or(counting).matches(*view));
  EXPECT_EQ(calls, 0) << "the second operand is not called when the first decides";

  struct Label {
    Selector selector;
    const char* label;
  };
  // The label names the outermost constructor only: a combination reports its operator and not its
  // operands, and a selector built from a caller's function is "custom". An absent selector shares
  // the label "none" with Selector::None().
  for (const Label& l :
       {Label{absent, "none"}, Label{all, "all"}, Label{Selector::None(), "none"},
        Label{Selector::ByDomain("x"), "domain"},
        Label{Selector::ByCommandPath("x"), "command-path"},
        Label{Selector::ByIdentity("user"), "identity"},
        Label{Selector::ByExactRisk(Risk("read")), "exact-risk"},
        Label{Selector::ByWrite(), "write"}, Label{all.And(absent), "and"},
        Label{all.Or(absent), "or"}, Label{all.Not(), "not"}, Label{counting, "custom"}}) {
    EXPECT_EQ(runtime::selector_name(l.selector), l.label);
  }
}

// A command without a risk of its own takes the value from the closest ancestor that has one, so
// "create" reports the "read" set on "workitem".
TEST(CommandViewTest, PathRiskAndAnnotationsComeFromTheNearestCommand) {
  testing::FakeCommand root("vossel");
  auto* group = root.add("workitem", false);
  group->annotations_["risk_level"] = "read";
  auto* create = group->add("create");
  auto* other = root.add("user", false)->add("me");
  // The annotation replaces the path built from the command names. Its words are separated by
  // spaces and come out joined by slashes, so the view reports "people/profile" instead of
  // "user/me".
  other->annotations_["command_path"] = "people profile";
  other->annotations_["risk_level"] = "";
  auto v1 = runtime::make_command_view(create);
  EXPECT_EQ(v1->path(), "workitem/create");
  EXPECT_EQ(v1->domain(), "workitem");
  ASSERT_TRUE(v1->risk());
  EXPECT_EQ(v1->risk()->str(), "read");
  auto v2 = runtime::make_command_view(other);
  EXPECT_EQ(v2->path(), "people/profile");
  EXPECT_FALSE(v2->risk()) << "the nearest empty value decides";
  // The root's name is left out of the path of a subcommand, as in "workitem/create", but it is
  // the path when the root itself is viewed.
  EXPECT_EQ(runtime::make_command_view(&root)->path(), "vossel");
  EXPECT_EQ(runtime::make_command_view(nullptr)->path(), "");
}

TEST(ExtensionErrorsTest, TextsAndPayloads) {
  // Passes an inner cause and an extra value besides the reason. The payload must list only the
  // hook and the reason, so neither of the two leaks into the details.
  AbortError abort("acme.guard", "not today", net::make_error("inner"), std::make_shared<int>(7));
  EXPECT_EQ(abort.message(), "hook \"acme.guard\" aborted: not today");
  auto p = abort.payload();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->code, "CLIENT_EXTENSION_ABORTED");
  EXPECT_FALSE(p->retryable);
  ASSERT_EQ(p->detail.size(), 2u);
  EXPECT_EQ(p->detail[0], std::make_pair(std::string("hook"), std::string("acme.guard")));
  EXPECT_EQ(p->detail[1], std::make_pair(std::string("reason"), std::string("not today")));

  CommandDeniedError denied;
  denied.path = "workitem/delete";
  denied.layer = "policy";
  denied.reason = "nope";
  EXPECT_EQ(denied.message(), "command \"workitem/delete\" denied: nope");
  auto dp = denied.payload();
  ASSERT_TRUE(dp);
  EXPECT_EQ(dp->code, "CLIENT_COMMAND_DENIED");
  // Only path, layer and reason were set, yet all six keys are expected in this fixed order.
  // Readers of the payload can rely on the keys being present.
  std::vector<std::string> keys;
  for (const auto& [k, v] : dp->detail) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "layer", "policy_source", "rule_name",
                                            "reason_code", "reason"}));
}

// Fails as soon as anything linked into this test program registers a plugin.
TEST(RegistrationTest, DeliveredProgramRegistersNoPlugin) {
  EXPECT_TRUE(registered_plugins().empty());
}

}  // namespace
}  // namespace vossel::extension
