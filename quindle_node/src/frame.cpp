// The Node-API side of the export frame: argument reading, result conversion, thrown errors and
// the catch-all that keeps C++ exceptions from crossing into Node-API.
#include "frame.hpp"

#include <node_api.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include "builtins/dispatch.hpp"
#include "napi_table.hpp"

namespace quindle_node {

// The status text ends up as the `code` property of the JavaScript Error that throw_addon_error
// builds. Failures with no Node-API status behind them use "GenericFailure", as the two converters
// below also do.
AddonError addon_error_from_text(std::string_view text) {
  return AddonError{"GenericFailure", std::string(text)};
}

AddonError addon_error_from_engine_error(const quindle::base::EngineError& error) {
  return AddonError{"GenericFailure", quindle::base::format_engine_error(error)};
}

AddonError addon_error_from_json(const quindle::base::JsonError& error) {
  return AddonError{"GenericFailure", error.text()};
}

namespace {

// Indexed by the numeric value of napi_status, so order matters: napi_ok is 0 and gives "Ok",
// napi_string_expected is 3 and gives "StringExpected". Inserting or moving an entry would give
// every later status the wrong code.
constexpr std::array<const char*, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

// A status past the table becomes "Unknown" instead of reading out of bounds: 22 gives
// "NoExternalBuffersAllowed", 23 is no longer below size() and gives "Unknown". A negative value
// wraps to a huge index in the cast and takes the same path.
std::string status_name(napi_status status) {
  auto index = static_cast<std::size_t>(status);
  return index < kStatusNames.size() ? kStatusNames[index] : "Unknown";
}

AddonError status_error(napi_status status, std::string message) {
  return AddonError{status_name(status), std::move(message)};
}

// Creates a JavaScript string; nullptr when Node-API refused.
napi_value make_string(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  if (napi()->napi_create_string_utf8(env, text.data(), text.size(), &value) != napi_ok) {
    return nullptr;
  }
  return value;
}

// Leaves one exception pending for JavaScript. An exception that is already pending wins over
// `error`, which is then dropped, so a caller sees what its own code threw and not a follow-on
// failure. The native caller still has to return after this, since throwing here does not unwind
// C++.
void throw_addon_error(napi_env env, const AddonError& error) {
  const NapiTable& api = *napi();
  // status_name gives this text for napi_pending_exception, which means a JavaScript exception is
  // already waiting to surface; building another would only hide it.
  if (error.status == "PendingException") return;
  bool pending = false;
  if (api.napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    // Reading the exception also clears it, so it has to be thrown again to stay pending.
    if (api.napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
      api.napi_throw(env, exception);
    }
    return;
  }
  napi_value code = make_string(env, error.status);
  napi_value message = make_string(env, error.message);
  napi_value thrown = nullptr;
  if (code == nullptr || message == nullptr ||
      api.napi_create_error(env, code, message, &thrown) != napi_ok) {
    // Fallback when the message string or the Error object could not be made: napi_throw_error
    // builds its own Error from plain C strings, so the status still arrives as the code, though
    // the original message is lost.
    api.napi_throw_error(env, error.status.c_str(), "failed to create the error of an export");
    return;
  }
  api.napi_throw(env, thrown);
}

// The names go into error messages. The switch has no default, so a type not listed falls through
// to "Unknown" at the end. The results are string literals, and callers never free them.
const char* type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined:
      return "Undefined";
    case napi_null:
      return "Null";
    case napi_boolean:
      return "Boolean";
    case napi_number:
      return "Number";
    case napi_string:
      return "String";
    case napi_symbol:
      return "Symbol";
    case napi_object:
      return "Object";
    case napi_function:
      return "Function";
    case napi_external:
      return "External";
    case napi_bigint:
      return "BigInt";
  }
  return "Unknown";
}

