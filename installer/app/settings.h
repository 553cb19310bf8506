#pragma once
// The installer's settings for this process: taken from the build settings at first use.
// Tests change them before an installation starts; nothing changes them while one runs.
#include <cstdint>
#include <string>
#include <vector>

#include "installer/app/build_settings.h"

namespace installer {

struct PackageSource {
  std::string url;     // empty: the component is not installed
  std::string sha256;  // 64 hexadecimal digits; a package without them is refused
};

// Limits of one HTTP transfer.
struct TransferLimits {
  long connectTimeoutSeconds = 30;
  long lowSpeedBytesPerSecond = 1024;  // slower than this ...
  long lowSpeedSeconds = 60;           // ... for this long aborts the transfer
  long probeConnectTimeoutSeconds = 10;
  long probeTimeoutSeconds = 15;
  long maxRedirects = 10;  // a redirect loop ends here
  // A transfer ends after this long however steadily it trickles in: generous, but finite.
  long totalTimeoutSeconds = 6 * 3600;
  // Largest body taken when the header probe gave no length (or one that proved wrong).
  std::uint64_t maxUnknownLengthBytes = std::uint64_t{8} << 30;
};

// Limits of one extraction.
struct ExtractionLimits {
  // Largest total a package may unpack to, declared or written; far above any real package.
  std::uint64_t maxUnpackedBytes = std::uint64_t{16} << 30;
  // Longest path Windows takes from this build, terminating NUL included (build_settings.h).
  std::size_t windowsPathLimit = buildSettings().windowsPathLimit;
};

struct Settings {
  PackageSource adobePackage, ofxPackage, runtimePackage, workerPackage, gpuPackage1, gpuPackage2;
  std::string adobeFolder, ofxFolder, dataFolder;
  std::vector<std::string> proxyPrefixes;  // tried in order after the direct connection
  std::string codeHost, codeRawHost, modelHubHost, modelHubMirrorHost;
  std::string siteName, siteUrl, supportUrl;
  std::string analyticsHost, analyticsKey;
  // A file of the certificates https peers are checked against; empty: the system's.
  std::string caCertificates;
  TransferLimits limits;
  ExtractionLimits extraction;
};

Settings& settings();

// The empty prefix (direct), then every non-empty proxy prefix.
std::vector<std::string> mirrorPrefixes();

}  // namespace installer
