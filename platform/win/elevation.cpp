// The elevation query: the effective user is root, unless a test set its own answer.
#include "platform/win/elevation.h"

#include <unistd.h>

#include <mutex>

namespace win {
namespace {

std::mutex& queryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::optional<bool>()>& querySetting() {
  static std::function<std::optional<bool>()> query;
  return query;
}

}  // namespace

std::optional<bool> processTokenElevation() {
  std::function<std::optional<bool>()> query;
  {
    std::lock_guard<std::mutex> lock(queryMutex());
    query = querySetting();
  }
  if (query) return query();
  return geteuid() == 0;
}

void setTokenElevationQuery(std::function<std::optional<bool>()> query) {
  std::lock_guard<std::mutex> lock(queryMutex());
  querySetting() = std::move(query);
}

}  // namespace win
