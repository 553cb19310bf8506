// The backtrace text and the rate limit of the uncaptured-error log.
#include "src/ae/render/error_log.h"

#include <execinfo.h>

#include <cstdlib>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/render/renderer.h"

std::string capture_backtrace(int skip, int depth) {
  if (depth <= 0) return {};
  void* frames[64];
  // `skip` counts against `depth`: with 2 and 24, at most 24 frames are captured and 22 printed,
  // numbered from #0.
  const int captured = ::backtrace(frames, depth < 64 ? depth : 64);
  if (captured <= skip) return {};
  char** symbols = ::backtrace_symbols(frames, captured);
  std::string text;
  for (int i = skip; i < captured; ++i) {
    text += "\n  #" + std::to_string(i - skip) + "  ";
    text += symbols != nullptr && symbols[i] != nullptr ? symbols[i] : "?";
  }
  // `backtrace_symbols` returns one malloc'd block that also holds the strings, so a single free
  // releases it; if its allocation failed it is null, which `free` accepts.
  std::free(symbols);
  return text;
}

namespace smoke {

void reportUncapturedError(std::atomic<uint64_t>& total, unsigned errorType, const std::string& message) {
  // `fetch_add` returns the count before this report, so concurrent callers get distinct numbers,
  // and n = 1000, the 1001st report, logs "[x1001 total]".
  const uint64_t n = total.fetch_add(1);
  const std::string head = "wgpu uncaptured error (" + std::to_string(errorType) + "): " + message;
  if (n < 5) {
    logger::stream_logger(logger::lvl::err) << head << "\n--- backtrace ---" << capture_backtrace(2, 24);
  } else if (n == 5) {
    logger::stream_logger(logger::lvl::err)
        << head << " [repeating — backtraces suppressed, summarizing every " << kErrorSummaryEvery << "]";
  } else if (n % kErrorSummaryEvery == 0) {
    logger::stream_logger(logger::lvl::err) << head << " [x" << (n + 1) << " total]";
  }
}

}  // namespace smoke
