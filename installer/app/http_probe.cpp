// Header-only requests: the size and range support of a download, and its first redirect.
#include <cctype>
#include <string_view>

#include "installer/app/console.h"
#include "installer/app/downloader.h"
#include "installer/app/transfer_common.h"

namespace installer {
namespace {

// Asks a server about a download through curl. One probe follows redirects to the end and gathers
// size, range support and final address, the range part arriving header line by header line
// through this callback. The other stops at the first answer and reports where it points. Both
// fall back to the caller's own address when the request fails.
size_t onProbeHeader(char* data, size_t size, size_t count, void* user) {
  const size_t length = size * count;
  auto* info = static_cast<RemoteFileInfo*>(user);
  static constexpr char kName[] = "accept-ranges:";
  if (length > 14) {
    bool matches = true;
    for (size_t i = 0; i < 14 && matches; ++i) {
      matches = std::tolower(static_cast<unsigned char>(data[i])) == kName[i];
    }
    // Header data from curl has no terminating zero, so the copy is made with its length.
    // "Accept-Ranges: none" matches the name but leaves the flag as it was.
    if (matches && std::string(data, length).find("bytes") != std::string::npos) info->acceptsRanges = true;
  }
  // Returning another count would make curl abort the transfer with a write error.
  return length;
}

}  // namespace

RemoteFileInfo probeRemoteFile(const std::string& url) {
  ensureTransferLibrary();
  RemoteFileInfo info;
  info.effectiveUrl = url;
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    printErr("[chunked] Failed to init curl for HEAD request");
    return info;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  applyProbeOptions(handle);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onProbeHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &info);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  const CURLcode result = curl_easy_perform(handle);
  if (result == CURLE_OK) {
    // curl reports -1 for an unknown length, so a successful probe can return -1, while a failed
    // request returns 0.
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    info.contentLength = length;
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    // The pointer belongs to the handle, so its text is copied before the cleanup below.
    if (effective != nullptr && *effective != '\0') info.effectiveUrl = effective;
    printOut("[chunked] File info: size=" + std::to_string(info.contentLength / 1048576) + " MB" +
             ", range=" + (info.acceptsRanges ? "yes" : "no") + ", url=" + info.effectiveUrl.substr(0, 80) + "...");
  } else {
    printErr("[chunked] HEAD request failed: " + transferErrorText(handle, result, errorBuffer));
    info.contentLength = 0;
    // The header callback may have set this before the request failed.
    info.acceptsRanges = false;
  }
  curl_easy_cleanup(handle);
  return info;
}

std::string probeFirstRedirect(const std::string& url) {
  ensureTransferLibrary();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return url;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  applyProbeOptions(handle);
  // Left unfollowed, a 3xx answer stays the final response, and curl offers its target as an
  // absolute address in CURLINFO_REDIRECT_URL.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  std::string target = url;
  if (curl_easy_perform(handle) == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect);
    if (status >= 300 && status <= 399 && redirect != nullptr && *redirect != '\0') {
      // The route may fetch the target itself or through a mirror: only an https one is taken.
      if (std::string_view(redirect).rfind("https://", 0) == 0) {
        target = redirect;
        printOut("[download] First redirect: " + target);
      } else {
        printErr("[download] Refused redirect to " + std::string(redirect) + ": only https locations are followed");
      }
    }
  }
  curl_easy_cleanup(handle);
  return target;
}

}  // namespace installer
