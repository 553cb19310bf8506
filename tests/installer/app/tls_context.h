#pragma once
// The https side of the tests' download server: a fresh self-signed certificate for 127.0.0.1
// per server, written to a file the installer is told to trust, and the encrypted connection.
#include <cstddef>
#include <string>

#include "tests/support/scratch_folder.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

struct TlsContext {
  TlsContext();  // throws std::runtime_error when no certificate can be made
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* context = nullptr;
  testsupport::ScratchFolder folder{"velmoran-tls"};  // private folder of the certificate file
  std::string certificateFile;  // PEM

 private:
  void release();
};

// One accepted connection, plain or encrypted. Reads wait at most timeoutMs for data.
class ServerConnection {
 public:
  ServerConnection(int fd, TlsContext* tls);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  bool ready() const { return ready_; }  // false when the TLS handshake failed
  long receive(char* buffer, std::size_t size, int timeoutMs);  // <= 0: closed, failed or timed out
  bool sendAll(const char* data, std::size_t size);

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ready_ = true;
};
