// OAuth discovery, client registration, PKCE, the token exchange and form encoding.
#include "product/auth/oauth.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "net/openssl.hpp"
#include "product/auth/http_exchange.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::auth {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;
namespace pe = product::errors;

namespace {

// Answers of the authorization server are small documents; more is not an answer of ours.
constexpr size_t kMaxAnswerBytes = 4 << 20;
constexpr const char* kWellKnownPath = "/.well-known/oauth-authorization-server";
// The HTTP client a context carries.
constexpr framework::context::Key<net::Client> kClientKey{};

// Ties the JSON member names to the fields of OAuthMetadata. The table is a function-local static:
// it is built once, on the first call, even with several threads, and the returned reference stays
// valid. Which members must be present is decided in FetchOAuthMetadata, not here.
const jv::FieldTable<OAuthMetadata>& MetadataFields() {
  static const jv::FieldTable<OAuthMetadata> table = {
      jv::field("issuer", &OAuthMetadata::Issuer),
      jv::field("authorization_endpoint", &OAuthMetadata::AuthorizationEndpoint),
      jv::field("token_endpoint", &OAuthMetadata::TokenEndpoint),
      jv::field("registration_endpoint", &OAuthMetadata::RegistrationEndpoint),
      jv::field("device_authorization_endpoint", &OAuthMetadata::DeviceAuthEndpoint),
      jv::field("response_types_supported", &OAuthMetadata::ResponseTypes),
      jv::field("grant_types_supported", &OAuthMetadata::GrantTypes),
      jv::field("code_challenge_methods_supported", &OAuthMetadata::CodeChallengeMethods),
  };
  return table;
}

const jv::FieldTable<ClientCredentials>& CredentialFields() {
  static const jv::FieldTable<ClientCredentials> table = {
      jv::field("client_id", &ClientCredentials::ClientID),
      jv::field("client_secret", &ClientCredentials::ClientSecret),
  };
  return table;
}

// The second shape in which RegisterClient accepts a registration answer, with the credentials one
// level down: {"data": {"client_id": "..."}, "msg": "..."}.
struct WrappedCredentials {
  ClientCredentials data;
  std::string msg;
};

const jv::FieldTable<WrappedCredentials>& WrappedFields() {
  static const jv::FieldTable<WrappedCredentials> table = {
      {"data",
       [](WrappedCredentials& w, const jv::Value& v, const jv::DecodePath& path) {
         // The nested object is decoded with the same table as a flat answer, so a field added to
         // CredentialFields is read in both shapes. `path` is handed on so that the nested decode
         // knows where it is in the document.
         return jv::DecodeRecord(v, w.data, CredentialFields(), path);
       }},
      jv::field("msg", &WrappedCredentials::msg),
  };
  return table;
}

const jv::FieldTable<TokenResponse>& TokenFields() {
  static const jv::FieldTable<TokenResponse> table = {
      jv::field("access_token", &TokenResponse::AccessToken),
      jv::field("refresh_token", &TokenResponse::RefreshToken),
      jv::field("expires_in", &TokenResponse::ExpiresIn),
  };
  return table;
}

// The architecture is fixed when the program is built, not asked of the running machine; the
// result, such as "linux/arm64", ends the client name made by clientNameFor.
std::string PlatformText() {
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux/") + arch;
}

// A redirect that an OAuth request does not follow: "OAuth request <method> <url> was
// redirected to <target>; <why>".
class OAuthRedirectRefused final : public fe::ErrorValue {
 public:
  // A type of its own lets SendRequest find this refusal again inside the error that the client
  // returns. The text is built here, so the object keeps no reference to either request.
  OAuthRedirectRefused(const net::Request& from, const net::Request& to, std::string why)
      : text_("OAuth request " + from.method + " " + shown(from.url) + " was redirected to " +
              shown(to.url) + "; " + std::move(why)) {}
  std::string Error() const override { return text_; }

