// A real runtime instantiated from the builtin image, with helpers that make engine values of
// every kind and render results, for the conversion and operator tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm::testing {

using base::error_kind_name;
using base::Result;

class ValueFixture {
 public:
  // Functions of the program, by index: 0 the named function `named`, 1 the anonymous arrow,
  // then the root.
  ValueFixture() {
    program_ = compile_or_fail("function named() {} (() => 1)");
    auto instantiated = instantiate_runtime(program_, StartOptions{});
    EXPECT_TRUE(instantiated.ok());
    runtime_ = std::make_unique<Runtime>(std::move(instantiated).value());
    roots_ = std::make_unique<runtime::NativeRootScope>(*runtime_);
  }

  Runtime& rt() { return *runtime_; }
  const bytecode::BytecodeProgram& program() const { return *program_; }

  /// Every made value is held as a native root, so no collection takes it.
  Value held(Value value) {
    roots_->hold(value);
    return value;
  }
  Value object(runtime::ObjectKind kind, runtime::PlainProperties properties = {}) {
    auto key = runtime::allocate_object(rt(), std::move(properties), std::move(kind));
    EXPECT_TRUE(key.ok());
    return held(Value::object(*key));
  }
  Value plain(std::vector<std::pair<std::string, Value>> entries) {
    runtime::PlainProperties properties;
    for (auto& [name, value] : entries) properties.insert_or_assign(name, std::move(value));
    return object(runtime::OrdinaryKind{}, std::move(properties));
  }
  Value array(std::vector<runtime::MaybeValue> elements) {
    auto key = runtime::allocate_array(rt(), std::move(elements), {});
    EXPECT_TRUE(key.ok());
    return held(Value::array(*key));
  }
  Value map() {
    auto key = runtime::allocate_map(rt(), runtime::MapObject{});
    EXPECT_TRUE(key.ok());
    return held(Value::map(*key));
  }
  Value set() {
    auto key = runtime::allocate_set(rt(), runtime::SetObject{});
    EXPECT_TRUE(key.ok());
    return held(Value::set(*key));
  }
  Value closure(std::uint64_t function_id) {
    auto key = runtime::allocate_closure(rt(), function_id, rt().globals, Value::undefined());
    EXPECT_TRUE(key.ok());
    return held(Value::closure(*key));
  }
  static Value bigint(std::string_view text) {
    auto value = parse_bigint_literal(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Value::undefined();
  }

  /// "<Kind> message" of an error, else "typeof:text" of the value.
  std::string describe(const Result<Value>& result) {
    if (!result.ok()) {
      return "<" + std::string(error_kind_name(result.error().kind())) + "> " +
             result.error().message();
    }
    auto text = coerce_to_string(rt(), result.value());
    return std::string(type_name(rt(), result.value())) + ":" +
           (text.ok() ? *text : "<unprintable " + text.error().message() + ">");
  }

 private:
  bytecode::ProgramRef program_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<runtime::NativeRootScope> roots_;
};

/// "<Kind> message" of an error, else the text.
template <class T>
std::string describe_text(const Result<T>& result) {
  if (!result.ok()) {
    return "<" + std::string(error_kind_name(result.error().kind())) + "> " +
           result.error().message();
  }
  return result.value();
}

}  // namespace quindle::vm::testing
