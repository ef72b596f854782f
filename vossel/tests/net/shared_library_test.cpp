// Libraries loaded at first use: a missing library or function is a failure with its reason,
// and a library the program cannot go without ends it as the dynamic loader would.
#include <gtest/gtest.h>

#include <cstring>

#include "net/shared_library.hpp"

namespace vossel::net {
namespace {

TEST(SharedLibraryTest, ResolvesAndReportsWhatIsMissing) {
  SharedLibrary libc("libc.so.6");
  decltype(&::strlen) found = nullptr;
  EXPECT_TRUE(libc.resolve("strlen", found));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found("four"), 4u);
  EXPECT_TRUE(libc.loaded());
  EXPECT_EQ(libc.failure(), "");
  void (*missing)() = nullptr;
  EXPECT_FALSE(libc.resolve("no_such_function_here", missing));
  EXPECT_EQ(libc.failure(), "libc.so.6 lacks no_such_function_here");

  SharedLibrary absent("libvossel-absent.so.9");
  EXPECT_FALSE(absent.loaded());
  EXPECT_FALSE(absent.resolve("strlen", found));
  EXPECT_EQ(absent.failure().rfind("cannot load libvossel-absent.so.9: ", 0), 0u)
      << absent.failure();
}

TEST(SharedLibraryTest, FatalFailureExitsLikeTheLoader) {
  EXPECT_EXIT(SharedLibrary("libvossel-absent.so.9").fail_fatally(), testing::ExitedWithCode(127),
              "vossel: cannot load libvossel-absent.so.9: ");
}

}  // namespace
}  // namespace vossel::net
