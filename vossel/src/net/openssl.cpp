/*
 * Hands out two process-wide tables of OpenSSL function pointers, one filled from libcrypto and
 * one from libssl. Each accessor fills its table on the first call, inside a function-local
 * static, and returns the same table afterwards. A caller gets either a complete table or no
 * return at all, because a failed lookup ends the process.
 */
#include "net/openssl.hpp"

#include "net/shared_library.hpp"

namespace vossel::net {

// One name serves as both the symbol string and the table member, so a member must be spelled
// exactly like the function it holds.
#define VOSSEL_RESOLVE(lib, table, name) lib.resolve(#name, table->name)

const CryptoLibrary& crypto() {
  static const CryptoLibrary* const library = [] {
    SharedLibrary lib("libcrypto.so.3");
    auto* t = new CryptoLibrary();
    bool ok =
        VOSSEL_RESOLVE(lib, t, RAND_bytes) && VOSSEL_RESOLVE(lib, t, SHA256) &&
        VOSSEL_RESOLVE(lib, t, EVP_EncodeBlock) && VOSSEL_RESOLVE(lib, t, PKCS5_PBKDF2_HMAC) &&
        VOSSEL_RESOLVE(lib, t, EVP_sha256) && VOSSEL_RESOLVE(lib, t, EVP_aes_256_gcm) &&
        VOSSEL_RESOLVE(lib, t, EVP_CIPHER_CTX_new) && VOSSEL_RESOLVE(lib, t, EVP_CIPHER_CTX_free) &&
        VOSSEL_RESOLVE(lib, t, EVP_CIPHER_CTX_ctrl) && VOSSEL_RESOLVE(lib, t, EVP_EncryptInit_ex) &&
        VOSSEL_RESOLVE(lib, t, EVP_EncryptUpdate) && VOSSEL_RESOLVE(lib, t, EVP_EncryptFinal_ex) &&
        VOSSEL_RESOLVE(lib, t, EVP_DecryptInit_ex) && VOSSEL_RESOLVE(lib, t, EVP_DecryptUpdate) &&
        VOSSEL_RESOLVE(lib, t, EVP_DecryptFinal_ex) && VOSSEL_RESOLVE(lib, t, i2d_X509) &&
        VOSSEL_RESOLVE(lib, t, d2i_X509) && VOSSEL_RESOLVE(lib, t, X509_free) &&
        VOSSEL_RESOLVE(lib, t, X509_cmp) && VOSSEL_RESOLVE(lib, t, X509_get_subject_name) &&
        VOSSEL_RESOLVE(lib, t, X509_NAME_get_text_by_NID) &&
        VOSSEL_RESOLVE(lib, t, OPENSSL_sk_num) && VOSSEL_RESOLVE(lib, t, OPENSSL_sk_value);
    // The && chain stops at the first failed lookup, which is RAND_bytes when the library itself
    // did not open, so the message names the first cause.
    if (!ok) lib.fail_fatally();
    return t;
  }();
  return *library;
}

const TlsLibrary& tls() {
  static const TlsLibrary* const library = [] {
    SharedLibrary lib("libssl.so.3");
    auto* t = new TlsLibrary();
    bool ok =
        VOSSEL_RESOLVE(lib, t, SSL_get_version) && VOSSEL_RESOLVE(lib, t, SSL_get_current_cipher) &&
        VOSSEL_RESOLVE(lib, t, SSL_CIPHER_get_name) && VOSSEL_RESOLVE(lib, t, SSL_get_servername) &&
        VOSSEL_RESOLVE(lib, t, SSL_get0_alpn_selected) &&
        VOSSEL_RESOLVE(lib, t, SSL_is_init_finished) &&
        VOSSEL_RESOLVE(lib, t, SSL_session_reused) && VOSSEL_RESOLVE(lib, t, SSL_ctrl) &&
        VOSSEL_RESOLVE(lib, t, SSL_get_peer_cert_chain) &&
        VOSSEL_RESOLVE(lib, t, SSL_get0_verified_chain);
    if (!ok) lib.fail_fatally();
    return t;
  }();
  return *library;
}

#undef VOSSEL_RESOLVE

}  // namespace vossel::net
