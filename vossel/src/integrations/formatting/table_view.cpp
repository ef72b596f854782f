// The table view: shapes, wrapper unwrapping, column choice, key/value and list tables, hints.
#include "integrations/formatting/table_view.hpp"

#include <algorithm>
#include <iostream>

#include "framework/errors/quote.hpp"
#include "framework/output/formatter/standard.hpp"
#include "framework/output/hooks.hpp"
#include "framework/output/plain_text.hpp"
#include "integrations/formatting/cell.hpp"
#include "integrations/formatting/table_renderer.hpp"

namespace vossel::integrations::formatting {
namespace {

namespace jv = framework::jsonvalue;
namespace errors = framework::errors;
using Strings = std::vector<std::string>;

// `encode` doubles the limit for verbose output, so the default there is 16 columns.
constexpr std::int64_t kDefaultMaxColumns = 8;
constexpr std::int64_t kDefaultMaxCellWidth = 40;
constexpr const char* kKeyHeader = "key";
constexpr const char* kValueHeader = "value";
constexpr const char* kErrUnsupportedPrefix = "unsupported --format ";
constexpr const char* kErrUnsupportedSuffix = "; expected one of: json, ndjson, table";

std::string hint_fields(size_t shown, size_t total) {
  return "(showing " + std::to_string(shown) + " of " + std::to_string(total) +
         " fields; use --select=... or --format json for full view)";
}

std::string hint_unknown(const Strings& unknown) {
  std::string joined;
  for (size_t i = 0; i < unknown.size(); ++i) joined += (i ? ", " : "") + unknown[i];
  return "(ignoring unknown --select keys: " + joined + ")";
}

bool is_container(const jv::Value& v) { return v.is_object() || v.is_array(); }

// The outcome of checking select paths against one object. `fallback` means that none of them
// exists; `show` is then empty and the callers draw as if nothing had been selected.
struct Reconciled {
  Strings show;
  Strings unknown;
  bool fallback = false;
};

Reconciled reconcileSelect(const jv::Object& object, const Strings& paths) {
  Reconciled r;
  if (paths.empty()) return r;
  for (const std::string& path : paths)
    if (!keyPathExists(object, path)) r.unknown.push_back(path);
  // An empty `paths` has returned above, so equal sizes here really mean that every requested path
  // is missing.
  if (r.unknown.size() == paths.size()) {
    r.fallback = true;
    return r;
  }
  r.show = paths;
  return r;
}

// The result points into `list` and is valid only as long as the list is; null means that no
// element is an object.
const jv::Object* firstObjectRow(const jv::Array& list) {
  for (const jv::Value& item : list)
    if (const jv::Object* obj = item.object_if()) return obj;
  return nullptr;
}

const Strings& selectedList(const FormatOptions* options) {
  // A static empty list lets the function return a reference even when there are no options.
  static const Strings kNone;
  return options ? options->Select : kNone;
}

// The view with unset fields filled from the defaults.
struct Config {
  Strings priority;
  std::int64_t max_columns;
  std::int64_t cell_width;
  // Not owned; the stream has to outlive the call. `configure` never leaves it null.
  std::ostream* hints;

