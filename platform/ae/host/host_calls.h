// Recording and failure injection of the host's named suite calls: tests pick a call by its
// name ("AEGP_GetLayerID") and make some of its calls fail with an error of their choice.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ae/host/faults.h"

namespace aehost {

class HostCalls {
 public:
  // Counts and records one call; returns the injected error, 0 when the call goes ahead.
  int enter(const char* name) {
    std::lock_guard g(mutex_);
    ++counts_[name];
    if (recording_) log_.push_back(name);
    auto it = faults_.find(name);
    if (it != faults_.end() && it->second.counter.next()) return it->second.error;
    return 0;
  }
  // Calls nth .. nth + count - 1 of `name` from now on return `error`.
  void failAt(const std::string& name, int error, int nth = 1, int count = 1) {
    std::lock_guard g(mutex_);
    Fault& f = faults_[name];
    f.error = error;
    f.counter.failAt(nth, count);
  }
  void failAlways(const std::string& name, int error) {
    std::lock_guard g(mutex_);
    Fault& f = faults_[name];
    f.error = error;
    f.counter.failAlways();
  }
  void clearFaults() {
    std::lock_guard g(mutex_);
    faults_.clear();
  }
  void record(bool on) {
    std::lock_guard g(mutex_);
    recording_ = on;
  }
  std::vector<std::string> log() const {
    std::lock_guard g(mutex_);
    return log_;
  }
  int count(const std::string& name) const {
    std::lock_guard g(mutex_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  struct Fault {
    FaultCounter counter;
    int error = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> counts_;
  std::vector<std::string> log_;
  bool recording_ = false;
};

}  // namespace aehost
