// The installer's WinMain and the hook tests use to reach the window once it exists.
#include "installer/app/installer_main.h"

#include <string>

#include "installer/app/analytics_calls.h"
#include "installer/app/installation.h"
#include "installer/app/installer_log.h"
#include "installer/app/installer_page.h"
#include "installer/app/natives.h"
#include "installer/app/page_bridge.h"

namespace installer {
namespace {

std::function<void(webview_t)>& windowReadyHook() {
  static std::function<void(webview_t)> hook;
  return hook;
}

}  // namespace

void setWindowReadyHook(std::function<void(webview_t)> hook) { windowReadyHook() = std::move(hook); }

int WinMain() {
  writeLogLine("[MAIN] ", "Velmoran Installer starting");
  initAnalytics();
  static std::string page;
  page = installerHtml();

  webview_t window = webview_create(0, nullptr);
  setWindowHandle(window);
  webview_set_title(window, "Velmoran Installer");
  webview_set_size(window, 900, 700, WEBVIEW_HINT_NONE);
  webview_bind(window, "checkElevated", checkElevated, nullptr);
  webview_bind(window, "openUrl", openUrl, nullptr);
  webview_bind(window, "closeWindow", closeWindow, nullptr);
  webview_bind(window, "startInstallation", startInstallation, nullptr);
  if (window != nullptr && windowReadyHook()) windowReadyHook()(window);
  webview_set_html(window, page.c_str());
  trackEvent("installer_opened");
  webview_run(window);

  // A run still going when the window closed is cancelled and waited for, so nothing is left
  // half-written and no thread outlives the window.
  cancelAndJoinInstallation();
  setWindowHandle(nullptr);
  shutdownAnalytics();
  if (window != nullptr) webview_destroy(window);
  return 0;
}

}  // namespace installer
