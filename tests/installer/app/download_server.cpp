/*
 * Serves configured resources and records requests, so that tests can make a download go wrong in
 * a chosen way and see what the client asked for. The accept loop runs on its own thread and hands
 * each connection to another, where handle() reads and records one request and respond() answers
 * it. Resources, counts and recorded requests are shared under one mutex, which is not held while
 * a body is sent. The stop flag is checked in the waiting and sending loops, so that the
 * destructor can join the threads. Generated bodies depend only on seed and offset, so server,
 * fixtures and checks agree without storing them.
 */
#include "download_server.h"

#include "tls_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kEventPath = "/i/v0/e/";

// The SplitMix64 step. Adding a constant, xor-shifting and multiplying by an odd number can each
// be undone, so two different inputs never give the same word.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string lower(std::string text) {
  // The cast matters: tolower() is undefined for a negative char, which a byte above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The body of a resource, read by offset.
class BodySource {
 public:
  // The file comes first, then the generated body, then the text. A file that cannot be opened
  // leaves the size at 0. The resource is kept by reference and must outlive this object.
  explicit BodySource(const Resource& resource) : resource_(resource) {
    if (!resource.filePath.empty()) {
      file_ = std::fopen(resource.filePath.c_str(), "rb");
      if (file_ != nullptr) {
        std::fseek(file_, 0, SEEK_END);
        size_ = static_cast<std::uint64_t>(ftello(file_));
      }
    } else if (resource.generatedSize > 0) {
      size_ = resource.generatedSize;
    } else {
      size_ = resource.body.size();
    }
  }
  ~BodySource() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::uint64_t size() const { return size_; }
  void read(std::uint64_t offset, char* out, std::size_t count) {
    if (file_ != nullptr) {
      fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
      const std::size_t got = std::fread(out, 1, count, file_);
      // A short read is filled up with zeros, so the caller still has the number of bytes already
      // announced to the client.
      std::memset(out + got, 0, count - got);
    } else if (resource_.generatedSize > 0) {
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(DownloadServer::generatedByte(resource_.seed, offset + i));
    } else {
      std::memcpy(out, resource_.body.data() + offset, count);
    }
  }

 private:
  const Resource& resource_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// "bytes=a-b" or "bytes=a-"; false for anything else.
bool parseRange(const std::string& header, std::uint64_t size, std::uint64_t& start, std::uint64_t& end) {
  // For a body of 100 bytes, "bytes=10-19" gives 10 to 19, "bytes=90-500" is cut to 90 to 99, and
  // "bytes=40-" gives 40 to 99. Both ends are inclusive. On false, start and end may already have
  // been overwritten.
  std::uint64_t a = 0, b = 0;
  if (std::sscanf(header.c_str(), "bytes=%" SCNu64 "-%" SCNu64, &a, &b) == 2) {
    start = a;
    end = b < size ? b : size - 1;
  } else if (std::sscanf(header.c_str(), "bytes=%" SCNu64 "-", &a) == 1) {
    start = a;
    end = size - 1;
  } else {
    return false;
  }
  // With an empty body size - 1 has wrapped round to a huge number; this test keeps such an end
  // from being used.
  return size > 0 && start <= end && start < size;
}

}  // namespace

// Defined here so that the header gets by with a forward declaration and does not need the TLS
// header.
struct DownloadServer::Connection : ServerConnection {
  using ServerConnection::ServerConnection;
};

std::uint8_t DownloadServer::generatedByte(std::uint64_t seed, std::uint64_t offset) {
  // One mixed word supplies eight bytes. Offset 19 takes word 2 (19 >> 3) and its byte 3 (19 & 7),
  // a shift by 24 bits. Any range can thus be produced without the bytes before it.
  return static_cast<std::uint8_t>(mix(seed * 0x100000001B3ull ^ (offset >> 3)) >> (8 * (offset & 7)));
}

DownloadServer::DownloadServer(std::size_t maxRequests, std::chrono::seconds lifetime, Scheme scheme)
    : tls_(scheme == Scheme::Https ? std::make_unique<TlsContext>() : nullptr),
      maxRequests_(maxRequests),
      deadline_(std::chrono::steady_clock::now() + lifetime) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname() reads back below, so servers of
  // parallel test runs do not collide.
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listener and the other members at once.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters. Once the accept thread has ended, nobody uses the listener or adds
// connections. The connection threads are then joined outside the lock, since they take the same
// mutex to record requests and would otherwise deadlock.
DownloadServer::~DownloadServer() {
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
}

std::string DownloadServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string DownloadServer::certificateFile() const { return tls_ ? tls_->certificateFile : std::string(); }