  // Hints can repeat select keys exactly as the user typed them, so they go through the same
  // cleaning as cells.
  void hint(const std::string& text) const {
    *hints << TableSafe(text) << '\n';
    hints->flush();
    hints->clear();  // a failing hint writer is ignored
  }
};

Config configure(const TableView& view) {
  // `MaxColumns` 0 marks the whole view as unset: priority and cell width are replaced as well,
  // and only a given hint stream survives. A view with just `MaxCellWidth` 20 is therefore drawn
  // with 40.
  if (view.MaxColumns == 0) {
    TableView d = DefaultTableView();
    return {d.ColumnPriority, d.MaxColumns, d.MaxCellWidth, view.Stderr ? view.Stderr : d.Stderr};
  }
  return {view.ColumnPriority, view.MaxColumns, view.MaxCellWidth,
          view.Stderr ? view.Stderr : &std::cerr};
}

std::string scalar_lines(const jv::Array& list) {
  std::string out;
  for (const jv::Value& item : list) {
    out += TableSafe(output::PlainText(item));
    out += '\n';
  }
  return out;
}

// Draws one row per member. The column limit plays no part here, so without a selection every
// member is shown.
std::string encodeObject(const Config& config, const jv::Object& object, const Strings& select) {
  Reconciled r = reconcileSelect(object, select);
  Strings rows = r.show;
  // `rows` is empty both when nothing was selected and when no selected path exists; both cases
  // list all members.
  if (rows.empty()) {
    for (const jv::Member& m : object) rows.push_back(m.first);
    std::sort(rows.begin(), rows.end());  // records keep their own order; rows never do
  }
  TableRenderer table({kKeyHeader, kValueHeader});
  for (const std::string& name : rows)
    table.Append({name, RenderCell(Data(lookupCellValue(object, name)), config.cell_width)});
  std::string out = table.Render();
  if (!r.unknown.empty() && !r.fallback) config.hint(hint_unknown(r.unknown));
  return out;
}

std::string encodeArray(const Config& config, const jv::Array& list, std::int64_t limit,
                        const Strings& select) {
  // The first object in the list stands for all rows: select paths are checked against it and the
  // columns are chosen from it. Members that only later objects have get no column unless they are
  // selected.
  const jv::Object* sample = firstObjectRow(list);
  if (!sample) return scalar_lines(list);
  Reconciled r = reconcileSelect(*sample, select);
  // The conditional yields a temporary copy, which this const reference keeps alive to the end of
  // the function.
  const Strings& handed = r.fallback ? Strings() : r.show;
  Strings columns = ResolveColumns(sample, handed, limit, config.priority);
  // A negative limit without a selection leaves no columns, and the result is then empty text. A
  // limit of 0 does not get here through `configure`, which replaces it.
  if (columns.empty()) return {};
  TableRenderer table(columns);
  for (const jv::Value& item : list) {
    Strings row;
    if (const jv::Object* obj = item.object_if()) {
      for (const std::string& column : columns)
        row.push_back(RenderCell(Data(lookupCellValue(*obj, column)), config.cell_width));
    } else {
      // An element that is no object goes whole into the first column; `Append` fills the others
      // with empty cells.
      row.push_back(RenderCell(Data(item), config.cell_width));
    }
    table.Append(std::move(row));
  }
  std::string out = table.Render();
  // Both counts refer to the sample: 12 members under a limit of 8 give "showing 8 of 12 fields".
  // With a selection in force the user chose the columns, so this hint is left out.
  if (columns.size() < sample->size() && handed.empty())
    config.hint(hint_fields(columns.size(), sample->size()));
  if (!r.fallback && !r.unknown.empty()) config.hint(hint_unknown(r.unknown));
  return out;
}

Result<std::string> encode(const Config& config, const Data& value, const FormatOptions* options) {
  std::int64_t limit = config.max_columns * (options && options->Verbose ? 2 : 1);
  Data holder;
  // `normalized` may refer to `holder`, so `holder` has to stay in scope as long as `normalized`
  // and `v` are used.
  const Data& normalized = NormalizeRef(value, holder);
  // `v` is null when there is no generic value. `DetectShape` calls that case a scalar, so the
  // object and list branches below can dereference `v`.
  const jv::Value* v = framework::executor::GenericIf(normalized);
  switch (DetectShape(normalized)) {
    case Shape::ShapeEmpty:
      // The notice goes to the hint stream while the output itself stays empty, so a reader of the
      // output gets no stray text.
      config.hint(kHintNoData);
      return std::string();
    case Shape::ShapeScalar:
      return TableSafe(output::PlainText(normalized)) + '\n';
    case Shape::ShapeObject:
      return encodeObject(config, *v->object_if(), selectedList(options));
    case Shape::ShapeScalarList:
      return scalar_lines(*v->array_if());
    case Shape::ShapeNestedList:
    case Shape::ShapeMixedList:
      return encodeArray(config, *v->array_if(), limit, selectedList(options));
  }
  return std::string();
}

errors::ErrorPtr unsupported(std::string_view mode) {
  return errors::Plain(kErrUnsupportedPrefix + errors::Quote(mode) + kErrUnsupportedSuffix);
}

}  // namespace

// The order matters: when the limit is reached, later names are the ones that lose their column.
const Strings& DefaultColumnPriority() {
  static const Strings kPriority = {
      "id",         "key",        "work_item_id", "work_item_type_key",
      "name",       "title",      "subject",      "display_name",
      "state",      "status",     "state_key",    "owner",
      "assignee",   "created_by", "user_key",     "email",
      "created_at", "updated_at", "finish_time"};
  return kPriority;
}

TableView DefaultTableView() {
  return {DefaultColumnPriority(), kDefaultMaxColumns, kDefaultMaxCellWidth, &std::cerr};
}

Shape DetectShape(const Data& value) {
  Data holder;
  const Data& normalized = NormalizeRef(value, holder);
  const jv::Value* v = framework::executor::GenericIf(normalized);
  // Data that is still not generic after normalizing, such as plain text that is no JSON, counts
  // as a scalar.
  if (!v) return Shape::ShapeScalar;
  if (v->is_null()) return Shape::ShapeEmpty;
  if (const jv::Object* obj = v->object_if())
    return obj->empty() ? Shape::ShapeEmpty : Shape::ShapeObject;
  const jv::Array* list = v->array_if();
  if (!list) return Shape::ShapeScalar;
  if (list->empty()) return Shape::ShapeEmpty;
  // Counting containers tells the list shapes apart: none is a scalar list, as many as there are
  // elements is a nested one, anything between is mixed. [1, {"a": 1}] counts 1 of 2 and is mixed.
  size_t containers = 0;
  for (const jv::Value& item : *list) containers += is_container(item) ? 1 : 0;
  if (containers == 0) return Shape::ShapeScalarList;
  return containers == list->size() ? Shape::ShapeNestedList : Shape::ShapeMixedList;
}

// Strips one level per round: {"data": {"items": [1, 2]}} becomes {"items": [1, 2]} and then [1,
// 2]. {"count": 5} stays as it is because its member is no container.
Data UnwrapWrapperObject(const Data& value) {
  // The member is moved out of the wrapper, so deep chains of wrappers cost one copy in all.
  Data current = value;
  while (true) {
    current = Normalize(std::move(current));
    jv::Value* v = std::get_if<jv::Value>(&current);
    jv::Object* obj = v ? v->object_if() : nullptr;
    if (!obj || obj->size() != 1 || !is_container(obj->begin()->second)) return current;
    // The member lives inside `current`, so it is moved to a local first; assigning to `current`
    // destroys the wrapper around it.
    jv::Value inner = std::move(obj->begin()->second);
    current = Data(std::move(inner));
  }
}

// Reports whether a path leads to a member, even one that is null: in {"a": {"b": null}} the path
// "a.b" exists and "a.b.c" does not.
bool keyPathExists(const jv::Object& object, const std::string& path) {
  if (path.find('.') == std::string::npos) return object.contains(path);
  const jv::Object* current = &object;
  Strings segments = output::SplitPath(path);
  for (size_t i = 0; i < segments.size(); ++i) {
    const jv::Value* member = current->find(segments[i]);
    if (!member) return false;
    if (i + 1 == segments.size()) return true;
    // Only objects can be entered, so a path that continues past a list or a scalar is missing.
    current = member->object_if();
    if (!current) return false;
  }
  // Reached only when the path splits into no segments at all.
  return false;
}

// Walks the path like `keyPathExists` but returns a copy of the member. A missing member and a
// null one look the same here; callers that must tell them apart ask `keyPathExists`.
jv::Value lookupCellValue(const jv::Object& object, const std::string& path) {
  if (path.find('.') == std::string::npos) {
    const jv::Value* member = object.find(path);
    return member ? *member : jv::Value();
  }
  const jv::Value* current = nullptr;
  const jv::Object* holder = &object;
  for (const std::string& segment : output::SplitPath(path)) {
    // `holder` is null when the previous segment led to something other than an object while the
    // path still goes on.
    if (!holder) return jv::Value();
    current = holder->find(segment);
    if (!current) return jv::Value();
    holder = current->object_if();
  }
  return current ? *current : jv::Value();
}

// For a sample with zeta, name, id and alpha, the default priority and a limit of 3, the result is
// id, name, alpha: two names by priority, then the first of the rest.
Strings ResolveColumns(const jv::Object* sample, const Strings& select, std::int64_t limit,
                       const Strings& priority) {
  // A selection is returned as given, in the user's order and not bound by the limit.
  if (!select.empty()) return select;
  Strings columns;
  if (!sample || limit <= 0) return columns;
  auto full = [&] { return static_cast<std::int64_t>(columns.size()) >= limit; };
  for (const std::string& name : priority) {
    if (full()) return columns;
    // The second test keeps a name that occurs twice in the priority list from becoming two
    // columns.
    if (sample->contains(name) && std::find(columns.begin(), columns.end(), name) == columns.end())
      columns.push_back(name);
  }
  Strings rest;
  for (const jv::Member& m : *sample)
    if (std::find(columns.begin(), columns.end(), m.first) == columns.end())
      rest.push_back(m.first);
  std::sort(rest.begin(), rest.end());
  for (const std::string& name : rest) {
    if (full()) break;
    columns.push_back(name);
  }
  return columns;
}

Result<std::string> TableView::Encode(const Data& value, const FormatOptions* options) const {
  return encode(configure(*this), value, options);
}

Result<std::string> CompositeFormatter::Format(const Data& value, const FormatOptions* options) {
  // Without options the mode is empty, which is handled like json below.
  std::string mode(options ? errors::TrimSpace(options->Mode) : std::string_view());
  // Errors take their own path: they are not unwrapped, and the `Envelope` option is not
  // consulted.
  if (options && options->ErrorEnvelope) {
    if (mode.empty() || mode == output::kModeJSON || mode == output::kModeNDJSON)
      return Base->Format(value, options);
    if (mode != output::kModeTable) return unsupported(mode);
    // Error tables are never cut: the whole message must be readable.
    Config config = configure(Table);
    // Set after `configure`, which would otherwise bring back the width of the view or the
    // default.
    config.cell_width = 0;
    const jv::Value* v = framework::executor::GenericIf(value);
    const jv::Value* record = v ? v->find("error") : nullptr;
    // When "error" holds an object, only that record is drawn and its sibling members are left
    // out; otherwise the whole value is.
    if (record && record->is_object()) return encode(config, Data(*record), options);
    return encode(config, value, options);
  }
  // Only table and ndjson look inside wrappers, and only when the envelope was not asked for; json
  // shows the value as it came.
  bool unwrap = !(options && options->Envelope) &&
                (mode == output::kModeTable || mode == output::kModeNDJSON);
  auto shown = [&](auto&& format) -> Result<std::string> {
    if (!unwrap) return format(value);  // json: no copy of the value
    // The unwrapped value is a temporary that lives until `format` returns, so the callbacks must
    // not keep a reference to it.
    return format(UnwrapWrapperObject(value));
  };
  if (mode.empty() || mode == output::kModeJSON || mode == output::kModeNDJSON)
    return shown([&](const Data& v) { return Base->Format(v, options); });
  if (mode == output::kModeTable)
    return shown([&](const Data& v) { return Table.Encode(v, options); });
  return unsupported(mode);
}

std::shared_ptr<CompositeFormatter> NewComposite(std::shared_ptr<output::Formatter> base,
                                                 TableView table) {
  return std::make_shared<CompositeFormatter>(std::move(base), std::move(table));
}

// Builds a new processor on each call, so a caller can change its hooks or writer without
// affecting others.
output::ProcessorPtr DefaultProcessor() {
  auto p = std::make_shared<output::Processor>();
  p->Hooks = {std::make_shared<output::FieldSelectorHook>(),
              std::make_shared<output::EnvelopeHook>()};
  p->Formatter = NewComposite(std::make_shared<output::formatter::Standard>(), DefaultTableView());
  p->Writer = std::make_shared<output::formatter::Stdio>();
  return p;
}

}  // namespace vossel::integrations::formatting
