// The crash handlers. They run inside a failing process: they read only what arming fixed,
// format into fixed buffers and write one file.
#include "installer/analytics/crash_capture.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "installer/analytics/console.h"
#include "platform/win/environment.h"
#include "platform/win/folder_handles.h"
#include "platform/win/modules.h"

namespace PostHog {
namespace {

constexpr std::size_t kPathCapacity = 512;  // 511 characters and the terminator
constexpr int kMaxFrames = 64;
constexpr std::size_t kFrameRoom = 80;  // frames are added while more than this is left
constexpr std::size_t kSymbolCapacity = 256;

struct CrashHandlerState {
  std::atomic<bool> armed{false};
  char pendingPath[kPathCapacity] = {};
  char execPath[kPathCapacity] = {};
  std::uint64_t loadAddress = 0;
  std::uint32_t moduleSize = 0;
  char report[8192] = {};
};

CrashHandlerState g_state;
std::mutex g_armMutex;

// Appends to a fixed buffer, cutting each piece to the room left.
class ReportWriter {
 public:
  ReportWriter(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  std::size_t length() const { return length_; }
  std::size_t remaining() const { return capacity_ - length_; }

  void text(const char* piece) {
    while (*piece != '\0' && length_ < capacity_) data_[length_++] = *piece++;
  }
  // Line breaks would start new report lines, so they become spaces.
  void singleLine(const char* piece) {
    for (; *piece != '\0' && length_ < capacity_; ++piece) {
      data_[length_++] = (*piece == '\n' || *piece == '\r') ? ' ' : *piece;
    }
  }
  void hexUpper(std::uint64_t value, int digits) {
    char digitsText[17];
    for (int i = digits - 1; i >= 0; --i) {
      digitsText[i] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    }
    digitsText[digits] = '\0';
    text(digitsText);
  }
  void hexShort(std::uint64_t value) {
    char digitsText[17];
    int count = 0;
    do {
      digitsText[count++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    char ordered[17];
    for (int i = 0; i < count; ++i) ordered[i] = digitsText[count - 1 - i];
    ordered[count] = '\0';
    text(ordered);
  }
  void decimal(std::int64_t value) {
    char digitsText[24];
    int count = 0;
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digitsText[count++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digitsText[count++] = '-';
    char ordered[24];
    for (int i = 0; i < count; ++i) ordered[i] = digitsText[count - 1 - i];
    ordered[count] = '\0';
    text(ordered);
  }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// TIME, LOAD_ADDR, MODULE_SIZE and EXEC_PATH, shared by both report forms.
void writeProcessLines(ReportWriter& out) {
  out.text("TIME: ");
  out.decimal(static_cast<std::int64_t>(std::time(nullptr)));
  out.text("\nLOAD_ADDR: 0x");
  out.hexShort(g_state.loadAddress);
  out.text("\nMODULE_SIZE: 0x");
  out.hexShort(g_state.moduleSize);
  out.text("\nEXEC_PATH: ");
  out.singleLine(g_state.execPath);
  out.text("\n");
}

// The file's name without its folders.
const char* baseName(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') name = at + 1;
  }
  return name;
}

// A frame's address is where its call returns to, which may be the next line or even the next
// function: it is looked up one byte back, so that it names the call. Only the faulting
// instruction (exactAddress) is looked up as it is.
void writeFrameLine(ReportWriter& out, std::uint64_t address, std::uint64_t exactAddress) {
  const std::uint64_t lookup = address == exactAddress || address == 0 ? address : address - 1;
  char symbol[kSymbolCapacity];
  char file[kPathCapacity];
  std::uint32_t line = 0;
  out.text("  ");
  if (win::symbolFromAddress(lookup, symbol, sizeof(symbol))) {
    out.singleLine(symbol);
    if (win::lineFromAddress(lookup, file, sizeof(file), &line)) {
      out.text(" (");
      out.singleLine(baseName(file));
      out.text(":");
      out.decimal(line);
      out.text(")");
    }
    out.text(" [0x");
    out.hexUpper(address, 16);
    out.text("]\n");
  } else {
    out.text("0x");
    out.hexUpper(address, 16);
    out.text("\n");
  }
}

// One line per frame while more than kFrameRoom bytes are left.
void writeFrameLines(ReportWriter& out, void* const* frames, int count, std::uint64_t exactAddress) {
  for (int i = 0; i < count && out.remaining() > kFrameRoom; ++i) {
    writeFrameLine(out, reinterpret_cast<std::uint64_t>(frames[i]), exactAddress);
  }
}

bool copyPath(char (&target)[kPathCapacity], const std::string& path) {
  const std::size_t length = path.size() < kPathCapacity - 1 ? path.size() : kPathCapacity - 1;
  std::memcpy(target, path.data(), length);
  target[length] = '\0';
  return length == path.size();
}

void fixModuleRange() {
  auto module = win::moduleContaining(reinterpret_cast<const void*>(&detail::armCrashHandlers));
  if (!module) module = win::mainModule();
  if (module) {
    g_state.loadAddress = module->base;
    g_state.moduleSize = module->size;
  }
}

}  // namespace

win::FaultDisposition unhandledExceptionFilter(const win::FaultRecord& fault) {
  ReportWriter out(g_state.report, sizeof(g_state.report));
  out.text("SIGNAL: EXCEPTION\nCODE: 0x");
  out.hexUpper(fault.code, 8);
  out.text("\nFAULT_ADDR: 0x");
  out.hexUpper(fault.address, 16);
  out.text("\n");
  writeProcessLines(out);
  out.text("STACKTRACE:\n  Exception at: 0x");
  out.hexUpper(fault.address, 16);
  out.text("\n");
  void* frames[kMaxFrames];
  writeFrameLines(out, frames, win::captureStackBackTrace(0, kMaxFrames, frames), fault.address);
  win::overwriteFile(g_state.pendingPath, g_state.report, out.length());
  return win::FaultDisposition::ContinueSearch;
}

void terminateHandler() {
  // Taken first, so that the frames are the terminating thread's as it stood.
  void* frames[kMaxFrames];
  const int count = win::captureStackBackTrace(0, kMaxFrames, frames);
  std::string description = "std::terminate called";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      description = error.what();
    } catch (...) {
      description = "Unknown exception";
    }
  }
  static char buffer[8192];
  ReportWriter out(buffer, sizeof(buffer));
  out.text("SIGNAL: TERMINATE\n");
  writeProcessLines(out);
  out.text("MESSAGE: ");
  out.singleLine(description.c_str());
  // The frames after the message, as the exception form has them: they show where the program
  // gave up (for an exception that left a thread, where it was thrown) and that it was this one.
  out.text("\nSTACKTRACE:\n");
  writeFrameLines(out, frames, count, 0);
  win::overwriteFile(g_state.pendingPath, buffer, out.length());
  std::abort();
}

namespace detail {

std::optional<std::string> defaultCrashFolder(const std::string& appName) {
  auto base = win::specialFolderPath(win::SpecialFolder::RoamingAppData);
  if (!base) base = win::environmentVariable("APPDATA");
  if (!base || base->empty()) return std::nullopt;
  return win::joinPath(win::joinPath(*base, appName), "CrashReports");
}

bool armCrashHandlers(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_armMutex);
  if (g_state.armed) return true;
  // Every folder on the way is made or opened without following a link (failure is ignored:
  // the handlers then fail to write).
  const int made = win::openFolderBelow(folder.empty() || folder[0] != '/' ? "." : "/", folder.c_str(), true, 0755);
  if (made >= 0) ::close(made);
  // A cut pending path would send reports to some other file.
  if (!copyPath(g_state.pendingPath, win::joinPath(folder, kPendingReportName))) {
    g_state.pendingPath[0] = '\0';
    printErr("[PostHog] Crash folder path too long; crash handler not installed");
    return false;
  }
  copyPath(g_state.execPath, win::executablePath());
  fixModuleRange();
  win::symbolEngineInitialize();
  win::setUnhandledFaultFilter(unhandledExceptionFilter);
  std::set_terminate(terminateHandler);
  g_state.armed = true;
  return true;
}

std::string pendingReportPath() {
  std::lock_guard<std::mutex> lock(g_armMutex);
  return g_state.armed ? std::string(g_state.pendingPath) : std::string();
}

}  // namespace detail
}  // namespace PostHog
