#pragma once
// The page side of the native bridge, and the quoting that carries texts into scripts.
#include <string>
#include <string_view>

namespace webview_layer {

// The script message handler through which the page reaches its natives.
inline constexpr const char* kMessageHandler = "velmoranNative";

// Installed at the start of every page: keeps the pending calls and settles them.
const std::string& bridgeScript();

// `name` as a global page function that calls the native.
std::string bindScript(std::string_view name);
std::string unbindScript(std::string_view name);
// Settles call `id` with `status` and the JSON result text.
std::string settleScript(std::string_view id, int status, std::string_view resultJson);

// The text as a double-quoted script string literal: quotes, backslashes, control characters
// and the two script line separators are escaped, so no text can end the literal.
std::string quoteScriptString(std::string_view text);

}  // namespace webview_layer
