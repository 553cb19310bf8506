// The page script that routes native calls through the message handler and settles their
// promises, and the quoting of texts into script strings.
#include "platform/webview/bridge_script.h"

#include <cstdio>

namespace webview_layer {

// Builds the script texts that link page functions to native ones. A bound page function stores
// its promise under a fresh id and posts id, name and JSON arguments to the message handler;
// settleScript later produces the call that finds the id and resolves or rejects it. An id that is
// unknown or already settled is ignored, and result text that is not valid JSON rejects the
// promise even with status 0. Names, ids and results pass through quoteScriptString on their way
// into a script.
const std::string& bridgeScript() {
  static const std::string script = std::string(R"JS((function () {
  if (window.__velmoranBridge) return;
  var pending = new Map();
  var next = 1;
  function call(name, args) {
    return new Promise(function (resolve, reject) {
      var id = String(next++);
      pending.set(id, { resolve: resolve, reject: reject });
      window.webkit.messageHandlers.)JS") + kMessageHandler + R"JS(.postMessage(
          { id: id, name: name, args: JSON.stringify(args) });
    });
  }
  Object.defineProperty(window, '__velmoranBridge', { value: {
    bind: function (name) { window[name] = function () { return call(name, Array.prototype.slice.call(arguments)); }; },
    unbind: function (name) { delete window[name]; },
    settle: function (id, status, text) {
      var entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      var value;
      try { value = text === '' ? undefined : JSON.parse(text); } catch (e) { entry.reject(e); return; }
      if (status === 0) entry.resolve(value); else entry.reject(value);
    }
  } });
})();)JS";
  return script;
}

// Unlike the other two, this script has no test for the bridge, so the bridge script has to run
// before it.
std::string bindScript(std::string_view name) {
  return "window.__velmoranBridge.bind(" + quoteScriptString(name) + ");";
}

std::string unbindScript(std::string_view name) {
  return "window.__velmoranBridge && window.__velmoranBridge.unbind(" + quoteScriptString(name) + ");";
}

std::string settleScript(std::string_view id, int status, std::string_view resultJson) {
  return "window.__velmoranBridge && window.__velmoranBridge.settle(" + quoteScriptString(id) + "," +
         std::to_string(status) + "," + quoteScriptString(resultJson) + ");";
}

// Works on UTF-8 bytes: those from 0x80 up pass through unchanged, apart from the two separators.
std::string quoteScriptString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line inside older script engines' string literals.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // The separators take three bytes, E2 80 A8 or E2 80 A9; this skips two and the loop's
          // own step the third.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace webview_layer
