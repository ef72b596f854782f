// Framework and product errors: exit codes, texts, payloads, JSON form and guarded lookups.
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/errors/errors.hpp"

namespace {

namespace fe = vossel::framework::errors;
namespace pe = vossel::product::errors;
namespace jv = vossel::framework::jsonvalue;
using fe::ErrorPtr;

// A foreign error whose unwrap operation throws.
class ThrowingUnwrap final : public fe::ErrorValue {
 public:
  // The text stays readable although Unwrap throws, so Render's "foreign unwrap throws" row can
  // expect "foreign failure" while chain lookups on the same object come back empty.
  std::string Error() const override { return "foreign failure"; }
  ErrorPtr Unwrap() const override { throw std::runtime_error("boom"); }
};

// Fails on the text instead of the chain, which forces the fallbacks: Render answers "unexpected
// error", and SafeMessage answers the caller's own fallback.
class ThrowingText final : public fe::ErrorValue {
 public:
  std::string Error() const override { throw std::runtime_error("boom"); }
};

TEST(FrameworkErrors, EveryCodeExitsWithItsCategoryPlusOne) {
  struct Row {
    const char* code;
    fe::Category category;
    int exit_code;
  };
  // The loop compares by index, so these rows must keep the order of fe::kFrameworkCodes. A code
  // added to, removed from or moved in that table needs the same change here.
  const Row rows[] = {
      {"PARAM_INVALID", fe::CategoryInput, 1},     {"PARAM_REQUIRED", fe::CategoryInput, 1},
      {"COMMAND_NOT_FOUND", fe::CategoryInput, 1}, {"INVALID_PARAMS_JSON", fe::CategoryInput, 1},
      {"CONFIG_INVALID", fe::CategoryConfig, 4},   {"INTERNAL", fe::CategoryInternal, 5},
  };
  // Must be an ASSERT: with more rows than table entries, the loop would read past the end of
  // kFrameworkCodes.
  ASSERT_EQ(std::size(rows), std::size(fe::kFrameworkCodes));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(fe::kFrameworkCodes[i].code, row.code);
    EXPECT_EQ(fe::kFrameworkCodes[i].category, row.category);
    auto err = fe::New(row.category, row.code, "m");
    EXPECT_EQ(err->ExitCode(), row.exit_code);
    EXPECT_EQ(fe::ExitCode(err), row.exit_code);
    // A plain wrapper has no category of its own, so the exit code has to be found further down
    // the chain and stay the same.
    EXPECT_EQ(fe::ExitCode(fe::Wrap("outer: m", err)), row.exit_code);
    EXPECT_FALSE(err->IsRetryable());
  }
  // CategoryRetryable appears in no row above, so its flag and its exit code 2 are checked on
  // their own.
  EXPECT_TRUE(fe::New(fe::CategoryRetryable, "X", "m")->IsRetryable());
  EXPECT_EQ(fe::ExitCode(fe::New(fe::CategoryRetryable, "X", "m")), 2);
}

TEST(ProductErrors, EveryCodeCarriesItsExitCodeAndRetryable) {
  // Pins the size of the product table, so adding or removing a code means changing this number on
  // purpose.
  ASSERT_EQ(std::size(pe::kProductCodes), 40u);
  for (const pe::ProductCode& row : pe::kProductCodes) {
    SCOPED_TRACE(row.code);
    // Exit code 1 selects the client constructor and every other value the server one. Neither is
    // given the exit code, so the comparison below checks the value that the constructor set
    // itself.
    auto err =
        row.exit_code == 1 ? pe::NewClientError(row.code, "m") : pe::NewServerError(row.code, "m");
    EXPECT_EQ(err->ExitCode, row.exit_code);
    auto payload = err->ErrorPayload();
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload->find("code"), jv::Value(row.code));
    // Retryable follows the exit code: a row with 2 must say true in its payload, and a row with
    // any other value false.
    EXPECT_EQ(*payload->find("retryable"), jv::Value(row.exit_code == 2));
    // Without a framework error below it a product error exits with 1 by the framework rule.
    EXPECT_EQ(fe::ExitCode(err), 1);
  }
}

