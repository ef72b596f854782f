// HTTP values: header maps, URLs, bodies, requests, responses, TLS connection state and the
// round-tripper interface that sends one request.
//
// Requests and responses are plain values: copying one deep-copies its URL, header and trailer
// maps, while a body is shared (a stream has one reader). A request's context bounds its send.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/context.hpp"
#include "net/error.hpp"

struct x509_st;

namespace vossel::net {

/// Header map: canonical names ("Content-Type") to their values, names in first-use order.
class Header {
 public:
  using Field = std::pair<std::string, std::vector<std::string>>;
  /// The canonical form of a header name: each word capitalised, the rest lower case.
  [[nodiscard]] static std::string canonical(std::string_view name);
  /// Whether `name` is a valid header name (RFC 9110 token).
  [[nodiscard]] static bool valid_name(std::string_view name);

  void add(std::string_view name, std::string value);
  void set(std::string_view name, std::string value);
  void del(std::string_view name);
  /// The first value, or empty.
  [[nodiscard]] std::string get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const;
  [[nodiscard]] const std::vector<std::string>* values(std::string_view name) const;
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

/// An absolute URL split into its parts. `host` keeps the port ("127.0.0.1:8443").
struct Url {
  std::string scheme;
  std::string userinfo;
  std::string host;
  std::string path;
  std::string raw_query;
  bool has_query = false;
  std::string fragment;

  /// Parses an absolute or relative reference; none when the text is not a URL.
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);
  /// The reference `ref` resolved against this URL (RFC 3986 section 5).
  [[nodiscard]] std::optional<Url> resolve(std::string_view ref) const;
  [[nodiscard]] std::string str() const;
  /// The host without port and brackets.
  [[nodiscard]] std::string hostname() const;
  /// The explicit port, or empty.
  [[nodiscard]] std::string port() const;
  /// Scheme, host and effective port, lower case: two URLs of one origin give the same text.
  [[nodiscard]] std::string origin() const;
  /// Path and query as sent on the request line ("/" for an empty path).
  [[nodiscard]] std::string request_uri() const;
};

/// A readable, closable stream of bytes.
class Body {
 public:
  virtual ~Body() = default;
  struct ReadResult {
    size_t n = 0;
    ErrorPtr err;  // set on failure; n == 0 with no error is the end of data
  };
  virtual ReadResult read(char* buf, size_t n) = 0;
  virtual ErrorPtr close() = 0;
};
using BodyPtr = std::shared_ptr<Body>;

/// A body over bytes held in memory.
[[nodiscard]] BodyPtr string_body(std::string bytes);
/// Reads the whole body, failing once more than `limit` bytes arrive.
[[nodiscard]] std::pair<std::string, ErrorPtr> read_all(Body& body, size_t limit);

/// One X.509 certificate: its DER bytes and, when they parsed, the parsed form.
struct Certificate {
  std::string raw;
  std::shared_ptr<x509_st> parsed;
  /// The subject's common name, or empty.
  [[nodiscard]] std::string common_name() const;
};
using CertificatePtr = std::shared_ptr<const Certificate>;
/// Parses DER bytes; the record holds only the bytes when they do not parse.
[[nodiscard]] CertificatePtr parse_certificate(std::string der);

/// The TLS state of a connection as the handshake left it.
struct TlsState {
  std::string version;  // "TLSv1.3"
  std::string cipher_suite;
  std::string negotiated_protocol;
  std::string server_name;
  bool handshake_complete = false;
  bool did_resume = false;
  std::vector<CertificatePtr> peer_certificates;  // leaf first, as the peer sent them
  std::vector<std::vector<CertificatePtr>> verified_chains;
  std::vector<std::string> signed_certificate_timestamps;
  std::string ocsp_response;
  std::string tls_unique;
};

struct Response;

/// One HTTP request.
struct Request {
  std::string method = "GET";
  Url url;
  /// The Host header to send in place of the URL's host; empty means the URL's host.
  std::string host;
  Header header;
  BodyPtr body;
  /// Gives a fresh copy of the body, so a redirect that keeps the body can send it again.
  std::function<BodyPtr()> get_body;
  /// Names of credential headers beyond the standard ones (Authorization, Cookie) that must
  /// not follow a redirect to another origin, for example an access-token header.
  std::vector<std::string> credential_headers;
  /// Bounds the send: its end cancels the transfer. None means background.
  ContextPtr context;
  /// The most bytes of response body the caller reads; 0 means the transport's own bound. The
  /// transport stops a longer body after `max_response_bytes + 1` bytes and marks the response
  /// `body_truncated`, so a reader bounded by the same figure sees it exceed, and nothing more
  /// than that is ever held.
  size_t max_response_bytes = 0;
  /// When set, the body of a final 2xx answer goes to the sink chunk by chunk as it arrives
  /// (the response's body is then empty); `head` holds the status line and headers. An error
  /// from the sink ends the transfer and is the send's error. Bodies of other answers are held
  /// as usual.
  std::function<ErrorPtr(const Response& head, std::string_view chunk)> body_sink;
};
using RequestPtr = std::shared_ptr<Request>;

/// Refuses a request with a header name that is no token, or a header value or Host that holds
/// CR, LF or NUL (such a byte would end the header and start one of the sender's choosing). The
/// error names the header, never its value.
[[nodiscard]] ErrorPtr check_header_fields(const Request& request);

/// A copy of `request` (deep-copied URL and header) bound to `ctx`; the body is shared.
[[nodiscard]] RequestPtr with_context(const Request& request, ContextPtr ctx);
/// A request for `method` and `url`; none with an error when the URL does not parse.
[[nodiscard]] std::pair<RequestPtr, ErrorPtr> new_request(std::string method, std::string_view url,
                                                          BodyPtr body = nullptr);

/// One HTTP response. The body is the caller's to read and close.
struct Response {
  std::string status;  // "200 OK"
  int status_code = 0;
  std::string proto = "HTTP/1.1";
  int proto_major = 1;
  int proto_minor = 1;
  Header header;
  std::optional<Header> trailer;
  BodyPtr body;
  int64_t content_length = -1;
  std::vector<std::string> transfer_encoding;
  bool close = false;
  bool uncompressed = false;
  /// The body was cut at the request's `max_response_bytes + 1`.
  bool body_truncated = false;
  std::shared_ptr<const TlsState> tls;
  /// The request that produced this response (the last of a redirect chain).
  std::shared_ptr<const Request> request;
};
using ResponsePtr = std::shared_ptr<Response>;

/// The outcome of sending one request: exactly one of the two is present.
struct RoundTripResult {
  ResponsePtr response;
  ErrorPtr err;
};

/// Sends one request and gives its response; follows no redirect.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  [[nodiscard]] virtual RoundTripResult round_trip(const RequestPtr& request) = 0;
};
using RoundTripperPtr = std::shared_ptr<RoundTripper>;

}  // namespace vossel::net
