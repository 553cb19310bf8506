#pragma once
// Drives the real installer window from a test thread while installer::WinMain runs the UI
// loop on the main thread. Everything goes through the installer's own posting path, so no
// call reaches a window that is gone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/webview/webview.h"

class PageDriver {
 public:
  PageDriver();   // installs the window hook; before WinMain
  ~PageDriver();

  // Runs the scenario on its own thread and WinMain here; ends the UI loop afterwards if the
  // scenario left the window open, also when it ended before the window appeared or its page
  // loaded. Returns WinMain's exit code. A UI loop that still runs kWindowCloseLimit after the
  // scenario ended fails the test process at once rather than hang it.
  int run(const std::function<void(PageDriver&)>& scenario);
  static constexpr std::chrono::seconds kWindowCloseLimit{60};

  // Waits for the page's start: generous, since a busy machine starts the browser engine slowly.
  bool waitReady(std::chrono::seconds timeout = std::chrono::seconds(180));
  // Waits until the window exists (its page may not have loaded yet).
  bool waitWindow(std::chrono::seconds timeout = std::chrono::seconds(180));
  // The page's value of a script expression (a promise is awaited), as text; "<timeout>" when
  // no answer came.
  std::string eval(const std::string& expression, std::chrono::seconds timeout = std::chrono::seconds(20));
  // Polls the expression until it is true.
  bool waitFor(const std::string& condition, std::chrono::seconds timeout);
  void click(const std::string& selector);
  bool screenshot(const std::string& fileName);
  // Ends the UI loop the way closing the window's frame does, without the page's help; a window
  // not yet open closes as soon as it appears.
  void closeFrame();

 private:
  static void onReport(const char* id, const char* request, void* arg);
  static void onShot(webview_t window, int ok, void* arg);
  void post(const std::string& script);

  void watchUntilMainReturns();

  webview_t window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool windowSeen_ = false;
  bool closing_ = false;       // the scenario asked the window to close
  bool mainReturned_ = false;  // WinMain is back
  int nextId_ = 1;
  std::map<std::string, std::string> answers_;
  int shotsTaken_ = 0;
  int shotsOk_ = 0;
};
