// Envelopes: the success envelope of `--envelope` and the error envelope with its error record.
//
// Every envelope is an object with `data`, `error` and `meta`. An error kind may supply its own
// record (`ErrorPayloadBuilder`) or `meta` members (`ErrorMetadataBuilder`); otherwise the record
// is built from the chain's first framework error.
#pragma once

#include <optional>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::output {

/// The error record; nothing for no error.
std::optional<jsonvalue::Object> BuildErrorRecord(const errors::ErrorPtr& err);

/// {data: null, error: record, meta: `meta` plus the error's metadata members not yet present}.
jsonvalue::Object BuildErrorEnvelope(const errors::ErrorPtr& err, jsonvalue::Object meta);

/// {data: `data`, error: null, meta: `meta`}.
jsonvalue::Object BuildSuccessEnvelope(jsonvalue::Value data, jsonvalue::Object meta);

}  // namespace vossel::framework::output