TEST(FrameworkErrors, ExitCodeRule) {
  struct Row {
    const char* name;
    ErrorPtr err;
    int exit_code;
  };
  auto config = fe::New(fe::CategoryConfig, "CONFIG_INVALID", "router is not built");
  // Its own ExitCode is 2, yet fe::ExitCode gives 1: the framework rule doesn't read the product
  // field.
  auto server = pe::NewServerError("SERVER_TIMEOUT", "t");
  // The product error is on top, but the config error in its cause decides, so the result is 4. A
  // throwing Unwrap further below ends the search with 1, and a null error means success with 0.
  auto product_over_cli = pe::NewClientError("X", "y")->WithCause(config);
  const Row rows[] = {
      {"none", nullptr, 0},
      {"plain", fe::Plain("plain"), 1},
      {"config wrapped by plain wrapper", fe::Wrap("wrap: x", config), 4},
      {"product error with exit code 2", server, 1},
      {"product error above a config error", product_over_cli, 4},
      {"foreign error whose unwrap throws", std::make_shared<ThrowingUnwrap>(), 1},
  };
  for (const Row& row : rows) EXPECT_EQ(fe::ExitCode(row.err), row.exit_code) << row.name;
}

TEST(FrameworkErrors, Render) {
  struct Row {
    const char* name;
    ErrorPtr err;
    bool verbose;
    std::string text;
  };
  // A message of spaces alone counts as missing and becomes "unexpected error". Code and detail
  // show up only in verbose mode, where " d " is trimmed to "d".
  auto blank = fe::New(fe::CategoryInput, "X", "   ");
  blank->Detail = " d ";
  auto with_cause = fe::New(fe::CategoryInternal, "INTERNAL", " broke ");
  with_cause->Cause = fe::Plain("disk full");
  // Framework messages are trimmed, so " broke " renders as "broke", but a plain error keeps its
  // text, trailing space included.
  const Row rows[] = {
      {"none", nullptr, false, ""},
      {"plain", fe::Plain("plain text "), false, "plain text "},
      {"blank message", blank, false, "unexpected error"},
      {"blank message verbose", blank, true, "unexpected error\ncode: X\ndetail: d"},
      {"trimmed", with_cause, false, "broke"},
      {"verbose with cause", with_cause, true, "broke\ncode: INTERNAL\ncause: disk full"},
      {"foreign unwrap throws", std::make_shared<ThrowingUnwrap>(), false, "foreign failure"},
      {"foreign text throws", std::make_shared<ThrowingText>(), false, "unexpected error"},
  };
  for (const Row& row : rows) EXPECT_EQ(fe::Render(row.err, row.verbose), row.text) << row.name;
}

TEST(FrameworkErrors, GuardedCauseHidesTextButKeepsChain) {
  auto sentinel = fe::Plain("sentinel");
  // Builds the chain outer, inner, sentinel, so the lookups below have to pass both a framework
  // error and a product error to reach the end.
  auto inner = pe::NewClientError("AUTH_REQUIRED", "authentication required")->WithCause(sentinel);
  auto outer = fe::New(fe::CategoryInput, "PARAM_INVALID", "bad");
  outer->Cause = inner;
  // Unwrap hands out a guard around inner rather than inner itself. Its fixed text keeps
  // "authentication required" from being printed by code that walks the chain, while SafeIs and
  // SafeAs still see through it.
  ErrorPtr unwrapped = outer->Unwrap();
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->Error(), "guarded error cause");
  EXPECT_EQ(fe::GuardCause(unwrapped), unwrapped);  // a guard is not wrapped twice
  EXPECT_TRUE(fe::SafeIs(outer, sentinel));
  EXPECT_TRUE(fe::SafeIs(outer, inner));
  EXPECT_FALSE(fe::SafeIs(outer, fe::Plain("sentinel")));  // identity, not text
  auto found = fe::SafeAs<pe::VosselError>(outer);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Code, "AUTH_REQUIRED");
  // Looking up by interface must give the same object as looking up by class. The cast turns found
  // into the interface's pointer type, so that the two addresses can be compared.
  EXPECT_EQ(fe::SafeAs<fe::ErrorPayloadBuilder>(outer).get(),
            static_cast<const fe::ErrorPayloadBuilder*>(found.get()));
  EXPECT_FALSE(fe::SafeAs<fe::ErrorPayloadBuilder>(fe::New(fe::CategoryInput, "X", "y")));
  EXPECT_EQ(fe::Wrap("w", sentinel)->Unwrap(), sentinel);  // plain wrappers hand out the cause
  EXPECT_EQ(fe::GuardCause(nullptr), nullptr);
}

