/*
 * Lets a test script the installer's window while installer::WinMain occupies the calling thread.
 * run() starts the scenario on a second thread; its calls post JavaScript to the page, and the
 * page answers through the bound function __testReport, which lands in onReport. onReport and
 * onShot store what arrived under mutex_ and signal changed_, on which the waiting calls sleep
 * with a time limit.
 */
#include "page_driver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "installer/app/installer_main.h"
#include "installer/app/page_bridge.h"
#include "tests/support/virtual_display.h"

namespace {

constexpr const char* kDriverScript = R"JS(
document.addEventListener('DOMContentLoaded', function () { __testReport('ready'); });
)JS";

}  // namespace

PageDriver::PageDriver() {
  test_display::ensureVirtualDisplay();
  installer::setWindowReadyHook([this](webview_t window) {
    // Bound before the init script is registered, because that script's 'ready' report calls this
    // function.
    webview_bind(window, "__testReport", onReport, this);
    webview_init(window, kDriverScript);
    // closeFrame() sets closing_ under the same lock, so a close requested before the window
    // existed is seen here.
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    windowSeen_ = true;
    changed_.notify_all();
    // The scenario gave up before the window appeared: the loop ends as soon as it starts.
    if (closing_) webview_terminate(window);
  });
}

// The hook captures this, so it must not outlive the driver.
PageDriver::~PageDriver() { installer::setWindowReadyHook(nullptr); }

int PageDriver::run(const std::function<void(PageDriver&)>& scenario) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    // Cleared before the thread starts, or a second run on the same driver would take the first
    // run's page for its own. nextId_ and answers_ carry on, so ids stay unique across runs.
    ready_ = windowSeen_ = closing_ = mainReturned_ = false;
  }
  std::thread thread([&] {
    // A failed ASSERT_ only returns from the scenario function, so closeFrame() still follows.
    scenario(*this);
    closeFrame();  // no effect once the window is gone
    watchUntilMainReturns();
  });
  const int code = installer::WinMain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mainReturned_ = true;
    window_ = nullptr;
    changed_.notify_all();
  }
  thread.join();
  return code;
}

void PageDriver::watchUntilMainReturns() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (changed_.wait_for(lock, kWindowCloseLimit, [this] { return mainReturned_; })) return;
  std::fprintf(stderr, "[PageDriver] the UI loop still runs %lld s after the scenario ended; failing the test\n",
               static_cast<long long>(kWindowCloseLimit.count()));
  // _Exit runs no destructors or atexit handlers, hence the explicit flush and display stop before
  // it.
  std::fflush(stderr);
  test_display::stopVirtualDisplay();
  std::_Exit(1);
}

void PageDriver::onReport(const char* id, const char* request, void* arg) {
  auto* driver = static_cast<PageDriver*>(arg);
  webview_return(driver->window_, id, 0, "null");
  const nlohmann::json args = nlohmann::json::parse(request, nullptr, false);
  // Malformed JSON does not throw here: parse yields a discarded value, which is no array.
  if (!args.is_array() || args.empty() || !args[0].is_string()) return;
  const std::string kind = args[0];
  if (kind == "snapshot" && args.size() > 1) {
    const std::string path = args[1];
    // Requested without mutex_ held, since onShot locks it and one thread cannot take a std::mutex
    // twice.
    webview_snapshot_png(driver->window_, path.c_str(), onShot, driver);
    return;
  }
  std::lock_guard<std::mutex> lock(driver->mutex_);
  if (kind == "ready") driver->ready_ = true;
  if (kind == "eval" && args.size() > 2) driver->answers_[args[1].get<std::string>()] = args[2].get<std::string>();
  driver->changed_.notify_all();
}

void PageDriver::onShot(webview_t, int ok, void* arg) {
  auto* driver = static_cast<PageDriver*>(arg);
  std::lock_guard<std::mutex> lock(driver->mutex_);
  ++driver->shotsTaken_;
  driver->shotsOk_ += ok ? 1 : 0;
  driver->changed_.notify_all();
}

void PageDriver::post(const std::string& script) { installer::executeJS(script); }

bool PageDriver::waitReady(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ready_; });
}

bool PageDriver::waitWindow(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return windowSeen_; });
}

std::string PageDriver::eval(const std::string& expression, std::chrono::seconds timeout) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = std::to_string(nextId_++);
  }
  // Evaluating inside then() turns a thrown exception into a rejection, so it comes back as
  // "error: ..." text instead of a timeout. The parentheses admit an expression only, not
  // statements.
  post("Promise.resolve().then(function () { return (" + expression + "); }).then("
       "function (v) { __testReport('eval', '" + id + "', String(v)); },"
       "function (e) { __testReport('eval', '" + id + "', 'error: ' + e); });");
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return answers_.count(id) != 0; })) return "<timeout>";
  return answers_[id];
}

bool PageDriver::waitFor(const std::string& condition, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // An "error: ..." or "<timeout>" answer counts as not yet true, so a condition may touch
    // elements that do not exist yet. The deadline is checked between polls, so the last one may
    // run past it.
    if (eval("!!(" + condition + ")", std::chrono::seconds(10)) == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void PageDriver::click(const std::string& selector) {
  post("document.querySelector('" + installer::escapeJsString(selector) + "').click();");
}

bool PageDriver::screenshot(const std::string& fileName) {
  std::filesystem::create_directories("screenshots");
  const std::string path = std::filesystem::absolute("screenshots/" + fileName).string();
  int taken = 0, ok = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken = shotsTaken_;
    ok = shotsOk_;
  }
  // Let the last change reach the screen first.
  post("requestAnimationFrame(function () { setTimeout(function () { __testReport('snapshot', '" +
       installer::escapeJsString(path) + "'); }, 150); });");
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(20), [&] { return shotsTaken_ > taken; });
  // A timed-out wait leaves shotsOk_ at its old value, and && then skips file_size, which throws
  // for a missing file.
  return shotsOk_ > ok && std::filesystem::file_size(path) > 0;
}

void PageDriver::closeFrame() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  // Through the installer's posting lock, so that it never reaches a window being destroyed.
  installer::requestWindowClose();
}
