#pragma once
// The four natives the installer page calls, and the reading of their arguments.
#include <optional>
#include <string>

namespace installer {

void checkElevated(const char* id, const char* request, void* arg);
void openUrl(const char* id, const char* request, void* arg);
void closeWindow(const char* id, const char* request, void* arg);
void startInstallation(const char* id, const char* request, void* arg);

// An absolute http or https address with a host and no spaces or control characters.
bool isWebAddress(const std::string& text);

// The web address that is the first element of the call's JSON argument array; nothing when
// the argument is not such an array or the element is not a web address.
std::optional<std::string> webAddressArgument(const std::string& request);

// The GPU choice of a startInstallation call: its first argument when that is a boolean,
// true when the call carries no argument, false otherwise.
bool installChoice(const std::string& request);

}  // namespace installer
