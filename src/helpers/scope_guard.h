// Runs a release step when a scope ends, whether by return or by an exception.
#pragma once

#include <utility>

namespace smoke {

template <class Release>
class ScopeGuard {
 public:
  explicit ScopeGuard(Release release) : release_(std::move(release)) {}
  ~ScopeGuard() {
    if (active_) release_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The resource was handed on: nothing to release.
  void dismiss() { active_ = false; }

 private:
  Release release_;
  bool active_ = true;
};

}  // namespace smoke
