// The run's records on the wire: exact bytes of the async enumerations, frames and handlers,
// promises and host calls, the Intl payloads, and the decoder's variant-index faults.
#include <gtest/gtest.h>

#include "snapshot/byte_test_support.hpp"
#include "snapshot/runtime_codec.hpp"

namespace quindle::snapshot {
namespace {

using runtime::PromiseKey;
using runtime::Value;
using testing::decode;
using testing::encode;
using testing::from_hex;
using testing::hex;

/// Writes `value`, checks the bytes, reads them back and checks that they write again alike.
template <class T>
void expect_bytes(const char* name, const T& value, const std::string& expected) {
  // The round trip is judged on bytes, so T needs a default constructor but no equality operator.
  // A failed ASSERT_EQ returns from this helper only, so the remaining rows of the calling test
  // still run.
  const std::vector<uint8_t> bytes = encode(value);
  EXPECT_EQ(hex(bytes), expected) << name;
  T back{};
  ASSERT_EQ(decode(bytes, back), "") << name;
  EXPECT_EQ(encode(back), bytes) << name;
}

// PromiseKey{2, 1} as the rows below expect it: two four-byte integers, low byte first. It has no
// space at either end, so each row that joins it supplies its own.
constexpr const char* kKey21 = "02 00 00 00 01 00 00 00";

TEST(RuntimeCodec, AsyncRecordsHaveTheirExactBytes) {
  // The explicit MicrotaskJob wrapper makes T the variant, not the alternative, which is why the
  // expected bytes open with a four-byte alternative index, 0 here. The last eight bytes are
  // PromiseKey{3, 1}.
  expect_bytes("resume async job, empty continuation",
               runtime::MicrotaskJob(runtime::ResumeAsyncJob{{}, PromiseKey{3, 1}}),
               "00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00");
  expect_bytes("jump completion", runtime::CompletionRecord(runtime::JumpCompletion{9, 1, 0}),
               "00 00 00 00 09 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
               "00");
  expect_bytes("return of undefined", runtime::CompletionRecord(runtime::ReturnCompletion{}),
               "01 00 00 00 00 00 00 00");
  expect_bytes("then without handlers",
               runtime::PromiseReaction(runtime::ThenReaction{PromiseKey{2, 1}, {}, {}}),
               std::string("00 00 00 00 ") + kKey21 + " 00 00");
  // After index 3 and the key, the position 0 takes eight bytes and the combinator kind four, so
  // Race ends the record as 03 00 00 00.
  expect_bytes("race link",
               runtime::PromiseReaction(runtime::CombinatorReaction{
                   PromiseKey{2, 1}, 0, runtime::PromiseCombinatorKind::Race}),
               std::string("03 00 00 00 ") + kKey21 + " 00 00 00 00 00 00 00 00 03 00 00 00");
  expect_bytes("finally without callback",
               runtime::PromiseReaction(runtime::FinallyReaction{PromiseKey{2, 1}, {}}),
               std::string("01 00 00 00 ") + kKey21 + " 00");
  // The optional puts a presence byte, 01, ahead of the driver's own index 1. Then come the 2 and
  // the list length 2, eight bytes each, and one 00 for each absent value: 1 + 4 + 8 + 8 + 2 = 23
  // bytes.
  expect_bytes("all driver, two absent values",
               std::optional<runtime::PromiseDriver>(runtime::AllDriver{2, {{}, {}}}),
               "01 01 00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00");
  expect_bytes("all-settled driver",
               runtime::PromiseDriver(runtime::AllSettledDriver{
                   1,
                   {runtime::SettledResult{runtime::SettledResult::Status::Rejected, Value()},
                    runtime::SettledResult{}}}),
               "02 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 01 00 00 00 00 00 "
               "00 00 00");
  runtime::PromiseObject fulfilled;
  fulfilled.state = runtime::PromiseFulfilled{Value::number(1.5)};
  // Only the length of this encoding is compared; it is not read back here.
  const std::vector<uint8_t> promise = encode(fulfilled);
  EXPECT_EQ(promise.size(), 41u);
}

TEST(RuntimeCodec, FramesHandlersAndHostCallsRoundTrip) {
  runtime::Frame frame;
  frame.function_id = 1;
  frame.ip = 7;
  frame.env = runtime::EnvKey{1, 1};
  frame.scope_stack = {runtime::EnvKey{2, 3}};
  frame.stack = {Value::number(2), Value::string("s")};
  frame.handlers = {runtime::ExceptionHandler{5, std::nullopt, runtime::EnvKey{1, 1}, 1, 2}};
  frame.pending_exception = Value::null();
  frame.pending_completions = {runtime::ThrowCompletion{Value::boolean(true)}};
  frame.active_finally = {runtime::ActiveFinallyState{0, 6}};
  frame.async_promise = PromiseKey{4, 1};
  const std::vector<uint8_t> bytes = encode(frame);
  runtime::Frame back;
  ASSERT_EQ(decode(bytes, back), "");
  EXPECT_EQ(encode(back), bytes);
  // Equal bytes alone would also result if the writer left this field out, so the decoded key is
  // compared directly.
  EXPECT_EQ(back.async_promise, (PromiseKey{4, 1}));
  // A handler with a catch block and no finally block: 1 and the catch index, then 0.
  EXPECT_EQ(hex(encode(frame.handlers[0])).substr(0, 30), "01 05 00 00 00 00 00 00 00 00 ");

  runtime::PendingHostCall call;
  call.capability = "lookup";
  call.args = std::make_shared<const runtime::HostCallArguments>(runtime::HostCallArguments{
      {runtime::StructuredValue::finite(1), runtime::StructuredValue::string("a"),
       runtime::StructuredValue::array({runtime::StructuredValue::hole()})}});
  call.resume_behavior = 1;
  const std::vector<uint8_t> call_bytes = encode(call);
  runtime::PendingHostCall call_back;
  ASSERT_EQ(decode(call_bytes, call_back), "");
  EXPECT_EQ(encode(call_back), call_bytes);
  // The arguments sit behind a shared pointer and decoding builds its own object, so the
  // pointed-to values are compared, not the pointers.
  EXPECT_EQ(call_back.args->values, call.args->values);
  EXPECT_EQ(call_back.resume_behavior, 1);
}

TEST(RuntimeCodec, IntlPayloadsRoundTrip) {
  runtime::IntlNumberFormatObject number{"en-US", runtime::NumberFormatStyle::Currency, "USD", 2, 2,
                                         false};
  // Strings are an eight-byte length and then their characters, so "en-US" starts with 05. The
  // currency has a presence byte 01 before its length 3, the two digit counts take eight bytes
  // each, and the final false is a single 00.
  expect_bytes("number format", runtime::ObjectKind(number),
               "0F 00 00 00 05 00 00 00 00 00 00 00 65 6E 2D 55 53 02 00 00 00 01 03 00 00 00 00 "
               "00 00 00 55 53 44 02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00");
  runtime::IntlDateTimeFormatObject date;
  date.locale = "en-US";
  date.time_zone = "UTC";
  date.year = runtime::DateTimeComponentStyle::Numeric;
  date.second = runtime::DateTimeComponentStyle::TwoDigit;
  const std::vector<uint8_t> bytes = encode(runtime::ObjectKind(date));
  runtime::ObjectKind back;
  ASSERT_EQ(decode(bytes, back), "");
  EXPECT_EQ(encode(back), bytes);
  // Reading the field by name shows that the style came back in `second`, which matching bytes
  // alone would not prove.
  EXPECT_EQ(std::get<runtime::IntlDateTimeFormatObject>(back).second,
            runtime::DateTimeComponentStyle::TwoDigit);
}

TEST(RuntimeCodec, VariantIndexesAreBounded) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // `out` is taken by value and its type selects the decoder, so every row starts from a fresh
  // object.
  auto check = [](const Row& row, auto out) {
    EXPECT_EQ(decode(from_hex(row.bytes), out), row.error) << row.name;
  };
  // Valid indexes run from 0 to one below the count, so the count itself is the smallest bad
  // index: 4 for four alternatives. No payload follows, so the index must be rejected before any
  // body is read.
  check({"reaction 4", "04 00 00 00", variant_index_error(4, 4)}, runtime::PromiseReaction{});
  check({"job 3", "03 00 00 00", variant_index_error(3, 3)}, runtime::MicrotaskJob{});
  check({"combinator input 2", "02 00 00 00", variant_index_error(2, 2)},
        runtime::PromiseCombinatorInput{});
  // The 17 zero bytes carry the decoder through the earlier fields, so the failure comes from the
  // behaviour index 2. The round trip above uses 1, the highest accepted value.
  check({"resume behaviour 2",
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "02 00 00 00",
         variant_index_error(2, 2)},
        runtime::PendingHostCall{});
  // The 01 marks the optional style as present; with 00 there, the index 2 after it would not be
  // read as a style.
  check({"date style 2", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02 00 00 00",
         variant_index_error(2, 2)},
        runtime::IntlDateTimeFormatObject{});
  check({"structured 8", "08 00 00 00", variant_index_error(8, 8)}, runtime::StructuredValue{});
}

}  // namespace
}  // namespace quindle::snapshot
