// Host calls from async code and resuming stopped runs with a value, an error or a cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/driver.hpp"
#include "vm/structured_conversion.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

using async::HostAnswer;
using async::HostCancelledAnswer;
using async::HostErrorAnswer;
using async::HostValueAnswer;

// {"name": "ab", "items": [1, 3]} as the host sends it.
HostAnswer structured_object_answer() {
  // The conversion keeps the two items as numbers and the name as text, so the cases below can
  // read them back: items.length is 2, items[0] is 1 and items[1] is 3.
  runtime::StructuredMap map;
  map.insert_or_assign("name", runtime::StructuredValue::string("ab"));
  map.insert_or_assign(
      "items", runtime::StructuredValue::array(
                   {runtime::StructuredValue::finite(1), runtime::StructuredValue::finite(3)}));
  return async::HostStructuredAnswer{runtime::StructuredValue::object(std::move(map))};
}

// Grants the two host functions the scripts call. Only the test of the limit itself passes a
// smaller number of outstanding calls.
StartOptions with_capabilities(std::uint64_t max_outstanding = 128) {
  StartOptions options;
  options.capabilities = {"lookup", "console.log"};
  options.limits.max_outstanding_host_calls = max_outstanding;
  return options;
}

// Starts a program, answers every stop with the next answer, and records the stops.
struct Conversation {
  // An empty list means that the run ended without ever handing a call to the host.
  std::vector<std::string> stops;  // "capability(arg0)" of each suspension
  // The run's summary once it no longer suspends, or "<unanswered>" if it stopped more often than
  // there were answers.
  std::string end;
};

// Turns the first exported argument back into an engine value so that it can be printed as a
// script would print it. A call without arguments gives an empty text, and a failed conversion
// gives "?", so a broken argument shows up in the compared stops instead of ending the helper.
std::string first_argument_text(Runtime& runtime, const SuspendedExecution& execution) {
  if (execution.args.empty()) return "";
  auto value = structured_to_value(runtime, execution.args[0], 1);
  if (!value) return "?";
  auto text = coerce_to_string(runtime, *value);
  return text ? *text : "?";
}

// Plays the host: each pass takes one suspension, records it, and resumes with the next answer,
// whose outcome the next pass examines. The loop ends when the run completes or fails, or when the
// answers run out. Answers left over are not reported here, but the recorded stops are then fewer
// than expected.
Conversation converse(const std::string& source, std::vector<HostAnswer> answers,
                      StartOptions options = with_capabilities()) {
  Conversation conversation;
  Run run = run_source(source, std::move(options));
  std::size_t next = 0;
  while (run.outcome && run.outcome->ok()) {
    auto* suspended = std::get_if<SuspendedOutcome>(&run.outcome->value());
    // An outcome that is not a suspension is the final one, and the summary below reads it.
    if (suspended == nullptr) break;
    // The execution is moved out first because suspended points into run.outcome, which is
    // replaced at the end of this pass. Its runtime then goes back into the run, as the resumption
    // and the argument's text both need the current one.
    auto execution = std::move(suspended->execution);
    *run.runtime = std::move(execution->runtime);
    conversation.stops.push_back(execution->capability + "(" +
                                 first_argument_text(*run.runtime, *execution) + ")");
    if (next >= answers.size()) {
      conversation.end = "<unanswered>";
      return conversation;
    }
    // The answer is moved out of the list and used once. The new outcome replaces the old, so a
    // failed resumption ends the loop and appears in the summary.
    run.outcome.emplace(async::resume_with_host_result(*run.runtime, std::move(answers[next++])));
  }
  conversation.end = run.summary();
  return conversation;
}

// One script with the host's side of the talk: the answers in the order they are given, the stops
// they should meet, and the text of the end.
struct ConversationCase {
  const char* name;
  const char* source;
  std::vector<HostAnswer> answers;
  std::vector<std::string> stops;
  std::string end;
};

