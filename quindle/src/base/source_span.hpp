// The byte span of a construct in a script's source: what syntax trees, diagnostics and
// tracebacks point at.
#pragma once

#include <cstdint>

namespace quindle::base {

/// Byte offsets of a construct in the source: `start` is its first byte, `end` just past its last.
struct SourceSpan {
  static constexpr const char* kName = "SourceSpan";
  uint32_t start = 0;
  uint32_t end = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("start", s.start);
    f("end", s.end);
  }
};

}  // namespace quindle::base
