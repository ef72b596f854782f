// The table renderer.
#include "integrations/formatting/table_renderer.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "framework/jsonvalue/utf8.hpp"

namespace vossel::integrations::formatting {
namespace {

namespace jv = framework::jsonvalue;

// The frame pieces are multi-byte UTF-8 strings that each take one display column, so they are
// appended whole and never counted in bytes.
constexpr std::string_view kHorizontal = "\u2500";
constexpr std::string_view kVertical = "\u2502";

// The joints of one horizontal line: `left` and `right` close it, `middle` stands between two
// columns.
struct Rule {
  std::string_view left, middle, right;
};
constexpr Rule kTop{"\u250c", "\u252c", "\u2510"};
constexpr Rule kUnderHeader{"\u251c", "\u253c", "\u2524"};
constexpr Rule kBottom{"\u2514", "\u2534", "\u2518"};

enum class CharClass { Lower, Upper, Digit, Other };

// Title-case letters count as capitals. Letters without case, marks and punctuation all fall under
// `Other`, so "a-b" becomes three runs and the header "A - B".
CharClass classify(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LL:
      return CharClass::Lower;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT:
      return CharClass::Upper;
    case UTF8PROC_CATEGORY_ND:
      return CharClass::Digit;
    default:
      return CharClass::Other;
  }
}

// The loop moves on by the size of each decoded rune, so it ends only because `DecodeRune`
// consumes at least one byte of a non-empty text.
std::vector<char32_t> runes_of(std::string_view text) {
  std::vector<char32_t> runes;
  for (size_t i = 0; i < text.size();) {
    jv::DecodedRune r = jv::DecodeRune(text.substr(i));
    runes.push_back(r.rune);
    i += r.size;
  }
  return runes;
}

// The line feed is left out on purpose: `cell_lines` needs it as the separator and trims it only
// at the ends of the whole cell.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a data cell: made safe, split at line feeds, surrounding blanks dropped.
std::vector<std::string> cell_lines(std::string_view text) {
  // Cleaning comes first so that the text measured is the text printed. `whole` only views `safe`,
  // while the returned lines are copies.
  std::string safe = TableSafe(text);
  std::string_view whole = safe;
  // Line feeds at the ends go too, so "\na\n" takes one line, but empty lines inside stay:
  // "a\n\nb" gives three.
  while (!whole.empty() && (is_blank(whole.front()) || whole.front() == '\n'))
    whole.remove_prefix(1);
  while (!whole.empty() && (is_blank(whole.back()) || whole.back() == '\n')) whole.remove_suffix(1);
  std::vector<std::string> lines;
  size_t start = 0;
  // The last piece is added before the return, so even an empty cell yields one (empty) line.
  while (true) {
    size_t nl = whole.find('\n', start);
    lines.emplace_back(
        trim_blanks(whole.substr(start, nl == std::string_view::npos ? nl : nl - start)));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

void append_repeat(std::string& out, std::string_view piece, size_t n) {
  for (size_t i = 0; i < n; ++i) out += piece;
}

void append_rule(std::string& out, const Rule& rule, const std::vector<size_t>& widths) {
  out += rule.left;
  for (size_t c = 0; c < widths.size(); ++c) {
    if (c) out += rule.middle;
    // The 2 extra pieces cover the blank that `Render` puts on either side of a cell: widths 2 and
    // 3 give runs of 4 and 5.
    append_repeat(out, kHorizontal, widths[c] + 2);
  }
  out += rule.right;
  out += '\n';
}

}  // namespace

std::string TableSafe(std::string_view text) {
  std::string out = framework::output::TerminalSafe(text);
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

// Adds up the width of single code points and skips those that report zero or less, so two wide
// characters count 4 and a combining mark adds nothing.
size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (char32_t rune : runes_of(text)) {
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
    if (w > 0) width += static_cast<size_t>(w);
  }
  return width;
}

std::string HeaderText(std::string_view name) {
  // Runs of one character class; underscores separate runs and belong to none.
  std::vector<std::vector<char32_t>> runs;
  std::vector<CharClass> classes;
  bool after_separator = true;
  for (char32_t rune : runes_of(TableSafe(name))) {
    if (rune == '_') {
      after_separator = true;
      continue;
    }
    CharClass cls = classify(rune);
    // `after_separator` starts out true, which keeps `classes.back()` from being read while the
    // list is still empty.
    if (after_separator || classes.back() != cls) {
      runs.emplace_back();
      classes.push_back(cls);
    }
    runs.back().push_back(rune);
    after_separator = false;
  }
  // "HTTPServer" is HTTP then Server: the last capital of a run moves to the lower-case run after.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    // The first pass leaves "HTTPS" and "erver" here, and the move makes them "HTTP" and "Server".
    if (classes[i] == CharClass::Upper && classes[i + 1] == CharClass::Lower) {
      runs[i + 1].insert(runs[i + 1].begin(), runs[i].back());
      runs[i].pop_back();
    }
  }
  std::string out;
  for (const auto& run : runs) {
    // The move above can empty a run: "fooBar" splits into "foo", "B", "ar" and ends as "foo", "",
    // "Bar". Without this skip the header would get two blanks in a row.
    if (run.empty()) continue;
    if (!out.empty()) out += ' ';
    for (char32_t rune : run)
      jv::AppendRune(out,
                     static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(rune))));
  }
  return out;
}

