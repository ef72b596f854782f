// Test certificates made with OpenSSL: EC P-256 keys, an authority and a leaf for 127.0.0.1.
#include "support/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vossel::testing {
namespace {

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

// The context names subject and issuer because some values are computed from them: "hash" from the
// subject's public key, "keyid" from the issuer's key identifier. X509_add_ext stores a copy, so
// `ext` is freed here; -1 appends it at the end.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is self-signed: its issuer name is its own subject and its own
// key signs it. The caller owns the result.
X509* make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Validity starts an hour ago, which tolerates a clock that is slightly behind, and ends in
  // seven days.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  // This points into the certificate, so the entries added below change it directly and nothing is
  // freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vossel tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, cert, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, issuer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    // Clients match the host of the URL against these entries; an address needs an IP entry, which
    // a DNS entry cannot replace.
    add_ext(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, issuer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all fields and extensions set above.
  if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) <= 0) {
    throw std::runtime_error("certificate signing failed");
  }
  return cert;
}

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  // No cipher is given, so the key is written unencrypted and the server can load it without a
  // passphrase.
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestPki::TestPki() {
  // mkdtemp replaces the six X in place, so the path must be a writable string and is read back
  // from it.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vossel-pki-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  ca_file_ = dir_ + "/ca.pem";
  cert_file_ = dir_ + "/server.pem";
  key_file_ = dir_ + "/server-key.pem";

  EVP_PKEY* ca_key = make_key();
  X509* ca = make_cert(ca_key, "vossel test authority", 1, nullptr, nullptr);
  EVP_PKEY* key = make_key();
  X509* cert = make_cert(key, "127.0.0.1", 2, ca, ca_key);
  write_pem(ca_file_, ca, nullptr);
  write_pem(cert_file_, cert, nullptr);
  write_pem(key_file_, nullptr, key);
  // The first call only returns the length; the second writes the bytes and moves `p` past them,
  // which is why `p` is a separate pointer.
  int len = i2d_X509(cert, nullptr);
  cert_der_.resize(static_cast<size_t>(len));
  auto* p = reinterpret_cast<unsigned char*>(cert_der_.data());
  i2d_X509(cert, &p);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
}

TestPki::~TestPki() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

const TestPki& shared_test_pki() {
  static TestPki pki;
  return pki;
}

ScopedCaBundle::ScopedCaBundle(const std::string& path) {
  // The value is copied because setenv may invalidate the pointer. An empty optional means the
  // variable was not set, so the destructor unsets it rather than leaving it empty.
  if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
  setenv("SSL_CERT_FILE", path.c_str(), 1);
}

ScopedCaBundle::~ScopedCaBundle() {
  if (saved_) {
    setenv("SSL_CERT_FILE", saved_->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace vossel::testing
