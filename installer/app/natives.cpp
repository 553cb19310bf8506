// The page's natives: elevation check, opening a web address (only http or https), closing the
// window and starting the installation, each answered to the page by its call id.
#include "installer/app/natives.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "installer/app/analytics_calls.h"
#include "installer/app/console.h"
#include "installer/app/installation.h"
#include "installer/app/installer_log.h"
#include "installer/app/page_bridge.h"
#include "platform/webview/webview.h"
#include "platform/win/elevation.h"
#include "platform/win/shell_open.h"

namespace installer {
namespace {

// Answers the page's calls into native code. Each native gets a call id and settles that call
// through resolve, with status 0 and a result that is itself JSON text, such as true or null. The
// natives that take arguments get them as JSON text and read them through parseArguments. A failed
// installation start reaches the page through notifyError, because its call has already been
// answered by then.
void resolve(const char* id, const char* result) { webview_return(windowHandle(), id, 0, result); }

nlohmann::json parseArguments(const std::string& request) {
  // With exceptions turned off, bad JSON comes back as a discarded value, so callers get an array
  // in every case.
  nlohmann::json arguments = nlohmann::json::parse(request, nullptr, false);
  if (arguments.is_discarded() || !arguments.is_array()) return nlohmann::json::array();
  return arguments;
}

}  // namespace

bool isWebAddress(const std::string& text) {
  std::string lower;
  for (char c : text.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t hostStart = 0;
  if (lower.rfind("https://", 0) == 0) hostStart = 8;
  else if (lower.rfind("http://", 0) == 0) hostStart = 7;
  else return false;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The unsigned byte matters: as a signed char, a UTF-8 byte above 0x7F would be negative and
    // count as a control character.
    if (byte <= 0x20 || byte == 0x7F || c == '\\' || c == '"') return false;
  }
  const std::size_t hostEnd = text.find_first_of("/?#", hostStart);
  const std::string host = text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  return !host.empty() && host.front() != '@' && host.front() != ':';
}

std::optional<std::string> webAddressArgument(const std::string& request) {
  const nlohmann::json arguments = parseArguments(request);
  if (arguments.empty() || !arguments[0].is_string()) return std::nullopt;
  const std::string address = arguments[0].get<std::string>();
  if (!isWebAddress(address)) return std::nullopt;
  return address;
}

bool installChoice(const std::string& request) {
  const nlohmann::json arguments = parseArguments(request);
  // Text that is no JSON array arrives here as an empty one and also gives true; [1] gives false.
  if (arguments.empty()) return true;
  return arguments[0].is_boolean() && arguments[0].get<bool>();
}

void checkElevated(const char* id, const char*, void*) {
  resolve(id, win::processTokenElevation().value_or(false) ? "true" : "false");
}

void openUrl(const char* id, const char* request, void*) {
  // A refused address opens nothing, yet the call is still answered.
  if (const auto address = webAddressArgument(request != nullptr ? request : "")) win::shellOpen(*address);
  resolve(id, "null");
}

void closeWindow(const char* id, const char*, void*) {
  flushAnalytics(3000);
  // The answer goes out before the UI loop is told to end.
  resolve(id, "null");
  webview_terminate(windowHandle());
}

void startInstallation(const char* id, const char* request, void*) {
  // One run at a time: the page leaves its Install button behind, but a script could call again.
  if (installationRunning()) {
    printErr("[MAIN] Installation already running; the second request is refused");
    resolve(id, "false");
    return;
  }
  const bool installCuda = installChoice(request != nullptr ? request : "");
  writeLogLine("[MAIN] ", std::string("installCuda = ") + (installCuda ? "true" : "false"));
  resolve(id, "null");
  if (!startInstallationThread(installCuda)) {
    notifyError("The installation could not be started.");
  }
}

}  // namespace installer
