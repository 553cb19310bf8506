/*
 * Gives a loopback test server its TLS identity and one way to read and write over plain or
 * encrypted sockets. TlsContext generates a P-256 key and a self-signed certificate, writes the
 * certificate out as PEM for the client and loads both into an SSL_CTX, which must outlive the
 * constructor call of each connection using it. ServerConnection performs the handshake while
 * being constructed, so callers check ready() before exchanging data. It borrows the descriptor
 * and leaves closing it to the caller.
 */
#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// The value is text in OpenSSL's configuration syntax. The certificate is passed as both issuer
// and subject because it signs itself. X509_add_ext stores a copy, so the extension is freed here
// whether or not adding worked.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A self-signed certificate for the loopback address, valid for a day around now.
X509* makeCertificate(EVP_PKEY* key) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour back keeps a small clock difference from making the certificate look not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // Signing comes last because the signature covers the extensions. The address is given as a
  // subject alternative name since that is where clients look for an IP, and CA:TRUE lets the
  // certificate act as its own trust anchor.
  const bool ok = addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
                  addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1") && X509_sign(cert, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

bool writeCertificate(X509* cert, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = PEM_write_X509(file, cert) == 1;
  // fclose comes first in the expression so that the file is closed even after a failed write; its
  // result matters too, as buffered data may fail only when flushed.
  return std::fclose(file) == 0 && written;
}

}  // namespace

TlsContext::TlsContext() {
  // The library writes to the socket without MSG_NOSIGNAL: a client that hangs up mid-body
  // must end that connection, not the test process.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  certificateFile = (folder / "loopback.pem").string();
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = key != nullptr ? makeCertificate(key) : nullptr;
  context = SSL_CTX_new(TLS_server_method());
  const bool ok = cert != nullptr && context != nullptr && writeCertificate(cert, certificateFile) &&
                  SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
  // The SSL_CTX holds its own references to certificate and key, so the local ones are dropped on
  // success and failure alike. Both calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    // A constructor that throws gets no destructor call, so the context is freed by hand.
    release();
    throw std::runtime_error("the test certificate cannot be made");
  }
}

TlsContext::~TlsContext() { release(); }

void TlsContext::release() {
  if (context != nullptr) SSL_CTX_free(context);
  context = nullptr;
}

// With a null tls, ssl_ stays null and ready_ stays true, which selects the plain socket path in
// receive and sendAll.
ServerConnection::ServerConnection(int fd, TlsContext* tls) : fd_(fd) {
  if (tls == nullptr) return;
  // The handshake must not wait forever on a client that never speaks.
  timeval limit{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ssl_ = SSL_new(tls->context);
  ready_ = ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_accept(ssl_) == 1;
  ERR_clear_error();
}

ServerConnection::~ServerConnection() {
  if (ssl_ != nullptr) {
    // A close notification is sent only if the handshake completed; the peer's answer is not
    // awaited.
    if (ready_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ERR_clear_error();
}

long ServerConnection::receive(char* buffer, std::size_t size, int timeoutMs) {
  if (!ready_) return -1;
  // Decrypted bytes can wait inside the SSL object while the socket is silent. If a 16 KiB record
  // is read into a 4 KiB buffer, 12 KiB remain pending, and polling first would time out with data
  // at hand.
  if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0) return -1;
  }
  if (ssl_ == nullptr) return static_cast<long>(::recv(fd_, buffer, size, 0));
  const int got = SSL_read(ssl_, buffer, static_cast<int>(size));
  ERR_clear_error();
  return got;
}

bool ServerConnection::sendAll(const char* data, std::size_t size) {
  while (size > 0) {
    // A send may take only part of the data, so the loop advances by what was accepted until
    // nothing is left. An empty buffer succeeds without a call.
    const long sent = ssl_ != nullptr ? SSL_write(ssl_, data, static_cast<int>(size))
                                      : static_cast<long>(::send(fd_, data, size, MSG_NOSIGNAL));
    if (sent <= 0) {
      ERR_clear_error();
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}
