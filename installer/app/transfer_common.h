#pragma once
// What every HTTP transfer of the downloader shares.
#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace installer {

// The transfer library's process-wide set-up, once.
void ensureTransferLibrary();

// Follow redirects, buffer, time-outs (the whole transfer's too), low-speed limit, keep-alive,
// peer and host verification, only web schemes, and redirects only to https.
void applyDownloadOptions(CURL* handle);

// A transfer progress callback that stops the transfer once the installation is cancelled.
int abortWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// Time-outs and verification of header-only probes, which stop when cancelled.
void applyProbeOptions(CURL* handle);

// bytes / 1,048,576 in fixed notation with one decimal.
std::string formatMb(double bytes);
std::string formatOneDecimal(double value);

// After a failed transfer: the location of a redirect refused for leaving https, else empty.
std::string refusedRedirect(CURL* handle, CURLcode code);

// What ended a failed transfer: the refused redirect naming its location, else the library's
// detailed error text when it left one, else its text for the code.
std::string transferErrorText(CURL* handle, CURLcode code, const char* errorBuffer);

}  // namespace installer