TEST(HostCallResume, AnswersReachTheScript) {
  // The expected end shows when and how an answer arrived. In the first case "queued;" is logged
  // before the run stops, which shows that the call did not block, and the answer 41 is appended
  // afterwards. The console case answers 9 but expects "undefined", so the host's value must be
  // dropped. With the structured answer, length 2 joined to "ab" gives "2ab", and items[1] * 2 is
  // 3 * 2, hence "6". A cancellation ends the run with a limit error instead of a value.
  const ConversationCase cases[] = {
      {"an async call suspends once nothing else can run",
       "let log = ''; (async () => { const p = lookup(1); log += 'queued;';"
       "const v = await p; return log + v; })()",
       {HostValueAnswer{Value::number(41)}},
       {"lookup(1)"},
       "queued;41"},
      {"the older of two calls is taken first",
       "(async () => { const a = lookup('a'); const b = lookup('b'); return (await a) + (await b);"
       "})()",
       {HostValueAnswer{Value::string("A")}, HostValueAnswer{Value::string("B")}},
       {"lookup(a)", "lookup(b)"},
       "AB"},
      {"an error answer rejects the call's promise",
       "(async () => { try { await lookup(1); } catch (e) { return e.name + ' ' + e.message; } "
       "})()",
       {HostErrorAnswer{"TypeError", "no such item", std::nullopt}},
       {"lookup(1)"},
       "TypeError no such item"},
      {"a synchronous call gets the value on its frame",
       "const x = lookup(2); x + 1",
       {HostValueAnswer{Value::number(5)}},
       {"lookup(2)"},
       "6"},
      {"a synchronous error answer is thrown at the call",
       "let r; try { lookup(1); } catch (e) { r = e.name + ':' + e.message; } r",
       {HostErrorAnswer{"RangeError", "out", std::nullopt}},
       {"lookup(1)"},
       "RangeError:out"},
      {"a console call delivers undefined",
       "(async () => { const v = await console.log('hi'); return typeof v; })()",
       {HostValueAnswer{Value::number(9)}},
       {"console.log(hi)"},
       "undefined"},
      {"a cancellation ends the run",
       "(async () => { await lookup(1); return 1; })()",
       {HostCancelledAnswer{}},
       {"lookup(1)"},
       "<Limit> execution cancelled"},
      {"a host function as reaction handler",
       "Promise.resolve('k').then(lookup)",
       {HostValueAnswer{Value::string("v")}},
       {"lookup(k)"},
       "v"},
      {"a structured answer becomes an engine value before it is delivered",
       "(async () => { const v = await lookup(1); return v.items.length + v.name; })()",
       {structured_object_answer()},
       {"lookup(1)"},
       "2ab"},
      {"a structured answer on a synchronous call",
       "lookup(1).items[1] * 2",
       {structured_object_answer()},
       {"lookup(1)"},
       "6"},
      {"a structured error answer carries its code and details",
       "let r; try { lookup(1); } catch (e) { r = [e.name, e.message, e.code, e.details.items[0]]; "
       "}"
       "r.join(' ')",
       {async::HostStructuredErrorAnswer{runtime::HostError{
           "TypeError", "bad", "E1",
           std::get<async::HostStructuredAnswer>(structured_object_answer()).value}}},
       {"lookup(1)"},
       "TypeError bad E1 1"},
      {"Promise.all over a host call and a plain value",
       "(async () => (await Promise.all([lookup('x'), 2])).length)()",
       {HostValueAnswer{Value::string("y")}},
       {"lookup(x)"},
       "2"},
  };
  for (const auto& c : cases) {
    // A copy, because the cases are const and converse moves the answers out of the list it
    // receives.
    std::vector<HostAnswer> answers = c.answers;
    Conversation conversation = converse(c.source, std::move(answers));
    EXPECT_EQ(conversation.stops, c.stops) << c.name;
    EXPECT_EQ(conversation.end, c.end) << c.name;
  }
}

// An answer that cannot become an engine value leaves the run stopped on its call, so the host
// can answer again; the same holds for an error answer whose details cannot cross.
TEST(HostCallResume, RefusedStructuredAnswerKeepsTheCall) {
  // The same sum with the call once on a synchronous frame and once behind a promise, since the
  // two are resumed in different ways and both must keep the call after a refusal.
  const char* sources[] = {"lookup(1) + 1", "(async () => (await lookup(1)) + 1)()"};
  // A hole outside an array is the simplest value the import refuses. The first answer is the hole
  // itself; the second hides it in the error's details, which are imported before the Error object
  // is built.
  const HostAnswer refused[] = {
      async::HostStructuredAnswer{runtime::StructuredValue::hole()},
      async::HostStructuredErrorAnswer{
          runtime::HostError{"Error", "m", std::nullopt, runtime::StructuredValue::hole()}},
  };
  for (const char* source : sources) {
    for (const HostAnswer& answer : refused) {
      // Each pair of script and answer gets a fresh run, so that one refusal cannot influence the
      // next.
      testing::Run run = run_source(source, with_capabilities());
      ASSERT_TRUE(run.outcome && run.outcome->ok()) << source;
      auto execution = std::move(std::get<SuspendedOutcome>(run.outcome->value()).execution);
      // Starts as false so that the check below proves the resumption set it. The flag tells a
      // refused answer apart from a run that failed, as both return an error.
      bool answer_refused = false;
      auto failed = async::resume_with_host_result(execution->runtime, answer, &answer_refused);
      ASSERT_FALSE(failed.ok()) << source;
      EXPECT_TRUE(answer_refused) << source;
      // The text is the conversion's own, so the failure is known to come from importing the
      // answer and not from the script.
      EXPECT_EQ(failed.error().message(), "array holes can only appear inside structured arrays");
      // The same runtime is resumed again without restarting the script. This can succeed only if
      // the refused answer left the call pending.
      auto resumed = async::resume_with_host_result(
          execution->runtime, async::HostStructuredAnswer{runtime::StructuredValue::finite(4)});
      ASSERT_TRUE(resumed.ok()) << source << ": " << resumed.error().message();
      auto* completed = std::get_if<CompletedOutcome>(&resumed.value());
      ASSERT_NE(completed, nullptr) << source;
      auto text = coerce_to_string(execution->runtime, completed->root_result);
      ASSERT_TRUE(text.ok());
      // The second answer reached the original call: 4 + 1 is 5 in both scripts.
      EXPECT_EQ(*text, "5") << source;
    }
  }
}

