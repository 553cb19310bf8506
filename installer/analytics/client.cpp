// The client's life: start-up, capture into the queue, flush, shutdown.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "installer/analytics/build_settings.h"
#include "installer/analytics/client_impl.h"
#include "installer/analytics/console.h"
#include "installer/analytics/device_id.h"
#include "platform/win/environment.h"

namespace PostHog {
namespace {

// Runs a client from its first use to its end: init settles the configuration and starts the
// worker thread, capture turns an event into a request and queues it, and shutdown stops and joins
// the worker. lifecycleMutex orders init and shutdown, while a separate mutex guards the queue
// shared with the worker. capture starts the client itself when needed, and a client that has been
// shut down is not started again.
constexpr std::int32_t kDefaultFlushIntervalMs = 30000;

// Only the file's presence counts; its contents are not read. Without a user profile folder there
// is no marker to find, so the answer is false.
bool optOutMarkerExists() {
  const auto profile = win::environmentVariable("USERPROFILE");
  if (!profile) return false;
  std::FILE* marker = std::fopen(win::joinPath(*profile, ".posthog_optout").c_str(), "rb");
  if (marker == nullptr) return false;
  std::fclose(marker);
  return true;
}

// A build configured without endpoint or key cannot send; it says so once per process.
void reportMissingBuildSettings(const Config& config) {
  // exchange returns the earlier value, so of several threads arriving together just one prints.
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  if (config.apiKey.empty()) detail::printOut("[PostHog] Analytics off: this build has no analytics project key");
  else detail::printOut("[PostHog] Analytics off: this build has no analytics endpoint");
}

void initialiseTransferLibrary() {
  // Shared by all clients of the process, and run before a worker starts, since curl's global
  // set-up should precede its use by other threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::int64_t secondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Client::Client(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Client::~Client() { impl_->shutdown(); }

bool Client::init() { return impl_->init(); }
void Client::capture(const std::string& event, const nlohmann::json& properties) { impl_->capture(event, properties); }
void Client::flush(int timeoutMs) { impl_->flush(timeoutMs); }
void Client::shutdown() { impl_->shutdown(); }

// Holding the lock throughout means that two first captures at once start one worker. A disabled
// client still completes init and returns true; capture is what turns its events away.
bool Client::Impl::init() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  if (finished) return false;
  if (initialised) return true;
  if (optOutMarkerExists()) {
    enabled = false;
    detail::printOut("[PostHog] Analytics disabled via ~/.posthog_optout");
  }
  if (!config.enabled) enabled = false;
  if (config.appName.empty()) config.appName = kLibraryName;
  if (config.appVersion.empty()) config.appVersion = kLibraryVersion;
  if (config.host.empty()) config.host = buildSettings().host;
  while (!config.host.empty() && config.host.back() == '/') config.host.pop_back();
  if (config.apiKey.empty() || config.host.empty()) {
    enabled = false;
    reportMissingBuildSettings(config);
  }
  // A non-positive interval would make the sending thread spin.
  if (config.flushIntervalMs <= 0) config.flushIntervalMs = kDefaultFlushIntervalMs;
  distinctId = detail::resolveDistinctId(config.distinctId, win::networkAdapters(), secondsSinceEpoch());
  osText = detail::osText(win::osVersion());
  initialiseTransferLibrary();
  try {
    stop = false;
    // Started after the configuration and identity fields are final, so the thread sees them
    // complete.
    worker = std::thread([this] { workerLoop(); });
  } catch (const std::system_error&) {
    // initialised is still false here, so a later call tries again.
    return false;
  }
  initialised = true;
  detail::printOut("[PostHog] Initialized, distinct_id: " + distinctId.substr(0, 8) + "...");
  return true;
}

void Client::Impl::shutdown() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  if (!initialised) return;
  releaseHeldCrash(nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownDeadlineMs);
  // Stored before stop is set, so whoever sees stop also finds the deadline in place.
  shutdownDeadlineNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  {
    // Changing stop under the queue's mutex means a thread that checks it under that mutex before
    // waiting cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_all();
  if (worker.joinable()) worker.join();
  initialised = false;
  finished = true;
  detail::printOut("[PostHog] Shutdown complete");
}

void Client::Impl::capture(const std::string& event, const nlohmann::json& properties) {
  {
    // Released before init is called, because init locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (finished) return;
  }
  if (!initialised && !init()) return;
  if (!enabled || !initialised) return;
  // A crash held from an earlier run is released ahead of the new event; with no log path given,
  // it goes without its log tail.
  releaseHeldCrash(nullptr);
  std::string body;
  try {
    body = detail::eventBody(identity(), event, detail::eventProperties(identity(), properties));
  } catch (const std::exception& error) {
    // An event that cannot be serialised is dropped; the caller never sees the failure.
    detail::printErr(std::string("[PostHog] Dropped event that could not be serialised: ") + error.what());
    return;
  }
  enqueue(makeRequest(std::move(body)));
  detail::printOut("[PostHog] Queued event: " + event);
}

// Polls until the queue is empty or the time is up; it does not wake the worker. The 50 ms sleep
// makes the limit coarse: with 120 ms, the checks fall at about 0, 50, 100 and 150 ms, and the
// last one gives up.
void Client::Impl::flush(int timeoutMs) {
  releaseHeldCrash(nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queue.empty()) return;
    }
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
      detail::printErr("[PostHog] Flush timeout");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

detail::EventIdentity Client::Impl::identity() const {
  return {config.apiKey, distinctId, config.appName, config.appVersion, osText};
}

QueuedRequest Client::Impl::makeRequest(std::string body) const {
  QueuedRequest request;
  request.url = config.host + kEventPath;
  request.headers["Content-Type"] = "application/json";
  request.body = std::move(body);
  return request;
}

void Client::Impl::enqueue(QueuedRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(request));
  }
  wake.notify_one();
}

}  // namespace PostHog
