// The stand-in open-file panel: a test's picker, else the scripted answer, else no selection.
#include "platform/mac/file_picker.h"

#include <cstdlib>
#include <mutex>

namespace macsvc {
namespace {

// A function-local static is built on first use, so the order of static initialisation across
// files does not matter.
std::mutex& pickerMutex() {
  static std::mutex m;
  return m;
}
std::function<std::string(const std::string&)>& testPicker() {
  static std::function<std::string(const std::string&)> f;
  return f;
}

}  // namespace

void setFilePickerForTest(std::function<std::string(const std::string&)> picker) {
  std::lock_guard<std::mutex> lock(pickerMutex());
  testPicker() = std::move(picker);
}

std::string pickFileToOpen(const std::string& prompt, std::size_t capacity) {
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(pickerMutex());
    // Runs with the mutex held, so a picker must not call setFilePickerForTest.
    if (testPicker()) answer = testPicker()(prompt);
  }
  // An empty answer from the test's picker also falls through to the environment.
  if (answer.empty())
    if (const char* scripted = std::getenv("VELMORAN_FILE_PICKER_ANSWER")) answer = scripted;
  // Strictly less, leaving a byte for the terminator: capacity 5 accepts 4 bytes, capacity 0
  // accepts nothing.
  return capacity > 0 && answer.size() < capacity ? answer : std::string();
}

}  // namespace macsvc
