// The root configuration file: reading and writing it, the profile operations over it, the
// typed view of a profile, environment references, and host cleaning with the service URLs.
#include "product/config/config.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "framework/errors/cli_error.hpp"
#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "net/http.hpp"
#include "product/auth/token_store.hpp"
#include "product/homedir/private_files.hpp"

namespace vossel::product::config {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;

// Keeps named profiles in one JSON document on disk and turns them into connection settings.
// Operations that only look at profiles read through `readRootConfigForReading`, where a broken
// file counts as empty; operations that change something read through `readRootConfig` and stop on
// its error. A change is made on the whole `RootConfig` in memory and then handed to
// `writeRootConfig`, which replaces the document. `mapToProfile` gives the typed view with
// `${NAME}` references still in place; `ExpandEnv` resolves them in a separate step, and the
// service URLs are built from the host in the config passed in.
constexpr const char* kConfigFileName = "config.json";

// A file that exists but is no configuration. Nothing may be written over it: a rewrite would
// replace every profile it holds by the few values of the one operation.
ErrorPtr InvalidConfig(const std::string& reason, const ErrorPtr& cause) {
  auto err = fe::New(fe::CategoryConfig, fe::CodeConfigInvalid,
                     "config file " + ConfigFilePath() + " " + reason +
                         "; fix or remove it (it is left unchanged)");
  // The cause keeps the underlying read or parse error; it is null when the JSON is well formed
  // but has the wrong shape.
  err->Cause = cause;
  return err;
}

ErrorPtr NotAConfig(const std::string& what) {
  return InvalidConfig("is not a valid configuration: " + what, nullptr);
}

// The decoded document. Members are matched as the typed decoder does: exactly, else without
// regard to letter case; null counts as absent.
Result<RootConfig> DecodeRoot(const jv::Value& doc) {
  RootConfig root;
  // A document that is just `null` counts as an empty configuration, not as an error.
  if (doc.is_null()) return root;
  const jv::Object* object = doc.object_if();
  if (!object) return NotAConfig("the document is not an object");
  if (const jv::Value* current = jv::FindMember(*object, "current");
      current && !current->is_null()) {
    const std::string* text = current->string_if();
    if (!text) return NotAConfig("\"current\" is not a string");
    // The name is not checked against the profiles, so `current` may name one that does not exist;
    // loading it then gives an empty view.
    root.current = *text;
  }
  if (const jv::Value* profiles = jv::FindMember(*object, "profiles");
      profiles && !profiles->is_null()) {
    const jv::Object* map = profiles->object_if();
    if (!map) return NotAConfig("\"profiles\" is not an object");
    for (const jv::Member& m : *map) {
      if (m.second.is_null()) {
        // A null profile keeps its name with an empty object, so it is still listed and survives
        // the next write.
        root.profiles[m.first] = jv::Object();
        continue;
      }
      const jv::Object* profile = m.second.object_if();
      if (!profile) return NotAConfig("profile " + fe::Quote(m.first) + " is not an object");
      // The whole object is copied, including keys the typed view does not know, so that a rewrite
      // keeps them.
      root.profiles[m.first] = *profile;
    }
  }
  return root;
}

// The map is sorted, so the first profile is the one with the smallest name, not the oldest.
std::string FirstProfileOrDefault(const RootConfig& root) {
  return root.profiles.empty() ? kDefaultProfile : root.profiles.begin()->first;
}

// The profile `name`, created when missing, in a configuration about to be written; the
// profile becomes current when none is set.
jv::Object& ProfileForWrite(RootConfig& root, const std::string& name) {
  if (root.current.empty()) root.current = name;
  // A missing profile is created empty here. The reference points into `root`, so the caller's
  // change reaches the disk when that same `root` is written.
  return root.profiles[name];
}

// An empty value leaves the stored one alone, so a save with an unset field does not wipe it.
void SetString(jv::Object& profile, const char* key, const std::string& value) {
  if (!value.empty()) profile.set(key, value);
}

// A missing key and a value that is not a string both give the empty text; wrong types are not
// reported.
std::string TakeString(const jv::Object& profile, const char* key) {
  const jv::Value* v = profile.find(key);
  const std::string* text = v ? v->string_if() : nullptr;
  return text ? *text : std::string();
}

// Plain ASCII ranges are compared so that the result does not depend on the locale.
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The default is chosen on the host as configured, before cleaning.
std::string CleanedHostOrDefault(const VosselConfig& config) {
  return sanitizeHost(config.Host.empty() ? std::string(kDefaultServiceHost) : config.Host);
}

}  // namespace

