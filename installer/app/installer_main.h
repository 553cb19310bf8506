#pragma once
// The installer's entry: log, analytics, window, natives, page, UI loop, shutdown.
#include <functional>

#include "platform/webview/webview.h"

namespace installer {

// Called on the UI thread once the natives are bound and before the page is set (tests bind
// their own natives and start-up scripts there); an empty function removes the hook.
void setWindowReadyHook(std::function<void(webview_t)> hook);

// The program's whole life; returns the process exit code.
int WinMain();

}  // namespace installer
