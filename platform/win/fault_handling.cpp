// Fault signals turned into the filter's call on a spare stack, with Windows-style exception
// codes and the faulting instruction; the file writes a filter may make safely.
#include "platform/win/fault_handling.h"

#include "platform/win/folder_handles.h"
#include "platform/win/safe_files.h"

#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

namespace win {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

std::atomic<FaultFilter> g_filter{nullptr};
std::atomic<bool> g_installed{false};
// Set while the filter runs, so stack capture can drop the dispatch frames.
std::atomic<std::uint64_t> g_faultInstruction{0};

alignas(16) char g_spareStack[64 * 1024];

std::uint32_t codeFor(int signal, const siginfo_t* info) {
  switch (signal) {
    case SIGSEGV: return kAccessViolation;
    case SIGBUS: return info->si_code == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
    case SIGILL: return kIllegalInstruction;
    case SIGTRAP: return kBreakpoint;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return kIntegerDivideByZero;
        case FPE_INTOVF: return kIntegerOverflow;
        case FPE_FLTDIV: return kFloatDivideByZero;
        default: return kFloatInvalidOperation;
      }
    default: return kAccessViolation;
  }
}

std::uint64_t faultingInstruction(const siginfo_t* info, void* context) {
#if defined(__x86_64__)
  if (context != nullptr) {
    return static_cast<std::uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  }
#elif defined(__aarch64__)
  if (context != nullptr) return static_cast<ucontext_t*>(context)->uc_mcontext.pc;
#endif
  return reinterpret_cast<std::uint64_t>(info->si_addr);
}

void onFault(int signal, siginfo_t* info, void* context) {
  const FaultRecord fault{codeFor(signal, info), faultingInstruction(info, context)};
  g_faultInstruction.store(fault.address);
  const FaultFilter filter = g_filter.load();
  const FaultDisposition disposition = filter != nullptr ? filter(fault) : FaultDisposition::ContinueSearch;
  g_faultInstruction.store(0);
  if (disposition == FaultDisposition::ExecuteHandler) _exit(128 + signal);
  // Default handling ends the process as if no filter had been installed: a hardware fault
  // repeats on return, a raised signal is delivered again once this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void installSignalHandlers() {
  stack_t spare{};
  spare.ss_sp = g_spareStack;
  spare.ss_size = sizeof(g_spareStack);
  sigaltstack(&spare, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

FaultFilter setUnhandledFaultFilter(FaultFilter filter) {
  const FaultFilter previous = g_filter.exchange(filter);
  if (!g_installed.exchange(true)) {
    // The first capture may load the unwinder; do it now rather than inside a fault.
    void* warmUp[4];
    backtrace(warmUp, 4);
    installSignalHandlers();
  }
  return previous;
}

[[gnu::noinline]] int captureStackBackTrace(int framesToSkip, int maxFrames, void** frames) {
  constexpr int kCapacity = 256;
  void* captured[kCapacity];
  const int count = backtrace(captured, kCapacity);
  // The caller's frame is the entry holding our return address; frames above it (this
  // function, and any wrapper a sanitizer puts around the capture) are not the caller's.
  const void* returnAddress = __builtin_return_address(0);
  int callerIndex = 1;
  for (int i = 0; i < count; ++i) {
    if (captured[i] == returnAddress) {
      callerIndex = i;
      break;
    }
  }
  const int first = callerIndex + (framesToSkip > 0 ? framesToSkip : 0);
  int written = 0;
  const std::uint64_t faultAt = g_faultInstruction.load();
  int resume = -1;
  if (faultAt != 0) {
    for (int i = first + 1; i < count; ++i) {
      if (reinterpret_cast<std::uint64_t>(captured[i]) == faultAt) {
        resume = i;
        break;
      }
    }
  }
  for (int i = first; i < count && written < maxFrames; ++i) {
    // Keep the caller's frame, then jump over the signal dispatch to the faulting instruction.
    if (resume > 0 && i > first && i < resume) continue;
    frames[written++] = captured[i];
  }
  return written;
}

bool overwriteFile(const char* path, const char* data, std::size_t size) {
  return replaceFileContentsNoLinks(path, data, size, 0600);
}

}  // namespace win