// Host calls inside promise setup callbacks (a `new Promise` executor, an adopted thenable's
// `then`) and inside async callbacks of builtins.
TEST(HostCallResume, HostCallsInsideSetupAndAsyncCallbacks) {
  // The first four cases run a call where the script cannot be stopped, so they expect no stops
  // and need no answers: the call throws a TypeError, which rejects the promise and is caught. The
  // fourth prints only e.message, so its text lacks the "TypeError: " prefix. In the last two,
  // async code is running, so lookup returns a promise and the call waits in a queue. The two map
  // callbacks queue 1 and then 2, are answered "A" and "B" in that order, and join to "A,B".
  const ConversationCase cases[] = {
      {"a call inside an executor outside async code rejects the promise",
       "new Promise(() => { lookup(1); }).catch(e => e.name + ': ' + e.message)",
       {},
       {},
       "TypeError: Promise executors do not support synchronous host suspensions"},
      {"a host function as executor outside async code",
       "new Promise(lookup).catch(e => e.name + ': ' + e.message)",
       {},
       {},
       "TypeError: Promise executors do not support synchronous host suspensions"},
      {"a call inside an adopted thenable's then",
       "Promise.resolve({ then(r) { r(lookup(1)); } }).catch(e => e.name + ': ' + e.message)",
       {},
       {},
       "TypeError: adopted thenables do not support synchronous host suspensions"},
      {"a call inside a function the executor calls",
       "function ask() { return lookup(1); } new Promise((r) => r(ask())).catch(e => e.message)",
       {},
       {},
       "Promise executors do not support synchronous host suspensions"},
      {"inside async code the executor's call is queued",
       "(async () => { let p; new Promise(() => { p = lookup(1); }); return await p; })()",
       {HostValueAnswer{Value::number(5)}},
       {"lookup(1)"},
       "5"},
      {"async map callbacks queue their calls in order",
       "(async () => (await Promise.all([1, 2].map(async (x) => lookup(x)))).join())()",
       {HostValueAnswer{Value::string("A")}, HostValueAnswer{Value::string("B")}},
       {"lookup(1)", "lookup(2)"},
       "A,B"},
  };
  for (const auto& c : cases) {
    std::vector<HostAnswer> answers = c.answers;
    Conversation conversation = converse(c.source, std::move(answers));
    EXPECT_EQ(conversation.stops, c.stops) << c.name;
    EXPECT_EQ(conversation.end, c.end) << c.name;
  }
}

TEST(HostCallResume, OutstandingCallsAreLimited) {
  // With a limit of 1 the first lookup is queued and the second exceeds the limit. Nothing is
  // awaited between them, so the run fails before it first stops, which is why even the first call
  // never appears among the stops and no answers are supplied.
  Conversation conversation =
      converse("(async () => { lookup(1); lookup(2); })()", {}, with_capabilities(1));
  EXPECT_TRUE(conversation.stops.empty());
  EXPECT_EQ(conversation.end, "<Limit> outstanding host-call limit exhausted");
}

TEST(HostCallResume, EachSuspensionTakesANewNonce) {
  testing::Run run =
      run_source("(async () => { await lookup(1); await lookup(2); })()", with_capabilities());
  ASSERT_TRUE(run.outcome && run.outcome->ok());
  auto first = std::move(std::get<SuspendedOutcome>(run.outcome->value()).execution);
  // Copied before resuming, because the resumption works on this same runtime and the old number
  // could not be read reliably afterwards.
  const std::uint64_t first_nonce = first->runtime.snapshot_nonce;
  // The script ignores what lookup returns, so a default answer is enough to carry it to the
  // second await.
  auto resumed = async::resume_with_host_result(first->runtime, HostValueAnswer{});
  ASSERT_TRUE(resumed.ok());
  // std::get throws if the run finished instead of stopping again, so the test also fails when the
  // second call does not suspend.
  auto& second = std::get<SuspendedOutcome>(resumed.value()).execution;
  // Only a difference is required; the test does not rely on the numbers rising.
  EXPECT_NE(second->runtime.snapshot_nonce, first_nonce);
}

}  // namespace
}  // namespace quindle::vm::testing
