// HTTP values: header canonical names, URL parsing and resolution, memory bodies, certificates.
#include "net/http.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "framework/ascii.hpp"
#include "net/openssl.hpp"

namespace vossel::net {
namespace {

// Builds and takes apart the values an HTTP exchange is made of. Header stores what it is given
// under a canonical key, and every lookup canonicalises the same way; bad names and values are
// reported only when check_header_fields is run over a request. Url::parse splits text into parts,
// which resolve combines with a base and str, origin and request_uri turn back into text.
// new_request builds on Url::parse, and with_context rebinds a copy of the result. Failures come
// back as an empty optional or an ErrorPtr, except that a certificate that does not parse still
// yields a record.
bool is_token_char(unsigned char c) {
  // strchr finds the terminator too: NUL is checked apart.
  return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A line break ends a header line and NUL cuts it short: either lets a value start headers of
// its own.
bool valid_field_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would stop
  // before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

class StringBody final : public Body {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
  ReadResult read(char* buf, size_t n) override {
    // pos_ never passes the size, so the subtraction cannot wrap. Five bytes read with n = 4 give
    // 4, then 1, then 0, and that 0 is the end-of-data signal.
    size_t take = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    return {take, nullptr};
  }
  ErrorPtr close() override { return nullptr; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Moves segments from input to out, and every branch shortens input, so the loop ends. For
  // "/a/b/../c", out grows to "/a/b", the ".." cuts it back to "/a", and "/c" follows, giving
  // "/a/c".
  std::string input(in), out;
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0) {
      input.erase(0, 2);
    } else if (input.rfind("/./", 0) == 0) {
      input.replace(0, 3, "/");
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      // Keeps the slash that starts the next segment: "/../c" becomes "/c".
      input = input == "/.." ? "/" : input.substr(3);
      auto cut = out.rfind('/');
      // With nothing left to remove, out just stays empty, so ".." cannot climb above the root:
      // "/../a" gives "/a".
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Skips the segment's own leading slash; searching from 0 would find it again, move nothing
      // and loop forever.
      size_t start = input[0] == '/' ? 1 : 0;
      size_t next = input.find('/', start);
      if (next == std::string::npos) next = input.size();
      out += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return out;
}

// Replaces everything after the base's last slash: base "/a/b" with "c" gives "/a/c". A base with
// a host but no path counts as "/", so the result cannot run into the host.
std::string merge_paths(const Url& base, std::string_view ref_path) {
  if (!base.host.empty() && base.path.empty()) return "/" + std::string(ref_path);
  auto cut = base.path.rfind('/');
  if (cut == std::string::npos) return std::string(ref_path);
  return base.path.substr(0, cut + 1) + std::string(ref_path);
}

}  // namespace

// ---- Header ----------------------------------------------------------------------------------

std::string Header::canonical(std::string_view name) {
  // An invalid name is kept byte for byte, so it can still be stored and check_header_fields can
  // later name it in its error.
  if (!valid_name(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A dash starts a new word: "x-aPI-key" becomes "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

bool Header::valid_name(std::string_view name) {
  // all_of is true for an empty range, so the empty name must be refused first.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Stops at the first bad field. An empty request.host passes, since it means the URL's host is
// used.
ErrorPtr check_header_fields(const Request& request) {
  for (const auto& [name, values] : request.header.fields()) {
    if (!Header::valid_name(name))
      return make_error("http: invalid header field name " + quoted(name));
    for (const std::string& v : values) {
      // The value is not shown: it may be a credential.
      if (!valid_field_value(v))
        return make_error("http: invalid header field value for " + quoted(name));
    }
  }
  if (!valid_field_value(request.host))
    return make_error("http: invalid Host " + quoted(request.host));
  return nullptr;
}

// A repeated name gains another value in its existing entry, so each canonical name occurs once in
// fields_; set, del and values rely on that.
void Header::add(std::string_view name, std::string value) {
  std::string key = canonical(name);
  for (auto& [k, v] : fields_) {
    if (k == key) {
      v.push_back(std::move(value));
      return;
    }
  }
  fields_.push_back({key, {std::move(value)}});
}

// Drops all earlier values but keeps the name's position in the list.
void Header::set(std::string_view name, std::string value) {
  std::string key = canonical(name);
  for (auto& [k, v] : fields_) {
    if (k == key) {
      v = {std::move(value)};
      return;
    }
  }
  fields_.push_back({key, {std::move(value)}});
}

void Header::del(std::string_view name) {
  std::string key = canonical(name);
  std::erase_if(fields_, [&](const Field& f) { return f.first == key; });
}

// The pointer refers into fields_, so a later add, set or del can leave it dangling. Null means
// the name is absent.
const std::vector<std::string>* Header::values(std::string_view name) const {
  std::string key = canonical(name);
  for (const auto& [k, v] : fields_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// An absent name and an empty first value both give ""; has tells them apart.
std::string Header::get(std::string_view name) const {
  const auto* v = values(name);
  return v && !v->empty() ? v->front() : std::string();
}

bool Header::has(std::string_view name) const { return values(name) != nullptr; }

// ---- Url -------------------------------------------------------------------------------------

std::optional<Url> Url::parse(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7f) return std::nullopt;  // controls and blanks are never valid
  }
  Url url;
  std::string_view rest = text;
  // The fragment is cut before the query and the query before the rest, so a "?" after "#" stays
  // in the fragment, and a ":" or "/" in either cannot be taken for a scheme or path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    // Records the "?" itself, so "/a?" and "/a" stay distinct though raw_query is empty in both.
    url.has_query = true;
    rest = rest.substr(0, q);
  }
  // A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view scheme = rest.substr(0, colon);
    bool ok = std::isalpha(static_cast<unsigned char>(scheme[0]));
    for (char c : scheme) {
      ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
    }
    if (ok) {
      url.scheme = std::string(scheme);
      // A colon after a slash falls through both branches: "a/b:c" is a relative path.
      rest = rest.substr(colon + 1);
    } else if (rest.substr(0, colon).find('/') == std::string_view::npos) {
      return std::nullopt;  // "1a:b" is neither a scheme nor a relative path
    }
  }
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" divides, so an earlier one belongs to the userinfo: "a@b@h" has host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    url.host = std::string(authority);
    // port() reads url.host, so the host must be stored first. "h:" passes, as its port is empty.
    if (auto p = url.port(); !p.empty()) {
      if (!std::all_of(p.begin(), p.end(), [](char c) { return std::isdigit(c); })) {
        return std::nullopt;
      }
    }
  }
  url.path = std::string(rest);
  return url;
}

std::optional<Url> Url::resolve(std::string_view ref_text) const {
  auto ref = Url::parse(ref_text);
  if (!ref) return std::nullopt;
  Url out;
  // The "//" must come at the very start, or right after the scheme's colon; one further along is
  // part of a path or query.
  bool has_authority = ref_text.find("//") == (ref->scheme.empty() ? 0 : ref->scheme.size() + 1);
  if (!ref->scheme.empty()) {
    out = *ref;
    out.path = remove_dot_segments(ref->path);
    return out;
  }
  out.scheme = scheme;
  if (has_authority) {
    out.userinfo = ref->userinfo;
    out.host = ref->host;
    out.path = remove_dot_segments(ref->path);
    out.raw_query = ref->raw_query;
    out.has_query = ref->has_query;
  } else {
    out.userinfo = userinfo;
    out.host = host;
    if (ref->path.empty()) {
      out.path = path;
      out.raw_query = ref->has_query ? ref->raw_query : raw_query;
      out.has_query = ref->has_query || has_query;
    } else {
      out.path =
          remove_dot_segments(ref->path[0] == '/' ? ref->path : merge_paths(*this, ref->path));
      out.raw_query = ref->raw_query;
      out.has_query = ref->has_query;
    }
  }
  // The base's fragment is never inherited, even for an empty reference.
  out.fragment = ref->fragment;
  return out;
}

std::string Url::str() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!host.empty() || !userinfo.empty()) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
  }
  out += path;
  if (has_query) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::hostname() const {
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    // For "[::1]:8443" the bracket closes at index 4, so three characters are taken: "::1".
    return close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  }
  return host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
}

std::string Url::port() const {
  auto colon = host.rfind(':');
  auto bracket = host.rfind(']');
  // A last colon inside the brackets belongs to an IPv6 address, so "[::1]" has no port.
  if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon)) return {};
  return host.substr(colon + 1);
}

