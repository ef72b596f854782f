// Heap tables and records on the wire: slot tables with their free slots and faults, and each
// record kind written, read back and written again to the same bytes.
#include <gtest/gtest.h>

#include "snapshot/byte_test_support.hpp"
#include "snapshot/heap_codec.hpp"

namespace quindle::snapshot {
namespace {

using runtime::Cell;
using runtime::CellKey;
using runtime::SlotMap;
using runtime::Value;
using testing::decode;
using testing::encode;
using testing::from_hex;
using testing::hex;

using CellTable = SlotMap<CellKey, Cell>;

// The 0 in second place has no bytes on the wire: the const cell golden below is a value followed
// by the two flags. Both flags are true here, for a mutable and initialised cell.
Cell cell_of(Value value) { return Cell{std::move(value), 0, true, true}; }

TEST(HeapCodec, EmptyTableIsTheSentinelSlot) {
  const CellTable table;
  // Eight bytes give the slot count, here 1, and the slot follows as a zero presence byte and a
  // four-byte version of 0. Slot 0 is reserved this way, so keys handed out by insert start at
  // index 1.
  EXPECT_EQ(hex(encode(table)), "01 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(HeapCodec, FreedSlotsKeepTheirVersionsAndAreReusedHighestFirst) {
  CellTable table;
  const CellKey a = table.insert(cell_of(Value::number(1)));
  const CellKey b = table.insert(cell_of(Value::number(2)));
  const CellKey c = table.insert(cell_of(Value::number(3)));
  // Removal moves a slot's version from 1 to 2. Odd versions go with occupied slots and even ones
  // with vacant slots, so a key kept from before the removal no longer matches.
  table.remove(a);
  table.remove(b);
  const std::vector<uint8_t> bytes = encode(table);
  CellTable back;
  // A vacant slot is written as a presence byte and a version, with no link to the next free one,
  // so the reader has to rebuild the free slots by itself.
  ASSERT_EQ(decode(bytes, back), "");
  EXPECT_EQ(back.len(), 1u);
  EXPECT_EQ(back.get(a), nullptr);
  EXPECT_EQ(back.get(c)->value.as_number(), 3);
  EXPECT_EQ(encode(back), bytes);
  // Index 2 is handed out before index 1, both at version 3, the odd number after the vacant 2.
  // With no vacant slot left, the third insert appends index 4.
  EXPECT_EQ(back.insert(cell_of(Value::null())), (CellKey{b.idx, 3}));
  EXPECT_EQ(back.insert(cell_of(Value::null())), (CellKey{a.idx, 3}));
  EXPECT_EQ(back.insert(cell_of(Value::null())).idx, 4u);
}

TEST(HeapCodec, TableFaults) {
  const std::string cell = "00 00 00 00 01 01 ";  // undefined, mutable, initialised
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // A slot is a presence byte, the record if that byte is 1, then the version. The reader checks
  // that presence and the version's parity agree, and that slot 0 exists and is vacant. The last
  // row claims 4294967295 slots over five bytes of input and must end as short input.
  const Row rows[] = {
      {"no slot", "00 00 00 00 00 00 00 00", std::string(kFirstSlotNotEmpty)},
      {"occupied sentinel", "01 00 00 00 00 00 00 00 01 " + cell + "01 00 00 00",
       std::string(kFirstSlotNotEmpty)},
      {"odd version without a record", "02 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00",
       std::string(kInconsistentOccupation)},
      {"even version with a record",
       "02 00 00 00 00 00 00 00 00 00 00 00 00 01 " + cell + "02 00 00 00",
       std::string(kInconsistentOccupation)},
      {"slot count past the input", "FF FF FF FF 00 00 00 00 00 00 00 00 00",
       std::string(kUnexpectedEnd)},
  };
  for (const Row& row : rows) {
    CellTable table;
    EXPECT_EQ(decode(from_hex(row.bytes), table), row.error) << row.name;
  }
  // A vacant slot whose version would wrap on reuse stays retired.
  CellTable table;
  // FE FF FF FF is 4294967294, an even number and so a vacant slot. The insert passes over index 1
  // and appends index 2 at version 1.
  ASSERT_EQ(decode(from_hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 FE FF FF FF"), table), "");
  EXPECT_EQ(table.insert(cell_of(Value::null())), (CellKey{2, 1}));
}

TEST(HeapCodec, OrderedMapsKeepFirstPositionsAndLastValues) {
  runtime::OrderedMap<Value> map;
  // The three entries are a = null, b = undefined and a = true. The repeated key is not an error:
  // it overwrites the value at position 0, so two entries remain and `a` still comes first.
  ASSERT_EQ(decode(from_hex("03 00 00 00 00 00 00 00 "
                            "01 00 00 00 00 00 00 00 61 01 00 00 00 "
                            "01 00 00 00 00 00 00 00 62 00 00 00 00 "
                            "01 00 00 00 00 00 00 00 61 02 00 00 00 01"),
                   map),
            "");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(0).first, "a");
  EXPECT_TRUE(map.at(0).second.is_bool());
  EXPECT_EQ(map.at(1).first, "b");
}

// Records are compared through their bytes, so a field that is not written is not compared. The
// golden text is optional and goes through from_hex and hex, which evens out its spacing. A failed
// ASSERT leaves this helper only, and the calling test goes on with its next record.
template <class Record>
void expect_round_trip(const char* name, const Record& record, const char* golden = nullptr) {
  const std::vector<uint8_t> bytes = encode(record);
  if (golden != nullptr) {
    EXPECT_EQ(hex(bytes), hex(from_hex(golden))) << name;
  }
  Record back{};
  ASSERT_EQ(decode(bytes, back), "") << name;
  EXPECT_EQ(encode(back), bytes) << name;
}

TEST(HeapCodec, EveryRecordKindRoundTrips) {
  runtime::Environment env;
  // The parent is optional: a byte of 1 and then index and version. Without a parent that is a
  // single 0 byte, which with the empty binding count makes the nine zero bytes of the outermost
  // environment.
  env.parent = {2, 1};
  env.bindings.insert_or_assign("x", CellKey{5, 1});
  expect_round_trip("environment", env,
                    "01 02 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 "
                    "01 00 00 00 00 00 00 00 78 05 00 00 00 01 00 00 00");
  expect_round_trip("outermost environment", runtime::Environment{}, "00 00 00 00 00 00 00 00 00");
  expect_round_trip("const cell", Cell{Value::number(1.5), 0, false, true},
                    "03 00 00 00 00 00 00 00 00 00 F8 3F 00 01");

  runtime::HeapObject plain;
  std::get<runtime::PlainProperties>(plain.properties).insert_or_assign("k", Value::null());
  // An object is written as its properties variant and then its kind variant. Here that is variant
  // 0 with one entry, k = null, followed by kind 8 with the nine-byte text.
  plain.kind = runtime::ErrorKindData{"TypeError"};
  expect_round_trip("error object", plain,
                    "00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 6B 01 00 00 00 "
                    "08 00 00 00 09 00 00 00 00 00 00 00 54 79 70 65 45 72 72 6F 72");

  auto shape = std::make_shared<runtime::ObjectShape>();
  shape->id = 7;
  shape->keys.insert_or_assign("a", 0);
  runtime::HeapObject shaped;
  // The shape maps `a` to slot 0 and the slot list holds one value, so names and slots agree in
  // number and position.
  shaped.properties = runtime::ShapedObjectProperties{shape, {Value::number(2)}};
  shaped.kind =
      runtime::BoundFunctionData{Value::closure({1, 1}), Value::undefined(), {Value::string("x")}};
  expect_round_trip("shaped bound function", shaped);
  runtime::HeapObject regexp;
  regexp.kind = runtime::RegExpObject{"a+", "g", 3};
  expect_round_trip("regexp", regexp);
  runtime::HeapObject prototype;
  prototype.kind = runtime::PrototypeKind{Value::closure({4, 1})};
  expect_round_trip(
      "prototype", prototype,
      "00 00 00 00 00 00 00 00 00 00 00 00 06 00 00 00 0A 00 00 00 04 00 00 00 01 00 00 00");

  runtime::ArrayObject array;
  // An empty MaybeValue is a hole, which is not the same as an element holding undefined.
  array.elements = {Value::number(1), runtime::MaybeValue(), Value::string("z")};
  array.properties.insert_or_assign("tag", Value::boolean(false));
  expect_round_trip("array with a hole", array);

  runtime::MapObject map;
  // An entry without a key marks a deletion and takes a single 0 byte, so its value is not
  // written. The size counts live entries, hence 1 for a list of two.
  map.entries.push_back({runtime::MaybeValue(), Value::undefined()});
  map.entries.push_back({Value::string("k"), Value::number(1)});
  map.size = 1;
  map.clear_generation = 2;
  expect_round_trip(
      "map with a deleted entry", map,
      "02 00 00 00 00 00 00 00 00 01 04 00 00 00 01 00 00 00 00 00 00 00 6B "
      "03 00 00 00 00 00 00 00 00 00 F0 3F 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00");
  runtime::SetObject set;
  set.entries = {runtime::MaybeValue(), Value::null()};
  set.size = 1;
  expect_round_trip("set with a deleted entry", set);

  runtime::IteratorRecord iterator;
  iterator.state.kind = runtime::IteratorKind::MapEntries;
  iterator.state.map = {1, 1};
  iterator.state.position = 3;
  iterator.state.generation = 2;
  expect_round_trip(
      "map iterator", iterator,
      "04 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00");
  // Resetting the state drops the map key and generation of the previous case. The text length
  // that follows is 3, since it counts bytes and é takes two of them.
  iterator.state = {};
  iterator.state.kind = runtime::IteratorKind::String;
  iterator.state.text = "hé";
  iterator.state.position = 1;
  expect_round_trip("string iterator", iterator,
                    "03 00 00 00 03 00 00 00 00 00 00 00 68 C3 A9 01 00 00 00 00 00 00 00");

  runtime::Closure closure;
  closure.function_id = 2;
  closure.env = {3, 1};
  closure.name = "f";
  closure.captured_this = Value::undefined();
  closure.prototype = {6, 1};
  expect_round_trip("closure", closure,
                    "02 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00 01 01 00 00 00 00 00 00 00 66 "
                    "00 00 00 00 01 06 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(HeapCodec, EnumerationIndexesOutOfRange) {
  runtime::HeapObject object;
  EXPECT_EQ(decode(from_hex("02 00 00 00"), object),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // The first twelve bytes are valid, plain properties with no entries, so the reader gets as far
  // as the kind index, 16, before it fails.
  EXPECT_EQ(decode(from_hex("00 00 00 00 00 00 00 00 00 00 00 00 10 00 00 00"), object),
            "invalid value: integer `16`, expected variant index 0 <= i < 16");
  runtime::IteratorRecord iterator;
  EXPECT_EQ(decode(from_hex("09 00 00 00"), iterator),
            "invalid value: integer `9`, expected variant index 0 <= i < 9");
}

}  // namespace
}  // namespace quindle::snapshot
