// Which locations a package is fetched from, in which order, and what becomes of the file.
#include <cstdio>

#include "installer/app/archive_extract.h"
#include "installer/app/cancellation.h"
#include "installer/app/console.h"
#include "installer/app/downloader.h"
#include "installer/app/file_digest.h"
#include "installer/app/file_paths.h"
#include "installer/app/settings.h"
#include "platform/win/drive_paths.h"

namespace installer {
namespace {

// Fetches a package from a series of candidate locations until one yields bytes with the expected
// SHA-256, then extracts it. downloadAndExtractZip picks a route by the host in the URL, and the
// route passes candidate URLs to one shared Attempt. Each attempt goes through downloadFile, which
// probes the location and tries parallel chunks before a single transfer where size and server
// allow. All candidates write to the same temporary file in a private folder, which is removed
// once extraction or the last attempt is over. The routes check for cancellation between
// candidates.
bool containsHost(const std::string& url, const std::string& host) {
  return !host.empty() && url.find(host) != std::string::npos;
}

// One candidate location: downloaded and checked against the package's digest, so a mirror
// that serves other bytes counts as a failed try.
struct Attempt {
  // Shared by all candidates, so one attempt must end before the next begins.
  std::string tempFile;
  std::string name;
  std::string expectedSha256;
  ProgressFn progress;

