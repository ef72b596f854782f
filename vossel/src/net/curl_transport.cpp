// The libcurl transport: one easy handle per request, response read into memory, the peer's
// certificate chain taken from the live TLS session while the response arrives.
//
// libcurl is loaded on the first transfer, not at program start: its dependency tree (TLS,
// Kerberos, LDAP, IDN, compression libraries) costs more to map and relocate than most runs
// spend in total, and a run served from the tool cache, a dry run or a local command sends
// nothing at all.
#include "net/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/openssl.hpp"
#include "net/shared_library.hpp"

namespace vossel::net {
namespace {

// The libcurl functions the transport calls, resolved from the library at first use.
struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string failure;  // why the library is unusable; empty when loaded
};

constexpr const char* kCurlSoname = "libcurl.so.4";

// Loaded and globally initialised once per process; never unloaded.
const CurlLibrary& curl_library() {
  static const CurlLibrary* library = [] {
    auto* lib = new CurlLibrary();
    SharedLibrary so(kCurlSoname);
    bool ok = so.resolve("curl_global_init", lib->global_init) &&
              so.resolve("curl_easy_init", lib->easy_init) &&
              so.resolve("curl_easy_setopt", lib->easy_setopt) &&
              so.resolve("curl_easy_getinfo", lib->easy_getinfo) &&
              so.resolve("curl_easy_perform", lib->easy_perform) &&
              so.resolve("curl_easy_cleanup", lib->easy_cleanup) &&
              so.resolve("curl_easy_strerror", lib->easy_strerror) &&
              so.resolve("curl_slist_append", lib->slist_append) &&
              so.resolve("curl_slist_free_all", lib->slist_free_all);
    if (!ok) {
      lib->failure =
          so.loaded() ? std::string(kCurlSoname) + " lacks a required function" : so.failure();
      return lib;
    }
    lib->global_init(CURL_GLOBAL_DEFAULT);
    return lib;
  }();
  return *library;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string der_of(X509* x) {
  const auto& c = crypto();
  int len = c.i2d_X509(x, nullptr);
  if (len <= 0) return {};
  std::string der(static_cast<size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  c.i2d_X509(x, &p);
  return der;
}

std::shared_ptr<TlsState> tls_state_of(SSL* ssl) {
  const auto& t = tls();
  const auto& c = crypto();
  auto state = std::make_shared<TlsState>();
  state->version = t.SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = t.SSL_get_current_cipher(ssl)) {
    state->cipher_suite = t.SSL_CIPHER_get_name(cipher);
  }
  if (const char* sni = t.SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
    state->server_name = sni;
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  t.SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  if (alpn) state->negotiated_protocol.assign(reinterpret_cast<const char*>(alpn), alpn_len);
  state->handshake_complete = t.SSL_is_init_finished(ssl) == 1;
  state->did_resume = t.SSL_session_reused(ssl) == 1;
  const unsigned char* ocsp = nullptr;
  long ocsp_len = t.SSL_ctrl(ssl, SSL_CTRL_GET_TLSEXT_STATUS_REQ_OCSP_RESP, 0, &ocsp);
  if (ocsp && ocsp_len > 0)
    state->ocsp_response.assign(reinterpret_cast<const char*>(ocsp), ocsp_len);
  // One record per distinct certificate object, so a certificate that is both in the peer list
  // and in the verified chain is one shared record.
  std::vector<std::pair<X509*, CertificatePtr>> seen;
  auto record = [&](X509* x) {
    for (auto& [k, v] : seen) {
      if (k == x || c.X509_cmp(k, x) == 0) return v;
    }
    auto cert = parse_certificate(der_of(x));
    seen.emplace_back(x, cert);
    return cert;
  };
  // The certificates of an OpenSSL stack (the stack functions are macros over these two).
  auto each = [&](const STACK_OF(X509) * stack, auto&& take) {
    const auto* st = reinterpret_cast<const OPENSSL_STACK*>(stack);
    for (int i = 0; i < c.OPENSSL_sk_num(st); ++i)
      take(static_cast<X509*>(c.OPENSSL_sk_value(st, i)));
  };
  if (STACK_OF(X509)* chain = t.SSL_get_peer_cert_chain(ssl)) {
    each(chain, [&](X509* x) { state->peer_certificates.push_back(record(x)); });
  }
  if (STACK_OF(X509)* verified = t.SSL_get0_verified_chain(ssl)) {
    std::vector<CertificatePtr> chain;
    each(verified, [&](X509* x) { chain.push_back(record(x)); });
    state->verified_chains.push_back(std::move(chain));
  }
  return state;
}

struct Transfer {
  CURL* curl = nullptr;
  ResponsePtr response = std::make_shared<Response>();
  std::string body;
  size_t limit = 0;
  bool too_large = false;
  // The request's own bound: past it the body is cut (not failed) for the caller to judge.
  size_t request_limit = 0;
  const Request* request = nullptr;
  ErrorPtr sink_err;
  bool tls_taken = false;
  ContextPtr ctx;
  // Stall watch: bytes moved when the current window began, and when it began.
  std::chrono::milliseconds stall_timeout{0};
  size_t stall_min_bytes = 0;
  curl_off_t window_bytes = 0;
  Clock::time_point window_start = Clock::now();
  bool stalled = false;

  void take_tls() {
    if (tls_taken) return;
    tls_taken = true;
    curl_tlssessioninfo* info = nullptr;
    if (curl_library().easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info) return;
    if (info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) return;
    response->tls = tls_state_of(static_cast<SSL*>(info->internals));
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  t->take_tls();
  std::string text = trim(line);
  if (text.rfind("HTTP/", 0) == 0) {
    // A new status line (after 1xx answers too) starts the header block afresh.
    auto& r = *t->response;
    r.header = Header();
    auto sp = text.find(' ');
    r.proto = text.substr(0, sp);
    if (r.proto == "HTTP/2") {
      r.proto_major = 2;
      r.proto_minor = 0;
    } else if (r.proto.size() >= 8) {
      r.proto_major = r.proto[5] - '0';
      r.proto_minor = r.proto[7] - '0';
    }
    std::string status = sp == std::string::npos ? std::string() : trim(text.substr(sp + 1));
    r.status_code = std::atoi(status.c_str());
    r.status = status;
    return len;
  }
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return len;
  t->response->header.add(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  int code = t->response->status_code;
  if (t->request->body_sink && code >= 200 && code <= 299) {
    t->sink_err = t->request->body_sink(*t->response, std::string_view(data, len));
    return t->sink_err ? 0 : len;
  }
  if (t->request_limit > 0 && t->body.size() + len > t->request_limit) {
    // Keep one byte past the bound: enough for the reader to see the body exceed it.
    t->body.append(data, std::min(len, t->request_limit + 1 - t->body.size()));
    t->response->body_truncated = true;
    return 0;  // ends the transfer; reported as a complete, cut response
  }
  if (t->body.size() + len > t->limit) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx->Err()) return 1;
  auto now = Clock::now();
  if (now - t->window_start >= t->stall_timeout) {
    curl_off_t moved = dlnow + ulnow;
    if (moved - t->window_bytes < static_cast<curl_off_t>(t->stall_min_bytes)) {
      t->stalled = true;
      return 1;
    }
    t->window_bytes = moved;
    t->window_start = now;
  }
  return 0;
}

class CurlTransport final : public RoundTripper {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(options) {}

  RoundTripResult round_trip(const RequestPtr& request) override {
    if (!request) return {nullptr, make_error("http: nil Request")};
    ContextPtr ctx = request->context ? request->context : Context::Background();
    std::string scheme = request->url.scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (scheme != "http" && scheme != "https") {
      close_body(*request);
      return {nullptr, make_error("unsupported protocol scheme " + quoted(request->url.scheme))};
    }
    if (request->url.host.empty()) {
      close_body(*request);
      return {nullptr, make_error("http: no Host in request URL")};
    }
    // Whatever put them there (a setting, a stored token, an interceptor), header fields with a
    // line break or NUL are never handed to libcurl, which would send them as they are.
    if (auto err = check_header_fields(*request)) {
      close_body(*request);
      return {nullptr, err};
    }
    if (auto err = ctx->Err()) {
      close_body(*request);
      return {nullptr, err};
    }
    std::string payload;
    if (request->body) {
      auto [bytes, err] = read_all(*request->body, options_.max_response_bytes);
      (void)request->body->close();
      if (err) return {nullptr, wrap_error("read request body: " + err->Error(), err)};
      payload = std::move(bytes);
    }

    const CurlLibrary& lib = curl_library();
    if (!lib.failure.empty()) return {nullptr, make_error("http: " + lib.failure)};
    Transfer t;
    t.curl = lib.easy_init();
    if (!t.curl) return {nullptr, make_error("cannot start an HTTP transfer")};
    t.limit = options_.max_response_bytes;
    t.request_limit = std::min(request->max_response_bytes, options_.max_response_bytes);
    t.request = request.get();
    t.ctx = ctx;
    t.stall_timeout = options_.stall_timeout;
    t.stall_min_bytes = options_.stall_min_bytes;
    Url target = request->url;
    target.fragment.clear();
    std::string url = target.str();
    lib.easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(t.curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    lib.easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(std::max<int64_t>(1, options_.connect_timeout.count())));
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) {
      lib.easy_setopt(t.curl, CURLOPT_CAINFO, bundle);
    }
    const std::string& method = request->method.empty() ? std::string("GET") : request->method;
    if (method == "HEAD") {
      lib.easy_setopt(t.curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || request->body) {
      lib.easy_setopt(t.curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request->body) {
      lib.easy_setopt(t.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      lib.easy_setopt(t.curl, CURLOPT_POSTFIELDS, payload.data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, values] : request->header.fields()) {
      if (name == "Host") continue;
      for (const auto& v : values) {
        // "Name;" sends a header with an empty value; "Name: " would remove it.
        std::string line = v.empty() ? name + ";" : name + ": " + v;
        headers = lib.slist_append(headers, line.c_str());
      }
    }
    std::string host = !request->host.empty() ? request->host : request->header.get("Host");
    if (!host.empty()) headers = lib.slist_append(headers, ("Host: " + host).c_str());
    // "Name:" removes what libcurl would add on its own.
    if (!request->header.has("Accept")) headers = lib.slist_append(headers, "Accept:");
    if (!request->header.has("Expect")) headers = lib.slist_append(headers, "Expect:");
    if (request->body && !request->header.has("Content-Type")) {
      headers = lib.slist_append(headers, "Content-Type:");
    }
    lib.easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    lib.easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    lib.easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib.easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
    lib.easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    if (auto deadline = ctx->Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      lib.easy_setopt(t.curl, CURLOPT_TIMEOUT_MS,
                      static_cast<long>(std::max<int64_t>(1, left.count())));
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    lib.easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode code = lib.easy_perform(t.curl);
    lib.slist_free_all(headers);
    lib.easy_cleanup(t.curl);

    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.response->body_truncated)) {
      if (t.sink_err) return {nullptr, t.sink_err};
      if (t.too_large) return {nullptr, make_error("http: response body exceeds its size limit")};
      if (auto err = ctx->Err()) return {nullptr, err};
      if (t.stalled) {
        return {nullptr, wrap_error("http: transfer stalled: fewer than " +
                                        std::to_string(t.stall_min_bytes) + " bytes moved in " +
                                        std::to_string(t.stall_timeout.count()) + " ms",
                                    deadline_exceeded())};
      }
      if (code == CURLE_OPERATION_TIMEDOUT) {
        // Not the context's deadline: the connect time-out, which covers the TLS handshake.
        if (!ctx->Deadline() || Clock::now() < *ctx->Deadline()) {
          std::string why = errbuf[0] ? errbuf : lib.easy_strerror(code);
          return {nullptr, wrap_error("http: connect timed out: " + why, deadline_exceeded())};
        }
        return {nullptr, deadline_exceeded()};
      }
      std::string why = errbuf[0] ? errbuf : lib.easy_strerror(code);
      return {nullptr, make_error(why)};
    }
    auto& r = *t.response;
    r.content_length = static_cast<int64_t>(t.body.size());
    if (auto te = r.header.get("Transfer-Encoding"); !te.empty()) {
      r.transfer_encoding.push_back(te);
      r.header.del("Transfer-Encoding");
      r.content_length = -1;
    }
    std::string conn = r.header.get("Connection");
    std::transform(conn.begin(), conn.end(), conn.begin(), ::tolower);
    r.close = conn == "close";
    r.body = string_body(std::move(t.body));
    r.request = request;
    return {t.response, nullptr};
  }

 private:
  static void close_body(const Request& request) {
    if (request.body) (void)request.body->close();
  }
  CurlTransportOptions options_;
};

}  // namespace

RoundTripperPtr make_curl_transport(CurlTransportOptions options) {
  return std::make_shared<CurlTransport>(options);
}

std::string preload_http_library() { return curl_library().failure; }

const RoundTripperPtr& default_transport() {
  static const RoundTripperPtr* transport = new RoundTripperPtr(make_curl_transport());
  return *transport;
}

}  // namespace vossel::net
