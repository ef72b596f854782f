// Program bytes: golden bytes of instructions, tree nodes and a small program, the decoder's
// texts, the version and validation steps, and round trips of every test program.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "compiler/validator.hpp"
#include "parser/parser.hpp"
#include "snapshot/byte_test_support.hpp"
#include "snapshot/program_bytes.hpp"

namespace quindle::snapshot {

using base::SourceSpan;
using bytecode::BytecodeProgram;
using bytecode::FunctionPrototype;
using bytecode::Instruction;
namespace ins = bytecode::ins;
namespace {
using frontend::ArrayElement;
using frontend::CatchClause;
using frontend::Expr;
using frontend::Pattern;
using frontend::PropertyKey;
using frontend::PropertyName;
using frontend::SourceSpan;
using frontend::Stmt;
using frontend::SwitchCase;
using testing::decode;
using testing::encode;
using testing::from_hex;
using testing::hex;

// One golden row: a record, its expected bytes, and the hex of decoding and re-encoding them.
struct GoldenRow {
  std::string name;
  std::string bytes;
  std::string expected;
  std::string reread;
};

// Encodes the value, reads it back and encodes the result again. If reading fails, the error text
// takes the place of the second hex string, so the failed comparison in the test shows the cause.
template <class T>
GoldenRow golden(std::string name, const T& value, std::string expected) {
  const std::vector<uint8_t> bytes = encode(value);
  T back{};
  const std::string error = decode(bytes, back);
  return {std::move(name), hex(bytes), std::move(expected),
          error.empty() ? hex(encode(back)) : error};
}

Pattern identifier_pattern(SourceSpan span, std::string name) {
  return Pattern{Pattern::Identifier{span, std::move(name)}};
}

TEST(ProgramBytes, GoldenBytesOfInstructionsAndTreeNodes) {
  // Enumerations start with a four-byte little-endian variant index, followed by their fields in
  // order. Jump 7 is index 57, hex 39, and then an eight-byte 7. Counts, slots and jump targets
  // take eight bytes, a span takes two four-byte offsets, and an optional field takes a 0 or 1
  // byte before its value. PushHandler therefore writes 01, the catch target 12 and a closing 00
  // for the absent second target.
  const GoldenRow rows[] = {
      golden("Jump 7", Instruction(ins::Jump{7}), "39 00 00 00 07 00 00 00 00 00 00 00"),
      golden("LoadSlot 1 2", Instruction(ins::LoadSlot{1, 2}),
             "06 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"),
      golden("Call drops its callee name",
             Instruction(ins::Call{std::string("push"), 2, true, false, {10, 15}}),
             "3D 00 00 00 02 00 00 00 00 00 00 00 01 00 0A 00 00 00 0F 00 00 00"),
      golden("PushHandler catch only", Instruction(ins::PushHandler{12, std::nullopt}),
             "30 00 00 00 01 0C 00 00 00 00 00 00 00 00"),
      golden("Binary StrictEq", Instruction(ins::Binary{frontend::BinaryOperator::StrictEq}),
             "27 00 00 00 0A 00 00 00"),
      golden("PushNumber 1.5", Instruction(ins::PushNumber{1.5}),
             "03 00 00 00 00 00 00 00 00 00 F8 3F"),
      golden("PushBool true", Instruction(ins::PushBool{true}), "02 00 00 00 01"),
      golden("Pop", Instruction(ins::Pop{}), "2C 00 00 00"),
      golden("Return", Instruction(ins::Return{}), "45 00 00 00"),
      golden("InitializePattern",
             Instruction(ins::InitializePattern{identifier_pattern({4, 5}, "a")}),
             "13 00 00 00 00 00 00 00 04 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 61"),
      golden("MakeObject",
             Instruction(ins::MakeObject{{PropertyName{PropertyName::Identifier{"k"}}}}),
             "1C 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 6B"),
      golden("Expr Identifier", Expr{Expr::Identifier{{0, 1}, "x"}},
             "07 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 78"),
      golden("Pattern Identifier", identifier_pattern({4, 5}, "a"),
             "00 00 00 00 04 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 61"),
      golden("Expr Number 1.0", Expr{Expr::Number{{0, 3}, 1.0}},
             "03 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 F0 3F"),
      golden("Stmt Empty", Stmt{Stmt::Empty{{3, 4}}}, "10 00 00 00 03 00 00 00 04 00 00 00"),
      golden("Stmt Return without value", Stmt{Stmt::Return{{0, 6}, std::nullopt}},
             "0C 00 00 00 00 00 00 00 06 00 00 00 00"),
      golden("ArrayElement Hole", ArrayElement{ArrayElement::Hole{{2, 3}}},
             "01 00 00 00 02 00 00 00 03 00 00 00"),
      golden("PropertyKey Static",
             PropertyKey{PropertyKey::Static{PropertyName{PropertyName::Identifier{"k"}}}},
             "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 6B"),
      golden("SourceSpan", SourceSpan{5, 9}, "05 00 00 00 09 00 00 00"),
      golden("SwitchCase default", SwitchCase{{1, 2}, std::nullopt, {}},
             "01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00"),
      golden("CatchClause without parameter",
             CatchClause{{1, 2}, std::nullopt, frontend::Box<Stmt>(Stmt{Stmt::Empty{{3, 4}}})},
             "01 00 00 00 02 00 00 00 00 10 00 00 00 03 00 00 00 04 00 00 00"),
  };
  // The first comparison tests the writer alone, the second the reader and writer together. The
  // expected strings are compared as they stand, so they must have the exact form hex produces:
  // upper-case pairs with single spaces.
  for (const GoldenRow& row : rows) {
    EXPECT_EQ(row.bytes, row.expected) << row.name;
    EXPECT_EQ(row.reread, row.expected) << row.name;
  }
}

// One decoding failure: bytes fed to the reader of one record type, and the text it must give.
struct DecodeErrorRow {
  const char* name;
  // Holding the reader as a function lets rows for different record types share one table.
  std::function<std::string(const std::vector<uint8_t>&)> read;
  std::string bytes;
  std::string error;
};

// Returns the reader's error text and drops the decoded value. An empty string means that the
// bytes decoded.
template <class T>
std::string decode_error(const std::vector<uint8_t>& bytes) {
  T out{};
  return decode(bytes, out);
}

constexpr const char* kSpan0 = "00 00 00 00 00 00 00 00 ";

TEST(ProgramBytes, DecoderTexts) {
  // A std::string copy is needed because the rows join it to literals with +, which two plain
  // literals do not allow. The literal before it has no trailing space, so from_hex also has to
  // accept pairs that touch.
  const std::string span = kSpan0;
  // Each row stops at its first bad byte, so the rows with a bad index or option byte leave out
  // what would follow. The length rows claim up to 2^64 - 1 bytes, and must be answered as short
  // input and not by reserving that much memory. In the UTF-8 texts the index is where the broken
  // character starts within the string, and the byte count is how much of it was still well
  // formed: 61 F0 9F 98 28 gives 3 bytes from index 1. A string that merely stops early is called
  // incomplete.
  const DecodeErrorRow rows[] = {
      {"instruction index 71", decode_error<Instruction>, "47 00 00 00",
       "invalid value: integer `71`, expected variant index 0 <= i < 71"},
      {"unary operator 5", decode_error<Instruction>, "26 00 00 00 05 00 00 00",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"PushBool byte 2", decode_error<Instruction>, "02 00 00 00 02",
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"PushHandler option byte 2", decode_error<Instruction>, "30 00 00 00 02",
       "tag for enum is not valid, found 2"},
      {"short index", decode_error<Instruction>, "45 00 00", std::string(kUnexpectedEnd)},
      {"Stmt index 17", decode_error<Stmt>, "11 00 00 00",
       "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"Expr index 24", decode_error<Expr>, "18 00 00 00",
       "invalid value: integer `24`, expected variant index 0 <= i < 24"},
      {"AssignTarget index 5", decode_error<frontend::AssignTarget>, "05 00 00 00",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"ForOfHead index 2", decode_error<frontend::ForOfHead>, "02 00 00 00",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"assignment operator 10", decode_error<Expr>,
       ("11 00 00 00" + span + "00 00 00 00" + span + "01 00 00 00 00 00 00 00 61 0A 00 00 00"),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"Member optional byte 2", decode_error<Expr>,
       ("13 00 00 00" + span + "00 00 00 00" + span +
        "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 6B 02"),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"Return option byte 2", decode_error<Stmt>, ("0C 00 00 00" + span + "02"),
       "tag for enum is not valid, found 2"},
      {"text cut short", decode_error<Expr>,
       "07 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00", std::string(kUnexpectedEnd)},
      {"huge text length", decode_error<Expr>,
       "07 00 00 00 00 00 00 00 01 00 00 00 FF FF FF FF FF FF FF FF 78",
       std::string(kUnexpectedEnd)},
      {"huge list count", decode_error<Stmt>, ("00 00 00 00" + span + "FF FF FF FF FF FF FF 7F"),
       std::string(kUnexpectedEnd)},
      {"broken two-byte sequence", decode_error<std::string>, "02 00 00 00 00 00 00 00 C3 28",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"text ends inside a character", decode_error<std::string>,
       "03 00 00 00 00 00 00 00 61 E2 82",
       "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {"surrogate", decode_error<std::string>, "03 00 00 00 00 00 00 00 ED A0 80",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"three-byte sequence broken at its end", decode_error<std::string>,
       "03 00 00 00 00 00 00 00 E2 82 28",
       "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"four-byte sequence broken at its end", decode_error<std::string>,
       "05 00 00 00 00 00 00 00 61 F0 9F 98 28",
       "string is not valid utf8: invalid utf-8 sequence of 3 bytes from index 1"},
  };
  for (const DecodeErrorRow& row : rows) {
    EXPECT_EQ(row.read(from_hex(row.bytes)), row.error) << row.name;
  }
}

// For programs that are expected to serialize. The writer does not validate, so a program with a
// root outside its functions also yields bytes here and is refused on reading.
std::vector<uint8_t> bytes_of(const BytecodeProgram& program) {
  return serialize_program(program).value();
}

// The smallest sound program: one function that returns undefined.
BytecodeProgram smallest_program() {
  FunctionPrototype function;
  function.code = {ins::PushUndefined{}, ins::Return{}};
  BytecodeProgram program;
  program.functions.push_back(std::move(function));
  return program;
}

// These are 88 bytes: 12 for version and function count, 68 for the function and 8 for the root.
// Keep each byte as two digits and one space, because a later test cuts the function out of this
// text by character position.
constexpr const char* kSmallestProgramBytes =
    "02 00 00 00 "                                      // version
    "01 00 00 00 00 00 00 00 "                          // one function
    "00 "                                               // no name
    "00 00 00 00 00 00 00 00 "                          // length 0
    "00 00 00 00 00 00 00 00 "                          // empty display source
    "00 00 00 00 00 00 00 00 "                          // no parameters
    "00 00 00 00 00 00 00 00 "                          // no parameter binding names
    "00 "                                               // no rest
    "00 00 00 00 00 00 00 00 "                          // no rest binding names
    "02 00 00 00 00 00 00 00 00 00 00 00 45 00 00 00 "  // PushUndefined, Return
    "00 00 "                                            // not async, not arrow
    "00 00 00 00 00 00 00 00 "                          // span 0..0
    "00 00 00 00 00 00 00 00";                          // root 0

TEST(ProgramBytes, GoldenBytesOfSmallPrograms) {
  base::Result<std::vector<uint8_t>> bytes = serialize_program(smallest_program());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(hex(*bytes), hex(from_hex(kSmallestProgramBytes)));

  // A named arrow function with a destructured parameter, beside the root.
  BytecodeProgram program = smallest_program();
  FunctionPrototype arrow;
  arrow.name = "f";
  arrow.length = 1;
  arrow.display_source = "(a)=>a";
  arrow.params.push_back(identifier_pattern({1, 2}, "a"));
  arrow.param_binding_names = {{"a"}};
  arrow.code = {ins::LoadSlot{0, 0}, ins::Return{}};
  arrow.is_arrow = true;
  arrow.span = {0, 6};
  // The arrow goes in front, which moves the function returning undefined to index 1. The root has
  // to follow it, so the test also covers a root other than 0.
  program.functions.insert(program.functions.begin(), std::move(arrow));
  program.root = 1;
  bytes = serialize_program(program);
  ASSERT_TRUE(bytes);
  const std::string arrow_bytes =
      "02 00 00 00 02 00 00 00 00 00 00 00 "
      "01 01 00 00 00 00 00 00 00 66 "              // name "f"
      "01 00 00 00 00 00 00 00 "                    // length 1
      "06 00 00 00 00 00 00 00 28 61 29 3D 3E 61 "  // "(a)=>a"
      "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 "
      "01 00 00 00 00 00 00 00 61 "  // params: [a]
      "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
      "01 00 00 00 00 00 00 00 61 "  // binding names [[a]]
      "00 00 00 00 00 00 00 00 00 "  // no rest, no names
      "02 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 45 00 00 00 "  // LoadSlot 0 0, Return
      "00 01 00 00 00 00 06 00 00 00 ";       // arrow, span 0..6
  // Each byte is three characters, so 36 skips the 12 bytes of version and function count, and 3 *
  // 68 takes exactly the one function. The old root index is left off and the new one, 1, is
  // appended below.
  const std::string root_bytes = std::string(kSmallestProgramBytes).substr(36, 3 * 68);
  EXPECT_EQ(hex(*bytes), hex(from_hex(arrow_bytes + root_bytes + "01 00 00 00 00 00 00 00")));
  base::Result<BytecodeProgram> back = deserialize_program(*bytes);
  ASSERT_TRUE(back) << base::format_engine_error(back.error());
  // The programs are compared through their printed form, which tests the decoded content and not
  // just that the same bytes come back.
  EXPECT_EQ(bytecode::format_program(*back), bytecode::format_program(program));
}

// Overwrites the first four bytes with the version, lowest byte first, so 3 becomes 03 00 00 00.
// The input must have at least four bytes.
std::vector<uint8_t> with_version(uint32_t version, std::vector<uint8_t> bytes) {
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(version >> (8 * i));
  return bytes;
}

TEST(ProgramBytes, EnvelopeVersionAndValidation) {
  const std::vector<uint8_t> good = bytes_of(smallest_program());
  // Offsets in `good`: 12 is the name's option byte; 12 + 1 + 8 * 4 + 1 + 8 + 8 + 8 is is_async.
  const size_t name_at = 12;
  // The terms after the name byte are four eight-byte fields (length, source, parameters, binding
  // names), the rest byte, the rest name count, the instruction count and two four-byte
  // instructions. The sum is 70. It holds only while the name is absent and these lists are empty.
  const size_t is_async_at = name_at + 1 + 8 * 4 + 1 + 8 + 8 + 8;
  std::vector<uint8_t> bad_name = good;
  bad_name[name_at] = 2;
  std::vector<uint8_t> bad_async = good;
  bad_async[is_async_at] = 2;
  std::vector<uint8_t> longer = good;
  longer.insert(longer.end(), {0xDE, 0xAD});
  // Both the version and the body are wrong here, and the expected error is the short input. The
  // body is therefore read to its end before the version is compared, and a version error is
  // reported only for a body that decodes.
  std::vector<uint8_t> wrong_version_cut = with_version(3, good);
  wrong_version_cut.pop_back();

  BytecodeProgram root_outside = smallest_program();
  root_outside.root = 5;
  // The expected text is taken from the validator itself, so a change of its wording does not
  // break this test. What matters is that loading passes its message on unchanged.
  const std::string validator_text =
      compiler::find_validation_failure(root_outside).value().message;

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: loads
    // Not looked at for a row that loads, because the loop moves on before the kind is compared.
    base::ErrorKind kind;
  };
  const Row rows[] = {
      {"three bytes", {2, 0, 0}, std::string(kUnexpectedEnd), base::ErrorKind::Serialization},
      {"version alone", {2, 0, 0, 0}, std::string(kUnexpectedEnd), base::ErrorKind::Serialization},
      {"version 3", with_version(3, good), "serialized program version mismatch: expected 2, got 3",
       base::ErrorKind::Serialization},
      {"version 3 with a cut body", wrong_version_cut, std::string(kUnexpectedEnd),
       base::ErrorKind::Serialization},
      {"name option byte 2", bad_name, "tag for enum is not valid, found 2",
       base::ErrorKind::Serialization},
      {"is_async byte 2", bad_async, "invalid u8 while decoding bool, expected 0 or 1, found 2",
       base::ErrorKind::Serialization},
      {"root outside the functions", bytes_of(root_outside), validator_text,
       base::ErrorKind::Validation},
      {"extra bytes after the program", longer, "", base::ErrorKind::Serialization},
  };
  for (const Row& row : rows) {
    base::Result<BytecodeProgram> result = deserialize_program(row.bytes);
    if (row.error.empty()) {
      ASSERT_TRUE(result) << row.name << ": " << base::format_engine_error(result.error());
      // Bytes after the program are ignored, not kept: encoding the loaded program gives the
      // original bytes without DE AD.
      EXPECT_EQ(bytes_of(*result), good) << row.name;
      continue;
    }
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error().message(), row.error) << row.name;
    EXPECT_EQ(result.error().kind(), row.kind) << row.name;
    // A program that fails to load has no source position or call stack to report, so both must
    // stay empty for decoding and validation errors alike.
    EXPECT_FALSE(result.error().as_message().span.has_value()) << row.name;
    EXPECT_TRUE(result.error().as_message().traceback.empty()) << row.name;
  }
}

