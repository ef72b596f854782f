// A table of per-site records keyed by (function index, instruction index), looked up by
// position instead of by hash: every function has a vector indexed by instruction that holds
// the record's position in one entry list. Reads at a site therefore cost two bounds checks and
// two loads.
//
// Invariants:
// - Entries keep insertion order and are never removed one by one (clear() drops them all).
// - A pointer or reference to an entry is valid until the next insertion or clear().
// - Sites with a function or instruction index past the dense bounds (made-up sites of native
//   callers, corrupt frames) are kept in a small hashed side index, so no site can make the
//   dense index grow without bound.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quindle::runtime {

/// (function index, instruction index): a code site.
struct CodeSite {
  std::uint64_t function_id = 0;
  std::uint64_t instruction = 0;
  friend bool operator==(const CodeSite&, const CodeSite&) = default;
};
struct CodeSiteHash {
  std::size_t operator()(const CodeSite& site) const noexcept {
    return std::hash<std::uint64_t>{}(site.function_id * 0x9E3779B97F4A7C15ull ^ site.instruction);
  }
};

template <class T>
class CodeSiteTable {
 public:
  using Entry = std::pair<CodeSite, T>;
  // Sites inside these bounds use the dense index.
  static constexpr std::uint64_t kDenseFunctions = 1u << 16;
  static constexpr std::uint64_t kDenseInstructions = 1u << 22;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  [[gnu::always_inline]] T* find(const CodeSite& site) {
    const std::uint32_t position = position_of(site);
    return position == 0 ? nullptr : &entries_.data()[position - 1].second;
  }
  const T* find(const CodeSite& site) const { return const_cast<CodeSiteTable*>(this)->find(site); }
  bool contains(const CodeSite& site) const { return position_of(site) != 0; }

  /// The site's entry, inserted default-made when absent; the flag says whether it was.
  std::pair<T*, bool> try_emplace(const CodeSite& site) {
    std::uint32_t* slot = index_slot(site);
    std::uint32_t position = slot != nullptr ? *slot : far_position(site);
    if (position != 0) return {&entries_[position - 1].second, false};
    entries_.emplace_back(site, T{});
    position = static_cast<std::uint32_t>(entries_.size());
    if (slot != nullptr) {
      *slot = position;
    } else {
      far_.emplace(site, position);
    }
    return {&entries_.back().second, true};
  }
  T& operator[](const CodeSite& site) { return *try_emplace(site).first; }
  const T& at(const CodeSite& site) const {
    const T* found = find(site);
    if (found == nullptr) throw std::out_of_range("code site not in table");
    return *found;
  }

  void clear() {
    entries_.clear();
    dense_.clear();
    dense_rows_ = 0;
    far_.clear();
  }

 private:
  static bool is_dense(const CodeSite& site) {
    return site.function_id < kDenseFunctions && site.instruction < kDenseInstructions;
  }
  // The position (entry index + 1) of a site, 0 when absent. A site the dense index covers is
  // answered first: the dense index never grows past its bounds, so a site found inside it is
  // dense.
  [[gnu::always_inline]] std::uint32_t position_of(const CodeSite& site) const {
    if (site.function_id < dense_rows_) [[likely]] {
      const auto& positions = dense_.data()[site.function_id];
      if (site.instruction < positions.size()) [[likely]] {
        return positions[site.instruction];
      }
    }
    return is_dense(site) ? 0 : far_position(site);
  }
  std::uint32_t far_position(const CodeSite& site) const {
    if (far_.empty()) return 0;
    auto found = far_.find(site);
    return found == far_.end() ? 0 : found->second;
  }
  // The dense index slot of a site, grown to hold it; null for sites outside the dense bounds.
  std::uint32_t* index_slot(const CodeSite& site) {
    if (!is_dense(site)) return nullptr;
    if (site.function_id >= dense_.size()) {
      dense_.resize(site.function_id + 1);
      dense_rows_ = dense_.size();
    }
    auto& positions = dense_[site.function_id];
    if (site.instruction >= positions.size()) positions.resize(site.instruction + 1, 0);
    return &positions[site.instruction];
  }

  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint32_t>> dense_;  // [function][instruction] -> position
  // dense_.size(), kept so that a lookup compares with a count instead of dividing the rows'
  // byte span by the row size.
  std::uint64_t dense_rows_ = 0;
  std::unordered_map<CodeSite, std::uint32_t, CodeSiteHash> far_;
};

/// Per-site 32-bit hints (a position a site remembers from its last lookup), held in the dense
/// index itself: a read costs the two bounds checks and one load, without the entry list of
/// CodeSiteTable. A site without a hint reads kNoHint. Sites past the dense bounds keep theirs in
/// a hashed side index, so no site can make the dense index grow without bound. A hint is a
/// guess its reader checks before use, so the table keeps no order and offers no iteration.
class CodeSiteHints {
 public:
  static constexpr std::uint32_t kNoHint = UINT32_MAX;

  /// The site's hint, kNoHint when none was stored.
  [[gnu::always_inline]] std::uint32_t get(const CodeSite& site) const {
    if (site.function_id < dense_rows_) [[likely]] {
      const auto& row = dense_.data()[site.function_id];
      if (site.instruction < row.size()) [[likely]]
        return row.data()[site.instruction];
    }
    if (is_dense(site) || far_.empty()) return kNoHint;
    auto found = far_.find(site);
    return found == far_.end() ? kNoHint : found->second;
  }
  /// get() of a site the dense rows hold, stored in `hint`, without a look at the side index:
  /// false, `hint` unchanged, for any other site (which get() answers).
  [[gnu::always_inline]] bool get_from_rows(const CodeSite& site, std::uint32_t& hint) const {
    if (site.function_id < dense_rows_) [[likely]] {
      const auto& row = dense_.data()[site.function_id];
      if (site.instruction < row.size()) [[likely]] {
        hint = row.data()[site.instruction];
        return true;
      }
    }
    return false;
  }
  void set(const CodeSite& site, std::uint32_t hint) {
    if (!is_dense(site)) {
      far_[site] = hint;
      return;
    }
    if (site.function_id >= dense_.size()) {
      dense_.resize(site.function_id + 1);
      dense_rows_ = dense_.size();
    }
    auto& row = dense_[site.function_id];
    if (site.instruction >= row.size()) row.resize(site.instruction + 1, kNoHint);
    row[site.instruction] = hint;
  }
  void clear() {
    dense_.clear();
    dense_rows_ = 0;
    far_.clear();
  }

 private:
  static bool is_dense(const CodeSite& site) {
    return site.function_id < CodeSiteTable<int>::kDenseFunctions &&
           site.instruction < CodeSiteTable<int>::kDenseInstructions;
  }

  std::vector<std::vector<std::uint32_t>> dense_;  // [function][instruction] -> hint
  std::uint64_t dense_rows_ = 0;                   // dense_.size(), as in CodeSiteTable
  std::unordered_map<CodeSite, std::uint32_t, CodeSiteHash> far_;
};

}  // namespace quindle::runtime