TEST(FrameworkErrors, LookupsContainForeignFailures) {
  ErrorPtr foreign = std::make_shared<ThrowingUnwrap>();
  // The failing Unwrap sits one level down, so the lookups meet the exception in the middle of
  // their walk. They must report "not found" instead of letting it escape.
  auto above = fe::Wrap("above", foreign);
  EXPECT_FALSE(fe::As(above));
  EXPECT_FALSE(fe::SafeIs(above, fe::Plain("x")));
  EXPECT_EQ(fe::SafeMessage(std::make_shared<ThrowingText>(), "fallback"), "fallback");
  EXPECT_EQ(fe::SafeMessage(nullptr, "fallback"), "fallback");
  // The fallback is for a null error or a throwing text. An empty text is a valid answer and comes
  // back as it is.
  EXPECT_EQ(fe::SafeMessage(fe::Plain(""), "fallback"), "");
}

TEST(ProductErrors, TextsPayloadsAndJSON) {
  // The surrounding spaces show which outputs trim: Error keeps "  m  ", while FormatText and the
  // payload give "m". FormatText puts the suggestion after an empty line.
  auto err = pe::NewClientError("CODE", "  m  ")->WithSuggestion("s");
  EXPECT_EQ(err->Error(), "  m  ");
  EXPECT_EQ(pe::FormatText(err), "m\n\ns");
  EXPECT_EQ(pe::FormatText(pe::NewClientError("C", "m")->WithSuggestion("   ")), "m");
  EXPECT_EQ(pe::FormatText(fe::Plain("plain")), "plain");
  EXPECT_EQ(pe::FormatText(nullptr), "");
  // FormatText finds the product error below the wrapper and prints that alone, so "outer" is
  // lost.
  EXPECT_EQ(pe::FormatText(fe::Wrap("outer", err)), "m\n\ns");

  EXPECT_EQ(jv::Write(*err->ErrorPayload()),
            R"({"code":"CODE","message":"m","retryable":false,"suggestion":"s"})");
  // A blank suggestion is left out of the payload altogether rather than written as an empty
  // string.
  EXPECT_EQ(jv::Write(*pe::NewServerError("S", "x")->WithSuggestion(" ")->ErrorPayload()),
            R"({"code":"S","message":"x","retryable":true})");

  // A blank log ID gives no metadata at all, so callers have to test the result before they
  // dereference it.
  EXPECT_FALSE(pe::NewClientError("C", "m")->WithLogID("   ")->ErrorMetadata());
  auto logged = pe::NewServerError("C", "m")->WithLogID(" 20260101 ");
  EXPECT_EQ(logged->LogID, "20260101");
  EXPECT_EQ(jv::Write(*logged->ErrorMetadata()), R"({"logid":"20260101"})");

  EXPECT_EQ(pe::NewClientError("C", "m")->WithSuggestion("a<b")->MarshalJSON(),
            R"({"error":"C","message":"m","suggestion":"a\u003cb"})");
  EXPECT_EQ(pe::NewClientError("C", " m ")->MarshalJSON(), R"({"error":"C","message":" m "})");
}

// Either sign is enough: HTTP status 401 or the code AUTH_EXPIRED, even with status 500 or below a
// wrapper. AUTH_REQUIRED doesn't count, and neither does a text that merely reads "401".
TEST(ProductErrors, IsUnauthorized) {
  EXPECT_TRUE(
      pe::IsUnauthorized(pe::NewServerError("SERVER_HTTP_ERROR", "x")->WithHTTPStatus(401)));
  EXPECT_TRUE(pe::IsUnauthorized(pe::NewClientError("AUTH_EXPIRED", "x")->WithHTTPStatus(500)));
  EXPECT_TRUE(pe::IsUnauthorized(fe::Wrap("w", pe::NewClientError("AUTH_EXPIRED", "x"))));
  EXPECT_FALSE(pe::IsUnauthorized(pe::NewClientError("AUTH_REQUIRED", "x")));
  EXPECT_FALSE(pe::IsUnauthorized(fe::Plain("401")));
}

TEST(Quote, EscapesLikeMessageFormats) {
  EXPECT_EQ(fe::Quote("auth "), "\"auth \"");
  EXPECT_EQ(fe::Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(fe::Quote("\xff"), "\"\\xff\"");
  // A printable non-ASCII letter stays as it is, but the no-break space is escaped because it
  // can't be told from a normal space. The lone byte 0xff above isn't valid UTF-8, so it is
  // written as a byte escape.
  EXPECT_EQ(fe::Quote("é\u00a0"), "\"é\\u00a0\"");
}

}  // namespace
