// The closed list of builtin function identities; an identity's number is its position.
#pragma once

#include <cstdint>
#include <string_view>

namespace quindle::runtime {

// X(name) for every builtin identity, in identity order (0 first).
#define QUINDLE_BUILTIN_FUNCTION_IDS(X) \
  X(FunctionCtor)                       \
  X(FunctionCall)                       \
  X(FunctionApply)                      \
  X(FunctionBind)                       \
  X(ArrayCtor)                          \
  X(ArrayFrom)                          \
  X(ArrayOf)                            \
  X(ArrayIsArray)                       \
  X(ArrayPush)                          \
  X(ArrayPop)                           \
  X(ArraySlice)                         \
  X(ArraySplice)                        \
  X(ArrayConcat)                        \
  X(ArrayAt)                            \
  X(ArrayJoin)                          \
  X(ArrayIncludes)                      \
  X(ArrayIndexOf)                       \
  X(ArrayLastIndexOf)                   \
  X(ArrayReverse)                       \
  X(ArrayFill)                          \
  X(ArraySort)                          \
  X(ArrayValues)                        \
  X(ArrayKeys)                          \
  X(ArrayEntries)                       \
  X(ArrayForEach)                       \
  X(ArrayMap)                           \
  X(ArrayFilter)                        \
  X(ArrayFind)                          \
  X(ArrayFindIndex)                     \
  X(ArraySome)                          \
  X(ArrayEvery)                         \
  X(ArrayFlat)                          \
  X(ArrayFlatMap)                       \
  X(ArrayReduce)                        \
  X(ArrayReduceRight)                   \
  X(ArrayFindLast)                      \
  X(ArrayFindLastIndex)                 \
  X(ObjectCtor)                         \
  X(ObjectAssign)                       \
  X(ObjectCreate)                       \
  X(ObjectFreeze)                       \
  X(ObjectSeal)                         \
  X(ObjectFromEntries)                  \
  X(ObjectKeys)                         \
  X(ObjectValues)                       \
  X(ObjectEntries)                      \
  X(ObjectHasOwn)                       \
  X(MapCtor)                            \
  X(MapGet)                             \
  X(MapSet)                             \
  X(MapHas)                             \
  X(MapDelete)                          \
  X(MapClear)                           \
  X(MapEntries)                         \
  X(MapKeys)                            \
  X(MapValues)                          \
  X(MapForEach)                         \
  X(SetCtor)                            \
  X(SetAdd)                             \
  X(SetHas)                             \
  X(SetDelete)                          \
  X(SetClear)                           \
  X(SetEntries)                         \
  X(SetKeys)                            \
  X(SetValues)                          \
  X(SetForEach)                         \
  X(IteratorNext)                       \
  X(PromiseCtor)                        \
  X(PromiseResolve)                     \
  X(PromiseReject)                      \
  X(PromiseResolveFunction)             \
  X(PromiseRejectFunction)              \
  X(PromiseThen)                        \
  X(PromiseCatch)                       \
  X(PromiseFinally)                     \
  X(PromiseAll)                         \
  X(PromiseRace)                        \
  X(PromiseAny)                         \
  X(PromiseAllSettled)                  \
  X(RegExpCtor)                         \
  X(RegExpExec)                         \
  X(RegExpTest)                         \
  X(ErrorCtor)                          \
  X(TypeErrorCtor)                      \
  X(ReferenceErrorCtor)                 \
  X(RangeErrorCtor)                     \
  X(SyntaxErrorCtor)                    \
  X(NumberCtor)                         \
  X(NumberParseInt)                     \
  X(NumberParseFloat)                   \
  X(NumberIsNaN)                        \
  X(NumberIsFinite)                     \
  X(NumberIsInteger)                    \
  X(NumberIsSafeInteger)                \
  X(DateCtor)                           \
  X(DateNow)                            \
  X(DateGetTime)                        \
  X(DateValueOf)                        \
  X(DateToISOString)                    \
  X(DateToJSON)                         \
  X(DateGetUTCFullYear)                 \
  X(DateGetUTCMonth)                    \
  X(DateGetUTCDate)                     \
  X(DateGetUTCHours)                    \
  X(DateGetUTCMinutes)                  \
  X(DateGetUTCSeconds)                  \
  X(IntlDateTimeFormatCtor)             \
  X(IntlNumberFormatCtor)               \
  X(IntlDateTimeFormatFormat)           \
  X(IntlDateTimeFormatResolvedOptions)  \
  X(IntlNumberFormatFormat)             \
  X(IntlNumberFormatResolvedOptions)    \
  X(StringCtor)                         \
  X(StringTrim)                         \
  X(StringTrimStart)                    \
  X(StringTrimEnd)                      \
  X(StringIncludes)                     \
  X(StringStartsWith)                   \
  X(StringEndsWith)                     \
  X(StringIndexOf)                      \
  X(StringLastIndexOf)                  \
  X(StringCharAt)                       \
  X(StringAt)                           \
  X(StringSlice)                        \
  X(StringSubstring)                    \
  X(StringToLowerCase)                  \
  X(StringToUpperCase)                  \
  X(StringRepeat)                       \
  X(StringConcat)                       \
  X(StringPadStart)                     \
  X(StringPadEnd)                       \
  X(StringSplit)                        \
  X(StringReplace)                      \
  X(StringReplaceAll)                   \
  X(StringSearch)                       \
  X(StringMatch)                        \
  X(StringMatchAll)                     \
  X(StringToString)                     \
  X(StringValueOf)                      \
  X(BooleanCtor)                        \
  X(BooleanToString)                    \
  X(BooleanValueOf)                     \
  X(NumberToString)                     \
  X(NumberValueOf)                      \
  X(NumberToFixed)                      \
  X(NumberToExponential)                \
  X(NumberToPrecision)                  \
  X(MathAbs)                            \
  X(MathMax)                            \
  X(MathMin)                            \
  X(MathFloor)                          \
  X(MathCeil)                           \
  X(MathRound)                          \
  X(MathPow)                            \
  X(MathSqrt)                           \
  X(MathTrunc)                          \
  X(MathSign)                           \
  X(MathLog)                            \
  X(MathExp)                            \
  X(MathLog2)                           \
  X(MathLog10)                          \
  X(MathSin)                            \
  X(MathCos)                            \
  X(MathAtan2)                          \
  X(MathHypot)                          \
  X(MathCbrt)                           \
  X(MathRandom)                         \
  X(JsonStringify)                      \
  X(JsonParse)

// Numbers come only from list order: FunctionCtor is 0, FunctionCall 1, ArrayCtor 4, and JsonParse
// 168. Inserting, removing or moving a name renumbers everything after it, so code must use the
// enumerators and not literal numbers. One byte holds at most 256 identities. collection_key_of
// stores the number in eight bits and CollectionKeyHash shifts it into the top byte of a word, so
// a wider underlying type would need changes there too.
enum class BuiltinFunctionId : std::uint8_t {
// Turns one list name into one enumerator followed by a comma; the comma left after the last name
// is legal in an enum. No enumerator gets an explicit value, which is what ties the number to the
// position. The helper is undefined right after use because this is a header, and the macro would
// otherwise stay visible in whatever includes it.
#define QUINDLE_BUILTIN_ENUM(name) name,
  // Expands to FunctionCtor, FunctionCall, FunctionApply and so on. The name table in
  // builtin_function_id.cpp expands the same list with a stringizing helper, so the text at index
  // n belongs to the enumerator with number n. That shared expansion is why
  // builtin_function_id_name can index the table directly, without a search. It does no bounds
  // check either, so an id cast from a number of 169 or more would read past the table.
  QUINDLE_BUILTIN_FUNCTION_IDS(QUINDLE_BUILTIN_ENUM)
#undef QUINDLE_BUILTIN_ENUM
};

// Written by hand, so it has to change together with the list. It is also the declared size of the
// name table: too small a count fails to compile there because of excess initializers, while too
// large a count would leave empty names at the end, which the assertion below rules out.
inline constexpr std::size_t kBuiltinFunctionIdCount = 169;
// Ties the count to the last name: JsonParse is 168, and 168 + 1 gives 169. A name inserted before
// JsonParse makes it 169, so the check fails until the count becomes 170. A name appended after
// JsonParse does not move it, so this check alone would still pass; the name table then has 170
// initializers for 169 places and stops the build. If another name becomes the last one, name it
// here.
static_assert(static_cast<std::size_t>(BuiltinFunctionId::JsonParse) + 1 ==
              kBuiltinFunctionIdCount);

/// The identity's name as written in the list above.
std::string_view builtin_function_id_name(BuiltinFunctionId id);

/// The two identities that carry the promise they settle.
constexpr bool builtin_carries_promise(BuiltinFunctionId id) {
  // collection_key_of asks this to decide whether the promise's key becomes part of a collection
  // key. For these two identities, functions that settle different promises are therefore
  // different keys. For the others, such as MathAbs, the key bits stay 0 and the identity alone
  // decides. PromiseResolve and PromiseReject are separate identities and answer false. An
  // identity that starts to carry a promise must be added here, or its functions for two promises
  // would be one key.
  return id == BuiltinFunctionId::PromiseResolveFunction ||
         id == BuiltinFunctionId::PromiseRejectFunction;
}

}  // namespace quindle::runtime
