// Engine errors: the host's text rendering, traceback attachment and merging, key texts.
#include <gtest/gtest.h>

#include "base/engine_error.hpp"

namespace quindle::vm {

using base::debug_engine_error;
using base::EngineError;
using base::error_kind_name;
using base::ErrorKind;
using base::ErrorMessage;
using base::fill_error_traceback;
using base::format_engine_error;
using base::format_heap_key;
using base::kCallbackThrowMarker;
using base::limit_error;
using base::merge_traceback;
using base::Result;
using base::runtime_error;
using base::serialization_error;
using base::snapshot_validation_error;
using base::SourceSpan;
using base::Status;
using base::TraceFrame;
using base::validation_error;
namespace {

TraceFrame frame(std::optional<std::string> name, uint32_t start, uint32_t end) {
  return TraceFrame{std::move(name), SourceSpan{start, end}};
}

TEST(EngineErrorText, RendersEveryForm) {
  struct Case {
    const char* name;
    EngineError error;
    const char* text;
  };
  std::vector<Case> cases = {
      {"message alone", limit_error("instruction budget exhausted"),
       "Limit: instruction budget exhausted"},
      {"message with span and traceback",
       ErrorMessage{ErrorKind::Runtime,
                    "TypeError: array callback is not callable",
                    SourceSpan{30, 80},
                    {frame("inner", 30, 80), frame(std::nullopt, 0, 120)}},
       "Runtime: TypeError: array callback is not callable [30..80]\n"
       "  at inner [30..80]\n"
       "  at <script> [0..120]"},
      {"empty message", runtime_error(""), "Runtime: "},
      {"each kind's name", EngineError(ErrorKind::Parse, "x", SourceSpan{1, 2}), "Parse: x [1..2]"},
      {"validation", validation_error("v"), "Validation: v"},
      {"serialization", serialization_error("s"), "Serialization: s"},
      {"snapshot validation", snapshot_validation_error("frame 2 is bad"),
       "Serialization: snapshot validation failed: frame 2 is bad"},
      {"three diagnostics",
       EngineError::diagnostics({{ErrorKind::Parse, "a", SourceSpan{0, 1}},
                                 {ErrorKind::Validation, "b", std::nullopt},
                                 {ErrorKind::Parse, "c", SourceSpan{5, 9}}}),
       "Parse: a [0..1]\nValidation: b\nParse: c [5..9]"},
      {"no diagnostics", EngineError::diagnostics({}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_engine_error(c.error), c.text) << c.name;
  }
}

TEST(EngineErrorText, DebugRenderingNamesFieldsInOrder) {
  EngineError error = fill_error_traceback(runtime_error("boom"), {frame("f", 3, 4)});
  EXPECT_EQ(debug_engine_error(error),
            "Message { kind: Runtime, message: \"boom\", span: Some(SourceSpan { start: 3, end: 4 "
            "}), traceback: [TraceFrame { function_name: Some(\"f\"), span: SourceSpan { start: 3, "
            "end: 4 } }] }");
  EXPECT_EQ(debug_engine_error(EngineError::diagnostics({{ErrorKind::Parse, "p", std::nullopt}})),
            "Diagnostics([Diagnostic { kind: Parse, message: \"p\", span: None }])");
}

TEST(EngineErrorTraceback, FillKeepsAnExistingTracebackButSetsAMissingSpan) {
  std::vector<TraceFrame> old_list = {frame("old", 1, 2)};
  EngineError error(ErrorMessage{ErrorKind::Runtime, "m", std::nullopt, old_list});
  EngineError filled =
      fill_error_traceback(error, {frame("new", 7, 9), frame(std::nullopt, 0, 10)});
  ASSERT_FALSE(filled.is_diagnostics());
  EXPECT_EQ(filled.as_message().traceback, old_list);
  ASSERT_TRUE(filled.as_message().span.has_value());
  EXPECT_EQ(filled.as_message().span->start, 7u);

  EngineError fresh = fill_error_traceback(runtime_error("m"), {frame("new", 7, 9)});
  EXPECT_EQ(format_engine_error(fresh), "Runtime: m [7..9]\n  at new [7..9]");

  EngineError unchanged = fill_error_traceback(runtime_error("m"), {});
  EXPECT_EQ(format_engine_error(unchanged), "Runtime: m");

  EngineError diagnostics = EngineError::diagnostics({{ErrorKind::Parse, "p", std::nullopt}});
  EXPECT_EQ(format_engine_error(fill_error_traceback(diagnostics, {frame("f", 1, 2)})), "Parse: p");
}

TEST(EngineErrorTraceback, MergeAddsOnlyEntriesNotAlreadyPresent) {
  std::vector<TraceFrame> captured = {frame("inner", 5, 6), frame(std::nullopt, 0, 10)};
  std::vector<TraceFrame> given = {frame(std::nullopt, 0, 10), frame("cb", 2, 3), frame("cb", 2, 3),
                                   frame("inner", 5, 7)};
  std::vector<TraceFrame> merged = merge_traceback(captured, given);
  std::vector<TraceFrame> expected = {frame("inner", 5, 6), frame(std::nullopt, 0, 10),
                                      frame("cb", 2, 3), frame("inner", 5, 7)};
  EXPECT_EQ(merged, expected);
}

TEST(EngineErrorText, KindNamesAndHeapKeys) {
  EXPECT_EQ(error_kind_name(ErrorKind::Serialization), "Serialization");
  EXPECT_EQ(static_cast<int>(ErrorKind::Serialization), 4);
  EXPECT_EQ(format_heap_key("EnvKey", 0, 1), "EnvKey(0v1)");
  EXPECT_EQ(format_heap_key("PromiseKey", 12, 5), "PromiseKey(12v5)");
  EXPECT_EQ(format_heap_key("ObjectKey", 4294967295u, 3), "ObjectKey(null)");
  EXPECT_EQ(kCallbackThrowMarker.size(), 30u);
  EXPECT_EQ(kCallbackThrowMarker[0], '\0');
}

TEST(EngineErrorResult, CarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return runtime_error("odd");
    return x / 2;
  };
  auto twice = [&](int x) -> Status {
    QUINDLE_TRY(half(x));
    return {};
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_FALSE(twice(3).ok());
  EXPECT_EQ(twice(3).error().message(), "odd");
  EXPECT_TRUE(twice(2).ok());
}

}  // namespace
}  // namespace quindle::vm
