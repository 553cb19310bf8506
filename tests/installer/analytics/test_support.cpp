/*
 * Gives the analytics tests private folders, a proxy-free environment and expected values. The
 * folder helpers work below one root that is created on demand, so they can be called in any
 * order, and a child process that inherits the temporary folder reaches the same files.
 * systemSha256() writes its input through writeFile() into that root and leaves the hashing to an
 * external program.
 */
#include "test_support.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/test_run.h"

namespace analytics_test {
namespace {

// In the run's temporary folder, which death-test children inherit, so a child writes where its
// parent reads; it goes with the run's folder.
std::filesystem::path testRoot() {
  const auto root = testsupport::temporaryFolder() / "velmoran-analytics-test";
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace

AnalyticsEnvironment::AnalyticsEnvironment() {
  // Both spellings are listed because environment names are case-sensitive here, and a proxy left
  // in either could catch the loopback traffic.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    set(name, nullptr);
  set("no_proxy", "127.0.0.1");
  const auto profile = testRoot() / "profile";
  std::filesystem::create_directories(profile);
  set("USERPROFILE", profile.c_str());
}

std::string crashFolder() {
  const auto folder = testRoot() / "CrashReports";
  std::filesystem::create_directories(folder);
  return folder.string();
}

void clearCrashFolder() {
  std::filesystem::remove_all(crashFolder());
  std::filesystem::create_directories(crashFolder());
}

std::string pendingReportPath() { return (std::filesystem::path(crashFolder()) / "pending_crash.txt").string(); }

std::filesystem::path freshFolder(const std::string& name) {
  const auto folder = testRoot() / name;
  // Removing first drops what an earlier call with the same name left behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A closing newline adds no empty last line: "a\n\nb\n" gives "a", "", "b". Empty text gives no
// lines, and a '\r' stays on its line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string expectedOsText() {
  utsname names{};
  uname(&names);
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "6.8.0-45-generic" gives 6, 8 and 0. Numbers that are not found stay 0.
  std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
  return "Windows x64 " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

std::string systemSha256(const std::string& text) {
  const auto input = testRoot() / "sha_input.txt";
  writeFile(input, text);
  const std::string command = "sha256sum '" + input.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  // The program prints the digest first and the file name after it, so the first 64 characters are
  // enough.
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

PostHog::Config loopbackConfig(const std::string& host) {
  PostHog::Config config;
  config.apiKey = "test-key";
  config.appName = "velmoran-installer";
  config.appVersion = "0.5.1";
  config.host = host;
  config.distinctId = "device-1";
  return config;
}

}  // namespace analytics_test