  bool operator()(const std::string& candidate) const {
    if (cancelRequested()) return false;
    if (!downloadFile(candidate, tempFile, name, progress)) return false;
    // Empty when the file could not be read, which counts as a mismatch.
    const auto actual = fileSha256(tempFile);
    // Tested again after hashing, so a cancellation noticed by then is not logged as a mismatch.
    if (cancelRequested()) return false;
    if (actual && digestMatches(expectedSha256, *actual)) {
      printOut("[download] SHA-256 verified: " + *actual);
      return true;
    }
    printErr("[download] SHA-256 mismatch: expected " + expectedSha256 + ", got " + (actual ? *actual : "unreadable file"));
    std::remove(win::hostPath(tempFile).c_str());
    return false;
  }
};

// Tries the prefixes in the order mirrorPrefixes gives. An empty prefix means the direct
// connection; any other is put in front of the complete URL.
bool codeHostingRoute(const std::string& url, const Attempt& attempt) {
  for (const std::string& prefix : mirrorPrefixes()) {
    if (cancelRequested()) return false;
    printOut(prefix.empty() ? std::string("[download] Trying direct connection...") : "[download] Trying proxy: " + prefix);
    if (attempt(prefix + url)) {
      if (!prefix.empty()) printOut("[download] Success via proxy: " + prefix);
      return true;
    }
    printOut("[download] Failed, trying next mirror...");
  }
  printErr("[downloadAndExtractZip] All download attempts failed");
  return false;
}

bool modelHubRoute(const std::string& url, const Attempt& attempt) {
  printOut("[download] Trying direct HuggingFace connection...");
  if (attempt(url)) return true;
  if (cancelRequested()) return false;
  printOut("[download] Trying HuggingFace mirror: " + settings().modelHubMirrorHost);
  if (attempt(toHuggingFaceMirror(url))) {
    printOut("[download] Success via HuggingFace mirror");
    return true;
  }
  printErr("[downloadAndExtractZip] All HuggingFace download attempts failed");
  return false;
}

// For a URL naming neither known host: the first redirect shows where it leads. The direct try
// uses the original URL, while mirrors and proxies are built from the redirect target, since that
// is what names the host they stand in for.
bool probedRoute(const std::string& url, const Attempt& attempt) {
  const std::string target = probeFirstRedirect(url);
  if (isHuggingFaceUrl(target)) {
    printOut("[download] Detected HuggingFace redirect, trying direct first...");
    if (attempt(url)) return true;
    if (cancelRequested()) return false;
    const std::string mirror = toHuggingFaceMirror(target);
    printOut("[download] Trying HuggingFace mirror: " + mirror);
    if (!attempt(mirror)) return false;
    printOut("[download] Success via HuggingFace mirror");
    return true;
  }
  if (isGitHubUrl(target)) {
    printOut("[download] Detected GitHub redirect");
    if (attempt(url)) return true;
    for (const std::string& prefix : mirrorPrefixes()) {
      // An empty prefix would be a direct connection, which has just been tried.
      if (prefix.empty()) continue;
      if (cancelRequested()) return false;
      printOut("[download] Trying GitHub proxy: " + prefix);
      if (attempt(prefix + target)) {
        printOut("[download] Success via GitHub proxy");
        return true;
      }
    }
    return false;
  }
  return attempt(url);
}

}  // namespace

bool isGitHubUrl(const std::string& url) {
  return containsHost(url, settings().codeHost) || containsHost(url, settings().codeRawHost);
}

bool isHuggingFaceUrl(const std::string& url) { return containsHost(url, settings().modelHubHost); }

// Swaps the first occurrence of the hub host for the mirror host and keeps the rest. A URL without
// that host comes back unchanged.
std::string toHuggingFaceMirror(const std::string& url) {
  const std::string& hub = settings().modelHubHost;
  if (hub.empty()) return url;
  const std::size_t at = url.find(hub);
  if (at == std::string::npos) return url;
  return url.substr(0, at) + settings().modelHubMirrorHost + url.substr(at + hub.size());
}

// Returns 0 for a single transfer: below 100 MiB, without range support, or when the length is not
// positive. Otherwise one chunk per full 50 MiB, held to 2 to 4: 120 MiB gives 2, 170 MiB gives 3,
// 1 GiB gives 4.
int parallelChunkCount(std::int64_t contentLength, bool acceptsRanges) {
  if (contentLength < 104857600 || !acceptsRanges) return 0;
  const std::int64_t chunks = contentLength / 52428800;
  return static_cast<int>(chunks < 2 ? 2 : chunks > 4 ? 4 : chunks);
}

bool downloadFile(const std::string& url, const std::string& outPath, const std::string& name,
                  const ProgressFn& progress) {
  const RemoteFileInfo info = probeRemoteFile(url);
  // The body may be no longer than the probe said; without a length the settings bound it.
  std::uint64_t maxBytes = info.contentLength > 0 ? static_cast<std::uint64_t>(info.contentLength) : 0;
  if (const int chunks = parallelChunkCount(info.contentLength, info.acceptsRanges); chunks > 0) {
    printOut("[chunked] Using " + std::to_string(chunks) + " parallel chunks for " +
             std::to_string(info.contentLength / 1048576) + " MB file");
    // The chunks use the probe's effectiveUrl, while the single transfer below starts again from
    // the original url.
    if (downloadParallel(info.effectiveUrl, outPath, name, info.contentLength, chunks, progress)) return true;
    if (cancelRequested()) return false;
    printOut("[chunked] Parallel download failed, falling back to single-thread");
    // The ranged answers may have shown the probe's length wrong: it bounds nothing now.
    maxBytes = 0;
  } else if (info.contentLength > 0) {
    printOut("[chunked] File too small or no range support (" +
             std::to_string(info.contentLength / 1048576) + " MB), using single-thread");
  }
  return downloadSingle(url, outPath, name, progress, maxBytes);
}

bool downloadAndExtractZip(const std::string& url, const std::string& destDir, const std::string& name,
                           const ProgressFn& progress, const std::string& expectedSha256,
                           ExtractionReport* report) {
  printOut("[downloadAndExtractZip] Downloading from: " + url + " to " + destDir);
  // Bytes that cannot be checked are never installed: refused before any is fetched (the
  // installation refuses the whole release earlier still, before it changes anything).
  if (const std::string why = digestRefusal(expectedSha256); !why.empty()) {
    printErr("[downloadAndExtractZip] Refused: " + why);
    logDigestRefusal(name, why);
    if (report != nullptr) report->refused = why;
    return false;
  }
  // Every temporary file of this package lives in a folder no one else can enter.
  const std::string runDir = createPrivateTempDir("brennacott");
  if (runDir.empty()) {
    printErr("[downloadAndExtractZip] Failed to create a private folder in " + getTempDir());
    return false;
  }
  const std::string tempFile = runDir + "/brennacott_download.tmp";
  Attempt attempt{tempFile, name, expectedSha256, nullptr};
  if (progress) {
    attempt.progress = [progress](std::uint64_t done, std::uint64_t total) {
      if (total == 0) return;
      // The download fills the first 70 percent of a scale of 1000: half the bytes report 350, all
      // of them 700. An unknown total reports nothing, which also avoids dividing by zero.
      progress(static_cast<std::uint64_t>(static_cast<double>(done) / static_cast<double>(total) * 0.7 * 1000.0), 1000);
    };
  }
  bool downloaded = false;
  // The code host is tested first, so a URL containing both hosts takes that route.
  if (isGitHubUrl(url)) downloaded = codeHostingRoute(url, attempt);
  else if (isHuggingFaceUrl(url)) downloaded = modelHubRoute(url, attempt);
  else downloaded = probedRoute(url, attempt);
  if (!downloaded) {
    removeTree(runDir);
    return false;
  }
  printOut("[downloadAndExtractZip] Download complete, extracting...");
  ProgressFn extractionProgress;
  if (progress) {
    extractionProgress = [progress](std::uint64_t done, std::uint64_t total) {
      if (total == 0) return;
      // Extraction continues where the download stopped, from 700 with nothing written to 1000
      // with every entry done.
      progress(static_cast<std::uint64_t>((static_cast<double>(done) / static_cast<double>(total) * 0.3 + 0.7) * 1000.0),
               1000);
    };
  }
  const bool result = extractArchive(tempFile, destDir, extractionProgress, report);
  // Must follow the extraction, which reads the archive from this folder; it runs whether that
  // succeeded or not.
  removeTree(runDir);
  if (result) printOut("[downloadAndExtractZip] Extraction complete");
  return result;
}

}  // namespace installer
