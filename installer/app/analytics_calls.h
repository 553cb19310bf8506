#pragma once
// The installer's use of the analytics client: its settings and its events.
#include <map>
#include <string>

namespace installer {

using EventProperties = std::map<std::string, std::string>;

void initAnalytics();
void flushAnalytics(int timeoutMs);
void shutdownAnalytics();
void trackEvent(const std::string& event, const EventProperties& properties = {});
void trackError(const std::string& error, const std::string& component);
void sendInstallerLog();

}  // namespace installer