std::string Url::origin() const {
  std::string s = framework::AsciiLower(scheme);
  std::string p = port();
  if (p.empty()) p = s == "https" ? "443" : s == "http" ? "80" : "";
  return s + "://" + framework::AsciiLower(hostname()) + ":" + p;
}

std::string Url::request_uri() const {
  std::string out = path.empty() ? "/" : path;
  if (has_query) out += "?" + raw_query;
  return out;
}

// ---- Bodies, requests ------------------------------------------------------------------------

BodyPtr string_body(std::string bytes) { return std::make_shared<StringBody>(std::move(bytes)); }

// Each exit also returns the bytes gathered so far, so callers must check the error before
// treating them as the whole body.
std::pair<std::string, ErrorPtr> read_all(Body& body, size_t limit) {
  std::string out;
  char buf[16384];
  while (true) {
    auto [n, err] = body.read(buf, sizeof buf);
    if (err) return {std::move(out), err};
    if (n == 0) return {std::move(out), nullptr};
    // Checked before appending, so out never outgrows the limit. With a limit of 10, exactly 10
    // bytes pass and an eleventh fails.
    if (out.size() + n > limit) return {std::move(out), make_error("body exceeds its size limit")};
    out.append(buf, n);
  }
}

RequestPtr with_context(const Request& request, ContextPtr ctx) {
  // The copy shares the body pointer, so reading through either request advances the same stream.
  auto copy = std::make_shared<Request>(request);
  copy->context = std::move(ctx);
  return copy;
}

// Leaves host and context unset, so the URL's host and the background context apply until the
// caller sets them.
std::pair<RequestPtr, ErrorPtr> new_request(std::string method, std::string_view url,
                                            BodyPtr body) {
  auto parsed = Url::parse(url);
  if (!parsed) return {nullptr, make_error("parse " + quoted(url) + ": invalid URL")};
  auto request = std::make_shared<Request>();
  request->method = std::move(method);
  request->url = std::move(*parsed);
  request->body = std::move(body);
  return {request, nullptr};
}

// ---- Certificates ----------------------------------------------------------------------------

CertificatePtr parse_certificate(std::string der) {
  auto cert = std::make_shared<Certificate>();
  // d2i_X509 advances the pointer it is given, hence a separate variable. It points into der, so
  // der may be moved away only after the parse.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto& c = crypto();
  X509* x = c.d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // The shared_ptr takes ownership and frees the X509 through the library's own function when the
  // last holder lets go.
  if (x) cert->parsed = std::shared_ptr<x509_st>(x, c.X509_free);
  cert->raw = std::move(der);
  return cert;
}

std::string Certificate::common_name() const {
  if (!parsed) return {};
  const auto& c = crypto();
  X509_NAME* name = c.X509_get_subject_name(parsed.get());
  char buf[256];
  int n = c.X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof buf);
  // The call returns -1 when the subject has no common name. The count excludes the closing NUL,
  // and a name too long for buf is cut to 255 bytes.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace vossel::net
