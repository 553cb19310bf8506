#pragma once
// The client's state, shared by its lifecycle, transport and crash-upload code.
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "installer/analytics/crash_report.h"
#include "installer/analytics/event_json.h"
#include "installer/analytics/posthog.h"

namespace PostHog {

struct QueuedRequest {
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
};

// A report from an earlier run, read before its files were deleted, waiting to be sent.
struct HeldCrash {
  CrashReport report;
  std::map<std::string, std::string> metadata;
  LogFileConfig logConfig;
};

struct Client::Impl {
  explicit Impl(Config configuration) : config(std::move(configuration)) {}

  Config config;
  std::string distinctId;
  std::string osText;
  std::atomic<bool> enabled{true};
  std::atomic<bool> initialised{false};
  std::atomic<bool> stop{false};
  // Steady-clock time (ns) after which shutdown sends nothing more; 0 until shutdown begins.
  std::atomic<std::int64_t> shutdownDeadlineNs{0};

  std::mutex lifecycleMutex;  // init and shutdown, and the finished flag
  bool finished = false;      // shut down: never started again

  std::mutex mutex;  // the queue
  std::condition_variable wake;
  std::deque<QueuedRequest> queue;
  std::thread worker;

  std::mutex crashMutex;
  std::optional<HeldCrash> heldCrash;

  bool init();
  void shutdown();
  void capture(const std::string& event, const nlohmann::json& properties);
  void flush(int timeoutMs);

  detail::EventIdentity identity() const;
  QueuedRequest makeRequest(std::string body) const;
  void enqueue(QueuedRequest request);
  void workerLoop();
  void sendRequest(const QueuedRequest& request);
  bool shutdownDeadlinePassed() const;

  void processPendingReport(const std::string& pendingPath);
  // Sends a held report; its log tail only when currentLogPath names the file its setting named.
  void releaseHeldCrash(const std::string* currentLogPath);
  void captureCrashReport(const CrashReport& report, const std::map<std::string, std::string>& metadata,
                          const std::string& logTail);
};

}  // namespace PostHog