// Adding a path again replaces its resource but keeps its GET count, so failFirst of the new
// resource also counts the GETs answered before.
void DownloadServer::add(const std::string& path, Resource resource) {
  std::lock_guard<std::mutex> lock(mutex_);
  resources_[path] = std::move(resource);
}

std::vector<RecordedRequest> DownloadServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> DownloadServer::requestsFor(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // requests() returns a copy, so the loop runs without the lock.
  for (const RecordedRequest& request : requests()) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

std::vector<std::string> DownloadServer::eventBodies() const {
  std::vector<std::string> bodies;
  for (const RecordedRequest& request : requestsFor("POST", kEventPath)) bodies.push_back(request.body);
  return bodies;
}

std::vector<std::string> DownloadServer::eventNames() const {
  std::vector<std::string> names;
  for (const std::string& body : eventBodies()) {
    // Parsing without exceptions yields a discarded value for broken JSON. It is no object, so the
    // post still takes its place in the list as "<bad body>".
    const nlohmann::json event = nlohmann::json::parse(body, nullptr, false);
    names.push_back(event.is_object() && event.contains("event") ? event["event"].get<std::string>() : "<bad body>");
  }
  return names;
}

// Polls every 20 ms. The check after the loop counts an event that came during the last sleep, and
// gives a zero timeout one look.
bool DownloadServer::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (eventBodies().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return eventBodies().size() >= count;
}

void DownloadServer::acceptLoop() {
  std::size_t served = 0;
  while (!stop_ && served < maxRequests_ && std::chrono::steady_clock::now() < deadline_) {
    pollfd waiting{listener_, POLLIN, 0};
    // Waits at most 50 ms at a time, so that the stop flag and the deadline are looked at even
    // when no client comes. A blocking accept would keep the destructor waiting.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Connections are what is counted. Each carries one request, because the answers close the
    // connection.
    ++served;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, connection] {
      {
        // The inner scope ends the connection object before the socket below it is closed.
        Connection open(connection, tls_.get());
        if (open.ready()) handle(open);
      }
      ::close(connection);
    });
  }
}

void DownloadServer::handle(Connection& connection) {
  std::string data;
  char buffer[8192];
  std::size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos) {
    if (stop_) return;
    const long got = connection.receive(buffer, sizeof buffer, 5000);
    if (got <= 0) return;
    data.append(buffer, static_cast<std::size_t>(got));
    // Searches all the data so far, so a blank line split between two reads is still found.
    headerEnd = data.find("\r\n\r\n");
  }
  RecordedRequest request;
  const std::string head = data.substr(0, headerEnd);
  // In "GET /a.zip HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
  // position 4.
  const std::size_t firstSpace = head.find(' ');
  const std::size_t secondSpace = head.find(' ', firstSpace + 1);
  request.method = head.substr(0, firstSpace);
  request.path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  std::size_t contentLength = 0;
  // The first line break ends the request line, so parsing starts with the headers. The last
  // header has no break after it, since head stops before the blank line; npos then takes the rest
  // and ends the loop.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      if (name == "range") request.range = value;
      if (name == "content-length") contentLength = std::stoul(value);
    }
    at = next;
  }
  // The read that completed the headers may have brought part of the body along. The loop below
  // fetches only what is missing.
  request.body = data.substr(headerEnd + 4);
  while (request.body.size() < contentLength) {
    if (stop_) return;
    const long got = connection.receive(buffer, sizeof buffer, 5000);
    if (got <= 0) return;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer goes out, so a client that has its answer can already find its
    // request in requests().
    requests_.push_back(request);
  }
  respond(connection, request);
}

