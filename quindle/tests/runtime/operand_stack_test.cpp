// The operand stack: pushes across growth (of its own values too), cutting, erasing, copies and
// moves, the frame storage pool that hands stacks from returned frames to new ones, and the
// stack's wire form, which is the one of a list of values.
#include "runtime/operand_stack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/frame.hpp"
#include "runtime/heap_records.hpp"
#include "snapshot/byte_test_support.hpp"
#include "snapshot/runtime_codec.hpp"

namespace quindle::runtime {
namespace {

// The stack's values as text, bottom first ("n1 s:a u").
std::string contents(const OperandStack& stack) {
  std::string out;
  for (const Value& value : stack) {
    if (!out.empty()) out += ' ';
    if (value.is_number()) {
      out += 'n' + std::to_string(static_cast<int>(value.as_number()));
    } else if (value.is_string()) {
      out += "s:" + std::string(value.text());
    } else if (value.is_undefined()) {
      out += 'u';
    } else {
      out += '?';
    }
  }
  return out;
}

TEST(OperandStack, PushesKeepOrderAcrossGrowth) {
  OperandStack stack;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 0) {
      stack.push_back(Value::string("t" + std::to_string(i)));
    } else {
      const Value number = Value::number(i);
      stack.push_back(number);
    }
    if (!expected.empty()) expected += ' ';
    expected += i % 3 == 0 ? "s:t" + std::to_string(i) : 'n' + std::to_string(i);
  }
  EXPECT_EQ(stack.size(), 100u);
  EXPECT_GE(stack.capacity(), 100u);
  EXPECT_EQ(contents(stack), expected);
}

TEST(OperandStack, PushesOfItsOwnValuesSurviveGrowth) {
  // Each push of a value of the stack below finds the stack full, so the storage moves while the
  // pushed value is read from it.
  const std::vector<int> sizes = {1, 8, 16, 32};
  for (int size : sizes) {
    OperandStack stack;
    for (int i = 0; i < size; ++i) stack.push_back(Value::string("v" + std::to_string(i)));
    while (stack.size() < stack.capacity()) stack.push_back(Value::string("f"));
    const std::size_t full = stack.size();
    stack.push_back(stack.back());
    ASSERT_EQ(stack.size(), full + 1) << size;
    EXPECT_EQ(stack.back().text(), stack[full - 1].text()) << size;

    while (stack.size() < stack.capacity()) stack.push_back(Value::number(1));
    stack.push_back(std::move(stack[0]));
    ASSERT_TRUE(stack.back().is_string()) << size;
    EXPECT_EQ(stack.back().text(), "v0") << size;
    EXPECT_TRUE(stack[0].is_undefined()) << size;

    while (stack.size() < stack.capacity()) stack.push_back(Value::number(2));
    Value& made = stack.emplace_back(stack[1]);
    EXPECT_EQ(&made, &stack.back());
    ASSERT_TRUE(made.is_string()) << size;
    EXPECT_EQ(made.text(), stack[1].text()) << size;
  }
}

TEST(OperandStack, CutsFillsAndErases) {
  struct Case {
    const char* name;
    void (*change)(OperandStack&);
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"pop", [](OperandStack& s) { s.pop_back(); }, "n0 s:a n2"},
      {"resize down", [](OperandStack& s) { s.resize(2); }, "n0 s:a"},
      {"resize up", [](OperandStack& s) { s.resize(6); }, "n0 s:a n2 s:b u u"},
      {"resize same", [](OperandStack& s) { s.resize(4); }, "n0 s:a n2 s:b"},
      {"clear", [](OperandStack& s) { s.clear(); }, ""},
      {"erase to end", [](OperandStack& s) { s.erase(s.begin() + 1, s.end()); }, "n0"},
      {"erase middle", [](OperandStack& s) { s.erase(s.begin() + 1, s.begin() + 3); }, "n0 s:b"},
      {"erase nothing", [](OperandStack& s) { s.erase(s.begin() + 2, s.begin() + 2); },
       "n0 s:a n2 s:b"},
      {"back write", [](OperandStack& s) { s.back() = Value::number(9); }, "n0 s:a n2 n9"},
  };
  for (const Case& c : cases) {
    OperandStack stack = {Value::number(0), Value::string("a"), Value::number(2),
                          Value::string("b")};
    c.change(stack);
    EXPECT_EQ(contents(stack), c.expected) << c.name;
    EXPECT_EQ(stack.empty(), std::string(c.expected).empty()) << c.name;
    // The stack stays usable after every change.
    stack.push_back(Value::number(7));
    EXPECT_TRUE(stack.back().is_number()) << c.name;
  }
}

