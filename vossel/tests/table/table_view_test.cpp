// The table view and the composite formatter: shapes, columns, unwrapping, cuts, hints, error
// tables, golden table text.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/jsonvalue/reader.hpp"
#include "framework/output/formatter/standard.hpp"
#include "integrations/formatting/table_renderer.hpp"
#include "integrations/formatting/table_view.hpp"
#include "output/golden.hpp"

namespace vossel::integrations::formatting {
namespace {

namespace jv = framework::jsonvalue;

// A text that does not parse fails the test but gives null, which the view reports as no data.
jv::Value json(std::string_view text) {
  auto v = jv::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : jv::Value();
}

// Result and hints are kept apart because hints go to a separate stream, so they do not mix with
// output that is piped on.
struct Rendered {
  std::string out;
  std::string hints;
  std::string error;
};

// Formats through a composite formatter whose hints go to memory.
Rendered render(const Data& value, FormatOptions options) {
  // The view keeps a pointer to this stream, so it is declared first and outlives both the view
  // and the formatter.
  std::ostringstream hints;
  TableView view = DefaultTableView();
  view.Stderr = &hints;
  CompositeFormatter composite(std::make_shared<framework::output::formatter::Standard>(), view);
  auto out = composite.Format(value, &options);
  // A failed format gives an empty `out` and its message in `error`; on success `error` is empty,
  // so tests can compare the fields without looking at the result type.
  return {out.ok() ? *out : "", hints.str(), out.ok() ? "" : out.error()->Error()};
}

FormatOptions table(std::vector<std::string> select = {}, bool verbose = false) {
  FormatOptions o;
  o.Mode = "table";
  o.Select = std::move(select);
  o.Verbose = verbose;
  return o;
}

// A list of two objects with twelve members each.
std::string twelve_fields() {
  // Twelve members are more than the eight columns the view chooses by itself, so this input
  // brings up the hint about hidden fields unless the options ask for all or for named ones.
  std::string row =
      R"({"id":1,"name":"n","status":"open","created_at":"2024","a1":1,"a2":2,"b1":3,"b2":4,)"
      R"("c1":5,"c2":6,"d1":7,"d2":8})";
  return "[" + row + "," + row + "]";
}

// Having no data is told through the hint, with the output left empty; a wrapper object counts by
// the list inside it. A list of empty objects is different: it has rows but no columns, and gives
// neither output nor hint.
TEST(TableView, ShapesAndLines) {
  struct Case {
    const char* name;
    std::string input;
    std::string out;
    std::string hints;
  } cases[] = {
      {"empty list", "[]", "", "(no data returned)\n"},
      {"empty object", "{}", "", "(no data returned)\n"},
      {"null", "null", "", "(no data returned)\n"},
      {"wrapper of an empty list", R"({"items":[]})", "", "(no data returned)\n"},
      {"text", R"("hello")", "hello\n", ""},
      {"number", "42", "42\n", ""},
      {"scalar list", R"(["a",1,true,null])", "a\n1\ntrue\n<nil>\n", ""},
      {"list of lists", "[[1,2],[3]]", "[1 2]\n[3]\n", ""},
      {"list of empty objects", "[{},{}]", "", ""},
  };
  for (const Case& c : cases) {
    Rendered r = render(json(c.input), table());
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.hints, c.hints) << c.name;
    EXPECT_EQ(r.error, "") << c.name;
  }
}

// The table text is compared with a golden file and the hints with the text given here. Unknown
// keys are named in a hint while the known ones still select: "id" and "creator.email" become
// columns and "nope" is reported. A dotted key reaches into a nested object, and the second row of
// that case has no creator at all.
TEST(TableView, GoldenTables) {
  struct Case {
    const char* golden;
    std::string input;
    FormatOptions options;
    std::string hints;
  } cases[] = {
      {"table/list_columns.txt", twelve_fields(), table(),
       "(showing 8 of 12 fields; use --select=... or --format json for full view)\n"},
      {"table/list_verbose.txt", twelve_fields(), table({}, true), ""},
      {"table/list_select_nested.txt",
       R"({"data":{"items":[{"id":1,"creator":{"email":"e@x","name":"n"}},{"id":2}]}})",
       table({"id", "creator.email", "nope"}), "(ignoring unknown --select keys: nope)\n"},
      {"table/list_mixed.txt", R"([{"id":1,"name":"x"},5])", table(), ""},
      {"table/object_rows.txt",
       R"({"work_item_id":"W-1","createdAt":"2024-01-01","a.b":1,"tags":["x","y"],"nested":{"k":[1,2]},)"
       R"("note":"line one\nline two","long":"0123456789012345678901234567890123456789abc"})",
       table(), ""},
      {"table/object_select.txt", R"({"id":1,"name":"x","other":2})", table({"name", "missing"}),
       "(ignoring unknown --select keys: missing)\n"},
      {"table/wide_characters.txt",
       "[{\"id\":1,\"name\":\"\u6771\u4eac\u30bf\u30ef\u30fc\",\"title\":\"Cafe\u0301 "
       "cre\u0300me\"},"
       "{\"id\":22,\"name\":\"ab\",\"title\":\"\u00e9\u00e9\"}]",
       table(), ""},
      {"table/envelope.txt", R"({"items":[{"id":1}]})",
       [] {
         // `table` has no parameter for the envelope flag, so it is set here; the loop below looks
         // at the same flag to build the input.
         FormatOptions o = table();
         o.Envelope = true;
         return o;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    Data value = json(c.input);
    // The input is wrapped as a full envelope, so the list lies one level deeper, at data.items,
    // and the view has to go through both levels to reach the rows.
    if (c.options.Envelope) {
      jv::Object env;
      env.set("data", json(c.input));
      env.set("error", nullptr);
      env.set("meta", jv::Object());
      value = jv::Value(env);
    }
    Rendered r = render(value, c.options);
    EXPECT_EQ(r.error, "") << c.golden;
    testing::ExpectGolden(c.golden, r.out);
    EXPECT_EQ(r.hints, c.hints) << c.golden;
  }
}

// When none of the selected keys exists, the selection is dropped as a whole: the columns are the
// automatic ones, and the hint counts fields instead of naming the unknown key. The heading
// "CREATED AT" shows that such a column was printed.
TEST(TableView, UnprojectedListWithUnknownSelectShowsAutomaticColumns) {
  Rendered r = render(json(twelve_fields()), table({"nope"}));
  EXPECT_NE(r.out.find("CREATED AT"), std::string::npos);
  EXPECT_EQ(r.hints, "(showing 8 of 12 fields; use --select=... or --format json for full view)\n");
}

TEST(TableView, HostileCellsStayInTheirCells) {
  // Escape sequences, carriage returns and invalid UTF-8 would move the cursor or break the
  // frame; they are shown as U+FFFD and every line keeps the table's width.
  jv::Array rows;
  jv::Object row;
  // These are the sequences that clear the screen and switch the colour to red, followed by a
  // carriage return, which would move the cursor back to the start of the line.
  row.set("id", jv::Value("\x1b[2J\x1b[31mred\r"));
  // Two bytes that cannot occur in UTF-8, and a tab, whose width on a terminal depends on where it
  // starts. The space after \xfe also ends the escape.
  row.set("name", jv::Value("bad\xff\xfe utf8\tand tab"));
  rows.emplace_back(row);
  Rendered r = render(jv::Value(rows), table());
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  testing::ExpectGolden("table/hostile_cells.txt", r.out);
}

// Scalars and lists of scalars were once printed raw: a title or answer holding a window-title
// or colour sequence reached the terminal. Every line the view prints is cleaned, and
// bidirectional controls (which reorder what is shown) become visible.
TEST(TableView, EveryPrintedLineIsCleaned) {
  // Escape, "]0;", a text and a bell set the window title. Just the two control characters are
  // replaced; the printable rest stays, so the cell shows "]0;owned" between two U+FFFD.
  const std::string title = "\x1b]0;owned\x07";
  const std::string colour = "\x1b[31mred";
  // U+202E reverses the order of the text after it, so a name can seem to end in another
  // extension; U+2066 and U+2069 open and close an isolated run. Each of the three becomes one
  // U+FFFD.
  const std::string bidi = "abc\u202Etxt.exe\u2066x\u2069";
  const std::string rfffd = "\uFFFD";
  struct Case {
    const char* name;
    jv::Value value;
    std::vector<std::string> select;
    std::string out;
    std::string hints;
  } cases[] = {
      {"scalar text", jv::Value(title), {}, rfffd + "]0;owned" + rfffd + "\n", ""},
      {"scalar list",
       jv::Value(jv::Array{jv::Value(colour), jv::Value(bidi)}),
       {},
       rfffd + "[31mred\n" + "abc" + rfffd + "txt.exe" + rfffd + "x" + rfffd + "\n",
       ""},
      {"unknown select key in a hint",
       json(R"({"id":1})"),
       {"id", "\x1b[2Jk"},
       "",
       "(ignoring unknown --select keys: " + rfffd + "[2Jk)\n"},
  };
  for (const Case& c : cases) {
    Rendered r = render(c.value, table(c.select));
    // An empty `out` in a case means that its output is not compared in full, as for the select
    // case, whose table is not spelled out here. The search for an escape character still runs on
    // it.
    if (!c.out.empty()) { EXPECT_EQ(r.out, c.out) << c.name; }
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(r.hints, c.hints) << c.name;
  }
  // The six embedding, override and isolate controls before the space are replaced one for one.
  // The right-to-left mark U+200F stays: it is an invisible character with a direction and opens
  // no run that reorders the text after it.
  EXPECT_EQ(TableSafe("\u202A\u202B\u202C\u202D\u2067\u2068 \u200F"),
            rfffd + rfffd + rfffd + rfffd + rfffd + rfffd + " \u200F");
}

// ndjson unwraps data and items and writes one line per element. The mode may have spaces around
// it but must match in letter case: " json " works, while "TABLE" is refused, with the message
// quoting it as given.
TEST(CompositeFormatter, ModesAndUnwrapping) {
  jv::Value wrapped = json(R"({"data":{"items":[{"id":1},{"id":2}]}})");
  FormatOptions nd;
  nd.Mode = "ndjson";
  EXPECT_EQ(render(wrapped, nd).out, "{\"id\":1}\n{\"id\":2}\n");
  FormatOptions js;
  js.Mode = " json ";
  EXPECT_EQ(render(json(R"({"a":[1]})"), js).out, "{\n  \"a\": [\n    1\n  ]\n}");
  FormatOptions xml;
  xml.Mode = "xml";
  EXPECT_EQ(render(wrapped, xml).error,
            "unsupported --format \"xml\"; expected one of: json, ndjson, table");
  FormatOptions upper;
  upper.Mode = "TABLE";
  EXPECT_EQ(render(wrapped, upper).error,
            "unsupported --format \"TABLE\"; expected one of: json, ndjson, table");
}

TEST(CompositeFormatter, ErrorEnvelopes) {
  jv::Value envelope = json(
      R"({"data":null,"error":{"code":"PARAM_INVALID","message":"a message that is much longer than forty characters in all","retryable":false},"meta":{}})");
  // The same options object is changed from step to step below, so each check depends on the
  // settings left by the one before it.
  FormatOptions o = table();
  o.ErrorEnvelope = true;
  Rendered r = render(envelope, o);
  testing::ExpectGolden("table/error_record.txt", r.out);
  // The key is looked up inside the error object, not in the envelope: "code" finds error.code and
  // leaves a table of one row.
  o.Select = {"code"};
  EXPECT_EQ(render(envelope, o).out,
            "┌──────┬───────────────┐\n│ KEY  │     VALUE     │\n├──────┼───────────────┤\n"
            "│ code │ PARAM_INVALID │\n└──────┴───────────────┘\n");
  o.Mode = "ndjson";
  // The selection is cleared so that the one from the table check does not carry over. In this
  // mode an error envelope is not unwrapped: data, error and meta stay together on one line.
  o.Select = {};
  std::string line = render(envelope, o).out;
  EXPECT_EQ(
      line,
      "{\"data\":null,\"error\":{\"code\":\"PARAM_INVALID\",\"message\":\"a message that is much "
      "longer than forty characters in all\",\"retryable\":false},\"meta\":{}}\n");
  o.Mode = "json";
  // Fourteen characters reach into the null of the first member, which is enough to show the
  // two-space indentation and that the envelope is still whole.
  EXPECT_EQ(render(envelope, o).out.substr(0, 14), "{\n  \"data\": nu");
}

// A new word starts after an underscore, at a capital after a small letter, and between letters
// and digits, so "a1b" gives three words. In a run of capitals the last one belongs to the next
// word: "HTTPServer" splits before "Server". A dot becomes a word of its own, outer underscores
// vanish, and accented letters are put in capitals too.
TEST(HeaderText, Words) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"work_item_id", "WORK ITEM ID"},
      {"createdAt", "CREATED AT"},
      {"creator.email", "CREATOR . EMAIL"},
      {"key", "KEY"},
      {"HTTPServer", "HTTP SERVER"},
      {"a1b", "A 1 B"},
      {"__x__", "X"},
      {"\u00e9t\u00e9Caf\u00e9", "\u00c9T\u00c9 CAF\u00c9"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderText(c.name), c.want) << c.name;
}

// This counts terminal columns, unlike the cuts of cell texts, which count code points: two wide
// characters take 2 + 2 = 4 columns, and a combining accent adds none to its letter.
TEST(DisplayWidth, WideAndCombining) {
  EXPECT_EQ(DisplayWidth("\u6771\u4eac"), 4u);
  EXPECT_EQ(DisplayWidth("e\u0301"), 1u);
  EXPECT_EQ(DisplayWidth("abc"), 3u);
}

}  // namespace
}  // namespace vossel::integrations::formatting
