// The input materializer and contexts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/adapter/materializer.hpp"
#include "framework/context/context.hpp"

namespace {

namespace jv = vossel::framework::jsonvalue;
const vossel::framework::context::Key<int> kKey;
using vossel::framework::context::Context;
using namespace std::chrono_literals;

TEST(Materializer, KeysInOrderListsJoined) {
  vossel::framework::adapter::DefaultMaterializer m;
  jv::Object values = jv::Object::Record();  // insertion order is not what decides
  values.set("b", true);
  values.set("a", jv::Array{"x", "y"});
  values.set("n", jv::Number{"12345678901234567890"});
  // A member gives two arguments, "--" with its key and then its value as text; list elements are
  // joined with a comma. The number is larger than an int64 can hold and keeps its digits.
  EXPECT_EQ(m.Materialize(&values),
            (std::vector<std::string>{"--a", "x,y", "--b", "true", "--n", "12345678901234567890"}));
  EXPECT_TRUE(m.Materialize(nullptr).empty());
}

TEST(Context, CancellationReachesDescendantsOnly) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [sibling, cancel_sibling] = Context::WithCancel(Context::Background());
  // Hangs below child, so it must end with child and also see what parent does not.
  auto valued = Context::WithValue(child, kKey, std::make_shared<const int>(7));
  EXPECT_FALSE(valued->Done());
  cancel_child();
  EXPECT_TRUE(valued->Done());
  EXPECT_FALSE(parent->Done());
  cancel_parent();
  EXPECT_EQ(parent->Err(), vossel::framework::context::Canceled());
  EXPECT_FALSE(sibling->Done());
  // The value can still be read after cancellation. The lookup does not go downwards, so parent
  // has none.
  EXPECT_EQ(*valued->Value(kKey), 7);
  EXPECT_EQ(parent->Value(kKey), nullptr);
  // A context derived from a cancelled one starts cancelled.
  auto [late, cancel_late] = Context::WithCancel(parent);
  EXPECT_TRUE(late->Done());
  EXPECT_FALSE(Context::Background()->Done());
  cancel_sibling();
  cancel_late();
}

TEST(Context, DeadlinesEndWaits) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  auto [inner, cancel_inner] = Context::WithTimeout(ctx, 1h);
  EXPECT_EQ(inner->Deadline(), ctx->Deadline());  // the nearer deadline holds
  // WaitFor returns true once the context has ended; 10s is only an upper bound, since the
  // inherited deadline passes after about 30ms.
  EXPECT_TRUE(inner->WaitFor(10s));
  EXPECT_EQ(inner->Err(), vossel::framework::context::DeadlineExceeded());
  auto [live, cancel_live] = Context::WithCancel(Context::Background());
  // The init-capture copies the cancel function out of the structured binding. The join means the
  // context has already ended when the wait below starts, so that wait must see a past
  // cancellation.
  std::thread([cancel = cancel_live] { cancel(); }).join();
  EXPECT_TRUE(live->WaitFor(10s));
  cancel();
  cancel_inner();
}

}  // namespace
