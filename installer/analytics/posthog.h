#pragma once
// The installer's usage-analytics client: events go to the analytics service from one background
// thread, a device identifier is derived from the network adapter, a per-user marker file switches
// everything off, and crashes are recorded for upload on the next start.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace PostHog {

inline constexpr const char* kLibraryName = "posthog-cpp";
inline constexpr const char* kLibraryVersion = "1.7.1";
inline constexpr const char* kEventPath = "/i/v0/e/";
// Longest time shutdown() spends sending what is queued; the rest is dropped, so a hanging
// endpoint cannot keep the program alive after its window closed.
inline constexpr int kShutdownDeadlineMs = 3000;

struct Config {
  std::string apiKey;      // project key sent with every event; empty: nothing is sent
  std::string appName;     // sent as "$lib", names the crash folder; empty: "posthog-cpp"
  std::string appVersion;  // sent as "$lib_version"; empty: "1.7.1"
  std::string host;        // scheme and host of the endpoint; empty: this build's endpoint
  std::string distinctId;  // empty: derived from the network adapter
  std::int32_t flushIntervalMs = 30000;  // longest idle wait of the sending thread
  bool enabled = true;
};

class Client {
 public:
  explicit Client(Config config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the sending thread; true once the client runs, also when it is switched off.
  // False when the thread cannot be started, and always after shutdown().
  bool init();

  // Queues one event; runs init() first when needed. Any thread. Properties that are not a
  // JSON object are ignored. Events after shutdown() are dropped.
  void capture(const std::string& event, const nlohmann::json& properties = nlohmann::json::object());

  // Waits until the queue is empty or timeoutMs have passed.
  void flush(int timeoutMs);

  // Sends what is queued within kShutdownDeadlineMs (the rest is dropped), then stops the
  // sending thread for good.
  void shutdown();

  // Arms the crash handlers for the folder (empty: the per-user default) and processes a report
  // left by an earlier run. A report that is to be sent waits for setLogFile() so that only the
  // log this program names now is quoted; capture(), flush() and shutdown() send it without log.
  void installCrashHandler(const std::string& crashFolder = "");

  // Records which log file, and how many of its last lines, a later crash report quotes.
  void setLogFile(const std::string& path, int maxLines);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace PostHog
