// Formatting the reader's lines and handing them to the logger at their level.
#include "src/ae/vdb/nanovdb_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace smoke::nvdb {

void logLine(logger::lvl level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int wanted = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (wanted > 0) {
    text.resize(std::size_t(wanted) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(std::size_t(wanted));
  }
  va_end(again);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) logger::stream_logger(level) << text;
}

}  // namespace smoke::nvdb
