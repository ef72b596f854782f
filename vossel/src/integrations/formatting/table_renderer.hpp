// Drawing tables for the terminal: a light box-drawing frame, a rule under the header, centred
// capitalised header cells, left-aligned data cells, columns as wide as their widest cell in
// display columns (East Asian wide characters two, combining marks none).
//
// Cell texts are made safe for a terminal before they are measured: invalid UTF-8 and control
// characters (escape sequences could rewrite the screen) become U+FFFD, a tab one blank; a line
// feed continues the cell on the next line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/output/terminal_text.hpp"

namespace vossel::integrations::formatting {

class TableRenderer {
 public:
  explicit TableRenderer(std::vector<std::string> header);
  /// A row with as many cells as the header has columns; missing cells are empty.
  void Append(std::vector<std::string> row);
  /// The whole table, every line ending with a line feed.
  std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

/// Display columns of `text` (valid UTF-8 without control characters).
size_t DisplayWidth(std::string_view text);

/// `text` through the terminal cleaning routine (framework::output::TerminalSafe), with each tab
/// as one blank: cells are measured and have no tab stops. Every line the table view prints
/// goes through it.
std::string TableSafe(std::string_view text);

/// A header cell: words split at underscores and at changes between lower-case letters,
/// upper-case letters, digits and other characters (an upper-case letter followed by lower-case
/// ones starts a word), joined by one blank, in capitals. "createdAt" gives "CREATED AT".
std::string HeaderText(std::string_view name);

}  // namespace vossel::integrations::formatting