bool DownloadServer::respond(Connection& connection, const RecordedRequest& request) {
  // An answer to HEAD announces the length of the body but leaves the body out.
  auto reply = [&](int status, const std::string& extraHeaders, const std::string& body) {
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extraHeaders +
                             "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                             (request.method == "HEAD" ? std::string() : body);
    return connection.sendAll(text.data(), text.size());
  };
  // Comes before the lookup, so analytics posts are accepted without any resource being added for
  // them.
  if (request.method == "POST" && request.path == kEventPath) {
    return reply(200, "Content-Type: application/json\r\n", "{\"status\":1}");
  }
  Resource resource;
  int getCount = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = resources_.find(request.path);
    if (found == resources_.end()) {
      return reply(404, "Content-Type: text/html\r\n", "<html><body>Not Found</body></html>");
    }
    // Works on a copy from here on, so a slow or held body does not block other connections. The
    // copy shares the hold object with the test.
    resource = found->second;
    // Only GETs count, so a HEAD sent ahead does not use up one of the planned failures. With
    // failFirst at 2, GETs 1 and 2 get 503 and the third gets the body.
    if (request.method == "GET") getCount = ++getCounts_[request.path];
  }
  if (!resource.redirectTo.empty()) return reply(302, "Location: " + resource.redirectTo + "\r\n", "");
  if (request.method == "GET" && getCount <= resource.failFirst) {
    return reply(503, "Content-Type: text/plain\r\n", "busy");
  }
  const bool heldRange = resource.hold && request.method == "GET" && !request.range.empty();
  BodySource source(resource);
  const std::uint64_t size = source.size();
  std::uint64_t start = 0, end = size == 0 ? 0 : size - 1;
  int status = resource.status;
  std::string headers = "Content-Type: " + resource.contentType + "\r\n";
  if (resource.acceptRanges || resource.ignoreRange) headers += "Accept-Ranges: bytes\r\n";
  // A range is honoured only for a GET of a resource with status 200. Otherwise the header is
  // passed over and the whole body goes out with the resource's own status.
  if (status == 200 && resource.acceptRanges && !resource.ignoreRange && !request.range.empty() &&
      request.method == "GET") {
    if (!parseRange(request.range, size, start, end)) {
      return reply(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
    }
    status = 206;
    headers += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size) + "\r\n";
  }
  // Both ends count: bytes 10 to 19 are 10 bytes. An empty body needs its own case, as 0 to 0
  // would give 1.
  const std::uint64_t length = size == 0 ? 0 : end - start + 1;
  std::string lengthHeader = "Content-Length: " + std::to_string(length) + "\r\n";
  if (request.method == "HEAD" && resource.headLength >= 0) {
    lengthHeader = "Content-Length: " + std::to_string(resource.headLength) + "\r\n";
  }
  if (resource.omitLength && (request.method == "GET" || resource.headLength < 0)) lengthHeader.clear();
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + headers +
                           lengthHeader + "Connection: close\r\n\r\n";
  if (!connection.sendAll(head.data(), head.size())) return false;
  if (request.method == "HEAD") return true;

  // The headers have already announced the full length, so a smaller limit makes the client see a
  // body cut short.
  const std::uint64_t limit = std::min(length, resource.truncateAfter);
  // A dripping body is sent as a tenth of its rate every 100 ms: 200 bytes a second become 20
  // bytes a turn, and never less than 1. Other bodies go in blocks of 64 KiB.
  const std::size_t block = resource.dripBytesPerSecond > 0
                                ? static_cast<std::size_t>(std::max(1, resource.dripBytesPerSecond / 10))
                                : static_cast<std::size_t>(1) << 16;
  std::vector<char> buffer(block);
  bool holding = heldRange;
  for (std::uint64_t sent = 0; sent < limit && !stop_;) {
    // While holding, the count below is cut so that sent lands exactly on holdBytes: 100000 goes
    // out as 65536 and 34464, then the hold. With holdBytes at 0 only the headers precede it. If
    // holdBytes reaches the limit, the loop ends without holding.
    if (holding && sent >= resource.holdBytes) {
      resource.hold->holdHere(stop_);
      holding = false;
    }
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>({block, limit - sent, holding ? resource.holdBytes - sent : limit}));
    source.read(start + sent, buffer.data(), count);
    if (!connection.sendAll(buffer.data(), count)) return false;
    sent += count;
    if (resource.dripBytesPerSecond > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The release is lasting: answers that come to the hold later are counted but do not wait.
void AnswerHold::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void AnswerHold::holdHere(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Wakes a test in awaitHeld(), which waits on the same condition variable as the held answers.
  ++held_;
  changed_.notify_all();
  // The server's stop is a flag of its own: looked at now and then while waiting.
  while (!released_ && !stop) changed_.wait_for(lock, std::chrono::milliseconds(100));
}

// The count never goes down, so it covers the answers held so far, released ones included. When
// the count is reached and stop is set as well, the result is still true.
bool AnswerHold::awaitHeld(int count, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (held_ < count && !stop) changed_.wait_for(lock, std::chrono::milliseconds(100));
  return held_ >= count;
}

void writeGeneratedFile(const std::string& path, std::uint64_t seed, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
    for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<char>(DownloadServer::generatedByte(seed, offset + i));
    out.write(block.data(), static_cast<std::streamsize>(count));
    offset += count;
  }
}

bool fileMatchesGenerated(const std::string& path, std::uint64_t seed, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(1 << 20);
  std::uint64_t offset = 0;
  // The last, shorter read ends the stream, but its bytes are still compared before the loop
  // condition is looked at again.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      // The size test catches a file that is too long, the byte test a wrong one; a file that is
      // too short fails at the end.
      if (offset + i >= size || block[i] != static_cast<char>(DownloadServer::generatedByte(seed, offset + i))) return false;
    }
    offset += got;
  }
  return offset == size;
}
