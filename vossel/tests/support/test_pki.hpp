// Test certificates: a certificate authority and a server certificate for 127.0.0.1 (and
// localhost), made at test time with OpenSSL and written as PEM files, and a scope that points
// the HTTP client's CA bundle (SSL_CERT_FILE) at the test authority.
#pragma once

#include <optional>
#include <string>

namespace vossel::testing {

/// A fresh authority and server certificate in a temporary directory, removed on destruction.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  /// PEM file of the authority's certificate: the CA bundle that trusts the server.
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  /// PEM files of the server certificate (signed by the authority) and its private key.
  [[nodiscard]] const std::string& cert_file() const { return cert_file_; }
  [[nodiscard]] const std::string& key_file() const { return key_file_; }
  /// The DER bytes of the server certificate, to compare with what a client saw.
  [[nodiscard]] const std::string& cert_der() const { return cert_der_; }

 private:
  std::string dir_, ca_file_, cert_file_, key_file_, cert_der_;
};

/// One authority per test process, made on first use.
[[nodiscard]] const TestPki& shared_test_pki();

/// Sets SSL_CERT_FILE to `path` for the scope's life and restores the earlier value after.
class ScopedCaBundle {
 public:
  explicit ScopedCaBundle(const std::string& path);
  ~ScopedCaBundle();
  ScopedCaBundle(const ScopedCaBundle&) = delete;
  ScopedCaBundle& operator=(const ScopedCaBundle&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace vossel::testing
