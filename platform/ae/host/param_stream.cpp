// Setting and removing keyframes and sampling a stream at a time, with linear blends of numbers.
#include "platform/ae/host/param_stream.h"

#include <algorithm>

namespace aehost {

// Keeps the keyframes sorted with no two at the same time, which sample needs for its searches and
// its division.
void ParamStream::setKeyframe(const Keyframe& key, ParamValue* replaced, bool* didReplace) {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key.seconds,
                             [](const Keyframe& k, double s) { return k.seconds < s; });
  if (didReplace) *didReplace = false;
  if (it != keys_.end() && it->seconds == key.seconds) {
    // The old value is handed out before it is overwritten, as the caller has no other way to
    // reach its handle afterwards.
    if (replaced) *replaced = it->value;
    if (didReplace) *didReplace = true;
    *it = key;
    return;
  }
  keys_.insert(it, key);
}

Keyframe ParamStream::removeKeyframe(std::size_t index) {
  Keyframe k = keys_.at(index);
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
  if (keys_.empty()) constant_ = k.value;
  return k;
}

// The result points into this stream, so it must be used before the stream changes.
StreamSample ParamStream::sample(double seconds, bool holdOnly) const {
  StreamSample s;
  if (keys_.empty()) {
    s.left = &constant_;
    return s;
  }
  if (seconds <= keys_.front().seconds) {
    s.left = &keys_.front().value;
    return s;
  }
  if (seconds >= keys_.back().seconds) {
    s.left = &keys_.back().value;
    return s;
  }
  // The time lies strictly between the first and last keyframes here, so `next` and `prev` both
  // exist.
  auto next = std::upper_bound(keys_.begin(), keys_.end(), seconds,
                               [](double t, const Keyframe& k) { return t < k.seconds; });
  auto prev = next - 1;
  s.left = &prev->value;
  if (holdOnly || prev->hold) return s;
  s.right = &next->value;
  // Keyframes at 1 s and 3 s sampled at 1.5 s give t = 0.25.
  s.t = (seconds - prev->seconds) / (next->seconds - prev->seconds);
  return s;
}

ParamValue blendNumbers(const StreamSample& s) {
  // `arb` is taken from the left keyframe; the loop below blends just the numbers.
  ParamValue v = *s.left;
  if (!s.right) return v;
  for (std::size_t i = 0; i < v.num.size(); ++i) v.num[i] = s.left->num[i] + (s.right->num[i] - s.left->num[i]) * s.t;
  return v;
}

}  // namespace aehost
