// Built-in members by name: the member tables' naming rule, builtin names and lengths, static
// members of the constructors, and the members as whole programs read them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "runtime/builtin_function_id.hpp"
#include "vm/builtin_members.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using runtime::BuiltinFunctionId;
using Id = BuiltinFunctionId;

// The owner is the spelled prefix of the table's identities in BuiltinFunctionId, kept as text so
// that the expected identity name can be built at run time.
struct TableOwner {
  MemberTable table;
  const char* owner;
};

// A table that is not listed here is neither checked nor counted, so a new one needs a row here as
// well as its own term in the row total below.
constexpr TableOwner kTables[] = {
    {MemberTable::Boolean, "Boolean"}, {MemberTable::Number, "Number"},
    {MemberTable::String, "String"},   {MemberTable::Array, "Array"},
    {MemberTable::Map, "Map"},         {MemberTable::Set, "Set"},
    {MemberTable::Date, "Date"},       {MemberTable::Promise, "Promise"},
    {MemberTable::RegExp, "RegExp"},
};

// A method m of owner O is the identity O + m with its first letter raised; "constructor" is
// O + "Ctor". Checked on every row, so a row pointing at a neighbouring identity shows up.
TEST(BuiltinMembers, EveryTableRowFollowsTheNamingRule) {
  std::size_t rows = 0;
  for (const auto& [table, owner] : kTables) {
    for (const MemberEntry& entry : member_table_entries(table)) {
      std::string expected = owner;
      if (entry.name == "constructor") {
        expected += "Ctor";
      } else {
        // For owner "Array" and entry "push" this appends 'P' and then "ush", giving "ArrayPush".
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        expected += static_cast<char>(std::toupper(static_cast<unsigned char>(entry.name[0])));
        expected += entry.name.substr(1);
      }
      EXPECT_EQ(runtime::builtin_function_id_name(entry.id), expected)
          << owner << "." << entry.name;
      // The lookup must lead back to the same row. If one table held a name twice with different
      // identities, at least one of the two rows would fail here.
      EXPECT_EQ(find_member(table, entry.name), entry.id);
      ++rows;
    }
  }
  // Nine terms for the nine tables, 102 rows in all. The total catches a row that was dropped or
  // added, which the loop alone would accept; the 3u keeps the comparison with size_t unsigned.
  EXPECT_EQ(rows, 3u + 6 + 27 + 29 + 10 + 9 + 11 + 4 + 3);
  // Names that must miss: the Array table has no "constructor" row, the lookup is case-sensitive,
  // and a Map's "size" is not answered by this table.
  EXPECT_EQ(find_member(MemberTable::Array, "constructor"), std::nullopt);
  EXPECT_EQ(find_member(MemberTable::String, "Trim"), std::nullopt);
  EXPECT_EQ(find_member(MemberTable::Map, "size"), std::nullopt);
}

TEST(BuiltinMembers, BuiltinNames) {
  // A constructor loses "Ctor" and, for the Intl ones, the "Intl" prefix too, so
  // IntlDateTimeFormatCtor is "DateTimeFormat". The functions that settle a promise have the empty
  // name.
  const std::pair<Id, const char*> cases[] = {
      {Id::ArrayCtor, "Array"},
      {Id::TypeErrorCtor, "TypeError"},
      {Id::IntlDateTimeFormatCtor, "DateTimeFormat"},
      {Id::FunctionCtor, "Function"},
      {Id::ArrayIsArray, "isArray"},
      {Id::PromiseAllSettled, "allSettled"},
      {Id::MathLog10, "log10"},
      {Id::JsonStringify, "stringify"},
      {Id::IteratorNext, "next"},
      {Id::FunctionCall, "call"},
      {Id::IntlNumberFormatResolvedOptions, "resolvedOptions"},
      {Id::IntlDateTimeFormatFormat, "format"},
      {Id::DateGetUTCFullYear, "getUTCFullYear"},
      {Id::DateToISOString, "toISOString"},
      {Id::SetAdd, "add"},
      {Id::MapSet, "set"},
      {Id::MathMax, "max"},
      {Id::ObjectFromEntries, "fromEntries"},
      {Id::PromiseResolveFunction, ""},
      {Id::PromiseRejectFunction, ""},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(builtin_function_name(id), name) << runtime::builtin_function_id_name(id);
  }
  // No other identity keeps its owner in its name or is left empty.
  for (std::size_t i = 0; i < runtime::kBuiltinFunctionIdCount; ++i) {
    // The cast relies on the identities being numbered from 0 to kBuiltinFunctionIdCount - 1
    // without gaps.
    const auto id = static_cast<Id>(i);
    // Identities that carry a promise are exempt, since the resolve and reject functions above are
    // meant to be unnamed and would stop the loop at the next assertion.
    if (runtime::builtin_carries_promise(id)) continue;
    std::string_view name = builtin_function_name(id);
    ASSERT_FALSE(name.empty()) << runtime::builtin_function_id_name(id);
    // A name equal to its identity, such as "MathMax" for MathMax, would mean that the owner was
    // never split off.
    EXPECT_NE(name, runtime::builtin_function_id_name(id));
  }
}