// Every call in the program, to see what reading drops.
size_t count_call_names(const BytecodeProgram& program) {
  size_t named = 0;
  for (const FunctionPrototype& function : program.functions) {
    for (const Instruction& instruction : function.code) {
      // has_value adds 0 or 1. Plain calls and calls with an argument array are separate
      // instructions, and both carry the optional callee name.
      if (const auto* call = instruction.get_if<ins::Call>()) named += call->name.has_value();
      if (const auto* call = instruction.get_if<ins::CallWithArray>())
        named += call->name.has_value();
    }
  }
  return named;
}

TEST(ProgramBytes, EveryTestProgramRoundTrips) {
  const auto programs = testing::compiled_test_programs();
  // Without this check an empty or shrunken corpus would let the loop below pass having tested
  // little or nothing.
  ASSERT_GT(programs.size(), 10u);
  size_t named_calls = 0;
  for (const auto& [name, program] : programs) {
    base::Result<std::vector<uint8_t>> bytes = serialize_program(program);
    ASSERT_TRUE(bytes) << name;
    // The length computed in advance must equal what the writer really produced, for each program.
    EXPECT_EQ(bytes->size(), program_encoded_len(program)) << name;
    base::Result<BytecodeProgram> back = deserialize_program(*bytes);
    ASSERT_TRUE(back) << name << ": " << base::format_engine_error(back.error());
    EXPECT_EQ(bytes_of(*back), *bytes) << name;
    // The name is not in the bytes, so it is gone after reading. Comparing the bytes cannot show
    // this, as both encodings leave it out.
    EXPECT_EQ(count_call_names(*back), 0u) << name;
    named_calls += count_call_names(program);
  }
  // The corpus has member calls, so the dropped field was really exercised.
  EXPECT_GT(named_calls, 0u);
}