TEST(OperandStack, CopiesAreDeepAndMovesTakeTheStorage) {
  OperandStack stack = {Value::string("a"), Value::number(1)};
  OperandStack copy(stack);
  copy.push_back(Value::string("b"));
  EXPECT_EQ(contents(stack), "s:a n1");
  EXPECT_EQ(contents(copy), "s:a n1 s:b");

  copy = stack;
  EXPECT_EQ(contents(copy), "s:a n1");
  copy = copy;  // NOLINT: assigning a stack to itself keeps it
  EXPECT_EQ(contents(copy), "s:a n1");

  const Value* storage = stack.data();
  OperandStack moved(std::move(stack));
  EXPECT_EQ(moved.data(), storage);
  EXPECT_TRUE(stack.empty());  // NOLINT: a moved-from stack is empty
  EXPECT_EQ(stack.capacity(), 0u);
  stack.push_back(Value::number(3));
  EXPECT_EQ(contents(stack), "n3");

  OperandStack target = {Value::number(5)};
  target = std::move(moved);
  EXPECT_EQ(contents(target), "s:a n1");
  EXPECT_EQ(target.data(), storage);
  target = {Value::number(8)};
  EXPECT_EQ(contents(target), "n8");
}

TEST(FrameStoragePool, ReturnedStacksGoToLaterFramesEmptied) {
  FrameStoragePool pool;
  std::vector<Frame> frames;
  frames.reserve(4);
  Frame& first = pool.push(frames);
  first.stack.push_back(Value::string("held"));
  const Value* storage = first.stack.data();
  pool.pop(frames);
  EXPECT_TRUE(frames.empty());
  Frame& second = pool.push(frames);
  EXPECT_TRUE(second.stack.empty());
  EXPECT_EQ(second.stack.data(), storage);
  // A stack grown past what the pool keeps is let go, not kept.
  second.stack.resize(1000);
  pool.pop(frames);
  Frame& third = pool.push(frames);
  EXPECT_EQ(third.stack.capacity(), 0u);
  pool.pop(frames);

  // More frames than the pool keeps stacks for: each new frame still starts empty.
  for (int i = 0; i < 100; ++i) pool.push(frames).stack.push_back(Value::number(i));
  while (!frames.empty()) pool.pop(frames);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(pool.push(frames).stack.empty()) << i;
  }
  // A copied pool keeps nothing; a cleared one neither.
  FrameStoragePool copy(pool);
  while (!frames.empty()) pool.pop(frames);
  pool.clear();
  EXPECT_EQ(pool.push(frames).stack.capacity(), 0u);
}

