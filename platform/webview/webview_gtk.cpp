// The kit's window over GTK 3 and the WebKit browser engine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webview/bridge_script.h"
#include "platform/webview/webview.h"

namespace {

// Outlives the window for the sake of sources still queued in the main context: once the
// window is gone they find it closed and do nothing.
struct Gate {
  // Goes from true to false once, in webview_destroy, and is not opened again.
  std::atomic<bool> open{true};
};

struct Binding {
  webview_bind_fn fn = nullptr;
  // Handed back to fn as it is; the window does not own or free it.
  void* arg = nullptr;
};

// A script run at the start of every page: the bridge, a webview_init script or a binding.
struct StartScript {
  std::string bindingName;  // empty for init scripts
  std::string source;
};

}  // namespace

// State of one window. The signal handlers get a raw pointer to it, so it must stay in place until
// webview_destroy deletes it.
struct webview_window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GMainLoop* loop = nullptr;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Atomic because webview_terminate may set it from another thread while the UI thread reads it
  // in webview_run.
  std::atomic<bool> quitRequested{false};
  std::map<std::string, Binding> bindings;
  // Kept in the order of installation, because WebKit's list can only be cleared as a whole and is
  // then rebuilt from here.
  std::vector<StartScript> startScripts;
};

namespace {

// Carries either a posted function or, with fn null, a quit request. The window pointer may dangle
// after webview_destroy, so the gate must be checked before it is used.
struct DispatchItem {
  std::shared_ptr<Gate> gate;
  webview_t window;
  webview_dispatch_fn fn;
  void* arg;
};

// Holds its own copy of the path, since the snapshot finishes after webview_snapshot_png has
// returned.
struct SnapshotItem {
  std::shared_ptr<Gate> gate;
  webview_t window;
  std::string path;
  webview_snapshot_fn done;
  void* arg;
};

// Scripts go into the top frame alone, so frames inside the page get neither the bridge nor the
// bindings. The manager keeps its own reference, which is why ours is dropped at once.
void addUserScript(webview_t w, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);
}

// User scripts cannot be removed one by one: the whole list is installed again.
void reinstallStartScripts(webview_t w) {
  webkit_user_content_manager_remove_all_scripts(w->content);
  // The bridge goes first because the binding scripts call its bind function without testing that
  // it exists.
  addUserScript(w, webview_layer::bridgeScript());
  for (const StartScript& script : w->startScripts) addUserScript(w, script.source);
}

// Starts the evaluation and returns without waiting. No callback is given, so a result or a script
// error is not reported back.
void evaluate(webview_t w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A property that is missing or not a string reads as empty. The value and the raw text both
// belong to us and are released here.
std::string stringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw != nullptr ? raw : "";
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// Receives what the page's call function posted, looks the name up in bindings and runs the native
// on the UI thread. The page stores its promise before posting, so the native may call
// webview_return before it comes back.
void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<webview_t>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (message == nullptr || !jsc_value_is_object(message)) return;
  const std::string id = stringProperty(message, "id");
  const std::string name = stringProperty(message, "name");
  std::string args = stringProperty(message, "args");
  if (args.empty()) args = "[]";
  const auto found = w->bindings.find(name);
  if (found == w->bindings.end()) {
    // The result must be JSON text, hence the inner quotes. Without this reply the page's promise
    // would stay pending for good, as can happen when a page still holds a function that has since
    // been unbound.
    evaluate(w, webview_layer::settleScript(id, -1, "\"no such native\""));
    return;
  }
  found->second.fn(id.c_str(), args.c_str(), found->second.arg);
}

// The window shows only the page it was given: links and scripts cannot take it elsewhere,
// so no other content ever reaches the natives.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit's default handling; TRUE means it was made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri != nullptr ? uri : "";
  // Searching backwards from position 0 matches only at the start, so "about:blank" passes while
  // an address with another scheme is ignored. webview_set_html loads without a base address,
  // which WebKit treats as about:blank, so that page has to pass.
  if (target.rfind("about:", 0) == 0 || target.rfind("data:", 0) == 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Closing by the user takes the same way as webview_terminate: the loop ends and webview_run
// returns to the owner.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  webview_terminate(static_cast<webview_t>(data));
  return TRUE;  // the owner destroys the window after its loop has returned
}

gboolean runDispatchItem(gpointer data) {
  auto* item = static_cast<DispatchItem*>(data);
  if (item->gate->open) item->fn(item->window, item->arg);
  // Removing the source makes GLib call freeDispatchItem, so the item must not be deleted here as
  // well.
  return G_SOURCE_REMOVE;
}

