// The device-code login: device authorization, token polling, link rewriting and the QR code.
#include "product/auth/device_code_flow.hpp"

#include <qrencode.h>

#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "framework/jsonvalue/decode.hpp"
#include "framework/output/terminal_text.hpp"
#include "net/shared_library.hpp"
#include "product/auth/http_exchange.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::auth {

namespace jv = framework::jsonvalue;
namespace pe = product::errors;
namespace fo = framework::output;

namespace {

// Logs in on a second device: it obtains a device code, shows a link and QR code, and polls the
// token endpoint until the user approves, the code expires or an error ends it.
// StartDeviceCodeFlow joins the two halves, StartDeviceCodeInit and StartDeviceCodePoll, and the
// latter repeats PollDeviceCodeOnce. The device code and client id from the first half must be
// passed unchanged to the second. Answers are accepted flat or wrapped in a `data` member.
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr const char* kFormType = "application/x-www-form-urlencoded";
// Light modules left around the code on each side, so that scanners can find its edge.
constexpr int kQuietZone = 2;

// libqrencode, loaded when a QR code is first drawn: only the device login draws one.
struct QrLibrary {
  // Takes its type from the library's header, so the pointer keeps the declared signature.
  // decltype does not evaluate its operand and so creates no link-time need for the symbol.
  decltype(&::QRcode_encodeString) QRcode_encodeString = nullptr;
  decltype(&::QRcode_free) QRcode_free = nullptr;
};

const QrLibrary& qr_library() {
  // A static initializer runs once even with several threads calling. The table is never freed, so
  // the pointers stay valid until the process ends.
  static const QrLibrary* const library = [] {
    net::SharedLibrary lib("libqrencode.so.4");
    auto* t = new QrLibrary();
    if (!lib.resolve("QRcode_encodeString", t->QRcode_encodeString) ||
        !lib.resolve("QRcode_free", t->QRcode_free)) {
      lib.fail_fatally();
    }
    return t;
  }();
  return *library;
}

// The numbers default to 0 when the service leaves them out; StartDeviceCodePoll then raises the
// interval to its minimum.
struct DeviceCodeResponse {
  std::string DeviceCode, UserCode, VerificationURI, VerificationURIComplete;
  std::int64_t ExpiresIn = 0, Interval = 0;
};

const jv::FieldTable<DeviceCodeResponse>& DeviceCodeFields() {
  static const jv::FieldTable<DeviceCodeResponse> table = {
      jv::field("device_code", &DeviceCodeResponse::DeviceCode),
      jv::field("user_code", &DeviceCodeResponse::UserCode),
      jv::field("verification_uri", &DeviceCodeResponse::VerificationURI),
      jv::field("verification_uri_complete", &DeviceCodeResponse::VerificationURIComplete),
      jv::field("expires_in", &DeviceCodeResponse::ExpiresIn),
      jv::field("interval", &DeviceCodeResponse::Interval),
  };
  return table;
}

struct DeviceTokenResponse {
  std::string AccessToken, RefreshToken;
  std::int64_t ExpiresIn = 0;
  // Carries the polling state as well as real failures; PollDeviceCodeOnce tells them apart.
  std::string Error;
};

const jv::FieldTable<DeviceTokenResponse>& DeviceTokenFields() {
  static const jv::FieldTable<DeviceTokenResponse> table = {
      jv::field("access_token", &DeviceTokenResponse::AccessToken),
      jv::field("refresh_token", &DeviceTokenResponse::RefreshToken),
      jv::field("expires_in", &DeviceTokenResponse::ExpiresIn),
      jv::field("error", &DeviceTokenResponse::Error),
  };
  return table;
}

// Decodes `value` flat, or from its `data` member when `use_data` says the flat form is empty.
template <class T>
ErrorPtr DecodeFlatOrWrapped(const jv::Value& value, T& out, const jv::FieldTable<T>& fields,
                             bool (*empty)(const T&)) {
  VOSSEL_RETURN_IF_ERROR(jv::DecodeRecord(value, out, fields));
  // The flat form wins whenever it holds the fields the caller's test looks for, and `data` is
  // then not consulted.
  if (!empty(out)) return nullptr;
  const jv::Object* object = value.object_if();
  const jv::Value* data = object ? jv::FindMember(*object, "data") : nullptr;
  if (!data) return nullptr;
  T inner;
  // Decoded into a separate record, so a malformed `data` leaves the flat result as it was. Its
  // error is dropped, and the caller then reports the missing fields. A good `data` replaces the
  // whole record; the two are not merged.
  if (!jv::DecodeRecord(*data, inner, fields)) out = inner;
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component decoded: '+' as space, %XX as its byte; none when an escape is broken.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+')
      out += ' ';
    else if (s[i] == '%') {
      // Two digits must follow the percent sign. In "%41" the test is 2 >= 3 and passes on; in
      // "%4" it is 2 >= 2 and the text is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" the halves are 2 and 15, so 2 * 16 + 15 = 47, the byte of "/".
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at "&" and then at the first "=", so a value may itself contain "=". Values of a repeated
// key gather in order, and empty pairs are skipped: "a=1&&b" gives a with "1" and b with an empty
// value. One broken escape refuses the whole query.
std::optional<Form> ParseQuery(std::string_view raw) {
  Form form;
  size_t pos = 0;
  while (pos <= raw.size() && !raw.empty()) {
    size_t amp = raw.find('&', pos);
    std::string_view pair = raw.substr(pos, amp == std::string_view::npos ? raw.npos : amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      auto key = Unescape(pair.substr(0, eq));
      auto value = Unescape(eq == pair.npos ? std::string_view() : pair.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      form[*key].push_back(*value);
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return form;
}

}  // namespace

// Uses the steady clock, so a change of the system time neither shortens nor prolongs a login. A
// caller may pass another clock to poll without real waiting.
PollClock PollClock::Real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
}

// Renames user_code to usercode and sets the channel, replacing one already there. A query of
// user_code=AB12&x=1 comes out with usercode=AB12, channel=vossel-cli and x=1. A link that cannot
// be parsed is returned unchanged, since a plain link still serves the user.
std::string RewriteVerificationLink(const std::string& link) {
  if (link.empty()) return link;
  auto url = net::Url::parse(link);
  if (!url) return link;
  auto query = ParseQuery(url->raw_query);
  if (!query) return link;
  auto it = query->find("user_code");
  if (it != query->end() && !it->second.empty() && !it->second.front().empty()) {
    // Copied out first, because erasing the entry destroys the string the iterator points to.
    std::string code = it->second.front();
    query->erase(it);
    (*query)["usercode"] = {code};
  }
  (*query)["channel"] = {"vossel-cli"};
  url->raw_query = EncodeForm(*query);
  url->has_query = true;
  return url->str();
}

Result<DeviceCodeInitResult> StartDeviceCodeInit(const ContextPtr& ctx, const std::string& host,
                                                 const ExtraHeaders& headers) {
  auto meta = FetchOAuthMetadata(ctx, host, headers);
  if (!meta.ok()) return meta.error();
  // Checked before registration, so a site without this flow gets no client registered for
  // nothing.
  if (meta->DeviceAuthEndpoint.empty()) {
    return pe::NewClientError(pe::CodeDeviceFlowUnsupported,
                              "This site does not support the Device Code flow");
  }
  // The redirect address is empty because this login never sends a browser back to the program.
  auto creds = RegisterClient(ctx, meta->RegistrationEndpoint, "", headers);
  if (!creds.ok()) return creds.error();
  auto answer = SendRequest(ctx, "POST", meta->DeviceAuthEndpoint,
                            EncodeForm({{"client_id", {creds->ClientID}}}), kFormType, headers);
  if (!answer.ok()) return answer.error();
  auto value = ReadJSONValue(answer->body);  // read whatever the status
  if (!value.ok()) return value.error();
  DeviceCodeResponse dc;
  VOSSEL_RETURN_IF_ERROR(DecodeFlatOrWrapped<DeviceCodeResponse>(
      *value, dc, DeviceCodeFields(),
      [](const DeviceCodeResponse& r) { return r.DeviceCode.empty(); }));
  // An error answer also ends here, as the status is not examined and such a body has no device
  // code.
  if (dc.DeviceCode.empty()) {
    return pe::NewServerError(pe::CodeDeviceCodeFailed, "Failed to obtain device code");
  }
  // Only the complete link is rewritten; the plain one is passed on as received. The client id
  // goes along because polling must name the client the code was issued to.
  return DeviceCodeInitResult{
      dc.DeviceCode,      dc.UserCode,
      dc.VerificationURI, RewriteVerificationLink(dc.VerificationURIComplete),
      dc.ExpiresIn,       dc.Interval,
      creds->ClientID};
}

// Makes a single request and never sleeps. Pending, slow-down and expired come back as a status
// without a token, so the caller decides how to go on; only other failures are errors.
Result<PollOnceResult> PollDeviceCodeOnce(const ContextPtr& ctx, const std::string& host,
                                          const std::string& device_code,
                                          const std::string& client_id,
                                          const ExtraHeaders& headers) {
  auto meta = FetchOAuthMetadata(ctx, host, headers);
  if (!meta.ok()) return meta.error();
  auto answer = SendRequest(ctx, "POST", meta->TokenEndpoint,
                            EncodeForm({{"grant_type", {kDeviceGrant}},
                                        {"device_code", {device_code}},
                                        {"client_id", {client_id}}}),
                            kFormType, headers);
  if (!answer.ok()) return answer.error();
  auto value = ReadJSONValue(answer->body);
  if (!value.ok()) return value.error();
  DeviceTokenResponse t;
  VOSSEL_RETURN_IF_ERROR(DecodeFlatOrWrapped<DeviceTokenResponse>(
      *value, t, DeviceTokenFields(),
      [](const DeviceTokenResponse& r) { return r.AccessToken.empty() && r.Error.empty(); }));
  if (!t.AccessToken.empty()) {
    return PollOnceResult{kPollOK, TokenData{t.AccessToken, t.RefreshToken,
                                             expiresAtFromSeconds(t.ExpiresIn), client_id, host}};
  }
  // Compared by exact text. An unknown or empty error matches none of these and becomes the
  // failure below.
  for (const char* known : {kPollPending, kPollSlowDown, kPollExpired}) {
    if (t.Error == known) return PollOnceResult{known, std::nullopt};
  }
  return pe::NewServerError(pe::CodeDeviceCodeFailed,
                            "Device code authorization failed: " + t.Error);
}

Result<TokenData> StartDeviceCodePoll(const ContextPtr& ctx, const std::string& host,
                                      const std::string& device_code, const std::string& client_id,
                                      std::int64_t interval, std::int64_t expires_in,
                                      const net::Header* header, const PollClock& clock) {
  // Fixed once at the start, so slower polling does not extend the code's lifetime. Both server
  // numbers are clamped before they become durations.
  auto deadline = clock.now() + std::chrono::seconds(clampLifetimeSeconds(expires_in));
  // The longer of the server's interval and kMinPollWait, so an interval of 0 cannot turn the loop
  // into a rush of requests.
  std::chrono::steady_clock::duration wait = std::max<std::chrono::steady_clock::duration>(
      std::chrono::seconds(clampLifetimeSeconds(interval)), kMinPollWait);
  ExtraHeaders headers;
  if (header) headers.push_back(*header);
  for (;;) {
    // Tested before each sleep, not after it, so the last poll may fall up to one wait past the
    // deadline.
    if (!(clock.now() < deadline)) {
      return pe::NewClientError(pe::CodeDeviceCodeExpired,
                                "Device code has expired, please try again");
    }
    // Sleeping comes first even in the first round, since nobody can have approved the code yet.
    clock.sleep(wait);
    auto polled = PollDeviceCodeOnce(ctx, host, device_code, client_id, headers);
    // A failed request ends the login; it is not retried.
    if (!polled.ok()) return polled.error();
    if (polled->Status == kPollOK) return *polled->Token;
    // The longer wait holds for all later rounds: starting from kMinPollWait, it doubles after one
    // slow-down and triples after two. A pending status matches none of these tests and simply
    // loops.
    if (polled->Status == kPollSlowDown) wait += kMinPollWait;
    if (polled->Status == kPollExpired) {
      return pe::NewClientError(
          pe::CodeDeviceCodeExpired,
          "Authorization timed out, please re-run vossel auth login --device-code");
    }
  }
}

Result<TokenData> StartDeviceCodeFlow(const ContextPtr& ctx, const std::string& host,
                                      const ExtraHeaders& headers,
                                      const DeviceFlowOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  auto init = StartDeviceCodeInit(ctx, host, headers);
  if (!init.ok()) return init.error();
  // Prefers the link that already contains the user code, which saves typing it. The code is
  // printed anyway for the plain link.
  std::string link =
      init->VerificationURIComplete.empty() ? init->VerificationURI : init->VerificationURIComplete;
  out << "\n  Please scan the QR code with your phone, or open the following URL in a browser:\n";
  // Both come from the service.
  out << "  URL: " << fo::TerminalSafe(link) << "\n";
  out << "  Authorization code: " << fo::TerminalSafe(init->UserCode) << "\n";
  // The QR code encodes the link itself, while the printed line goes through TerminalSafe, so the
  // two may differ if the link holds control characters.
  if (!link.empty()) out << "\n" << RenderQRCode(link) << "\n";
  out.flush();
  return StartDeviceCodePoll(ctx, host, init->DeviceCode, init->ClientID, init->Interval,
                             init->ExpiresIn, headers.empty() ? nullptr : &headers.front(),
                             options.clock);
}

std::string RenderQRCode(const std::string& text) {
  const auto& qr = qr_library();
  // Version 0 picks the smallest symbol that fits. The text is encoded as 8-bit data with case
  // kept, at the lowest error correction, which keeps the drawing small.
  QRcode* code = qr.QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  // Happens when the text cannot be encoded, for example because it is too long. An empty drawing
  // leaves the printed URL as the way in.
  if (!code) return "";
  const int width = code->width;
  auto dark = [&](int x, int y) {
    // Positions outside the symbol count as light. This yields the quiet zone and fills the
    // missing lower half when the number of rows is odd.
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    return (code->data[y * width + x] & 1) != 0;
  };
  std::string out;
  // Each text line shows two module rows, since a terminal cell is about twice as high as wide.
  // For a width of 21, y runs from -2 to 22, giving 13 lines of 25 characters.
  for (int y = -kQuietZone; y < width + kQuietZone; y += 2) {
    for (int x = -kQuietZone; x < width + kQuietZone; ++x) {
      bool top = dark(x, y), bottom = dark(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += "\n";
  }
  // Released only after the loops, because `dark` reads the symbol's data. It goes back through
  // the library's own function, which matches its allocation.
  qr.QRcode_free(code);
  return out;
}

}  // namespace vossel::product::auth
