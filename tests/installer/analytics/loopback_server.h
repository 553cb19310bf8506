#pragma once
// A small HTTP server on 127.0.0.1 that records what the analytics client posts. It serves one
// connection at a time, stops after a bounded number of requests or a bounded lifetime, and can
// hold its replies back to keep the client's transfer in flight.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(int replyStatus = 200, std::size_t maxRequests = 64,
                          std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> eventPosts() const;  // POSTs to "/i/v0/e/"
  std::vector<std::string> eventBodies() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  void setReplyStatus(int status);
  void holdReplies();
  void releaseReplies();

 private:
  void serve();
  void handle(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::size_t maxRequests_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  int replyStatus_;
  bool holding_ = false;
  std::thread thread_;
};