// ---- The file ----------------------------------------------------------------------------------

std::string ConfigDir() { return auth::defaultConfigDir(); }

std::string ConfigFilePath() { return homedir::JoinPath(ConfigDir(), kConfigFileName); }

Result<RootConfig> readRootConfig() {
  auto content = homedir::ReadPrivateFile(ConfigFilePath(), kMaxConfigBytes);
  // A failed read must stay apart from a missing file: were it taken as empty, the next write
  // would replace the profiles it could not see.
  if (!content.ok())
    return InvalidConfig("cannot be read: " + content.error()->Error(), content.error());
  // No file yet is the normal first state; the empty result lets a writing operation create it.
  if (!content->has_value()) return RootConfig{};
  auto doc = jv::Parse(**content);
  if (!doc.ok()) return InvalidConfig("is not valid JSON: " + doc.error()->Error(), doc.error());
  return DecodeRoot(*doc);
}

namespace {

// The configuration as the operations that only read it see it: a file that cannot be read or
// is no configuration reads as empty, with one warning per process on standard error naming
// the file. Writing operations read through `readRootConfig` and keep refusing such a file.
RootConfig readRootConfigForReading() {
  auto root = readRootConfig();
  if (root.ok()) return std::move(*root);
  static std::once_flag warned;
  // The flag is shared by the whole process, so a later failure prints nothing, even when its
  // reason differs from the first.
  std::call_once(warned, [&] {
    std::cerr << "warning: " << root.error()->Error() << "; reading it as empty\n";
  });
  return RootConfig{};
}

}  // namespace

ErrorPtr writeRootConfig(const RootConfig& root) {
  jv::Object doc = jv::Object::Record();
  // Empty parts are left out, which reads back the same: `DecodeRoot` treats an absent member as
  // empty.
  if (!root.current.empty()) doc.set("current", root.current);
  if (!root.profiles.empty()) {
    jv::Object profiles;
    for (const auto& [name, profile] : root.profiles) profiles.set(name, profile);
    doc.set("profiles", std::move(profiles));
  }
  jv::WriteOptions options;
  options.indent = "  ";
  options.escape_html = true;
  // On first use the directory does not exist either, so it has to be made before the file is
  // written into it.
  VOSSEL_RETURN_IF_ERROR(homedir::EnsurePrivateDir(ConfigDir()));
  return homedir::WritePrivateFileAtomic(ConfigFilePath(),
                                         jv::Write(jv::Value(std::move(doc)), options));
}

// ---- Profiles ----------------------------------------------------------------------------------

Result<std::string> GetCurrentProfileName() {
  RootConfig root = readRootConfigForReading();
  return root.current.empty() ? std::string(kDefaultProfile) : root.current;
}

// The name must pass the profile name check but need not exist: no profile is created, and loading
// it gives an empty view until something is stored.
ErrorPtr SetCurrentProfileName(const std::string& name) {
  VOSSEL_RETURN_IF_ERROR(auth::ValidateProfileName(name));
  auto root = readRootConfig();
  if (!root.ok()) return root.error();
  root->current = name;
  return writeRootConfig(*root);
}