void freeDispatchItem(gpointer data) { delete static_cast<DispatchItem*>(data); }

gboolean quitLoop(gpointer data) {
  auto* item = static_cast<DispatchItem*>(data);
  // If the loop is not running there is nothing to quit, and the quitRequested flag makes the next
  // webview_run return at once.
  if (item->gate->open && g_main_loop_is_running(item->window->loop)) g_main_loop_quit(item->window->loop);
  return G_SOURCE_REMOVE;
}

void onSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back from the raw pointer, so the item is freed on each path out, including
  // when the window is already gone.
  std::unique_ptr<SnapshotItem> item(static_cast<SnapshotItem*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  bool ok = false;
  if (surface != nullptr) {
    ok = cairo_surface_write_to_png(surface, item->path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  if (error != nullptr) g_error_free(error);
  // The result is 1 only if both the snapshot and the PNG write succeeded. After webview_destroy
  // the callback is not made.
  if (item->gate->open && item->done != nullptr) item->done(item->window, ok ? 1 : 0, item->arg);
}

}  // namespace

webview_t webview_create(int debug, void* parentWindow) {
  if (parentWindow != nullptr) return nullptr;
  // Unlike gtk_init, this reports a missing display instead of ending the program.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto* w = new webview_window();
  w->content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // part after the colons limits the signal to our handler's name.
  g_signal_connect(w->content, (std::string("script-message-received::") + webview_layer::kMessageHandler).c_str(),
                   G_CALLBACK(onScriptMessage), w);
  webkit_user_content_manager_register_script_message_handler(w->content, webview_layer::kMessageHandler);
  w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(w->content));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, debug != 0);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), w);
  reinstallStartScripts(w);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The container takes over the view, so destroying the window later also disposes of it, while
  // content keeps a reference of ours that webview_destroy drops.
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(onDeleteEvent), w);
  // A null context means the default one, the same that g_idle_add_full posts to, so dispatched
  // items run inside this loop.
  w->loop = g_main_loop_new(nullptr, FALSE);
  gtk_widget_show_all(w->window);
  return w;
}

