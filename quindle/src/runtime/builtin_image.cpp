// Building the builtin runtime image and installing the globals.
#include "runtime/builtin_image.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "bytecode/program.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"

namespace quindle::runtime {

namespace {

using Id = BuiltinFunctionId;

// Constructors with a prototype object, in prototype order.
constexpr Id kPrototypeConstructors[] = {
    Id::FunctionCtor,
    Id::ObjectCtor,
    Id::MapCtor,
    Id::SetCtor,
    Id::ArrayCtor,
    Id::DateCtor,
    Id::PromiseCtor,
    Id::RegExpCtor,
    Id::StringCtor,
    Id::ErrorCtor,
    Id::TypeErrorCtor,
    Id::ReferenceErrorCtor,
    Id::RangeErrorCtor,
    Id::SyntaxErrorCtor,
    Id::NumberCtor,
    Id::BooleanCtor,
    Id::IntlDateTimeFormatCtor,
    Id::IntlNumberFormatCtor,
};
// Catches a dropped or added row, but not a repeated one. The row order is also the order in which
// the prototypes are allocated and listed in builtin_prototypes.
static_assert(std::size(kPrototypeConstructors) == 18);

// Global object properties 2 to 22 that hold a builtin function or a number.
struct GlobalEntry {
  std::string_view name;
  // Selects which of the two fields below is read: number when true, id when false.
  bool is_number;
  // Ignored in number rows; NaN and Infinity carry FunctionCtor there only as a filler.
  Id id;
  double number;
};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Row order is definition order on the global object. globalThis comes first, these 21 rows take
// places 2 to 22, and Intl, Math, JSON and console follow as 23 to 26.
constexpr GlobalEntry kGlobalEntries[] = {
    {"Object", false, Id::ObjectCtor, 0},
    {"Map", false, Id::MapCtor, 0},
    {"Set", false, Id::SetCtor, 0},
    {"Array", false, Id::ArrayCtor, 0},
    {"Date", false, Id::DateCtor, 0},
    {"Promise", false, Id::PromiseCtor, 0},
    {"RegExp", false, Id::RegExpCtor, 0},
    {"String", false, Id::StringCtor, 0},
    {"Error", false, Id::ErrorCtor, 0},
    {"TypeError", false, Id::TypeErrorCtor, 0},
    {"ReferenceError", false, Id::ReferenceErrorCtor, 0},
    {"RangeError", false, Id::RangeErrorCtor, 0},
    {"SyntaxError", false, Id::SyntaxErrorCtor, 0},
    {"Number", false, Id::NumberCtor, 0},
    {"NaN", true, Id::FunctionCtor, kNaN},
    {"Infinity", true, Id::FunctionCtor, kInfinity},
    {"parseInt", false, Id::NumberParseInt, 0},
    {"parseFloat", false, Id::NumberParseFloat, 0},
    {"isNaN", false, Id::NumberIsNaN, 0},
    {"isFinite", false, Id::NumberIsFinite, 0},
    {"Boolean", false, Id::BooleanCtor, 0},
};
static_assert(std::size(kGlobalEntries) == 21);

struct MathConstant {
  std::string_view name;
  double value;
};
constexpr MathConstant kMathConstants[] = {
    {"E", 2.718281828459045},      {"LN2", 0.6931471805599453},     {"LN10", 2.302585092994046},
    {"LOG2E", 1.4426950408889634}, {"LOG10E", 0.4342944819032518},  {"PI", 3.141592653589793},
    {"SQRT2", 1.4142135623730951}, {"SQRT1_2", 0.7071067811865476},
};
struct NamedBuiltin {
  std::string_view name;
  Id id;
};
constexpr NamedBuiltin kMathFunctions[] = {
    {"abs", Id::MathAbs},     {"max", Id::MathMax},       {"min", Id::MathMin},
    {"floor", Id::MathFloor}, {"ceil", Id::MathCeil},     {"round", Id::MathRound},
    {"pow", Id::MathPow},     {"sqrt", Id::MathSqrt},     {"trunc", Id::MathTrunc},
    {"sign", Id::MathSign},   {"log", Id::MathLog},       {"exp", Id::MathExp},
    {"log2", Id::MathLog2},   {"log10", Id::MathLog10},   {"sin", Id::MathSin},
    {"cos", Id::MathCos},     {"atan2", Id::MathAtan2},   {"hypot", Id::MathHypot},
    {"cbrt", Id::MathCbrt},   {"random", Id::MathRandom},
};
// 8 constants and 20 functions make the 28 properties of Math.
static_assert(std::size(kMathConstants) + std::size(kMathFunctions) == 28);
constexpr NamedBuiltin kIntlMembers[] = {
    {"DateTimeFormat", Id::IntlDateTimeFormatCtor},
    {"NumberFormat", Id::IntlNumberFormatCtor},
};
constexpr NamedBuiltin kJsonMembers[] = {
    {"stringify", Id::JsonStringify},
    {"parse", Id::JsonParse},
};

constexpr std::string_view kGlobalThis = "globalThis";

// N is deduced from the table, so adding a row needs no count here. Properties keep the row order,
// and nothing here looks for repeated names.
template <std::size_t N>
PlainProperties builtin_members(const NamedBuiltin (&members)[N]) {
  PlainProperties map;
  for (const auto& member : members) {
    map.append_new(std::string(member.name), Value::builtin(member.id));
  }
  return map;
}

// The object is allocated with its members already in place and then bound under the name. An
// error from either step goes back to the caller; if the binding fails, the object is not taken
// back out of the heap here.
base::Status define_namespace(Runtime& runtime, std::string_view name, PlainProperties members,
                              ObjectKind kind) {
  auto object = allocate_object(runtime, std::move(members), std::move(kind));
  if (!object) return std::move(object).error();
  return define_global_binding(runtime, name, Value::object(*object));
}

// A runtime heap is made from a program, so the image build supplies the smallest one: a single
// function that returns undefined, with root index 0 pointing at it. The build never runs it.
bytecode::ProgramRef placeholder_program() {
  auto program = std::make_shared<bytecode::BytecodeProgram>();
  bytecode::FunctionPrototype root;
  root.code.emplace_back(bytecode::ins::PushUndefined{});
  root.code.emplace_back(bytecode::ins::Return{});
  program->functions.push_back(std::move(root));
  program->root = 0;
  return program;
}

}  // namespace

// Stops at the first error and leaves the earlier steps in place, so a runtime that failed here is
// only fit to be dropped, as build_runtime_image does with its local one.
base::Status install_global_bindings(Runtime& runtime) {
  // Until the globalThis cell links it, the global object is reachable only here.
  NativeRootScope roots(runtime);
  auto global = allocate_object(runtime, PlainProperties{}, GlobalKind{});
  if (!global) return std::move(global).error();
  roots.hold(*global);

  for (Id id : kPrototypeConstructors) {
    auto prototype = allocate_object(runtime, PlainProperties{}, PrototypeKind{Value::builtin(id)});
    if (!prototype) return std::move(prototype).error();
    // The key is recorded before the next prototype is allocated; no other reference to it is kept
    // here.
    runtime.builtin_prototypes.emplace_back(id, *prototype);
  }

  auto cell = allocate_cell(runtime, Value::object(*global), false, true);
  if (!cell) return std::move(cell).error();
  // Looked up after the cell allocation, so no environment pointer is held across it.
  Environment* globals = runtime.envs.get(runtime.globals);
  if (globals == nullptr) return base::runtime_error("missing globals environment");
  globals->bindings.insert_or_assign(std::string(kGlobalThis), *cell);
  // The binding is accounted as 32 bytes plus its name, here 32 + 10 = 42.
  QUINDLE_TRY(adjust_environment_accounting(runtime, runtime.globals, 32 + kGlobalThis.size()));
  // Accounting ran after the cell was made, so this confirms that the key just bound still names a
  // cell.
  if (!runtime.cells.contains(*cell)) return base::runtime_error("binding cell missing");

  // The name needs both the binding made above and this property; the property makes the global
  // object refer to itself.
  QUINDLE_TRY(set_global_object_property(runtime, kGlobalThis, Value::object(*global)));
  for (const GlobalEntry& entry : kGlobalEntries) {
    // The row for NaN becomes a number value, while the one for Map becomes the builtin MapCtor.
    Value value = entry.is_number ? Value::number(entry.number) : Value::builtin(entry.id);
    QUINDLE_TRY(define_global_binding(runtime, entry.name, std::move(value)));
  }

  QUINDLE_TRY(define_namespace(runtime, "Intl", builtin_members(kIntlMembers), IntlKind{}));
  // Constants go in before functions, so E is the first property and abs the ninth.
  PlainProperties math;
  for (const auto& constant : kMathConstants) {
    math.append_new(std::string(constant.name), Value::number(constant.value));
  }
  for (const auto& function : kMathFunctions) {
    math.append_new(std::string(function.name), Value::builtin(function.id));
  }
  QUINDLE_TRY(define_namespace(runtime, "Math", std::move(math), MathKind{}));
  QUINDLE_TRY(define_namespace(runtime, "JSON", builtin_members(kJsonMembers), JsonKind{}));
  return define_namespace(runtime, "console", PlainProperties{}, ConsoleKind{});
}

base::Result<BuiltinRuntimeImage> build_runtime_image() {
  Runtime runtime = new_runtime_heap(placeholder_program(), RuntimeLimits{});
  // The image is the same whatever the debug switch says.
  runtime.collect_every_allocation = false;
  Environment* globals = runtime.envs.get(runtime.globals);
  // Measured before any binding exists; install_global_bindings accounts for what it adds later.
  const std::uint64_t size = environment_bytes(*globals);
  QUINDLE_TRY(charge_allocation(runtime, size, 1));
  // Charging gets the whole runtime to modify, so the pointer is fetched again instead of being
  // reused.
  globals = runtime.envs.get(runtime.globals);
  // The environment's own record and the heap total must grow by the same size, or later
  // adjustments would start from a wrong base.
  globals->accounted_bytes = size;
  runtime.heap_bytes_in_use += size;
  runtime.live_allocations += 1;
  saturating_add(runtime.bytes_since_gc, size);
  saturating_add(runtime.allocations_since_gc, 1);

  QUINDLE_TRY(install_global_bindings(runtime));

  BuiltinRuntimeImage image;
  // Moves only the HeapTables part out of the runtime. The lists and totals below are separate
  // members and can still be read afterwards.
  image.tables = std::move(static_cast<HeapTables&>(runtime));
  image.builtin_prototypes = std::move(runtime.builtin_prototypes);
  image.builtin_function_objects = std::move(runtime.builtin_function_objects);
  image.host_function_objects = std::move(runtime.host_function_objects);
  image.globals = runtime.globals;
  image.heap_bytes_in_use = runtime.heap_bytes_in_use;
  image.live_allocations = runtime.live_allocations;
  return image;
}

const BuiltinRuntimeImage& builtin_runtime_image() {
  static const BuiltinRuntimeImage image = [] {
    auto built = build_runtime_image();
    if (!built) {
      std::fputs("internal error: builtin runtime image should initialize\n", stderr);
      // Callers get a plain reference, which leaves no way to report a failed build.
      std::abort();
    }
    return std::move(built).value();
  }();
  return image;
}

base::Status copy_image_into_runtime(const BuiltinRuntimeImage& image, Runtime& runtime) {
  // Both limits are checked before the first write, so a refused runtime stays unchanged. An image
  // exactly as large as the limit still fits.
  if (image.heap_bytes_in_use > runtime.limits.heap_limit_bytes) {
    return heap_limit_exceeded_error();
  }
  if (image.live_allocations > runtime.limits.allocation_budget) {
    return base::limit_error("allocation budget exhausted");
  }
  // Replaces the tables whole, including the runtime's former globals environment, which is why
  // the globals key is replaced as well. Fields outside the tables, such as the limits, stay.
  static_cast<HeapTables&>(runtime) = image.tables;
  runtime.builtin_prototypes = image.builtin_prototypes;
  runtime.builtin_function_objects = image.builtin_function_objects;
  runtime.host_function_objects = image.host_function_objects;
  runtime.globals = image.globals;
  // Totals are assigned, not added, because the old tables they described are gone.
  runtime.heap_bytes_in_use = image.heap_bytes_in_use;
  runtime.live_allocations = image.live_allocations;
  return {};
}

}  // namespace quindle::runtime
