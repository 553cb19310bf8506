#pragma once
// The values this build was configured with (see installer/app/CMakeLists.txt).
#include <cstddef>
#include <string>

namespace installer {

struct BuildSettings {
  std::string codeHost, codeRawHost, modelHubHost, modelHubMirrorHost;
  std::string proxyPrefixes;  // ';'-separated
  std::string adobeUrl, adobeSha256, ofxUrl, ofxSha256, runtimeUrl, runtimeSha256, workerUrl, workerSha256;
  std::string gpu1Url, gpu1Sha256, gpu2Url, gpu2Sha256;
  std::string adobeFolder, ofxFolder, dataFolder;
  std::string siteName, siteUrl, supportUrl;
  // The longest path Windows takes from the program, terminating NUL included: 260, or 32767
  // when its manifest declares it long-path aware.
  std::size_t windowsPathLimit;
};

const BuildSettings& buildSettings();

}  // namespace installer
