// Sets or clears environment variables for one test and puts them back afterwards, so that a
// test run in the same process as others leaves them as it found them.
//   ScopedEnvironment tz("TZ", "UTC");     // one variable, for the object's life
//   ScopedEnvironment env; env.set("HOME", home.c_str()); env.set("XDG_DATA_HOME", nullptr);
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const char* name, const char* value) { set(name, value); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // A null value clears the variable.
  void set(const char* name, const char* value) {
    remember(name);
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.count(name)) return;
    const char* value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// While it lives, the WebGPU library finds no Vulkan driver: the effect sets up without a
// device, as on a machine that has none.
struct WithoutGpu : ScopedEnvironment {
  WithoutGpu() { set("VK_ICD_FILENAMES", "/nonexistent/icd.json"); }
};