// Call this after webview_run has returned, from the UI thread. The order matters: the gate closes
// first, then the widgets go, then the queue is drained, and the memory is freed last.
int webview_destroy(webview_t w) {
  if (w == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  w->gate->open = false;
  gtk_widget_destroy(w->window);
  g_object_unref(w->content);
  // Sources still queued run now against the closed gate, which frees what they hold.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_main_loop_unref(w->loop);
  delete w;
  return WEBVIEW_ERROR_OK;
}

int webview_run(webview_t w) {
  if (w == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // A terminate that came before the loop started is honoured here: the loop is skipped and the
  // call returns at once.
  if (!w->quitRequested) g_main_loop_run(w->loop);
  // Reset so that the window can be run again.
  w->quitRequested = false;
  return WEBVIEW_ERROR_OK;
}

int webview_terminate(webview_t w) {
  if (w == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // Two signals are needed: the flag covers a loop that has not started, and the queued item stops
  // one that is running.
  w->quitRequested = true;
  // Quit from inside the loop: a quit that reached the loop just before it started would be lost.
  auto* item = new DispatchItem{w->gate, w, nullptr, nullptr};
  // High priority puts the quit ahead of waiting dispatches, which are posted at default priority
  // and may therefore not run before the loop ends.
  g_idle_add_full(G_PRIORITY_HIGH, quitLoop, item, freeDispatchItem);
  return WEBVIEW_ERROR_OK;
}

int webview_dispatch(webview_t w, webview_dispatch_fn fn, void* arg) {
  if (w == nullptr || fn == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  auto* item = new DispatchItem{w->gate, w, fn, arg};
  // One shared priority keeps dispatches in the order posted. The free function is given to GLib,
  // so the item is released even if its function is skipped.
  g_idle_add_full(G_PRIORITY_DEFAULT, runDispatchItem, item, freeDispatchItem);
  return WEBVIEW_ERROR_OK;
}

int webview_set_title(webview_t w, const char* title) {
  if (w == nullptr || title == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  gtk_window_set_title(GTK_WINDOW(w->window), title);
  return WEBVIEW_ERROR_OK;
}

int webview_set_size(webview_t w, int width, int height, int hint) {
  if (w == nullptr || width <= 0 || height <= 0) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  GtkWindow* window = GTK_WINDOW(w->window);
  GdkGeometry geometry{};
  switch (hint) {
    case WEBVIEW_HINT_NONE:
      // Undoes an earlier WEBVIEW_HINT_FIXED, which had switched resizing off.
      gtk_window_set_resizable(window, TRUE);
      gtk_window_set_default_size(window, width, height);
      // The default size counts for a window not yet shown; webview_create has already shown this
      // one, so the resize makes the change visible.
      gtk_window_resize(window, width, height);
      break;
    case WEBVIEW_HINT_MIN:
      geometry.min_width = width;
      geometry.min_height = height;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
      break;
    case WEBVIEW_HINT_MAX:
      geometry.max_width = width;
      geometry.max_height = height;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
      break;
    case WEBVIEW_HINT_FIXED:
      gtk_window_set_default_size(window, width, height);
      gtk_window_resize(window, width, height);
      gtk_window_set_resizable(window, FALSE);
      break;
    default:
      return WEBVIEW_ERROR_INVALID_ARGUMENT;
  }
  return WEBVIEW_ERROR_OK;
}

int webview_set_html(webview_t w, const char* html) {
  if (w == nullptr || html == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // Loading goes on in the UI loop after this returns, so a script evaluated right afterwards may
  // still meet the previous page.
  webkit_web_view_load_html(w->view, html, nullptr);
  return WEBVIEW_ERROR_OK;
}

int webview_init(webview_t w, const char* script) {
  if (w == nullptr || script == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // Remembered as well as installed, because webview_unbind clears WebKit's list and rebuilds it
  // from startScripts. The page already shown does not run the script.
  w->startScripts.push_back({std::string(), script});
  addUserScript(w, script);
  return WEBVIEW_ERROR_OK;
}

int webview_eval(webview_t w, const char* script) {
  if (w == nullptr || script == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  evaluate(w, script);
  return WEBVIEW_ERROR_OK;
}

int webview_bind(webview_t w, const char* name, webview_bind_fn fn, void* arg) {
  // The empty name is refused because an empty bindingName marks init scripts; webview_unbind
  // would otherwise delete those along with the binding.
  if (w == nullptr || name == nullptr || *name == '\0' || fn == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // Refusing a second binding keeps one start script per name; unbind first to replace a function.
  if (w->bindings.count(name) != 0) return WEBVIEW_ERROR_DUPLICATE;
  w->bindings[name] = Binding{fn, arg};
  const std::string source = webview_layer::bindScript(name);
  w->startScripts.push_back({name, source});
  addUserScript(w, source);
  // The guard makes this a no-op in a page without the bridge, where the bare call would throw.
  evaluate(w, "window.__velmoranBridge && " + source);  // the page already shown gets it too
  return WEBVIEW_ERROR_OK;
}

int webview_unbind(webview_t w, const char* name) {
  if (w == nullptr || name == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // Leaving here for an unknown name spares the reinstall, and keeps an empty name from reaching
  // the removal below, where it would match the init scripts.
  if (w->bindings.erase(name) == 0) return WEBVIEW_ERROR_NOT_FOUND;
  std::erase_if(w->startScripts, [&](const StartScript& script) { return script.bindingName == name; });
  reinstallStartScripts(w);
  // The reinstall affects pages loaded later; this removes the function from the current one.
  // Calls already pending are held by id and can still be settled.
  evaluate(w, webview_layer::unbindScript(name));
  return WEBVIEW_ERROR_OK;
}

int webview_return(webview_t w, const char* id, int status, const char* result) {
  if (w == nullptr || id == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // A null result becomes empty text, which the page reads as undefined. An id the page does not
  // know still returns OK, because the script's outcome is not seen here.
  evaluate(w, webview_layer::settleScript(id, status, result != nullptr ? result : ""));
  return WEBVIEW_ERROR_OK;
}

int webview_snapshot_png(webview_t w, const char* path, webview_snapshot_fn done, void* arg) {
  if (w == nullptr || path == nullptr) return WEBVIEW_ERROR_INVALID_ARGUMENT;
  // onSnapshot becomes the owner of the item. It runs from the UI loop, so the loop has to keep
  // turning for done to be called; done may be null.
  auto* item = new SnapshotItem{w->gate, w, path, done, arg};
  webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               onSnapshot, item);
  return WEBVIEW_ERROR_OK;
}
