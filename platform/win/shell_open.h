#pragma once
// The shell's "open" verb for a document or web address, in a normal window.
#include <functional>
#include <string>

namespace win {

// Hands the target to the desktop's opener, started directly (never through a shell) with the
// target as its only argument; false when the opener cannot be started.
bool shellOpen(const std::string& target);

// Replaces the opener (tests record what would be opened); an empty function restores it.
void setShellOpenHandler(std::function<bool(const std::string&)> handler);

}  // namespace win
