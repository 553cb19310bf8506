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
  // scenario left the window open. Returns WinMain's exit code.
  int run(const std::function<void(PageDriver&)>& scenario);

  bool waitReady(std::chrono::seconds timeout = std::chrono::seconds(30));
  // The page's value of a script expression (a promise is awaited), as text; "<timeout>" when
  // no answer came.
  std::string eval(const std::string& expression, std::chrono::seconds timeout = std::chrono::seconds(20));
  // Polls the expression until it is true.
  bool waitFor(const std::string& condition, std::chrono::seconds timeout);
  void click(const std::string& selector);
  bool screenshot(const std::string& fileName);
  // Ends the UI loop the way closing the window's frame does.
  void closeFrame();

 private:
  static void onReport(const char* id, const char* request, void* arg);
  static void onShot(webview_t window, int ok, void* arg);
  void post(const std::string& script);

  webview_t window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  int nextId_ = 1;
  std::map<std::string, std::string> answers_;
  int shotsTaken_ = 0;
  int shotsOk_ = 0;
};