TEST(BuiltinMembers, BuiltinLengths) {
  // These are the declared lengths scripts can read, not the argument counts accepted: DateCtor
  // reports 7, although `new Date(1, 2)` is an error.
  const std::pair<Id, std::uint64_t> cases[] = {
      {Id::MathMax, 2},       {Id::DateCtor, 7},
      {Id::JsonStringify, 3}, {Id::ArrayPush, 1},
      {Id::ArrayPop, 0},      {Id::FunctionApply, 2},
      {Id::FunctionCall, 1},  {Id::MathRandom, 0},
      {Id::ObjectHasOwn, 2},  {Id::IntlNumberFormatCtor, 0},
      {Id::StringSplit, 2},   {Id::ErrorCtor, 1},
  };
  for (const auto& [id, length] : cases) {
    EXPECT_EQ(builtin_function_length(id), length) << runtime::builtin_function_id_name(id);
  }
}

using testing::ProgramCase;

TEST(BuiltinMembers, ProgramsReadMembersByName) {
  // Each row is a label, a program and the text of its result. An array result is joined with
  // commas, so the four flags of /a/gi read "true,true,false,false".
  const ProgramCase cases[] = {
      {"builtin length", "Math.max.length", "2"},
      {"builtin name", "Math.max.name", "max"},
      {"constructor prototype", "typeof Array.prototype", "object"},
      {"builtin without prototype", "Math.max.prototype", "undefined"},
      {"smallest positive number", "Number.MIN_VALUE === 5e-324", "true"},
      {"largest safe integer", "Number.MAX_SAFE_INTEGER + 1 === 2 ** 53", "true"},
      {"smallest safe integer", "Number.MIN_SAFE_INTEGER === -(2 ** 53 - 1)", "true"},
      {"epsilon", "Number.EPSILON === 2 ** -52", "true"},
      {"largest number", "Number.MAX_VALUE === 1.7976931348623157e308", "true"},
      {"infinities", "Number.POSITIVE_INFINITY === -Number.NEGATIVE_INFINITY", "true"},
      {"NaN constant", "Number.NaN !== Number.NaN", "true"},
      {"Date length", "Date.length", "7"},
      {"JSON.stringify length", "JSON.stringify.length", "3"},
      {"static member name", "Promise.resolve.name", "resolve"},
      {"static members", "typeof Array.isArray + typeof Object.keys + typeof Date.now",
       "functionfunctionfunction"},
      {"no static members elsewhere", "Map.from", "undefined"},
      {"call and bind are the function methods",
       "(x => x).call === Math.max.call && Math.max.bind !== Math.max.call", "true"},
      {"Intl constructors have no static members", "Intl.NumberFormat.supportedLocalesOf",
       "undefined"},
      {"regexp flags", "const re = /a/gi; [re.global, re.ignoreCase, re.sticky, re.multiline]",
       "true,true,false,false"},
      {"regexp source and flags", "const re = /a+b/gy; re.source + ' ' + re.flags", "a+b gy"},
      {"regexp lastIndex starts at 0", "/a/g.lastIndex", "0"},
      {"regexp member wins over an own property", "const re = /a/; re.source = 'x'; re.source",
       "a"},
      {"function name of a constructor", "Array.name + ' ' + TypeError.name", "Array TypeError"},
  };
  testing::expect_programs(cases);
}

}  // namespace
}  // namespace quindle::vm
