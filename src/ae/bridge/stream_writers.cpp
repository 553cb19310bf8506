// Setting scalars, points, colours, arbitrary data, gradients, collider rows and global rows
// through streams, leaving keyframed parameters alone and disposing of every stream.
#include "src/ae/bridge/stream_writers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_setup.h"
#include "src/helpers/host_scopes.h"
#include "src/helpers/scope_guard.h"

namespace smoke {

namespace {

// The common steps: a stream for the parameter, left alone when keyframed, else set to the
// value `make` builds (false: nothing to write). Every stream is disposed of on every path.
template <class Make>
StreamWrites writeStream(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect, int paramIndex,
                         Make make) {
  // The suite getters throw when the host lacks a suite. Caught here, that becomes an error in the
  // result, which ends the slot and collider loops of commitEmitterCollidersAEGP.
  try {
    const AEGP_DynamicStreamSuite4* dynamic = suites.DynamicStreamSuite4();
    const AEGP_KeyframeSuite4* keys = suites.KeyframeSuite4();
    velmoran::ParamStreamHandle stream(suites, pluginId, effect, paramIndex);
    if (!stream.get()) return {};
    A_long keyCount = 0;
    // A keyframe count that cannot be read is treated like a missing stream: nothing is written,
    // since the parameter might be animated.
    if (keys->AEGP_GetStreamNumKFs(stream.get(), &keyCount) != A_Err_NONE) return {};
    // Being animated is no error: the index goes back in `animated` and the count stays 0.
    if (keyCount > 0) {
      StreamWrites left;
      left.animated.push_back(paramIndex);
      return left;
    }
    AEGP_StreamValue2 value{};
    value.streamH = stream.get();
    if (!make(value.val)) return {};
    // A value the host refuses shows as a count of 0 with no error, so loops over many parameters
    // carry on past it.
    return {dynamic->AEGP_SetStreamValue(pluginId, stream.get(), &value) == A_Err_NONE ? 1 : 0, A_Err_NONE, {}};
  } catch (const AEGP_MissingSuiteError& e) {
    return {0, e.err(), {}};
  } catch (const std::bad_alloc&) {
    return {0, A_Err_ALLOC, {}};
  }
}

template <class T>
T readAt(const SmokeParams& p, uint64_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, sizeof v);
  return v;
}

// A gradient kept in the record as a count and sixteen stops at `countOffset`.
StreamWrites commitGradient(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect, int paramIndex,
                            const SmokeParams& next, const SmokeParams& last, uint64_t countOffset, bool force) {
  const uint64_t stopsOffset = countOffset + 4;
  // The comparison covers sixteen stops whatever the count is, so a difference in an unused stop
  // also triggers a write.
  const std::size_t stopBytes = sizeof(GradientStop) * kMaxGradientStops;
  if (!force && readAt<int32_t>(next, countOffset) == readAt<int32_t>(last, countOffset) &&
      !recordBytesDiffer(next, last, stopsOffset, stopBytes))
    return {};
  float stops[kMaxGradientStops][4];
  std::memcpy(stops, reinterpret_cast<const uint8_t*>(&next) + stopsOffset, sizeof stops);
  // A count under 2 can get this far; gradientValueFromRecord then turns it away and nothing is
  // written.
  return setEffectArbAEGP(suites, pluginId, effect, paramIndex, readAt<int32_t>(next, countOffset), stops);
}

}  // namespace

bool hostScalarValue(int paramIndex, double value, double* out, bool* clamped) {
  if (!std::isfinite(value)) return false;
  const ParamRange& r = registeredRange(paramIndex);
  double inRange = value;  // the value (rounded, for kinds of whole numbers) within the range
  switch (r.type) {
    case PF_Param_FLOAT_SLIDER: inRange = std::clamp(value, r.min, r.max); break;
    case PF_Param_SLIDER:
    case PF_Param_POPUP:
      // Rounding comes first and replaces `value`, so that `clamped` reports the range alone. In a
      // range of 1 to 3, 2.6 becomes 3 and is not clamped; 3.7 becomes 4, then 3, and is.
      value = std::round(value);
      inRange = std::clamp(value, r.min, r.max);
      break;
    // Both variables are set so that turning a 5 into 1 does not count as clamped.
    case PF_Param_CHECKBOX: value = inRange = value != 0 ? 1 : 0; break;
    // Angles use the fixed-point limit in place of the registered range.
    case PF_Param_ANGLE: inRange = std::clamp(value, -kAngleLimitDegrees, kAngleLimitDegrees); break;
    default: break;
  }
  if (clamped) *clamped = inRange != value;
  *out = inRange;
  return true;
}

