// Updates of members and elements (`o.n++`, `--a[i]`, `x = ++counts[k]`, `a[i] += x`): which
// instruction runs the decoder joins into one MemberUpdate or ElementCompound record, and that
// the joined run leaves every figure as
// its instructions stepped one at a time leave it (result, error text, instruction count, heap,
// records, counters, the ip where a limit stops the run) at every instruction budget, at heap
// and allocation limits and with a collection at every allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

using bytecode::DecodedOp;

// The records of the root function of `source` whose operation is a MemberUpdate, as
// "index:shape" texts in order.
std::vector<std::string> member_update_records(const std::string& source) {
  std::vector<std::string> found;
  auto program = compile_or_fail(source);
  if (!program) return found;
  const auto& code = program->functions[program->root].code;
  const auto records = bytecode::decode_code(code);
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (records[at].op != DecodedOp::MemberUpdate) continue;
    EXPECT_EQ(records[at].base, bytecode::Opcode::LoadName) << source << " at " << at;
    found.push_back(std::to_string(at) + ":" + std::to_string(records[at].sub));
  }
  return found;
}

TEST(MemberUpdate, TheDecoderJoinsEachFormOfUpdate) {
  using bytecode::kUpdateComputed;
  using bytecode::kUpdateKeepsValue;
  using bytecode::kUpdatePostfix;
  using bytecode::kUpdateThenPop;
  struct Case {
    const char* source;
    std::vector<int> shapes;  // of the MemberUpdate records, in order
  };
  const std::vector<Case> cases = {
      {"let o = {n: 1}; o.n++; 0", {kUpdatePostfix | kUpdateThenPop}},
      {"let o = {n: 1}; ++o.n; 0", {0}},
      {"let o = {n: 1}; let x = ++o.n; let y = o.n--; x + y", {kUpdateKeepsValue, kUpdatePostfix}},
      {"let a = [1]; let i = 0; a[i]++; --a[0]; 0",
       {kUpdateComputed | kUpdatePostfix | kUpdateThenPop, kUpdateComputed}},
      {"let a = [1]; let x = ++a[0]; x", {kUpdateComputed | kUpdateKeepsValue}},
      {"let g = [[1]]; g[0][0]++; 0", {kUpdateComputed | kUpdatePostfix | kUpdateThenPop}},
      // Compound assignments and updates of bindings take no temporaries.
      {"let o = {n: 1}; o.n += 2; let x = 1; x++; 0", {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = member_update_records(c.source);
    ASSERT_EQ(found.size(), c.shapes.size()) << c.source;
    for (std::size_t k = 0; k < found.size(); ++k) {
      EXPECT_TRUE(found[k].ends_with(":" + std::to_string(c.shapes[k])))
          << c.source << " " << found[k];
    }
  }
}

TEST(MemberUpdate, CompoundAssignmentsOfElementsJoinWhenTheOperandIsABindingOrANumber) {
  auto program = compile_or_fail(
      "let a = [1]; let i = 0; let x = 2; a[i] += x; let y = (a[0] -= 1); a[i] *= x + 1; y");
  ASSERT_TRUE(program);
  const auto& code = program->functions[program->root].code;
  const auto records = bytecode::decode_code(code);
  std::vector<std::size_t> joined;
  std::size_t pairs = 0;
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (records[at].base == bytecode::Opcode::Dup2) ++pairs;
    if (records[at].op == DecodedOp::ElementCompound) joined.push_back(at);
  }
  // The third operand is an expression: its assignment stays as its instructions.
  EXPECT_EQ(pairs, 3u);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(records[joined[0] + 4].base, bytecode::Opcode::SetPropComputedDiscard);
  EXPECT_EQ(records[joined[1] + 4].base, bytecode::Opcode::SetPropComputed);
  EXPECT_EQ(bytecode::decode_code(code, false)[joined[0]].op, DecodedOp::Dup2);
}

TEST(MemberUpdate, RunsOfOtherInstructionsStayApart) {
  namespace ins = bytecode::ins;
  const std::string obj = std::string("\0quindle_update_obj_0", 21);
  const std::string val = std::string("\0quindle_update_value_1", 23);
  const auto run = [&](const std::string& object_again, const std::string& value,
                       const std::string& written) {
    return std::vector<bytecode::Instruction>{
        ins::LoadName{obj},
        ins::GetPropStatic{"n", false},
        ins::Update{bytecode::UpdateOperator::Increment},
        ins::DeclareName{value, true},
        ins::InitializePattern{frontend::Pattern{frontend::Pattern::Identifier{{}, value}}},
        ins::LoadName{object_again},
        ins::LoadName{value},
        ins::SetPropStaticDiscard{written},
        ins::Return{},
    };
  };
  EXPECT_EQ(bytecode::decode_code(run(obj, val, "n"))[0].op, DecodedOp::MemberUpdate);
  // Another object loaded for the write, the value held in the object's temporary, another
  // member written.
  EXPECT_EQ(bytecode::decode_code(run(val, val, "n"))[0].op, DecodedOp::LoadName);
  EXPECT_EQ(bytecode::decode_code(run(obj, obj, "n"))[0].op, DecodedOp::LoadName);
  EXPECT_EQ(bytecode::decode_code(run(obj, val, "m"))[0].op, DecodedOp::LoadName);
  // Without fusion every record is its instruction's own.
  EXPECT_EQ(bytecode::decode_code(run(obj, val, "n"), false)[0].op, DecodedOp::LoadName);
}

// What a run leaves behind: its summary, the instruction count, the heap bytes and records in
// use, every deterministic counter (but the collector's where it collects at every allocation),
// and the top frame's ip and operand count.
std::string joined_run_figures(const std::string& source, bool fuse,
                               const runtime::RuntimeLimits& limits,
                               bool collect_every_allocation) {
  auto program = compile_or_fail(source);
  if (!program) return "<no program>";
  if (!fuse) {
    EXPECT_TRUE(bytecode::decode_without_fusion(*program));
  }
  StartOptions options;
  options.limits = limits;
  auto instantiated = instantiate_runtime(program, options);
  if (!instantiated.ok()) return "<no runtime>";
  Run run;
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  Runtime& rt = *run.runtime;
  rt.profiling_enabled = true;
  rt.collect_every_allocation = collect_every_allocation;
  run.outcome.emplace(start_program_execution(rt));
  std::string state =
      (run.outcome->ok() ? run.summary() : format_engine_error(run.outcome->error())) +
      " instr=" + std::to_string(rt.instruction_counter) +
      " heap=" + std::to_string(rt.heap_bytes_in_use) +
      " records=" + std::to_string(rt.live_allocations);
#define QUINDLE_UPDATE_COUNTER(name)                                               \
  if (rt.metrics.name != 0 && std::string_view(#name) != "gc_total_time_ns" &&     \
      !(collect_every_allocation && std::string_view(#name).starts_with("gc_"))) { \
    state += " " #name "=" + std::to_string(rt.metrics.name);                      \
  }
  QUINDLE_RUNTIME_COUNTERS(QUINDLE_UPDATE_COUNTER)
#undef QUINDLE_UPDATE_COUNTER
  if (!rt.frames.empty()) {
    state += " ip=" + std::to_string(rt.frames.back().ip) +
             " stack=" + std::to_string(rt.frames.back().stack.size());
  }
  return state;
}

// Programs of updates whose runs meet every case a step may leave to the next one: members that
// are not numbers, receivers that change kind, elements in, at and past an array's length,
// holes, keys that are not indexes, text keys of objects that do not hold them, a write into a
// binding's redeclared temporary (a loop without a block), and an error in the middle.
const char* const kJoinedPlainUpdates =
    "const o = {n: 0, s: 'x', m: 1.5, b: 1n}; const c = {count: 0, bump() { this.count++; return "
    "this.count; }};\n"
    "let t = 0;\n"
    "for (let i = 0; i < 12; i++) {\n"
    "  o.n++; t += ++o.n + o.m--; t += c.bump(); if (i === 5) o.m = 'q';\n"
    "  o.b++; if (i === 7) o.n = '7'; if (i === 9) o.n = 0;\n"
    "}\n"
    "let j = 0; while (j < 5) { o.n--; j++; }\n"
    "while (j < 9) j += o.n-- === o.n + 1;\n"
    "[o.n, o.m, o.b, t, c.count].join()";

const char* const kJoinedElementUpdates =
    "const a = [1, 2, 3]; const g = [[0, 1], [2, 3]]; const counts = {}; const keys = ['a', 'b', "
    "'c', 'a'];\n"
    "let t = 0;\n"
    "for (let i = 0; i < 10; i++) {\n"
    "  a[i % 5]++; t += --a[i % 3] + a[i % 2]++; g[i % 2][(i + 1) % 2]--;\n"
    "  const k = keys[i % 4]; counts[k] = (counts[k] || 0) + 1; if (i % 4 !== 2) counts[k]++;\n"
    "  a['1']++; a[1.5]++; if (i === 6) a[20]++;\n"
    "}\n"
    "[a.join(), g.join('|'), counts.a, counts.b, t, a.length].join(';')";

const char* const kJoinedChangingReceivers =
    "const items = [{v: 1}, [5, 6], {v: 'a'}, 'text', {v: 2}, {w: 1}];\n"
    "let out = '';\n"
    "for (let i = 0; i < 14; i++) {\n"
    "  const x = items[i % items.length];\n"
    "  try { x.v++; out += typeof x.v; } catch (e) { out += e.message.length; }\n"
    "  try { x[0]++; } catch (e) { out += '!'; }\n"
    "}\n"
    "let u; try { u.n++; } catch (e) { out += e.message; }\n"
    "const it = [1, 2, 3].values(); function f() {} f.count = 1; globalThis.g = 1;\n"
    "for (let i = 0; i < 3; i++) {\n"
    "  const st = it.next(); st.value++; ++st.value; out += st.value; f.count++; globalThis.g++;\n"
    "  Math.E++;\n"
    "}\n"
    "out + f.count + g + Math.E";

// Compound assignments of elements by a binding or a number: array elements in place, appended
// and past the end, text keys held and not held (and "constructor"), texts appended, an operand
// that stops being a number, one in its dead zone, and the value used.
const char* const kJoinedElementCompounds =
    "const a = [1, 2, 3]; const g = [[1, 2], [3, 4]]; const m = {a: 1, b: 'x'}; const s = ['p', "
    "'q'];\n"
    "let t = 0; let step = 2; const names = ['a', 'b', 'c', 'constructor'];\n"
    "for (let i = 0; i < 8; i++) {\n"
    "  a[i % 4] += step; a[i % 3] -= 1; a[i % 2] *= 2; a[i % 3] %= 7; g[i % 2][i % 2] += i;\n"
    "  t += (a[0] += 1); m[names[i % 3]] += 1; s[i % 2] += 'z'; a[2] /= 2;\n"
    "  if (i === 4) step = 'w'; if (i === 6) step = 3;\n"
    "  a[i + 10] += 1;\n"
    "}\n"
    "let err = ''; try { a[0] += late; } catch (e) { err = e.message; } let late = 1;\n"
    "try { m[names[3]] += 1; } catch (e) { err += e.message; }\n"
    "[a.join(), g.join('|'), m.a, m.b, String(m.c), s.join(), t, err.length, a.length].join(';')";

const char* const kJoinedUncaughtUpdate =
    "const o = {n: 1}; let x = o; for (let i = 0; i < 6; i++) { x.n++; if (i === 3) x = null; }";

struct JoinedUpdateCase {
  const char* name;
  const char* source;
  std::uint64_t budgets;  // every budget from 0 up to this one is tried
};

const std::vector<JoinedUpdateCase>& joined_update_cases() {
  static const std::vector<JoinedUpdateCase> cases = {
      {"plain members", kJoinedPlainUpdates, 2000},
      {"elements and text keys", kJoinedElementUpdates, 2000},
      {"receivers that change kind", kJoinedChangingReceivers, 1400},
      {"compound assignments of elements", kJoinedElementCompounds, 1300},
      {"an uncaught error", kJoinedUncaughtUpdate, 200},
  };
  return cases;
}

TEST(MemberUpdate, JoinedRunsStopWhereSingleStepsStopAtEveryBudget) {
  for (const JoinedUpdateCase& c : joined_update_cases()) {
    for (std::uint64_t budget = 0; budget <= c.budgets; ++budget) {
      runtime::RuntimeLimits limits;
      limits.instruction_budget = budget;
      ASSERT_EQ(joined_run_figures(c.source, true, limits, false),
                joined_run_figures(c.source, false, limits, false))
          << c.name << " at budget " << budget;
    }
  }
}

TEST(MemberUpdate, JoinedRunsMeetHeapAndAllocationLimitsAsSingleStepsDo) {
  for (const JoinedUpdateCase& c : joined_update_cases()) {
    const std::string whole = joined_run_figures(c.source, false, {}, false);
    EXPECT_EQ(joined_run_figures(c.source, true, {}, false), whole) << c.name;
    EXPECT_EQ(joined_run_figures(c.source, true, {}, true),
              joined_run_figures(c.source, false, {}, true))
        << c.name;
    for (std::uint64_t bytes = 9'000; bytes <= 16'000; bytes += 37) {
      runtime::RuntimeLimits limits;
      limits.heap_limit_bytes = bytes;
      ASSERT_EQ(joined_run_figures(c.source, true, limits, false),
                joined_run_figures(c.source, false, limits, false))
          << c.name << " at heap limit " << bytes;
    }
    for (std::uint64_t count = 20; count <= 400; count += 3) {
      runtime::RuntimeLimits limits;
      limits.allocation_budget = count;
      ASSERT_EQ(joined_run_figures(c.source, true, limits, false),
                joined_run_figures(c.source, false, limits, false))
          << c.name << " at allocation budget " << count;
    }
  }
}

}  // namespace
}  // namespace quindle::vm::testing
