// OpenSSL's TLS functions for the mail inbox's IMAP connection. libssl and
// the libcrypto under it live in the mail layer's library (MailLayer::tls()),
// opened with the first connection: no start makes one. Macros of OpenSSL's
// (SSL_CTX_set_min_proto_version, SSL_set_tlsext_host_name) are spelt out
// with the control functions they stand for.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace velmo {

#define VELMO_TLS_FUNCTIONS(X)                                                                                \
  X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_verify) X(SSL_CTX_set_default_verify_paths)    \
  X(SSL_CTX_load_verify_locations) X(TLS_client_method) X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_ctrl)      \
  X(SSL_get0_param) X(SSL_set1_host) X(SSL_connect) X(SSL_get_error) X(SSL_get_verify_result)                 \
  X(SSL_read_ex) X(SSL_write_ex) X(X509_VERIFY_PARAM_set1_ip_asc)

// <function> as member <function>.
struct TlsFunctions {
#define VELMO_TLS_MEMBER(name) decltype(&::name) name;
  VELMO_TLS_FUNCTIONS(VELMO_TLS_MEMBER)
#undef VELMO_TLS_MEMBER
};

}  // namespace velmo