Result<VosselConfig> LoadProfileConfig(const std::string& profile) {
  RootConfig root = readRootConfigForReading();
  auto it = root.profiles.find(profile);
  // An unknown profile is not an error, so a caller cannot tell it from a profile with nothing
  // set.
  if (it == root.profiles.end()) return VosselConfig{};
  return mapToProfile(it->second);
}

Result<VosselConfig> LoadConfig(const std::string& profile) {
  if (!profile.empty()) return LoadProfileConfig(profile);
  // With no name given the file is read twice, once for the current name and once for the profile.
  auto current = GetCurrentProfileName();
  if (!current.ok()) return current.error();
  return LoadProfileConfig(*current);
}

// `Host` and `Headers` are stored as given, while the three other texts are merged. With stored
// headers A and B and a config that holds only A, B is gone afterwards; an empty `AccessToken`
// leaves the stored token. Pass the values before `ExpandEnv`: an expanded copy would put the
// variable's content in the file in place of its reference.
ErrorPtr SaveProfileConfig(const std::string& profile, const VosselConfig& config) {
  VOSSEL_RETURN_IF_ERROR(auth::ValidateProfileName(profile));
  auto root = readRootConfig();
  if (!root.ok()) return root.error();
  jv::Object& target = ProfileForWrite(*root, profile);
  if (config.Host.empty()) {
    target.erase(kKeyHost);
  } else {
    target.set(kKeyHost, config.Host);
  }
  if (config.Headers.empty()) {
    target.erase(kKeyHeaders);
  } else {
    jv::Object headers;
    for (const auto& [name, value] : config.Headers) headers.set(name, value);
    target.set(kKeyHeaders, std::move(headers));
  }
  SetString(target, kKeyAccessToken, config.AccessToken);
  SetString(target, kKeyAccessTokenHeader, config.AccessTokenHeader);
  SetString(target, kKeyUserAgent, config.UserAgent);
  return writeRootConfig(*root);
}

// Returns the raw JSON value, with no type check and no expansion. A key stored as null gives a
// value holding null, which differs from none.
Result<std::optional<jv::Value>> GetProfileValue(const std::string& profile,
                                                 const std::string& key) {
  RootConfig root = readRootConfigForReading();
  auto it = root.profiles.find(profile);
  if (it == root.profiles.end()) return std::optional<jv::Value>();
  const jv::Value* value = it->second.find(key);
  if (!value) return std::optional<jv::Value>();
  return std::optional<jv::Value>(*value);
}

ErrorPtr SetProfileValue(const std::string& profile, const std::string& key,
                         const std::string& text) {
  VOSSEL_RETURN_IF_ERROR(auth::ValidateProfileName(profile));
  auto root = readRootConfig();
  if (!root.ok()) return root.error();
  auto decoded = jv::Parse(text);
  // A parse failure is no error here; it selects the plain text. So `true` is stored as a boolean
  // and `abc` as a string, while digits become a number unless the text itself carries JSON
  // quotes.
  ProfileForWrite(*root, profile).set(key, decoded.ok() ? *decoded : jv::Value(text));
  return writeRootConfig(*root);
}

Result<ProfileList> ListProfiles() {
  RootConfig root = readRootConfigForReading();
  ProfileList list;
  for (const auto& entry : root.profiles) list.Names.push_back(entry.first);
  // `Current` need not appear in `Names`: with no file the list is empty and the current name is
  // still "default".
  list.Current = root.current.empty() ? std::string(kDefaultProfile) : root.current;
  return list;
}

// The name is not validated, so an entry whose name breaks the rules can still be removed.
ErrorPtr DeleteProfile(const std::string& profile) {
  auto root = readRootConfig();
  if (!root.ok()) return root.error();
  root->profiles.erase(profile);
  // The erase comes first so that the removed name cannot be picked again. With profiles a and b
  // and current a, deleting a makes b current; deleting b next leaves "default".
  if (root->current == profile) root->current = FirstProfileOrDefault(*root);
  return writeRootConfig(*root);
}

