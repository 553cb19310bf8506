#pragma once
// The webview kit: one browser window whose page can call bound native functions and be sent
// scripts. Every call but webview_dispatch and webview_terminate belongs to the UI thread (the
// thread that created the window and runs its loop). Calls on a null window fail with
// WEBVIEW_ERROR_INVALID_ARGUMENT and have no effect.

struct webview_window;
using webview_t = webview_window*;

enum webview_error {
  WEBVIEW_ERROR_OK = 0,
  WEBVIEW_ERROR_INVALID_ARGUMENT = -1,
  WEBVIEW_ERROR_INVALID_STATE = -2,
  WEBVIEW_ERROR_DUPLICATE = -3,
  WEBVIEW_ERROR_NOT_FOUND = -4,
};

// Sizing hints of webview_set_size.
enum webview_hint {
  WEBVIEW_HINT_NONE = 0,   // the window's size, the user may resize it
  WEBVIEW_HINT_MIN = 1,    // the smallest size the user may give it
  WEBVIEW_HINT_MAX = 2,    // the largest size the user may give it
  WEBVIEW_HINT_FIXED = 3,  // the size, and the user cannot change it
};

// A bound native: the call's identifier, the call's arguments as JSON array text, and the
// value given to webview_bind. Runs on the UI thread; the call stays pending until it is
// resolved with webview_return (from the UI thread, at once or later).
using webview_bind_fn = void (*)(const char* id, const char* request, void* arg);
using webview_dispatch_fn = void (*)(webview_t window, void* arg);

// A new window with its browser view; null when no window can be created (no display).
// debug switches the page's developer tools on; parentWindow must be null (no embedding).
webview_t webview_create(int debug, void* parentWindow);
int webview_destroy(webview_t window);

// Runs the UI loop until webview_terminate or until the user closes the window.
int webview_run(webview_t window);
// Ends the UI loop; any thread.
int webview_terminate(webview_t window);
// Runs fn(window, arg) on the UI thread while the loop runs; any thread, in the order posted.
// A dispatch still pending when the window is destroyed is dropped.
int webview_dispatch(webview_t window, webview_dispatch_fn fn, void* arg);

int webview_set_title(webview_t window, const char* title);
int webview_set_size(webview_t window, int width, int height, int hint);
int webview_set_html(webview_t window, const char* html);
// Script that runs at the start of every page loaded from now on, before the page's own.
int webview_init(webview_t window, const char* script);
// Evaluates the script in the current page; its result is not returned.
int webview_eval(webview_t window, const char* script);

// Makes a global page function `name` that calls fn and returns a promise of the result.
int webview_bind(webview_t window, const char* name, webview_bind_fn fn, void* arg);
int webview_unbind(webview_t window, const char* name);
// Settles the pending call `id`: status 0 resolves its promise with the JSON result text
// (empty: undefined), any other status rejects it with that value.
int webview_return(webview_t window, const char* id, int status, const char* result);

// Beyond the kit, for tests: writes a PNG of the window's visible page and then calls
// done(window, ok, arg) on the UI thread.
using webview_snapshot_fn = void (*)(webview_t window, int ok, void* arg);
int webview_snapshot_png(webview_t window, const char* path, webview_snapshot_fn done, void* arg);
