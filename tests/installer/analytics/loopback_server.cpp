#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace {

// A longer body is cut to this size, not refused.
constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// '\r' is in the set because getline() splits at '\n' and leaves it on every header line. Blank
// text gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool sendAll(int connection, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
    // hung up into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads more bytes, giving up after a second of silence.
bool readMore(int connection, std::string& buffer) {
  pollfd wait{connection, POLLIN, 0};
  if (poll(&wait, 1, 1000) <= 0) return false;
  char chunk[8192];
  // Zero means the peer closed its side, which ends the reading just as an error does.
  const ssize_t n = recv(connection, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

RecordedRequest parseHead(const std::string& head) {
  RecordedRequest request;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.path;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return request;
}

}  // namespace

LoopbackServer::LoopbackServer(int replyStatus, std::size_t maxRequests, std::chrono::seconds lifetime)
    : maxRequests_(maxRequests), deadline_(std::chrono::steady_clock::now() + lifetime), replyStatus_(replyStatus) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("loopback server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port
  socklen_t length = sizeof(address);
  // getsockname() reads back the port the system picked in place of 0.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed by hand.
    close(listener_);
    throw std::runtime_error("loopback server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Comes last, because the thread uses the listening socket straight away.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // Set before releaseReplies(), so a handler woken by it finds stop_ true and finishes. The
  // socket is closed only after the join, since serve() polls it until then.
  stop_ = true;
  releaseReplies();
  thread_.join();
  close(listener_);
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::eventPosts() const {
  std::vector<RecordedRequest> posts;
  // requests() takes the lock and returns a copy, so this must not be called with mutex_ held.
  for (const auto& request : requests()) {
    if (request.method == "POST" && request.path == "/i/v0/e/") posts.push_back(request);
  }
  return posts;
}

std::vector<std::string> LoopbackServer::eventBodies() const {
  std::vector<std::string> bodies;
  for (const auto& request : eventPosts()) bodies.push_back(request.body);
  return bodies;
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts requests of every kind and returns false if the time runs out first. A request counts
  // once it is recorded, even while its reply is held.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::setReplyStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyStatus_ = status;
}

void LoopbackServer::holdReplies() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void LoopbackServer::releaseReplies() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
  }
  changed_.notify_all();
}

void LoopbackServer::serve() {
  while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.size() >= maxRequests_) break;
    }
    pollfd wait{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ and the deadline when nobody connects.
    if (poll(&wait, 1, 50) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    close(connection);
  }
}

void LoopbackServer::handle(int connection) {
  std::string buffer;
  std::size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    // A head over 64 KiB, a second of silence or a closed connection ends the exchange with
    // nothing recorded and no reply.
    if (buffer.size() > 64 * 1024 || !readMore(connection, buffer)) return;
  }
  RecordedRequest request = parseHead(buffer.substr(0, headEnd));
  // Skips the four bytes of the blank line; what remains is the start of the body.
  buffer.erase(0, headEnd + 4);
  // A client that sends this header may wait for the interim reply before it sends the body. The
  // lookup adds an empty "expect" entry to the recorded headers when there was none.
  if (lowerCase(request.headers["expect"]) == "100-continue") sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
  // Without a content-length the body counts as empty.
  const std::size_t length = std::min<std::size_t>(std::stoul(request.headers.count("content-length") ? request.headers["content-length"] : "0"), kMaxBodyBytes);
  while (buffer.size() < length) {
    if (!readMore(connection, buffer)) return;
  }
  request.body = buffer.substr(0, length);
  int status;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded and announced before the wait, so a test can see a request whose reply is still
    // held back.
    requests_.push_back(std::move(request));
    changed_.notify_all();
    // The wait gives up the mutex, so tests can read the records or release the hold meanwhile.
    // The status is read afterwards, so a change made during the hold applies to this reply.
    changed_.wait_until(lock, deadline_, [this] { return !holding_ || stop_; });
    status = replyStatus_;
  }
  const std::string reply = "{\"status\":\"ok\"}";
  // "Connection: close" matches serve(), which closes the connection after one request.
  sendAll(connection, "HTTP/1.1 " + std::to_string(status) + " Reply\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
}