TEST(FrameStoragePool, BareFramesTakeOnlyAStackAndLeaveTheOtherListsKept) {
  FrameStoragePool pool;
  std::vector<Frame> frames;
  frames.reserve(4);
  Frame& block = pool.push(frames);
  block.scope_stack.push_back(EnvKey{1, 1});
  block.handlers.push_back(ExceptionHandler{});
  const EnvKey* scopes = block.scope_stack.data();
  const ExceptionHandler* handlers = block.handlers.data();
  pool.pop(frames);
  ASSERT_TRUE(pool.keeps_lists());
  // A bare frame takes none of them, and returns as a frame with none does.
  Frame& bare = pool.push_bare(frames);
  EXPECT_EQ(bare.scope_stack.capacity(), 0u);
  EXPECT_EQ(bare.handlers.capacity(), 0u);
  pool.pop(frames);
  EXPECT_TRUE(pool.keeps_lists());
  // Given them after all, it holds them emptied, as a frame push() makes would.
  Frame& given = pool.push_bare(frames);
  pool.give_lists(given);
  EXPECT_TRUE(given.scope_stack.empty());
  EXPECT_EQ(given.scope_stack.data(), scopes);
  EXPECT_TRUE(given.handlers.empty());
  EXPECT_EQ(given.handlers.data(), handlers);
  EXPECT_FALSE(pool.keeps_lists());
  // One that grows a list on its own gives it back when it returns.
  Frame& grown = pool.push_bare(frames);
  grown.active_finally.push_back(ActiveFinallyState{});
  const ActiveFinallyState* finally_states = grown.active_finally.data();
  pool.pop(frames);
  pool.pop(frames);
  Frame& next = pool.push(frames);
  EXPECT_EQ(next.active_finally.data(), finally_states);
  EXPECT_TRUE(next.active_finally.empty());
}

TEST(FrameStoragePool, OnlyACallsFrameStartsWithItsChainAndCopiesDropIt) {
  FrameStoragePool pool;
  std::vector<Frame> frames;
  Environment record;
  Environment parent;
  const EnvKey env{3, 1};
  Frame& seeded = pool.push(frames, std::uint64_t{0}, std::uint64_t{0}, env, &record, &parent);
  ASSERT_TRUE(seeded.env_chain.holds(env));
  EXPECT_EQ(seeded.env_chain.held(0), &record);
  EXPECT_EQ(seeded.env_chain.held(1), &parent);
  // A moved frame keeps its records (the same runtime's); a copied one is another runtime's.
  Frame moved = std::move(frames.back());
  EXPECT_TRUE(moved.env_chain.holds(env));
  EXPECT_EQ(moved.env_chain.held(0), &record);
  Frame copied = moved;
  EXPECT_FALSE(copied.env_chain.holds(env));
  Frame assigned;
  assigned.env_chain = moved.env_chain;
  EXPECT_FALSE(assigned.env_chain.holds(env));
  EXPECT_TRUE(moved.env_chain.holds(env));
  pool.pop(frames);
  // Without the records (a frame bound step by step), nothing is resolved; without a parent,
  // only the frame's own record is.
  EXPECT_FALSE(pool.push(frames).env_chain.holds(EnvKey()));
  pool.pop(frames);
  const Frame& alone = pool.push(frames, std::uint64_t{0}, std::uint64_t{0}, env, &record, nullptr);
  EXPECT_TRUE(alone.env_chain.holds(env));
  EXPECT_FALSE(alone.env_chain.holds_running_level(1));
  pool.pop(frames);
  EXPECT_FALSE(pool.push(frames, std::uint64_t{0}, std::uint64_t{0}, env, nullptr, nullptr)
                   .env_chain.holds(env));
}

TEST(OperandStack, IsWrittenAsAListOfValues) {
  const std::vector<Value> values = {Value::number(2), Value::string("s"), Value::null()};
  OperandStack stack;
  for (const Value& value : values) stack.push_back(value);
  const std::vector<uint8_t> bytes = snapshot::testing::encode(stack);
  EXPECT_EQ(bytes, snapshot::testing::encode(values));
  OperandStack back;
  ASSERT_EQ(snapshot::testing::decode(bytes, back), "");
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(snapshot::testing::encode(back), bytes);
  EXPECT_EQ(snapshot::testing::encode(OperandStack()),
            snapshot::testing::encode(std::vector<Value>()));

  // A count larger than the bytes that follow fails without reserving for it.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 8);
  truncated[7] = 0x10;
  OperandStack partial;
  EXPECT_NE(snapshot::testing::decode(truncated, partial), "");
}

}  // namespace
}  // namespace quindle::runtime
