// One parameter's value over time: a constant, or keyframes that hold or blend linearly to
// the next one. Times are seconds; the host converts its value/scale times on the way in.
#pragma once

#include <array>
#include <vector>

#include "platform/ae/api/pf_basic.h"

namespace aehost {

// Numbers by kind: float slider, slider, checkbox, popup, angle (degrees), layer: num[0];
// 3-D point: num[0..2]; colour: red, green, blue, alpha in 0..1. Arbitrary data: arb.
struct ParamValue {
  std::array<double, 4> num{};
  PF_ArbitraryH arb = nullptr;
};

struct Keyframe {
  double seconds = 0;
  ParamValue value;
  bool hold = false;  // the value holds until the next keyframe
};

// The keyframes around a time: `left` alone, or `left` blended towards `right` by `t`.
struct StreamSample {
  const ParamValue* left = nullptr;
  const ParamValue* right = nullptr;
  double t = 0;
};

class ParamStream {
 public:
  const ParamValue& constant() const { return constant_; }
  void setConstant(const ParamValue& v) { constant_ = v; }
  const std::vector<Keyframe>& keyframes() const { return keys_; }
  // Inserts in time order; a keyframe at the time of an existing one replaces it and the
  // replaced value is returned through `replaced` (for handle clean-up).
  void setKeyframe(const Keyframe& key, ParamValue* replaced = nullptr, bool* didReplace = nullptr);
  void clearKeyframes() { keys_.clear(); }
  // Removes the keyframe at `index` and returns it; the last one removed leaves its value as the
  // constant, as the host keeps the value a parameter had when its animation is removed.
  Keyframe removeKeyframe(std::size_t index);

  // `holdOnly` forces every keyframe to hold (kinds and parameters that cannot blend).
  StreamSample sample(double seconds, bool holdOnly) const;

 private:
  ParamValue constant_;
  std::vector<Keyframe> keys_;
};

// Elementwise blend of the numbers of a sample.
ParamValue blendNumbers(const StreamSample& s);

}  // namespace aehost
