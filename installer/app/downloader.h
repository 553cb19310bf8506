#pragma once
// The downloader: one component package to a private temporary file by the route rules
// (direct, download proxies, the model hub's mirror), single-stream or in parallel ranges,
// then handed to the extraction.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace installer {

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct RemoteFileInfo {
  std::int64_t contentLength = 0;  // 0: the probe failed; -1: the server sent no length
  bool acceptsRanges = false;
  std::string effectiveUrl;
};

struct ExtractionReport;

// Downloads url, checks it against expectedSha256 (64 hexadecimal digits; a package without
// them is refused before anything is fetched), extracts it into destDir and removes every
// temporary file. report, when set, tells why the package was refused (its digest setting, or
// its paths at extraction) and a failure that left destDir incomplete.
bool downloadAndExtractZip(const std::string& url, const std::string& destDir, const std::string& name,
                           const ProgressFn& progress, const std::string& expectedSha256,
                           ExtractionReport* report = nullptr);

// One attempt at one URL: parallel ranges for large files on servers that take ranges,
// otherwise (or when that fails) one stream.
bool downloadFile(const std::string& url, const std::string& outPath, const std::string& name,
                  const ProgressFn& progress);

RemoteFileInfo probeRemoteFile(const std::string& url);
std::string probeFirstRedirect(const std::string& url);
// One stream; maxBytes bounds the body (0: the setting for unknown lengths), the settings'
// total time bounds the transfer, and the failure line says which bound ended it.
bool downloadSingle(const std::string& url, const std::string& outPath, const std::string& name,
                    const ProgressFn& progress, std::uint64_t maxBytes = 0);

bool isGitHubUrl(const std::string& url);
bool isHuggingFaceUrl(const std::string& url);
std::string toHuggingFaceMirror(const std::string& url);

// The ranged parallel download: n chunks of total bytes into outPath.
bool downloadParallel(const std::string& url, const std::string& outPath, const std::string& name,
                      std::int64_t total, int n, const ProgressFn& progress);
// Joins the parts, in order, into outPath.
bool concatenate(const std::vector<std::string>& parts, const std::string& outPath);

// Called with each chunk's index before its thread starts (null: none); a test makes a start
// fail by throwing std::system_error from it.
void setChunkThreadStartHookForTests(std::function<void(int)> hook);

// Chunk i's inclusive byte range of total bytes in n chunks.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
ByteRange chunkRange(std::uint64_t total, int n, int i);
// The chunk count for a file of this length on a server that takes ranges; 0 for one stream.
int parallelChunkCount(std::int64_t contentLength, bool acceptsRanges);

}  // namespace installer
