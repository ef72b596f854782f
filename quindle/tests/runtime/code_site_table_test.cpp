// The per-site table: lookups by position for sites inside the dense bounds, a hashed side
// index for the rest, insertion order, and clearing; the per-site hints kept in the index itself.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "runtime/code_site_table.hpp"

namespace quindle::runtime {
namespace {

using Table = CodeSiteTable<int>;

// Sites next to the ones both tests store, inside and past the dense bounds: none is stored.
std::vector<CodeSite> absent_neighbours() {
  return {{0, 1}, {0, 8}, {1, 0}, {2, 2}, {3, 3}, {4, 0}, {Table::kDenseFunctions, 2},
          {1, Table::kDenseInstructions + 4}};
}

TEST(CodeSiteTable, FindsWhatWasInsertedAndNothingElse) {
  Table table;
  const std::vector<CodeSite> sites = {
      {0, 0},
      {0, 7},
      {3, 2},
      {0, 6},
      {Table::kDenseFunctions, 1},         // past the dense functions
      {1, Table::kDenseInstructions + 5},  // past the dense instructions
      {UINT64_MAX, UINT64_MAX},
  };
  for (std::size_t i = 0; i < sites.size(); ++i) {
    auto [entry, inserted] = table.try_emplace(sites[i]);
    EXPECT_TRUE(inserted);
    *entry = static_cast<int>(i) + 10;
  }
  EXPECT_EQ(table.size(), sites.size());
  for (std::size_t i = 0; i < sites.size(); ++i) {
    ASSERT_NE(table.find(sites[i]), nullptr) << i;
    EXPECT_EQ(*table.find(sites[i]), static_cast<int>(i) + 10);
    auto [again, inserted] = table.try_emplace(sites[i]);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(again, table.find(sites[i]));
  }
  // Neighbours of stored sites, in and out of the grown index, are absent.
  for (const CodeSite absent : absent_neighbours()) {
    EXPECT_EQ(table.find(absent), nullptr) << absent.function_id << "/" << absent.instruction;
    EXPECT_FALSE(table.contains(absent));
  }
  EXPECT_THROW((void)table.at({9, 9}), std::out_of_range);
  EXPECT_EQ(table.at({3, 2}), 12);

  // Iteration follows insertion order.
  std::size_t i = 0;
  for (const auto& [site, value] : table) {
    EXPECT_EQ(site, sites[i]);
    EXPECT_EQ(value, static_cast<int>(i) + 10);
    ++i;
  }

  table.clear();
  EXPECT_TRUE(table.empty());
  for (const CodeSite& site : sites) EXPECT_EQ(table.find(site), nullptr);
  table[{0, 7}] = 1;
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second, 1);
}

TEST(CodeSiteHints, KeepsTheLastHintPerSiteInsideAndPastTheDenseBounds) {
  CodeSiteHints hints;
  const std::vector<CodeSite> sites = {
      {0, 0},
      {0, 7},
      {3, 2},
      {Table::kDenseFunctions, 1},         // past the dense functions
      {1, Table::kDenseInstructions + 5},  // past the dense instructions
      {UINT64_MAX, UINT64_MAX},
  };
  for (const CodeSite& site : sites) EXPECT_EQ(hints.get(site), CodeSiteHints::kNoHint);
  for (std::size_t i = 0; i < sites.size(); ++i) {
    hints.set(sites[i], static_cast<std::uint32_t>(i));
  }
  // A later hint replaces the earlier one; position 0 is a hint like any other.
  hints.set({0, 7}, 40);
  const std::vector<std::uint32_t> expected = {0, 40, 2, 3, 4, 5};
  for (std::size_t i = 0; i < sites.size(); ++i) EXPECT_EQ(hints.get(sites[i]), expected[i]) << i;
  // Neighbours of stored sites, in and out of the grown index, have none.
  for (const CodeSite absent : absent_neighbours()) {
    EXPECT_EQ(hints.get(absent), CodeSiteHints::kNoHint)
        << absent.function_id << "/" << absent.instruction;
  }
  hints.clear();
  for (const CodeSite& site : sites) EXPECT_EQ(hints.get(site), CodeSiteHints::kNoHint);
  hints.set({3, 2}, 9);
  EXPECT_EQ(hints.get({3, 2}), 9u);
  EXPECT_EQ(hints.get({0, 0}), CodeSiteHints::kNoHint);
}

}  // namespace
}  // namespace quindle::runtime
