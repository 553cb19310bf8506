// Gradient values for the tests: built from stops, stored in the host as bytes, read back.
#pragma once

#include <climits>
#include <cstring>
#include <vector>

#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "tests/support/ae/velmoran_host.h"

namespace gradient_test {

using Stop = smoke::FireGradientArb::Stop;

constexpr int kFire = smoke::kParamFireGradient;

constexpr int32_t kCountOfStops = INT32_MIN;  // the count is the number of stops given

inline smoke::FireGradientArb make(std::vector<Stop> stops, int32_t selected = -1, int32_t count = kCountOfStops) {
  smoke::FireGradientArb g;
  std::memset(&g, 0, sizeof g);
  g.version = 1;
  g.count = count != kCountOfStops ? count : static_cast<int32_t>(stops.size());
  g.selected = selected;
  for (size_t i = 0; i < stops.size() && i < 16; ++i) g.stops[i] = stops[i];
  return g;
}

// n grey stops evenly from 0 to 1.
inline std::vector<Stop> ramp(int n) {
  std::vector<Stop> s;
  for (int i = 0; i < n; ++i) {
    const float t = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    s.push_back({t, t, t, t});
  }
  return s;
}

inline std::vector<uint8_t> bytesOf(const smoke::FireGradientArb& g) {
  std::vector<uint8_t> b(sizeof g);
  std::memcpy(b.data(), &g, sizeof g);
  return b;
}

inline smoke::FireGradientArb valueOf(aehost::Host& host, PF_Handle h) {
  smoke::FireGradientArb g;
  const std::vector<uint8_t> b = host.handles().bytes(h);
  EXPECT_EQ(b.size(), sizeof g);
  std::memcpy(&g, b.data(), std::min(b.size(), sizeof g));
  return g;
}

}  // namespace gradient_test
