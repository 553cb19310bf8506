// The installer's one analytics client: set up from the settings, events and errors sent
// through it, and a note in the log when this build was configured without an endpoint.
#include "installer/app/analytics_calls.h"

#include <memory>

#include "installer/analytics/posthog.h"
#include "installer/app/installer_log.h"
#include "installer/app/settings.h"
#include "platform/win/drive_paths.h"

namespace installer {
namespace {

// Written by the UI thread only: before the installation thread exists and after it ended.
std::unique_ptr<PostHog::Client>& client() {
  static std::unique_ptr<PostHog::Client> instance;
  return instance;
}

nlohmann::json toJson(const EventProperties& properties) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : properties) object[key] = value;
  return object;
}

// A development build may be configured without the analytics endpoint or key: its client then
// sends nothing, and the log says so once, with the settings that would switch it on.
void logMissingAnalyticsSettings() {
  std::string missing;
  if (settings().analyticsHost.empty()) missing = "no analytics endpoint (VELMORAN_ANALYTICS_HOST)";
  if (settings().analyticsKey.empty()) {
    missing += (missing.empty() ? "" : " and ") + std::string("no analytics project key (VELMORAN_ANALYTICS_KEY)");
  }
  if (!missing.empty()) writeLogLine("[analytics] ", "Analytics off: this build sets " + missing);
}

}  // namespace

void initAnalytics() {
  if (client()) return;
  logMissingAnalyticsSettings();
  PostHog::Config config;
  config.apiKey = settings().analyticsKey;
  config.appName = "velmoran-installer";
  config.appVersion = "0.5.1";
  config.host = settings().analyticsHost;
  client() = std::make_unique<PostHog::Client>(config);
  if (client()->init()) {
    client()->installCrashHandler("");
    // The client reads the file itself, so it gets the path as this machine's file system has it.
    client()->setLogFile(win::hostPath(logFilePath()), 100);
    return;
  }
  writeLogLine("[analytics] ", "Failed to initialize PostHog");
  client().reset();
}

void flushAnalytics(int timeoutMs) {
  if (client()) client()->flush(timeoutMs);
}

void shutdownAnalytics() {
  if (!client()) return;
  client()->shutdown();
  client().reset();
}

void trackEvent(const std::string& event, const EventProperties& properties) {
  if (!client()) return;
  client()->capture(event, toJson(properties));
  if (event == "installation_completed") sendInstallerLog();
}

void trackError(const std::string& error, const std::string& component) {
  if (!client()) return;
  client()->capture("installation_failed", toJson({{"error", error}, {"component", component}}));
  sendInstallerLog();
}

void sendInstallerLog() {
  if (!client()) return;
  const std::string log = readLogFile();
  if (!log.empty()) client()->capture("installer_log", toJson({{"log", log}}));
}

}  // namespace installer