 private:
  // Takes the URL by value: the user and password part is cleared from the copy, which keeps it
  // out of the error text and leaves the request itself unchanged.
  static std::string shown(net::Url url) {
    url.userinfo.clear();
    return url.str();
  }
  std::string text_;
};

// The metadata document may move within its origin (a GET, no body): such redirects are
// followed as any client follows them. A redirect to another origin would hand the discovery
// to whoever runs it, and a request with a body (a refresh token, a client registration, a
// PKCE verifier) is never sent on, wherever the redirect points.
ErrorPtr RefuseOAuthRedirect(const net::Request& next, const std::vector<net::RequestPtr>& via) {
  // `via` holds the requests already sent, oldest first, and must not be empty, since both ends
  // are read without a check.
  const net::Request& first = *via.front();
  const net::Request& from = *via.back();
  // The first request is judged, not the latest or the next one: a client may turn a POST answered
  // with 303 into a GET without a body, and that must still count as a request with a body.
  if (first.body || (first.method != "GET" && first.method != "HEAD")) {
    return std::make_shared<OAuthRedirectRefused>(from, next,
                                                  "a request with a body is not redirected");
  }
  if (next.url.origin() != first.url.origin()) {
    return std::make_shared<OAuthRedirectRefused>(from, next,
                                                  "redirects to another origin are not followed");
  }
  return nullptr;
}

std::string Base64Url(const unsigned char* p, size_t n) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // For 32 bytes that is 4 * 11 + 1 = 45; the call returns 44 without the NUL, and removing the
  // single '=' leaves 43.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = net::crypto().EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p,
                                          static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

// Form escaping of one name or value, byte by byte: a space becomes '+', so a real '+' has to
// become "%2B", and a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
void AppendEscaped(std::string& out, const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  // Unsigned, because a byte above 7F in a signed char would be negative and `c >> 4` would then
  // index outside the digit table.
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (keep)
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

// ---- Shared exchange ---------------------------------------------------------------------------

Result<HttpAnswer> SendRequest(const ContextPtr& ctx, const std::string& method,
                               const std::string& url, std::string body,
                               const std::string& content_type, const ExtraHeaders& headers) {
  net::BodyPtr payload;
  std::shared_ptr<const std::string> bytes;
  // A GET drops `body` and has no payload; any other method gets one, even when the text is empty,
  // and RefuseOAuthRedirect then treats it as a request with a body.
  if (method != "GET") {
    // Shared ownership lets the get_body closure keep the text for as long as the request lives
    // and make a new body from it at each call.
    bytes = std::make_shared<const std::string>(std::move(body));
    payload = net::string_body(*bytes);
  }
  auto [request, err] = net::new_request(method, url, payload);
  if (err) return err;
  // The body could be sent again, so that a 307 or 308 reaches the redirect check below (which
  // refuses it) instead of coming back as the answer.
  if (bytes) request->get_body = [bytes] { return net::string_body(*bytes); };
  request->context = ctx ? ctx : Context::Background();
  if (!content_type.empty()) request->header.set("Content-Type", content_type);
  // Runs after Content-Type is set and adds rather than replaces, so a Content-Type among the
  // extra headers joins the one set above instead of taking its place.
  applyHeaders(*request, headers);
  // The same limit, 4 << 20 = 4194304 bytes, is set on the request and given to read_all below.
  request->max_response_bytes = kMaxAnswerBytes;
  // A copy of the client, so that the redirect hook set next applies to this request alone and not
  // to the client that other code shares.
  net::Client client = *HTTPClient(ctx);
  client.check_redirect = [own = client.check_redirect](
                              net::Request& next,
                              const std::vector<net::RequestPtr>& via) -> ErrorPtr {
    // The OAuth rule comes first and is final: the client's own hook can refuse further redirects
    // but cannot allow one refused here.
    if (ErrorPtr refused = RefuseOAuthRedirect(next, via)) return refused;
    return own ? own(next, via) : nullptr;
  };
  net::RoundTripResult result = client.send(request);
  if (result.err) {
    // The refusal names the request and where it was sent; the client's own wrapping would
    // name the redirect's target as the request.
    if (auto refused = fe::SafeAs<OAuthRedirectRefused>(result.err)) return ErrorPtr(refused);
    return result.err;
  }
  // The HTTP status is not judged here; an answer of 404 or 500 is a success of this function, and
  // each caller decides which statuses it accepts.
  HttpAnswer answer;
  answer.status = result.response->status_code;
  if (result.response->body) {
    // The body is closed before the read error is looked at, so both outcomes close it. This
    // `bytes` is the answer's text and hides the request's `bytes` above.
    auto [bytes, read_err] = net::read_all(*result.response->body, kMaxAnswerBytes);
    (void)result.response->body->close();
    if (read_err) return read_err;
    answer.body = std::move(bytes);
  }
  return answer;
}

Result<jv::Value> ReadJSONValue(const std::string& body) {
  auto first = jv::ParseFirst(body);
  if (!first.ok()) return first.error();
  return std::move(first->value);
}

// ---- Context and headers -----------------------------------------------------------------------

ContextPtr WithHTTPClient(const ContextPtr& ctx, net::ClientPtr client) {
  // A null client adds nothing: a client that `ctx` already carries stays in effect, it is not
  // reset to the default one.
  ContextPtr base = ctx ? ctx : Context::Background();
  if (!client) return base;
  return Context::WithValue(base, kClientKey, std::move(client));
}

// The client put there by WithHTTPClient, or the process default when the context is null or
// carries none. SendRequest gets its client here, which makes the context the way to substitute
// one.
net::ClientPtr HTTPClient(const ContextPtr& ctx) {
  if (ctx) {
    if (net::ClientPtr client = ctx->Value(kClientKey)) return client;
  }
  return net::default_client();
}

void applyHeaders(net::Request& request, const ExtraHeaders& headers) {
  // Only the first element of `headers` is used; an empty one means no extra headers. Repeated
  // values of one name are each added, in their order.
  if (headers.empty()) return;
  for (const auto& [name, values] : headers.front().fields()) {
    for (const std::string& v : values) request.header.add(net::Header::canonical(name), v);
  }
}

// ---- Discovery and registration --------------------------------------------------------------

Result<OAuthMetadata> FetchOAuthMetadata(const ContextPtr& ctx, const std::string& host,
                                         const ExtraHeaders& headers) {
  auto answer = SendRequest(ctx, "GET", "https://" + host + kWellKnownPath, "", "", headers);
  if (!answer.ok()) return answer.error();
  if (answer->status != 200) {
    return pe::NewClientError(
               pe::CodeOAuthDiscoveryFailed,
               "Failed to fetch OAuth configuration: " + std::to_string(answer->status))
        ->WithSuggestion("Please verify that the host " + host + " is correct");
  }
  auto value = ReadJSONValue(answer->body);
  if (!value.ok()) return value.error();
  OAuthMetadata meta;
  VOSSEL_RETURN_IF_ERROR(jv::DecodeRecord(*value, meta, MetadataFields()));
  // Pairs each required endpoint with its JSON name for the error text. The device authorization
  // endpoint is left out, so a server without it still passes discovery, and callers may find that
  // field empty.
  const std::pair<const char*, const std::string*> required[] = {
      {"issuer", &meta.Issuer},
      {"authorization_endpoint", &meta.AuthorizationEndpoint},
      {"token_endpoint", &meta.TokenEndpoint},
      {"registration_endpoint", &meta.RegistrationEndpoint},
  };
  for (const auto& [name, field] : required) {
    // A starts-with test: rfind from position 0 can match only at the start. A missing member
    // leaves the field empty and fails here too, and the comparison is case-sensitive.
    if (field->rfind("https://", 0) != 0) {
      return pe::NewClientError(pe::CodeOAuthDiscoveryInvalid,
                                std::string("Invalid OAuth configuration field: ") + name);
    }
  }
  return meta;
}

// Gives "dev@box1 (linux/amd64)" when both parts are known, the one known part when the other is
// empty, and "vossel-cli (linux/amd64)" when both are.
std::string clientNameFor(const std::string& user, const std::string& host) {
  std::string name;
  if (!user.empty() && !host.empty())
    name = user + "@" + host;
  else
    name = user.empty() ? host : user;
  return (name.empty() ? std::string("vossel-cli") : name) + " (" + PlatformText() + ")";
}

std::string getClientName() {
  std::string user;
  // The name is copied at once because getpwuid returns storage that a later call may overwrite. A
  // user without a passwd entry leaves it empty, which clientNameFor handles.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  // Zero-filled and passed one byte short, so the name ends in a NUL even if gethostname cuts it
  // off without writing one.
  char buf[256] = {};
  std::string host = ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
  return clientNameFor(user, host);
}

Result<ClientCredentials> RegisterClient(const ContextPtr& ctx, const std::string& endpoint,
                                         const std::string& redirect_uri,
                                         const ExtraHeaders& headers) {
  jv::Object body;  // a map: members sorted by name
  body.set("client_name", getClientName());
  jv::Array grants;
  // The redirect URI chooses the kind of client: with one, it registers for the authorization code
  // login; an empty one registers for the device code login, which has no redirect. Both ask for
  // refresh tokens.
  if (!redirect_uri.empty()) {
    grants = {jv::Value("authorization_code"), jv::Value("refresh_token")};
    body.set("redirect_uris", jv::Array{jv::Value(redirect_uri)});
    body.set("response_types", jv::Array{jv::Value("code")});
  } else {
    grants = {jv::Value("urn:ietf:params:oauth:grant-type:device_code"),
              jv::Value("refresh_token")};
  }
  body.set("grant_types", std::move(grants));
  // Declares a public client, one that does not authenticate with a secret at the token endpoint.
  body.set("token_endpoint_auth_method", "none");
  auto answer = SendRequest(ctx, "POST", endpoint, jv::Write(jv::Value(std::move(body))),
                            "application/json", headers);
  if (!answer.ok()) return answer.error();
  if (answer->status != 200 && answer->status != 201) {
    return pe::NewClientError(pe::CodeClientRegistrationFailed,
                              "Client registration failed: " + std::to_string(answer->status));
  }
  auto value = ReadJSONValue(answer->body);
  if (!value.ok()) return value.error();
  ClientCredentials creds;
  VOSSEL_RETURN_IF_ERROR(jv::DecodeRecord(*value, creds, CredentialFields()));
  std::string msg;
  // The flat shape has priority; the wrapped one is tried only when the flat decode found no
  // client_id. A failed second decode is not returned as such: it ends in the missing client_id
  // error below.
  if (creds.ClientID.empty()) {
    WrappedCredentials wrapped;
    if (!jv::DecodeRecord(*value, wrapped, WrappedFields())) {
      msg = wrapped.msg;
      // Replaces the whole record, so the id and the secret come from the same level of the
      // answer.
      if (!wrapped.data.ClientID.empty()) creds = wrapped.data;
    }
  }
  if (creds.ClientID.empty()) {
    // Shows the server's `msg` when the wrapped shape gave one, otherwise the raw answer body.
    return pe::NewClientError(pe::CodeClientRegistrationFailed,
                              "Client registration failed: missing client_id in response (" +
                                  (msg.empty() ? answer->body : msg) + ")");
  }
  return creds;
}

// ---- PKCE, token exchange, forms -------------------------------------------------------------

std::string GenerateCodeVerifier() {
  // 32 random bytes encode to 43 characters, the shortest verifier that PKCE allows, so a smaller
  // buffer would break the rule.
  unsigned char raw[32];
  if (net::crypto().RAND_bytes(raw, sizeof raw) != 1)
    std::abort();  // no randomness: no safe verifier
  return Base64Url(raw, sizeof raw);
}

// The S256 challenge: it hashes the verifier's text as it is sent, not the random bytes behind it,
// because the server repeats the same computation on the text it receives.
std::string GenerateCodeChallenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  net::crypto().SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(),
                       digest);
  return Base64Url(digest, sizeof digest);
}