StreamWrites setEffectScalarAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                 int paramIndex, double value) {
  double safe = 0;
  if (!hostScalarValue(paramIndex, value, &safe)) return {};
  return writeStream(suites, pluginId, effect, paramIndex, [safe](AEGP_StreamVal2& v) {
    v.one_d = safe;
    return true;
  });
}

StreamWrites setEffectPointAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                int paramIndex, const float xyz[3]) {
  if (!finite3(xyz)) return {};
  // The lambda keeps the caller's pointer, which holds because writeStream calls it before
  // returning.
  return writeStream(suites, pluginId, effect, paramIndex, [xyz](AEGP_StreamVal2& v) {
    v.three_d = {xyz[0], xyz[1], xyz[2]};
    return true;
  });
}

StreamWrites setEffectColourAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                 int paramIndex, const float rgb[3]) {
  if (!finite3(rgb)) return {};
  auto channel = [](float c) { return std::clamp(static_cast<double>(c), 0.0, 1.0); };
  return writeStream(suites, pluginId, effect, paramIndex, [&](AEGP_StreamVal2& v) {
    // The stream's colour puts alpha first, then red, green and blue; a channel of 1.3 arrives
    // here as 1.
    v.color = {1.0, channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
    return true;
  });
}

bool gradientValueFromRecord(int stopCount, const float stops[][4], FireGradientArb* out) {
  if (stopCount < 2 || !stops) return false;
  // Extra stops are cut off, not refused: a count of 20 gives the first 16, and the finite test
  // below covers those alone.
  const int n = std::min(stopCount, kMaxGradientStops);
  FireGradientArb value{};
  value.version = 1;
  value.count = n;
  value.selected = -1;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(stops[i][c])) return false;
    // The position moves from last to first: {0.2, 0.4, 0.6, 0.5} in the record becomes position
    // 0.5 with the colour 0.2, 0.4, 0.6.
    value.stops[i] = {stops[i][3], stops[i][0], stops[i][1], stops[i][2]};
  }
  // The mending works on the local value, and `out` is assigned after it, so a failure above
  // leaves the caller's value as it was.
  makeStopsFinite(value, n);
  *out = value;
  return true;
}

bool paramHasKeyframes(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect, int paramIndex) {
  velmoran::ParamStreamHandle stream(suites, pluginId, effect, paramIndex);
  A_long keyCount = 0;
  // Unlike writeStream, this has no catch, so a missing-suite exception reaches the caller. A
  // count that cannot be read gives false.
  return stream.get() && suites.KeyframeSuite4()->AEGP_GetStreamNumKFs(stream.get(), &keyCount) == A_Err_NONE &&
         keyCount > 0;
}

StreamWrites setEffectArbAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                              int paramIndex, int stopCount, const float stops[][4]) {
  FireGradientArb value{};
  // The value is built before any handle exists, so unusable stops need no cleanup.
  if (!gradientValueFromRecord(stopCount, stops, &value)) return {};
  PF_Handle handle = nullptr;
  try {
    const PF_HandleSuite2* handles = suites.HandleSuite2();
    handle = handles->host_new_handle(kGradientArbBytes);
    if (!handle) return {0, A_Err_ALLOC, {}};
    // Runs on every exit after this point, including a failed lock. The stream is set inside the
    // return expression, so the handle is still alive then and is disposed of afterwards.
    ScopeGuard release([&] { handles->host_dispose_handle(handle); });
    void* bytes = handles->host_lock_handle(handle);
    if (!bytes) return {0, A_Err_ALLOC, {}};
    std::memcpy(bytes, &value, sizeof value);
    handles->host_unlock_handle(handle);
    return writeStream(suites, pluginId, effect, paramIndex, [handle](AEGP_StreamVal2& v) {
      v.arbH = handle;
      return true;
    });
  } catch (const AEGP_MissingSuiteError& e) {
    return {0, e.err(), {}};
  }
}

StreamWrites commitFireGradAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                const SmokeParams& next, const SmokeParams& last, bool force) {
  return commitGradient(suites, pluginId, effect, kParamFireGradient, next, last, kFireGradientCountOffset, force);
}

