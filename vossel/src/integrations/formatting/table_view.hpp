// The table view and the composite formatter: json and ndjson through a base formatter, table
// through the view, which draws a list table for lists of objects, a key/value table for one
// object and plain lines for scalars, and writes hints about what it left out to standard error.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/executor/data.hpp"
#include "framework/output/output.hpp"

namespace vossel::integrations::formatting {

using framework::errors::Result;
using framework::executor::Data;
namespace jsonvalue = framework::jsonvalue;
using framework::output::FormatOptions;
namespace output = framework::output;

/// Member names that become columns first, in this order.
const std::vector<std::string>& DefaultColumnPriority();

struct TableView {
  std::vector<std::string> ColumnPriority;
  std::int64_t MaxColumns = 0;     // column limit of a list table; 0 marks an unset view
  std::int64_t MaxCellWidth = 0;   // in characters; 0 or less: no cutting
  std::ostream* Stderr = nullptr;  // hints; none: the process's standard error

  Result<std::string> Encode(const Data& value, const FormatOptions* options) const;
};

/// Priority `DefaultColumnPriority`, 8 columns, cells of 40 characters, hints to standard error.
TableView DefaultTableView();

/// Hint texts, each written as one line.
inline constexpr const char* kHintNoData = "(no data returned)";

class CompositeFormatter final : public output::Formatter {
 public:
  CompositeFormatter(std::shared_ptr<output::Formatter> base, TableView table)
      : Base(std::move(base)), Table(std::move(table)) {}
  Result<std::string> Format(const Data& value, const FormatOptions* options) override;

  std::shared_ptr<output::Formatter> Base;
  TableView Table;
};

std::shared_ptr<CompositeFormatter> NewComposite(std::shared_ptr<output::Formatter> base,
                                                 TableView table);

/// Hooks field selector then envelope, formatter `NewComposite(Standard, DefaultTableView())`,
/// writer `Stdio`, no preset options.
output::ProcessorPtr DefaultProcessor();

/// The classification of a value by `DetectShape`.
enum class Shape : int {
  ShapeEmpty = 0,       // null, an object without members, an empty list
  ShapeScalar = 1,      // neither a generic object nor a generic list
  ShapeObject = 2,      // an object with members
  ShapeScalarList = 3,  // a non-empty list without containers
  ShapeNestedList = 4,  // a non-empty list of containers only
  ShapeMixedList = 5,   // a non-empty list of both
};

Shape DetectShape(const Data& value);

/// Single-member objects holding a list or an object are replaced by that member's value, until
/// neither applies.
Data UnwrapWrapperObject(const Data& value);

/// The columns of a list table: the select paths when given; else names of the priority list
/// present in the sample, then the sample's other names in byte order, up to `limit`.
std::vector<std::string> ResolveColumns(const jsonvalue::Object* sample,
                                        const std::vector<std::string>& select, std::int64_t limit,
                                        const std::vector<std::string>& priority);

/// A member, or the member reached by a dotted path; null when missing.
jsonvalue::Value lookupCellValue(const jsonvalue::Object& object, const std::string& path);
bool keyPathExists(const jsonvalue::Object& object, const std::string& path);

}  // namespace vossel::integrations::formatting