VosselConfig mapToProfile(const jv::Object& profile) {
  VosselConfig config;
  config.Host = TakeString(profile, kKeyHost);
  config.AccessToken = TakeString(profile, kKeyAccessToken);
  config.AccessTokenHeader = TakeString(profile, kKeyAccessTokenHeader);
  config.UserAgent = TakeString(profile, kKeyUserAgent);
  if (const jv::Value* headers = profile.find(kKeyHeaders)) {
    if (const jv::Object* map = headers->object_if()) {
      for (const jv::Member& m : *map) {
        const std::string* text = m.second.string_if();
        // A header given as the number 5 becomes the text "5" instead of being dropped.
        config.Headers[m.first] = text ? *text : jv::Write(m.second);
      }
    }
  }
  return config;
}

// ---- Environment references ------------------------------------------------------------------

Result<std::string> ExpandEnvTemplate(const std::string& value) {
  // The shortest reference is `${A}`, four characters, so the name below has at least one
  // character. The whole value must be the reference: `Bearer ${TOKEN}` is returned as it stands.
  if (value.size() < 4 || value.compare(0, 2, "${") != 0 || value.back() != '}') return value;
  // Three characters are the frame: `${HOME}` has 7, so 4 are taken from index 2, giving `HOME`.
  std::string name = value.substr(2, value.size() - 3);
  if (!IsNameStart(name[0])) return value;
  for (char c : name) {
    // A name with any other character makes the value plain text, not an error: `${A-B}` comes
    // back unchanged.
    if (!IsNameChar(c)) return value;
  }
  const char* set = std::getenv(name.c_str());
  if (!set || !*set) {
    return fe::Plain("environment variable " + fe::Quote(name) +
                     " referenced by config is not set");
  }
  // The variable's value is not expanded again, even when it looks like a reference itself.
  return std::string(set);
}

Result<VosselConfig> VosselConfig::ExpandEnv() const {
  VosselConfig out = *this;
  struct Field {
    const char* name;
    std::string VosselConfig::*member;
  };
  // The order decides which failure is reported when several fields fail. The names are the keys
  // of the file, so the message shows what to edit there.
  static constexpr Field kFields[] = {{kKeyHost, &VosselConfig::Host},
                                      {kKeyAccessToken, &VosselConfig::AccessToken},
                                      {kKeyAccessTokenHeader, &VosselConfig::AccessTokenHeader},
                                      {kKeyUserAgent, &VosselConfig::UserAgent}};
  for (const Field& f : kFields) {
    auto expanded = ExpandEnvTemplate(this->*f.member);
    if (!expanded.ok()) {
      return fe::Wrap("config field " + std::string(f.name) + ": " + expanded.error()->Error(),
                      expanded.error());
    }
    out.*f.member = std::move(*expanded);
  }
  // Only header values are expanded; the names are kept as they are.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : Headers) {
    auto expanded = ExpandEnvTemplate(value);
    if (!expanded.ok()) {
      return fe::Wrap("config field headers." + name + ": " + expanded.error()->Error(),
                      expanded.error());
    }
    headers[name] = std::move(*expanded);
  }
  out.Headers = std::move(headers);
  return out;
}

// ---- Hosts and service URLs
// ----------------------------------------------------------------------

std::string sanitizeHost(const std::string& host) {
  // A bare host, with or without a port, is returned here and never reaches the URL parser.
  if (host.find("://") == std::string::npos) return host;
  auto url = net::Url::parse(host);
  // Text that does not parse is passed on unchanged, without an error.
  if (!url || url->scheme.empty()) return host;
  return url->host;
}

// The scheme is fixed: one written in the configured host is removed by the cleaning and https is
// used.
std::string GetServerURL(const VosselConfig& config) {
  return "https://" + CleanedHostOrDefault(config) + "/mcp_server/v1";
}

std::string GetAPIBaseURL(const VosselConfig& config) {
  return "https://" + CleanedHostOrDefault(config);
}

}  // namespace vossel::product::config
