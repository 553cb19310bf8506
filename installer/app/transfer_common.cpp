// The options every HTTP transfer sets (TLS checks, redirects kept on https, time-outs, cancel),
// and a failed transfer told in words.
#include "installer/app/transfer_common.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "installer/app/cancellation.h"
#include "installer/app/settings.h"

namespace installer {

void ensureTransferLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

void applyCommon(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings().limits.maxRedirects);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves https: a package asked for over https must not arrive in clear.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (!settings().caCertificates.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings().caCertificates.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // time-outs on worker threads without signals
}

}  // namespace

void applyDownloadOptions(CURL* handle) {
  const TransferLimits& limits = settings().limits;
  applyCommon(handle);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 524288L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 60L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.totalTimeoutSeconds);
}

int abortWhenCancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelRequested() ? 1 : 0; }

void applyProbeOptions(CURL* handle) {
  const TransferLimits& limits = settings().limits;
  applyCommon(handle);
  // Closing the window must not wait out a probe of a server that does not answer.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.probeConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.probeTimeoutSeconds);
}

std::string formatOneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string formatMb(double bytes) { return formatOneDecimal(bytes / 1048576.0); }

std::string refusedRedirect(CURL* handle, CURLcode code) {
  if (code != CURLE_UNSUPPORTED_PROTOCOL) return {};
  long redirects = 0;
  char* target = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &target);
  // The library has moved on to the refused location when it finds its scheme not allowed.
  if (redirects <= 0 || target == nullptr || std::string_view(target).rfind("https://", 0) == 0) return {};
  return target;
}

std::string transferErrorText(CURL* handle, CURLcode code, const char* errorBuffer) {
  if (const std::string refused = refusedRedirect(handle, code); !refused.empty()) {
    return "refused redirect to " + refused + ": only https locations are followed";
  }
  if (errorBuffer != nullptr && errorBuffer[0] != '\0') return errorBuffer;
  return curl_easy_strerror(code);
}

}  // namespace installer
