// What an executor receives and returns: the request built from a parsed command, its dry-run
// form, the result record, and the executor interface.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/context/context.hpp"
#include "framework/errors/error.hpp"
#include "framework/executor/data.hpp"
#include "framework/jsonvalue/value.hpp"
#include "framework/router/parsed_command.hpp"

namespace vossel::framework::executor {

using errors::Result;

/// A command's input values, keyed by flag or argument name.
using Values = std::map<std::string, jsonvalue::Value>;

/// The result of a command.
struct RawResult {
  /// The value to print.
  ::vossel::framework::executor::Data Data;
  /// Facts about the call (`tool`, `command`, `backend`, `duration_ms`, `logid`, ...); copied into
  /// envelope `meta`.
  jsonvalue::Object Metadata;
  /// Declared with the record; no step sets or reads it.
  errors::ErrorPtr Err;
};
using ResultPtr = std::shared_ptr<RawResult>;

/// The output options of a request; each member is left out of JSON when false or empty.
struct RequestMeta {
  bool DryRun = false;   // dry_run
  std::string Output;    // output
  std::string Select;    // select
  bool Verbose = false;  // verbose
  jsonvalue::Value ToJSON() const;
};

/// Where a request came from; each member is left out of JSON when empty.
struct RequestSource {
  std::string Channel;
  std::string Command;
  std::string Product;
  std::string Version;
  jsonvalue::Value ToJSON() const;
};

struct Request {
  const router::ParsedCommand* Command = nullptr;  // owned by the run
  ::vossel::framework::executor::Values Values;
  RequestMeta Meta;
  RequestSource Source;
};

/// The dry-run form of a request: JSON members `tool`, `input`, `meta` and `source`, always
/// present.
struct NormalizedRequest {
  std::string Tool;
  ::vossel::framework::executor::Values Input;
  RequestMeta Meta;
  RequestSource Source;
  jsonvalue::Value ToJSON() const;
};

/// Turns a request into a result. A result may be none together with no error.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Result<ResultPtr> Execute(const context::ContextPtr& ctx, const Request& request) = 0;
};
using ExecutorPtr = std::shared_ptr<Executor>;

/// Any function of the executor's shape serves as an executor.
class Func final : public Executor {
 public:
  using Fn = std::function<Result<ResultPtr>(const context::ContextPtr&, const Request&)>;
  explicit Func(Fn fn) : fn_(std::move(fn)) {}
  Result<ResultPtr> Execute(const context::ContextPtr& ctx, const Request& request) override {
    return fn_(ctx, request);
  }

 private:
  Fn fn_;
};

}  // namespace vossel::framework::executor
