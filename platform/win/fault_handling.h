#pragma once
// Unhandled-fault filter, stack capture and symbol lookup. Everything a filter may call here
// is safe inside a fault: no allocation, fixed buffers only.
#include <cstddef>
#include <cstdint>

namespace win {

// Exception codes a fault is reported with.
inline constexpr std::uint32_t kAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kInPageError = 0xC0000006u;
inline constexpr std::uint32_t kDatatypeMisalignment = 0x80000002u;
inline constexpr std::uint32_t kBreakpoint = 0x80000003u;
inline constexpr std::uint32_t kIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kFloatDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kFloatInvalidOperation = 0xC0000090u;
inline constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kIntegerOverflow = 0xC0000095u;

struct FaultRecord {
  std::uint32_t code = 0;     // one of the exception codes above
  std::uint64_t address = 0;  // address of the faulting instruction
};

enum class FaultDisposition {
  ContinueSearch,  // let the system's normal crash handling end the process
  ExecuteHandler,  // end the process at once, quietly
};

using FaultFilter = FaultDisposition (*)(const FaultRecord& fault);

// Installs the process-wide filter called on the faulting thread for a fault that nothing else
// handles; returns the previous filter. The calling thread also gets a spare stack so that its
// stack overflows still reach the filter.
FaultFilter setUnhandledFaultFilter(FaultFilter filter);

// Return addresses of the calling thread, the caller's own frame first, after skipping
// framesToSkip frames; at most maxFrames. Inside a fault the frames of the fault dispatch
// between the filter and the faulting instruction are left out.
int captureStackBackTrace(int framesToSkip, int maxFrames, void** frames);

// Prepares symbol and line lookup for the modules the process has loaded: reads their symbol
// tables and the line tables of their debug information now (once, outside any fault), so that
// lookups inside a fault only read.
bool symbolEngineInitialize();

// Name of the symbol that holds the address, cut to capacity - 1 characters and terminated;
// false when no symbol is known.
bool symbolFromAddress(std::uint64_t address, char* name, std::size_t capacity);

// Source file (as the debug information names it, cut to capacity - 1 characters and
// terminated) and line number of the code at the address; false when the module's debug
// information does not cover it.
bool lineFromAddress(std::uint64_t address, char* file, std::size_t capacity, std::uint32_t* line);

// Puts a new file with the bytes in place of the path (a link or another name of a file there
// is replaced, never written through; a link among the folders on the path fails it); false on
// any failure.
bool overwriteFile(const char* path, const char* data, std::size_t size);

}  // namespace win
