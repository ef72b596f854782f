// Failure records of the plugin runtime and the fail-open notice.
#include "extension/runtime/failure.hpp"

#include <unistd.h>

#include <atomic>

#include "framework/output/envelope.hpp"

namespace vossel::extension::runtime {
namespace {

// Loops because write may take only part of the line: if 20 of 50 bytes go out, the next call
// starts at offset 20.
void write_stderr(std::string_view line) {
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n <= 0) return;  // write errors on the notice stream are ignored
    off += static_cast<size_t>(n);
  }
}

// A plain function pointer: no destructor, so an abandoned task can still write at exit.
std::atomic<NoticeSink> g_sink{write_stderr};

// No cause gives an empty list, not a list holding a null pointer, so code walking the causes need
// not expect one from here.
std::vector<ErrorPtr> guarded(const ErrorPtr& cause) {
  if (!cause) return {};
  return {net::guard_cause(cause)};
}

}  // namespace

// Names only the hook and the stage. The cause's own text is left out here and in the payload, and
// is reached through causes().
std::string RuntimeFailure::message() const {
  return "CLI extension hook " + net::quoted(hook_name) + " failed during " + stage;
}

std::vector<ErrorPtr> RuntimeFailure::causes() const { return guarded(cause); }

std::optional<net::ErrorRecord> RuntimeFailure::payload() const {
  net::ErrorRecord p;
  p.code = "CLIENT_EXTENSION_RUNTIME_FAILED";
  p.message = message();
  p.has_detail = true;
  p.detail = {{"hook", hook_name}, {"stage", stage}};
  return p;
}

std::vector<ErrorPtr> RecoveredPanicError::causes() const { return guarded(cause); }

// Error() runs code of the wrapped error, which may throw; catching it here lets a caller build a
// message without a guard of its own.
std::string SafeDelegatedError::message() const {
  if (!shown) return "command failed";
  try {
    return shown->Error();
  } catch (...) {
    return "command failed";
  }
}

std::vector<ErrorPtr> SafeDelegatedError::causes() const { return guarded(cause); }

std::optional<net::ErrorRecord> SafeDelegatedError::payload() const {
  net::ErrorRecord fallback;
  fallback.code = "CLIENT_COMMAND_RUNTIME_FAILED";
  fallback.message = "command failed";
  return fallback;
}

// Passes on the wrapped error's record only when code, message and retryable are all there and not
// null. A record with just code and message, or a throw while building it, falls through to the
// base class's record.
std::optional<framework::jsonvalue::Object> SafeDelegatedError::ErrorPayload() const {
  if (shown) {
    try {
      auto record = framework::output::BuildErrorRecord(shown);
      auto present = [&](const char* key) {
        const auto* v = record ? record->find(key) : nullptr;
        return v && !v->is_null();
      };
      if (present("code") && present("message") && present("retryable")) return *record;
    } catch (...) {
    }
  }
  return RecordError::ErrorPayload();
}

// Rethrows to find the type, so `thrown` must not be null. Errors and standard exceptions are kept
// as the cause of a RecoveredPanicError; texts and numbers become plain errors, so a thrown 7
// reads "panic: 7". Handlers do not convert arithmetic types, so a thrown unsigned value ends in
// the last one.
ErrorPtr panic_cause(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const ErrorPtr& e) {
    return std::make_shared<RecoveredPanicError>(e ? e : net::make_error("nil error"));
  } catch (const std::exception& e) {
    return std::make_shared<RecoveredPanicError>(net::make_error(e.what()));
  } catch (const char* text) {
    return net::make_error(std::string("panic: ") + (text ? text : "<nil>"));
  } catch (const std::string& text) {
    return net::make_error("panic: " + text);
  } catch (int value) {
    return net::make_error("panic: " + std::to_string(value));
  } catch (long value) {
    return net::make_error("panic: " + std::to_string(value));
  } catch (...) {
    return net::make_error("panic: unknown value");
  }
}

// A null result means only that `fn` did not throw; whatever `fn` computes must leave through its
// captures.
ErrorPtr catch_panic(const std::function<void()>& fn) {
  try {
    fn();
    return nullptr;
  } catch (...) {
    return panic_cause(std::current_exception());
  }
}

void log_hook_failure(std::string_view name, const ErrorPtr& failure) {
  write_notice("[vossel] fail-open hook " + std::string(name) +
               " skipped: " + net::safe_message(failure, "<nil>") + "\n");
}

// Null restores the stderr writer, so the stored pointer is never null and write_notice can call
// it unchecked. Being atomic, it may be swapped while another thread writes a notice.
void set_notice_sink(NoticeSink sink) { g_sink.store(sink ? sink : write_stderr); }

void write_notice(std::string_view line) { g_sink.load()(line); }

}  // namespace vossel::extension::runtime
