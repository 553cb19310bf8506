// The process's settings made once from the build settings; the mirror list split at semicolons.
#include "installer/app/settings.h"

#include "installer/analytics/build_settings.h"
#include "installer/app/build_settings.h"

namespace installer {
namespace {

// Turns the build settings into one Settings object that the whole process shares. The first call
// of settings() runs fromBuild, which uses splitList for the proxy prefixes; later calls return
// the same object, so a change made through the reference is seen by every later reader,
// mirrorPrefixes included.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text) {
    if (c == ';') {
      // Empty pieces are dropped: "a;;b;" gives "a" and "b".
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// Fields not assigned here, such as the limits and caCertificates, keep the defaults of their
// declarations.
Settings fromBuild() {
  const BuildSettings& b = buildSettings();
  Settings s;
  s.adobePackage = {b.adobeUrl, b.adobeSha256};
  s.ofxPackage = {b.ofxUrl, b.ofxSha256};
  s.runtimePackage = {b.runtimeUrl, b.runtimeSha256};
  s.workerPackage = {b.workerUrl, b.workerSha256};
  s.gpuPackage1 = {b.gpu1Url, b.gpu1Sha256};
  s.gpuPackage2 = {b.gpu2Url, b.gpu2Sha256};
  s.adobeFolder = b.adobeFolder;
  s.ofxFolder = b.ofxFolder;
  s.dataFolder = b.dataFolder;
  s.proxyPrefixes = splitList(b.proxyPrefixes);
  s.codeHost = b.codeHost;
  s.codeRawHost = b.codeRawHost;
  s.modelHubHost = b.modelHubHost;
  s.modelHubMirrorHost = b.modelHubMirrorHost;
  s.siteName = b.siteName;
  s.siteUrl = b.siteUrl;
  s.supportUrl = b.supportUrl;
  s.analyticsHost = PostHog::buildSettings().host;
  s.analyticsKey = PostHog::buildSettings().apiKey;
  return s;
}

}  // namespace

Settings& settings() {
  static Settings current = fromBuild();
  return current;
}

std::vector<std::string> mirrorPrefixes() {
  std::vector<std::string> prefixes{""};
  for (const std::string& prefix : settings().proxyPrefixes) {
    // The list can be changed after splitList, so empties are filtered again to keep the direct
    // connection from being tried twice.
    if (!prefix.empty()) prefixes.push_back(prefix);
  }
  return prefixes;
}

}  // namespace installer
