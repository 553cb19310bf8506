// The analytics client's console: one mutex for the process, so each line goes out whole.
#include "installer/analytics/console.h"

#include <iostream>
#include <mutex>

namespace PostHog::detail {
namespace {

std::mutex& consoleMutex() {
  static std::mutex mutex;
  return mutex;
}

void printLine(std::ostream& stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  stream << line << '\n';
  stream.flush();
}

}  // namespace

void printOut(const std::string& line) { printLine(std::cout, line); }
void printErr(const std::string& line) { printLine(std::cerr, line); }

}  // namespace PostHog::detail
