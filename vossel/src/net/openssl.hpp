// The OpenSSL functions the program calls, resolved from the system libraries at first use, so
// that runs which neither encrypt, hash nor inspect a TLS session never map them.
//
// The TLS functions come from the same libssl that libcurl loads: they read the live sessions
// of its transfers, so they must be that copy's functions.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vossel::net {

/// Hashing, key derivation, sealing, randomness and certificate parsing (libcrypto).
struct CryptoLibrary {
  decltype(&::RAND_bytes) RAND_bytes = nullptr;
  decltype(&::SHA256) SHA256 = nullptr;
  decltype(&::EVP_EncodeBlock) EVP_EncodeBlock = nullptr;
  decltype(&::PKCS5_PBKDF2_HMAC) PKCS5_PBKDF2_HMAC = nullptr;
  decltype(&::EVP_sha256) EVP_sha256 = nullptr;
  decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl = nullptr;
  decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex = nullptr;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate = nullptr;
  decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex = nullptr;
  decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex = nullptr;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate = nullptr;
  decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex = nullptr;
  decltype(&::i2d_X509) i2d_X509 = nullptr;
  decltype(&::d2i_X509) d2i_X509 = nullptr;
  decltype(&::X509_free) X509_free = nullptr;
  decltype(&::X509_cmp) X509_cmp = nullptr;
  decltype(&::X509_get_subject_name) X509_get_subject_name = nullptr;
  decltype(&::X509_NAME_get_text_by_NID) X509_NAME_get_text_by_NID = nullptr;
  decltype(&::OPENSSL_sk_num) OPENSSL_sk_num = nullptr;
  decltype(&::OPENSSL_sk_value) OPENSSL_sk_value = nullptr;
};

/// The session queries the transport makes after a TLS transfer (libssl).
struct TlsLibrary {
  decltype(&::SSL_get_version) SSL_get_version = nullptr;
  decltype(&::SSL_get_current_cipher) SSL_get_current_cipher = nullptr;
  decltype(&::SSL_CIPHER_get_name) SSL_CIPHER_get_name = nullptr;
  decltype(&::SSL_get_servername) SSL_get_servername = nullptr;
  decltype(&::SSL_get0_alpn_selected) SSL_get0_alpn_selected = nullptr;
  decltype(&::SSL_is_init_finished) SSL_is_init_finished = nullptr;
  decltype(&::SSL_session_reused) SSL_session_reused = nullptr;
  decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
  decltype(&::SSL_get_peer_cert_chain) SSL_get_peer_cert_chain = nullptr;
  decltype(&::SSL_get0_verified_chain) SSL_get0_verified_chain = nullptr;
};

/// Loaded once per process on first use. The program cannot go on without these (they were
/// part of its start before): a missing library ends it as the dynamic loader would.
const CryptoLibrary& crypto();
const TlsLibrary& tls();

}  // namespace vossel::net
