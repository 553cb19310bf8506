#pragma once
// The process-wide crash handlers: arming, the two handlers and the report they write.
#include <optional>
#include <string>

#include "platform/win/fault_handling.h"

namespace PostHog {

win::FaultDisposition unhandledExceptionFilter(const win::FaultRecord& fault);
[[noreturn]] void terminateHandler();

namespace detail {

inline constexpr const char* kPendingReportName = "pending_crash.txt";

// The per-user crash folder of an application; nothing when no per-user folder is known
// (a folder shared by every user would let others plant or overwrite reports).
std::optional<std::string> defaultCrashFolder(const std::string& appName);

// Arms the handlers once per process for the folder; later calls succeed at once and keep
// the first folder. False when the handlers cannot be armed.
bool armCrashHandlers(const std::string& folder);

// The armed pending report path; empty until armed.
std::string pendingReportPath();

}  // namespace detail
}  // namespace PostHog
