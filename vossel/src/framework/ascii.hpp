// ASCII case folding for protocol words: schemes, host names, header and parameter names, file
// extensions, flag values. Only A-Z change; other bytes, UTF-8 included, pass through, whatever
// the process locale.
#pragma once

#include <string>
#include <string_view>

namespace vossel::framework {

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vossel::framework
