// The installer's console lines under one mutex, handed to the sink tests install.
#include "installer/app/console.h"

#include <cstdio>
#include <mutex>

namespace installer {
namespace {

// Writes each console line whole to stdout or stderr, then passes a copy to the sink if one is
// set. Printing and replacing the sink take the same mutex.
std::mutex& consoleMutex() {
  static std::mutex mutex;
  return mutex;
}

ConsoleSink& sinkSetting() {
  static ConsoleSink sink;
  return sink;
}

void print(ConsoleStream stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  std::FILE* file = stream == ConsoleStream::Out ? stdout : stderr;
  std::fputs((line + "\n").c_str(), file);
  std::fflush(file);
  // Called with the mutex held, so a sink must neither print nor replace itself: the mutex is not
  // recursive.
  if (sinkSetting()) sinkSetting()(stream, line);
}

}  // namespace

void printOut(const std::string& line) { print(ConsoleStream::Out, line); }
void printErr(const std::string& line) { print(ConsoleStream::Err, line); }

void setConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  sinkSetting() = std::move(sink);
}

}  // namespace installer
