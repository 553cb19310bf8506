// The outbox of scripts for the installer page, drained on the UI thread in posting order,
// and the progress, error and completion calls written as script text.
#include "installer/app/page_bridge.h"

#include <deque>
#include <mutex>

#include "installer/app/analytics_calls.h"
#include "installer/app/installer_log.h"

namespace installer {
namespace {

// The handle and the scripts waiting for the UI thread. The installation thread posts under
// this lock, so the UI thread cannot destroy the window in the middle of a post.
struct Outbox {
  std::mutex mutex;
  webview_t window = nullptr;
  std::deque<std::string> scripts;
};

Outbox& outbox() {
  static Outbox box;
  return box;
}

// One dispatch per posted script: each takes the oldest, so scripts run in posting order.
void evalOnUiThread(webview_t window, void*) {
  std::string script;
  {
    std::lock_guard<std::mutex> lock(outbox().mutex);
    if (outbox().scripts.empty() || outbox().window != window) return;
    script = std::move(outbox().scripts.front());
    outbox().scripts.pop_front();
  }
  webview_eval(window, script.c_str());
}

}  // namespace

void setWindowHandle(webview_t window) {
  std::lock_guard<std::mutex> lock(outbox().mutex);
  outbox().window = window;
  outbox().scripts.clear();  // dispatches of an earlier window are dropped with it
}

webview_t windowHandle() {
  std::lock_guard<std::mutex> lock(outbox().mutex);
  return outbox().window;
}

std::string escapeJsString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

void executeJS(const std::string& script) {
  std::lock_guard<std::mutex> lock(outbox().mutex);
  if (outbox().window == nullptr) return;
  outbox().scripts.push_back(script);
  if (webview_dispatch(outbox().window, evalOnUiThread, nullptr) != WEBVIEW_ERROR_OK) outbox().scripts.pop_back();
}

void requestWindowClose() {
  std::lock_guard<std::mutex> lock(outbox().mutex);
  if (outbox().window == nullptr) return;
  webview_dispatch(outbox().window, [](webview_t window, void*) { webview_terminate(window); }, nullptr);
}

void notifyProgress(const std::string& phase, int percent, const std::string& detail) {
  executeJS("if(window.updateProgress) window.updateProgress('" + escapeJsString(phase) + "'," +
            std::to_string(percent) + ",'" + escapeJsString(detail) + "');");
}

void notifyError(const std::string& message) {
  writeLogLine("[ERROR] ", message);
  executeJS("if(window.showError) window.showError('" + escapeJsString(message) + "');");
  trackError(message, "installer");
}

void notifyComplete() { executeJS("if(window.showComplete) window.showComplete();"); }

}  // namespace installer
