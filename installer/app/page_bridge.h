#pragma once
// What native code sends to the installer page: progress, errors and completion, posted from
// any thread and evaluated on the UI thread in the order posted.
#include <string>
#include <string_view>

#include "platform/webview/webview.h"

namespace installer {

// The process's window; null means "no window" (notify calls then post nothing). Cleared
// before the window is destroyed.
void setWindowHandle(webview_t window);
webview_t windowHandle();

// Safe inside a single-quoted script string: backslash, single quote, line feed and carriage
// return are escaped; every other byte is copied.
std::string escapeJsString(std::string_view text);

void executeJS(const std::string& script);
// Ends the UI loop from any thread, as closing the window's frame does, whatever the page is
// doing (or before it has loaded); nothing without a window.
void requestWindowClose();
void notifyProgress(const std::string& phase, int percent, const std::string& detail);
void notifyError(const std::string& message);
void notifyComplete();

}  // namespace installer