// Reads a string value's UTF-8 text; nullopt when the value is no string.
std::optional<std::string> read_utf8(napi_env env, napi_value value, napi_status& status) {
  // Reads in two passes: a null buffer asks only for the byte length, then the text is copied.
  // `status` holds the result of the last call, so a caller can tell why nullopt came back.
  const NapiTable& api = *napi();
  std::size_t length = 0;
  status = api.napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return std::nullopt;
  // Node-API writes a terminating NUL within the given size, so the buffer needs one byte more
  // than the text. For "abc" the length is 3, the buffer 4, and the resize below drops the NUL
  // again.
  std::string text(length + 1, '\0');
  status = api.napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
  if (status != napi_ok) return std::nullopt;
  text.resize(length);
  return text;
}

// The message of a wrong-typed text argument: the received type, with the value's text for a
// boolean or number, its JSON for an object and its name for a function.
std::string describe_received(napi_env env, napi_value value) {
  // Best effort: when a lookup or conversion fails, the message keeps just the type name. The
  // number 42 gives "expected a string, received Number 42", while null gives "expected a string,
  // received Null".
  const NapiTable& api = *napi();
  napi_valuetype type = napi_undefined;
  if (api.napi_typeof(env, value, &type) != napi_ok) return "a value of unknown type";
  std::string text = type_name(type);
  napi_status ignored = napi_ok;
  if (type == napi_boolean || type == napi_number) {
    napi_value coerced = nullptr;
    if (api.napi_coerce_to_string(env, value, &coerced) == napi_ok) {
      if (auto shown = read_utf8(env, coerced, ignored)) text += " " + *shown;
    }
  } else if (type == napi_object || type == napi_function) {
    napi_value global = nullptr;
    napi_value shown_value = nullptr;
    if (type == napi_function) {
      if (api.napi_get_named_property(env, value, "name", &shown_value) != napi_ok) {
        shown_value = nullptr;
      }
    } else if (api.napi_get_global(env, &global) == napi_ok) {
      napi_value json = nullptr;
      napi_value stringify = nullptr;
      // JSON is passed as the receiver and `value` as the single argument. The call can run user
      // code such as a toJSON method, and it throws on a cyclic object.
      if (api.napi_get_named_property(env, global, "JSON", &json) == napi_ok &&
          api.napi_get_named_property(env, json, "stringify", &stringify) == napi_ok &&
          api.napi_call_function(env, json, stringify, 1, &value, &shown_value) != napi_ok) {
        shown_value = nullptr;
        bool pending = false;
        napi_value dropped = nullptr;
        // The exception from stringify has to be cleared, or throw_addon_error would find it
        // pending and throw it in place of the wrong-type message being built.
        if (api.napi_is_exception_pending(env, &pending) == napi_ok && pending) {
          api.napi_get_and_clear_last_exception(env, &dropped);
        }
      }
    }
    // stringify returns undefined for some inputs, for example when toJSON does, and a function's
    // `name` can be redefined as any value, so only a real string is appended.
    napi_valuetype shown_type = napi_undefined;
    if (shown_value != nullptr && api.napi_typeof(env, shown_value, &shown_type) == napi_ok &&
        shown_type == napi_string) {
      if (auto shown = read_utf8(env, shown_value, ignored)) text += " " + *shown;
    }
  }
  return "expected a string, received " + text;
}

// Buffer arguments stay alive under a reference until the call ends.
struct BufferReferences {
  // References are created with a count of 1, so the unref in the destructor normally brings it to
  // 0 and the reference is then deleted. A reference whose unref fails or leaves a higher count is
  // not deleted.
  napi_env env;
  std::vector<napi_ref> refs;
  ~BufferReferences() {
    for (napi_ref ref : refs) {
      std::uint32_t count = 0;
      if (napi()->napi_reference_unref(env, ref, &count) == napi_ok && count == 0) {
        napi()->napi_delete_reference(env, ref);
      }
    }
  }
};

