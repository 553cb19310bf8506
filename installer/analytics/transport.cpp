// The sending thread: takes requests from the queue in order and posts each once.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>

#include "installer/analytics/client_impl.h"
#include "installer/analytics/console.h"

namespace PostHog {
namespace {

constexpr long kTransferTimeoutMs = 10000;

// The reply's body is of no interest; without a sink the library would print it.
size_t discardReply(char*, size_t size, size_t count, void*) { return size * count; }

// A transfer still running when the shutdown deadline passes is abandoned.
int abortAfterDeadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Client::Impl*>(user)->shutdownDeadlinePassed() ? 1 : 0;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Client::Impl::workerLoop() {
  while (!stop) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.flushIntervalMs);
    wake.wait_until(lock, deadline, [this] { return !queue.empty() || stop; });
    if (!queue.empty()) {
      QueuedRequest request = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      sendRequest(request);
    }
  }
  // Shutdown: what is still queued goes out before the thread ends, until the deadline.
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    if (queue.empty()) break;
    if (shutdownDeadlinePassed()) {
      const std::size_t dropped = queue.size();
      queue.clear();
      lock.unlock();
      detail::printErr("[PostHog] Shutdown deadline passed; dropped " + std::to_string(dropped) + " queued events");
      break;
    }
    QueuedRequest request = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    sendRequest(request);
  }
}

void Client::Impl::sendRequest(const QueuedRequest& request) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    detail::printErr("[PostHog] Failed to init curl");
    return;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  long timeoutMs = kTransferTimeoutMs;
  if (const std::int64_t deadline = shutdownDeadlineNs.load(); deadline != 0) {
    const std::int64_t leftMs = (deadline - nowNs()) / 1000000;
    if (leftMs < timeoutMs) timeoutMs = leftMs > 1 ? static_cast<long>(leftMs) : 1;
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortAfterDeadline);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Time-outs from a background thread must not use signals.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardReply);
  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
    // The library's generic text only: its detailed message would name the endpoint.
    detail::printErr(std::string("[PostHog] Send failed: ") + curl_easy_strerror(result));
  } else {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      detail::printErr("[PostHog] Send failed: HTTP status " + std::to_string(status));
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
}

bool Client::Impl::shutdownDeadlinePassed() const {
  const std::int64_t deadline = shutdownDeadlineNs.load();
  return deadline != 0 && nowNs() >= deadline;
}

}  // namespace PostHog
