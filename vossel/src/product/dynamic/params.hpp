// Tool parameter conversion: a command's explicitly given inputs become the tool's arguments,
// with snake_case names, exact numbers, arrays in the shapes the tool declares and the fixed
// arguments of sugar commands. Only the numeric check fails; every other conversion that does
// not apply leaves the value as the user gave it, for the service to judge.
#pragma once

#include <string>
#include <string_view>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"
#include "framework/pipeline/pipeline.hpp"

namespace vossel::product::dynamic {

namespace jv = framework::jsonvalue;

/// The tool arguments of the pipeline's command.
framework::errors::Result<jv::Object> buildSnakeParams(framework::pipeline::PipelineContext* pc);

/// CLIENT_INVALID_PARAM unless a `number`/`integer` parameter holds one JSON number (whole for
/// `integer`); other declared types always pass.
framework::errors::ErrorPtr validateNumericParam(const std::string& name, const jv::Value& value,
                                                 const std::string& declared);
/// How a rejected numeric value is named in the message.
std::string describeNumericParamValue(const jv::Value& value);
/// The literal text of a value that is one JSON number (a number, or a text holding one).
bool exactJSONNumber(const jv::Value& value, std::string& text);

/// Whether the value is a list of texts given with a repeatable text flag (not from --params).
struct InputValue {
  const jv::Value& value;
  bool textList;  // came from a string-array flag of the command line
};
jv::Value coerceValue(const InputValue& input, const std::string& declared,
                      const std::string& items);
jv::Value coerceArray(const InputValue& input, const std::string& items);
jv::Value coerceArraySingleValue(const std::string& text, const std::string& items);
jv::Value splitAndCoerce(const std::string& text, const std::string& items);
jv::Value decodeArrayElement(const std::string& text);
framework::errors::Result<jv::Number> parseArrayNumber(std::string_view text,
                                                       const std::string& items);

}  // namespace vossel::product::dynamic