// Turns the call's arguments into one Argument per character of `kinds`: 'b' is a Buffer, 'o' a
// string that may be undefined or null, and anything else a required string. The first argument
// that fails ends the reading with an error.
std::variant<std::vector<Argument>, AddonError> read_arguments(napi_env env,
                                                               napi_callback_info info,
                                                               ArgumentKinds kinds,
                                                               BufferReferences& references) {
  const NapiTable& api = *napi();
  std::vector<Argument> args(kinds.size());
  if (kinds.empty()) return args;
  std::vector<napi_value> values(kinds.size(), nullptr);
  std::size_t count = kinds.size();
  // `count` goes in as the capacity of `values`. Node-API fills slots the caller left out with
  // undefined and ignores surplus arguments, so the loop can visit every kind without checking how
  // many were passed.
  napi_status status = api.napi_get_cb_info(env, info, &count, values.data(), nullptr, nullptr);
  if (status != napi_ok) return status_error(status, "Failed to initialize napi function call.");
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    napi_value value = values[i];
    if (kinds[i] == 'b') {
      napi_ref ref = nullptr;
      status = api.napi_create_reference(env, value, 1, &ref);
      if (status != napi_ok) return status_error(status, "Failed to create reference from Buffer");
      // Stored before the next call that can fail, so the early return below still releases the
      // reference.
      references.refs.push_back(ref);
      void* data = nullptr;
      std::size_t length = 0;
      status = api.napi_get_buffer_info(env, value, &data, &length);
      if (status != napi_ok) {
        return status_error(status, "Failed to get Buffer pointer and length");
      }
      // The span borrows the Buffer's own memory without copying. It is valid only while
      // `references` lives and must not be kept beyond the call.
      args[i].bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length);
      continue;
    }
    if (kinds[i] == 'o') {
      napi_valuetype type = napi_undefined;
      status = api.napi_typeof(env, value, &type);
      if (status != napi_ok) return status_error(status, "failed to read the type of an argument");
      // The argument stays default-constructed, which is how an omitted optional string reaches
      // the export body. Any other non-string value, such as 5, goes on to the string read and
      // fails there.
      if (type == napi_undefined || type == napi_null) continue;
    }
    std::size_t length = 0;
    status = api.napi_get_value_string_utf8(env, value, nullptr, 0, &length);
    // The length query doubles as the type check: Node-API answers napi_string_expected for a
    // non-string, so the error has code "StringExpected" and the description of the value as its
    // message.
    if (status != napi_ok) return status_error(status, describe_received(env, value));
    std::string text(length + 1, '\0');
    status = api.napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
    if (status != napi_ok) {
      napi_valuetype type = napi_undefined;
      api.napi_typeof(env, value, &type);
      return status_error(status, std::string("failed to read a string from ") + type_name(type));
    }
    text.resize(length);
    args[i].text = std::move(text);
  }
  return args;
}

// Runs once the JavaScript Buffer no longer needs the memory. `hint` is the heap-allocated Bytes
// that convert_result gave up; the data pointer lies inside it and must not be freed separately.
void finalize_bytes(napi_env, void*, void* hint) { delete static_cast<Bytes*>(hint); }

// Strings are copied into JavaScript, byte results are moved out of `value` and handed over
// without a copy where the runtime permits, and any other alternative becomes undefined. `value`
// must not be read for its bytes afterwards.
std::variant<napi_value, AddonError> convert_result(napi_env env, ExportValue& value) {
  const NapiTable& api = *napi();
  napi_value out = nullptr;
  if (auto* text = std::get_if<std::string>(&value)) {
    napi_status status = api.napi_create_string_utf8(env, text->data(), text->size(), &out);
    if (status != napi_ok) return status_error(status, "failed to create a string result");
    return out;
  }
  if (auto* bytes = std::get_if<Bytes>(&value)) {
    // An empty container may have a null data pointer, so an empty result gets an ordinary
    // zero-length Buffer with no finalizer.
    if (bytes->empty()) {
      void* data = nullptr;
      napi_status status = api.napi_create_buffer(env, 0, &data, &out);
      if (status != napi_ok) return status_error(status, "Failed to create napi buffer");
      return out;
    }
    // The bytes move to the heap because the Buffer can outlive this call. The unique_ptr keeps
    // ownership until Node-API has accepted the pointer, so a failed creation frees them on
    // return.
    auto owned = std::make_unique<Bytes>(std::move(*bytes));
    napi_status status = api.napi_create_external_buffer(env, owned->size(), owned->data(),
                                                         &finalize_bytes, owned.get(), &out);
    if (status == napi_ok) {
      owned.release();  // the finalizer frees it
      return out;
    }
    // Some runtimes forbid Buffers over memory they did not allocate. The bytes are then copied
    // into a Buffer the runtime owns, and `owned` frees the original on return. Any other status
    // is reported as it stands.
    if (status == napi_no_external_buffers_allowed) {
      void* copied = nullptr;
      status = api.napi_create_buffer_copy(env, owned->size(), owned->data(), &copied, &out);
      if (status == napi_ok) return out;
    }
    return status_error(status, "Failed to create napi buffer");
  }
  napi_status status = api.napi_get_undefined(env, &out);
  if (status != napi_ok) return status_error(status, "Failed to create napi undefined value");
  return out;
}

}  // namespace