// Any decodable body re-encodes to exactly the bytes it was read from: random damage to real
// program bytes either fails to decode or gives a program whose size pass and writer agree.
TEST(ProgramBytes, DecodedBodiesReencodeToTheirOwnBytes) {
  const auto programs = testing::compiled_test_programs();
  // A fixed seed repeats the same damage on each run, so the program name and round in a failure
  // message are enough to reproduce it.
  std::mt19937_64 random(20261215);
  size_t decoded = 0;
  for (const auto& [name, program] : programs) {
    const std::vector<uint8_t> good = bytes_of(program);
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes = good;
      const int damage = 1 + static_cast<int>(random() % 4);
      for (int d = 0; d < damage; ++d) {
        // Positions start at 4 and so spare the version, which this test does not read. The
        // remainder needs a size above 4, or it would divide by zero.
        const size_t at = 4 + random() % (bytes.size() - 4);
        switch (random() % 3) {
          case 0:
            bytes[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          default:
            // Cuts the input at the chosen position but keeps five bytes. If `at` is 4, the size
            // becomes 5, which leaves a modulus of 1 for the next damage in the same round.
            bytes.resize(std::max<size_t>(at, 5));
            break;
        }
      }
      // Reads the body directly, past the version and without the validator, so that programs
      // which decode but make no sense are covered too.
      ByteReader reader(bytes.data() + 4, bytes.size() - 4);
      BytecodeProgram body;
      if (!read_record(reader, body)) continue;
      ++decoded;
      const std::vector<uint8_t> again = encode(body);
      // Damage can make the body end early, for instance through a smaller count, so only the
      // bytes the reader consumed are compared. Its position counts from the start of the body,
      // hence the added 4. The equality also depends on the reader refusing second spellings of a
      // value, such as a bool byte of 2, which would be written back differently.
      ASSERT_EQ(again,
                std::vector<uint8_t>(bytes.begin() + 4,
                                     bytes.begin() + 4 + static_cast<long>(reader.position())))
          << name << " round " << round;
    }
  }
  // If all damaged inputs failed to decode, the comparison above would never run and the test
  // would pass without checking anything.
  EXPECT_GT(decoded, 0u);
}

