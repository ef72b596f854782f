// JSON forms of the request records.
#include "framework/executor/executor.hpp"

namespace vossel::framework::executor {
namespace {

namespace jv = jsonvalue;

// Turns request records into JSON objects. Texts go through set_text, which drops empty ones, and
// flags are set only when true; NormalizedRequest then nests the meta and source objects beside
// the tool and input.
void set_text(jv::Object& o, const char* key, const std::string& text) {
  if (!text.empty()) o.set(key, jv::Value(text));
}

}  // namespace

jv::Value RequestMeta::ToJSON() const {
  jv::Object o = jv::Object::Record();
  if (DryRun) o.set("dry_run", true);
  set_text(o, "output", Output);
  set_text(o, "select", Select);
  if (Verbose) o.set("verbose", true);
  return o;
}

jv::Value RequestSource::ToJSON() const {
  jv::Object o = jv::Object::Record();
  set_text(o, "channel", Channel);
  set_text(o, "command", Command);
  set_text(o, "product", Product);
  set_text(o, "version", Version);
  return o;
}

jv::Value NormalizedRequest::ToJSON() const {
  jv::Object input;
  // Values is a sorted map, so members are set in ascending key order.
  for (const auto& [key, value] : Input) input.set(key, value);
  jv::Object o = jv::Object::Record();
  o.set("tool", jv::Value(Tool));
  o.set("input", std::move(input));
  // Set unconditionally: with no options on, it is an object without members.
  o.set("meta", Meta.ToJSON());
  o.set("source", Source.ToJSON());
  return o;
}

}  // namespace vossel::framework::executor
