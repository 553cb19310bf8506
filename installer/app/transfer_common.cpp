#include "installer/app/transfer_common.h"

#include <cstdio>
#include <mutex>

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
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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

std::string transferErrorText(CURLcode code, const char* errorBuffer) {
  if (errorBuffer != nullptr && errorBuffer[0] != '\0') return errorBuffer;
  return curl_easy_strerror(code);
}

}  // namespace installer
