#pragma once
// The analytics endpoint and project key this build was configured with (both may be empty).
#include <string>

namespace PostHog {

struct BuildSettings {
  std::string host;
  std::string apiKey;
};

const BuildSettings& buildSettings();

}  // namespace PostHog
