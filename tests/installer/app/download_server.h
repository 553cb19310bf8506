#pragma once
// A small HTTP server on 127.0.0.1 for the installer's tests: package downloads with HEAD,
// byte ranges and failure modes, and the analytics endpoint. One thread per connection; it
// stops after a bounded number of requests or a bounded lifetime, whichever comes first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A test's hold on answers of a resource, a handshake instead of a window of time: held answers
// wait for the release, and the test learns when they are held.
class AnswerHold {
 public:
  void release();
  // Counts an answer held, then waits for the release (or the server's stop).
  void holdHere(const std::atomic<bool>& stop);
  // Waits until `count` answers are held; false when `stop` is set first.
  bool awaitHeld(int count, const std::atomic<bool>& stop);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

struct Resource {
  int status = 200;
  std::string body;                 // the body unless one of the two below is set
  std::uint64_t generatedSize = 0;  // > 0: a body of this size generated from `seed`
  std::uint64_t seed = 1;
  std::string filePath;             // non-empty: the body is this file
  std::string contentType = "application/octet-stream";
  bool acceptRanges = true;   // says "Accept-Ranges: bytes" and answers ranges with 206
  bool ignoreRange = false;   // says it takes ranges, yet answers every GET with the whole body
  int failFirst = 0;          // the first N GETs answer 503
  std::string redirectTo;     // answers 302 to this location
  std::uint64_t truncateAfter = std::numeric_limits<std::uint64_t>::max();  // body bytes before hanging up
  int dripBytesPerSecond = 0;  // > 0: the body trickles out at this rate
  std::int64_t headLength = -1;  // >= 0: HEAD answers announce this length instead of the body's
  bool omitLength = false;       // answers carry no length (HEAD ones unless headLength is set); closing the connection ends the body
  // Set: a ranged GET sends its headers and `holdBytes` body bytes, then holds until released.
  std::shared_ptr<AnswerHold> hold;
  std::uint64_t holdBytes = 0;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string range;  // the Range header, empty when absent
  std::string body;
};

struct TlsContext;

enum class Scheme { Http, Https };

class DownloadServer {
 public:
  explicit DownloadServer(std::size_t maxRequests = 400, std::chrono::seconds lifetime = std::chrono::seconds(240),
                          Scheme scheme = Scheme::Http);
  explicit DownloadServer(Scheme scheme) : DownloadServer(400, std::chrono::seconds(240), scheme) {}
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
  bool https() const { return tls_ != nullptr; }
  // Https: the file of the server's self-signed certificate, for the client to trust.
  std::string certificateFile() const;
  void add(const std::string& path, Resource resource);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(const std::string& method, const std::string& path) const;
  std::vector<std::string> eventNames() const;  // "event" of every POST to the analytics path, in order
  std::vector<std::string> eventBodies() const;
  bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;

  // Byte `offset` of a generated body.
  static std::uint8_t generatedByte(std::uint64_t seed, std::uint64_t offset);

 private:
  struct Connection;
  void acceptLoop();
  void handle(Connection& connection);
  bool respond(Connection& connection, const RecordedRequest& request);

  std::unique_ptr<TlsContext> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::size_t maxRequests_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::map<std::string, int> getCounts_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptThread_;
};

// Writes the generated body of (seed, size) to a file, or compares a file with it.
void writeGeneratedFile(const std::string& path, std::uint64_t seed, std::uint64_t size);
bool fileMatchesGenerated(const std::string& path, std::uint64_t seed, std::uint64_t size);