std::string repeat(const std::string& text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

TEST(ProgramBytes, DeepestFrontEndTreesKeepDecoding) {
  // Parameter defaults keep their whole expression tree in the program bytes.
  const size_t n = parser::max_nesting_depth - 20;
  // The rows nest arrays, parentheses, additions, objects, arrow functions, destructuring patterns
  // and function expressions. Where one repeat opens more than one level, the count is divided:
  // function bodies are repeated n / 4 times. All of them must stay within the depth the decoder
  // accepts, or programs that compile could not be loaded again.
  const std::string sources[] = {
      "function f(a = " + repeat("[", n) + repeat("]", n) + ") { return a; } f();",
      "function f(a = " + repeat("(", n) + "1" + repeat(")", n) + ") { return a; } f();",
      "function f(a = 1" + repeat(" + 1", n) + ") { return a; } f();",
      "function f(a = " + repeat("{a: ", n / 2) + "1" + repeat("}", n / 2) + ") { return a; } f();",
      "function f(a = " + repeat("() => ", n / 2 - 10) + "1) { return a; } f();",
      "function f(" + repeat("[", n) + "a" + repeat("]", n) + ") { return a; } f();",
      "function f(a = " + repeat("function g() { return ", n / 4) + "1" + repeat("}", n / 4) +
          ") { return a; } f();",
  };
  for (const std::string& source : sources) {
    base::Result<BytecodeProgram> program = compiler::compile_source(source, false);
    // The sources are long runs of repeated text, so only the first 40 characters go into the
    // message.
    ASSERT_TRUE(program) << source.substr(0, 40) << ": "
                         << base::format_engine_error(program.error());
    base::Result<std::vector<uint8_t>> bytes = serialize_program(*program);
    ASSERT_TRUE(bytes);
    base::Result<BytecodeProgram> back = deserialize_program(*bytes);
    ASSERT_TRUE(back) << source.substr(0, 40) << ": " << base::format_engine_error(back.error());
    EXPECT_EQ(bytes_of(*back), *bytes);
  }
}

TEST(ProgramBytes, HostileNestingFailsWithoutExhaustingTheStack) {
  // Default patterns wrapped in one another far past any tree the front end makes.
  const std::string level = "03 00 00 00 00 00 00 00 00 00 00 00 ";
  const std::vector<uint8_t> bytes = from_hex(repeat(level, 200000));
  Pattern pattern;
  // The input is 2,400,000 bytes long and has no innermost pattern. The depth limit has to stop
  // the reader well before the end, otherwise the result would be a short input error or an
  // exhausted stack.
  EXPECT_EQ(decode(bytes, pattern), kNestingTooDeep);
  // The same inside program bytes, as a parameter pattern.
  std::vector<uint8_t> program =
      from_hex("02 00 00 00 01 00 00 00 00 00 00 00 00" + std::string(" 00 00 00 00 00 00 00 00") +
               " 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00");
  program.insert(program.end(), bytes.begin(), bytes.end());
  base::Result<BytecodeProgram> result = deserialize_program(program);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), kNestingTooDeep);
  EXPECT_EQ(result.error().kind(), base::ErrorKind::Serialization);
}

}  // namespace
}  // namespace quindle::snapshot