// Posts the form and accepts only status 200 with a non-empty access_token. The other fields may
// be missing, so callers must allow for an answer without a refresh token or a lifetime.
Result<TokenResponse> exchangeToken(const ContextPtr& ctx, const std::string& endpoint,
                                    const Form& form, const ExtraHeaders& headers) {
  auto answer = SendRequest(ctx, "POST", endpoint, EncodeForm(form),
                            "application/x-www-form-urlencoded", headers);
  if (!answer.ok()) return answer.error();
  if (answer->status != 200) {
    return pe::NewServerError(pe::CodeTokenExchangeFailed,
                              "Token exchange failed: " + std::to_string(answer->status));
  }
  auto value = ReadJSONValue(answer->body);
  if (!value.ok()) return value.error();
  TokenResponse token;
  VOSSEL_RETURN_IF_ERROR(jv::DecodeRecord(*value, token, TokenFields()));
  if (token.AccessToken.empty()) {
    return pe::NewServerError(pe::CodeTokenExchangeFailed,
                              "Token exchange response did not include access_token");
  }
  return token;
}

// Only the upper end is limited; zero and negative values pass through, and expiresAtFromSeconds
// sorts them out before it calls this.
std::int64_t clampLifetimeSeconds(std::int64_t seconds) {
  return std::min(seconds, kMaxLifetimeSeconds);
}

// Turns a lifetime into a point in Unix time in milliseconds; zero or less gives 0 instead of a
// time that is already past.
std::int64_t expiresAtFromSeconds(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // The limit is applied before the multiplication, so the product is made from a bounded number.
  // A lifetime of 60 seconds, if under the limit, adds 60000.
  return now + clampLifetimeSeconds(seconds) * 1000;
}

// Writes one pair per value: "scope" with the values "a b" and "c" gives "scope=a+b&scope=c". A
// name with no values is left out, while an empty value still gives "name=".
std::string EncodeForm(const Form& form) {
  std::string out;
  for (const auto& [name, values] : form) {
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      AppendEscaped(out, name);
      out += '=';
      AppendEscaped(out, v);
    }
  }
  return out;
}

}  // namespace vossel::product::auth