TableRenderer::TableRenderer(std::vector<std::string> header) : header_(std::move(header)) {}

void TableRenderer::Append(std::vector<std::string> row) {
  // Pads short rows with empty cells and drops cells beyond the header, because `Render` reads
  // `row[c]` for every header column.
  row.resize(header_.size());
  rows_.push_back(std::move(row));
}

// Works in two passes: the first splits and measures all cells, the second draws. Even the top
// rule needs the final width of every column.
std::string TableRenderer::Render() const {
  const size_t columns = header_.size();
  std::vector<std::string> header;
  std::vector<std::vector<std::vector<std::string>>> rows;  // row, column, line
  std::vector<size_t> widths(columns, 0);
  for (size_t c = 0; c < columns; ++c) {
    header.push_back(HeaderText(header_[c]));
    widths[c] = DisplayWidth(header[c]);
  }
  rows.reserve(rows_.size());
  for (const auto& row : rows_) {
    auto& cells = rows.emplace_back();
    for (size_t c = 0; c < columns; ++c) {
      cells.push_back(cell_lines(row[c]));
      for (const std::string& line : cells.back())
        widths[c] = std::max(widths[c], DisplayWidth(line));
    }
  }

  std::string out;
  append_rule(out, kTop, widths);
  out += kVertical;
  for (size_t c = 0; c < columns; ++c) {
    // The subtraction cannot wrap, since a width starts at the header's own width and only grows.
    // An odd gap puts the extra blank on the right: 3 becomes 1 and 2.
    size_t gap = widths[c] - DisplayWidth(header[c]);
    out += ' ';
    out.append(gap / 2, ' ');
    out += header[c];
    out.append(gap - gap / 2, ' ');
    out += ' ';
    out += kVertical;
  }
  out += '\n';
  append_rule(out, kUnderHeader, widths);
  for (const auto& cells : rows) {
    // A row is as tall as its cell with the most lines; shorter cells are filled up with empty
    // lines below their text.
    size_t height = 1;
    for (const auto& lines : cells) height = std::max(height, lines.size());
    for (size_t l = 0; l < height; ++l) {
      out += kVertical;
      for (size_t c = 0; c < columns; ++c) {
        std::string_view line = l < cells[c].size() ? std::string_view(cells[c][l]) : "";
        out += ' ';
        out += line;
        // The padding is counted in display columns rather than bytes, otherwise the right border
        // would shift on rows with non-ASCII text.
        out.append(widths[c] - DisplayWidth(line), ' ');
        out += ' ';
        out += kVertical;
      }
      out += '\n';
    }
  }
  append_rule(out, kBottom, widths);
  return out;
}

}  // namespace vossel::integrations::formatting