StreamWrites commitEmitterCollidersAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                        const SmokeParams& next, const SmokeParams& last, bool force) {
  StreamWrites total;
  // The error is checked between slots, so after one the rest of that slot's fields and its
  // gradient are still tried. StreamWrites keeps the first error.
  for (int k = 0; k < kEmitterSlots && !total.err; ++k) {
    const uint64_t slot = kEmitterSlotBytes * static_cast<uint64_t>(k);
    for (const EmitterFieldKey& row : kEmitterFieldKeys) {
      const uint64_t at = slot + row.offset;
      const int index = emitterParam(k, row.field);
      switch (row.kind) {
        case ParamKind::Int:
          // Popups that the record counts from 0 go back one higher, as the host counts from 1: a
          // stored 2 is set as 3.
          if (force || recordBytesDiffer(next, last, at, 4))
            total += setEffectScalarAEGP(suites, pluginId, effect, index,
                                         static_cast<double>(readAt<int32_t>(next, at)) +
                                             (emitterFieldIsRemappedPopup(row.field) ? 1 : 0));
          break;
        case ParamKind::Point:
          if (force || recordBytesDiffer(next, last, at, 12)) {
            const auto xyz = readAt<std::array<float, 3>>(next, at);
            total += setEffectPointAEGP(suites, pluginId, effect, index, xyz.data());
          }
          break;
        case ParamKind::Colour:
          if (force || recordBytesDiffer(next, last, at, 12)) {
            const auto rgb = readAt<std::array<float, 3>>(next, at);
            total += setEffectColourAEGP(suites, pluginId, effect, index, rgb.data());
          }
          break;
        case ParamKind::Float:
          if (force || recordBytesDiffer(next, last, at, 4))
            total += setEffectScalarAEGP(suites, pluginId, effect, index, readAt<float>(next, at));
          break;
      }
    }
    // The gradient is not one of the kEmitterFieldKeys rows, so it is compared and written
    // separately, at its offset within the slot.
    total += commitGradient(suites, pluginId, effect, emitterParam(k, EmitterField::SmokeGradient), next, last,
                            slot + kSmokeGradientCountOffset, force);
  }
  for (int row = 0; row < static_cast<int>(kColliderParamIds.size()) && !total.err; ++row) {
    const uint64_t at = colliderParamOffset(row);
    const int index = static_cast<int>(kColliderParamIds[static_cast<std::size_t>(row)]);
    if (colliderParamKind(row) == ParamKind::Point) {
      if (force || recordBytesDiffer(next, last, at, 12)) {
        const auto xyz = readAt<std::array<float, 3>>(next, at);
        total += setEffectPointAEGP(suites, pluginId, effect, index, xyz.data());
      }
    } else if (force || readAt<float>(next, at) != readAt<float>(last, at)) {
      // Scalar collider rows are compared as numbers, not bytes, so 0 and -0 count as equal. A NaN
      // counts as changed, but setEffectScalarAEGP drops it.
      total += setEffectScalarAEGP(suites, pluginId, effect, index, readAt<float>(next, at));
    }
  }
  return total;
}

StreamWrites commitGlobalRowsAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID id, AEGP_EffectRefH e,
                                  const SmokeParams& next, const SmokeParams* last, const RowContext& ctx) {
  StreamWrites w;
  // No stop on an error here: the remaining rows are still tried, and += keeps the first error.
  for (const ParamKey& k : kParamKeys) {
    const std::size_t size = rowBytes(k.kind);
    if (last && !recordBytesDiffer(next, *last, k.offset, size)) continue;
    const int index = static_cast<int>(k.index);
    // Room for the largest row, 12 bytes. A float or int row fills just the first four and takes
    // its value through hostValueOfRow instead.
    float xyz[3] = {0, 0, 0};
    std::memcpy(xyz, reinterpret_cast<const uint8_t*>(&next) + k.offset, size);
    // A row whose parameter value cannot be recovered is skipped without an error, so the
    // parameter keeps what it has.
    double value = 0;
    if (k.kind == ParamKind::Point) w += setEffectPointAEGP(suites, id, e, index, xyz);
    else if (k.kind == ParamKind::Colour) w += setEffectColourAEGP(suites, id, e, index, xyz);
    else if (hostValueOfRow(k, next, ctx, &value)) w += setEffectScalarAEGP(suites, id, e, index, value);
  }
  return w;
}

}  // namespace smoke