// The native entry of one export. Internal faults (exhausted memory, a broken invariant) never
// cross into Node-API: they are thrown as an Error with code "InternalFailure".
napi_value call_export(napi_env env, napi_callback_info info, const ExportRecord& record) {
  try {
    // Declared first in the block so that it is destroyed last: the spans in `args` stay backed
    // while the body runs and the result is converted. The destructor also runs on the early
    // returns and, when something throws, before the catch handler starts.
    BufferReferences references{env, {}};
    auto args = read_arguments(env, info, record.kinds, references);
    if (auto* error = std::get_if<AddonError>(&args)) {
      throw_addon_error(env, *error);
      return nullptr;
    }
    ExportResult result = record.body(std::get<std::vector<Argument>>(args));
    if (auto* error = std::get_if<AddonError>(&result)) {
      throw_addon_error(env, *error);
      return nullptr;
    }
    auto converted = convert_result(env, std::get<ExportValue>(result));
    if (auto* error = std::get_if<AddonError>(&converted)) {
      throw_addon_error(env, *error);
      return nullptr;
    }
    return std::get<napi_value>(converted);
  } catch (const std::exception& fault) {
    std::string message =
        std::string("internal failure in `") + record.internal_name + "`: " + fault.what();
    napi()->napi_throw_error(env, "InternalFailure", message.c_str());
  } catch (...) {
    std::string message = std::string("internal failure in `") + record.internal_name + "`";
    napi()->napi_throw_error(env, "InternalFailure", message.c_str());
  }
  return nullptr;
}

namespace {

// A napi_callback is a plain function pointer and cannot capture a record, so the record's index
// is compiled into a separate function for each export.
template <std::size_t I>
napi_value entry(napi_env env, napi_callback_info info) {
  return call_export(env, info, export_records()[I]);
}

template <std::size_t... I>
constexpr std::array<napi_callback, sizeof...(I)> make_entries(std::index_sequence<I...>) {
  return {&entry<I>...};
}

// With a kExportCount of 3 this would hold entry<0>, entry<1> and entry<2>. Position i must match
// export_records()[i], because register_exports pairs the two by index.
constexpr auto kEntries = make_entries(std::make_index_sequence<kExportCount>{});

}  // namespace

// Registers every export on `exports`; a failure is thrown and the rest are still registered.
void register_exports(napi_env env, napi_value exports) {
  const NapiTable& api = *napi();
  // The engine's builtins and async runtime, once per process (idempotent).
  static std::once_flag installed;
  // call_once makes environments that load the addon at the same time, such as worker threads,
  // wait until the installation is done. If it throws, the flag stays unset and the next
  // registration tries again.
  std::call_once(installed, [] { quindle::builtins::install_builtins(); });
  std::span<const ExportRecord> records = export_records();
  // Bounded by both lengths, so neither the records nor the entry table is read past its end
  // should their sizes differ.
  for (std::size_t i = 0; i < records.size() && i < kEntries.size(); ++i) {
    const ExportRecord& record = records[i];
    napi_value function = nullptr;
    napi_status status =
        api.napi_create_function(env, record.js_name, std::string_view(record.js_name).size(),
                                 kEntries[i], nullptr, &function);
    if (status != napi_ok) {
      throw_addon_error(env, status_error(status, std::string("Failed to register function `") +
                                                      record.internal_name + "`"));
      continue;
    }
    status = api.napi_set_named_property(env, exports, record.js_name, function);
    if (status != napi_ok) {
      throw_addon_error(env, status_error(status, std::string("Failed to register export `") +
                                                      record.js_name + "`"));
    }
  }
}

}  // namespace quindle_node
