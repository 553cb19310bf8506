#pragma once
// Shared set-up of the analytics tests: a private profile and crash folder, no proxies, helpers
// for files and expected values computed independently of the client.
#include <filesystem>
#include <string>
#include <vector>

#include "installer/analytics/posthog.h"
#include "tests/support/scoped_environment.h"

namespace analytics_test {

// While it lives, USERPROFILE points at a private folder and transfers keep off any proxy; the
// variables go back when it goes. A test or fixture holds one.
struct AnalyticsEnvironment : ScopedEnvironment {
  AnalyticsEnvironment();
};

// The crash folder every test of this process (and its death-test children) shares, since the
// handlers arm once per process. Emptied by clearCrashFolder().
std::string crashFolder();
void clearCrashFolder();
std::string pendingReportPath();

// A fresh empty folder below the tests' root in the run's temporary folder.
std::filesystem::path freshFolder(const std::string& name);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
std::vector<std::string> splitLines(const std::string& text);

// "Windows x64 " + the numbers of this machine's kernel release, read here with sscanf.
std::string expectedOsText();

// SHA-256 of a text through the system's sha256sum program, as 64 hex digits.
std::string systemSha256(const std::string& text);

// A configuration that talks to the given endpoint with a fixed identity.
PostHog::Config loopbackConfig(const std::string& host);

}  // namespace analytics_test
