// Writers that set effect parameters through the host's stream interface, the way values reach
// the host outside an effect command (idle hook, panel draw). A keyframed parameter is never
// touched: static values set from outside never override animation. Values are made safe for
// the host first: a non-finite number is not written, sliders and popups are rounded and
// clamped to their registered range and choices.
#pragma once

#include <vector>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// How many parameters a writer changed, and the host error that stopped it (a suite the host
// does not supply: the writers report it here instead of throwing to a caller that may be a
// hook with nothing to catch it).
struct StreamWrites {
  int count = 0;
  A_Err err = A_Err_NONE;
  std::vector<int> animated;  // parameters left because they have keyframes
  StreamWrites& operator+=(const StreamWrites& o) {
    count += o.count;
    if (!err) err = o.err;
    animated.insert(animated.end(), o.animated.begin(), o.animated.end());
    return *this;
  }
};

// A one-dimensional value: float slider, slider, popup, checkbox, angle.
StreamWrites setEffectScalarAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                 int paramIndex, double value);
StreamWrites setEffectPointAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                int paramIndex, const float xyz[3]);
// Red, green, blue in 0..1 (clamped), alpha 1.
StreamWrites setEffectColourAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                 int paramIndex, const float rgb[3]);
// A gradient parameter from stops in the record's order (red, green, blue, position); at most 16
// stops are written, fewer than 2 never.
StreamWrites setEffectArbAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                              int paramIndex, int stopCount, const float stops[][4]);

// A gradient value from stops in the record's order (at most 16), as every gradient writer makes
// it: false for fewer than 2 stops or a stop that is not finite; the stops are then mended as a
// reader mends a stored value.
bool gradientValueFromRecord(int stopCount, const float stops[][4], FireGradientArb* out);

// Whether the parameter is animated (false when its stream cannot be had): values from outside
// never override animation, whichever way they come in.
bool paramHasKeyframes(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect, int paramIndex);

// Every global row of the maps (one-dimensional values, points and colours), each when it
// differs bit for bit from `last`; every row without `last`. Rows the record keeps in a derived
// form are converted back to the parameter's value first.
StreamWrites commitGlobalRowsAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                  const SmokeParams& next, const SmokeParams* last, const RowContext& ctx);

// The fire gradient, when `force` is set or its count or stops differ from `last`.
StreamWrites commitFireGradAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                const SmokeParams& next, const SmokeParams& last, bool force);
// Every emitter field of the maps, each slot's smoke gradient and the collider values, each
// when `force` is set or it differs from `last`.
StreamWrites commitEmitterCollidersAEGP(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                        const SmokeParams& next, const SmokeParams& last, bool force);

// An angle beyond this many degrees leaves the host's 16.16 fixed-point range.
constexpr double kAngleLimitDegrees = 32767.0;

// A one-dimensional value as parameter `paramIndex` may hold it: false for a non-finite value,
// else rounded and clamped by the parameter's kind and range (angles to kAngleLimitDegrees).
// `clamped`, when given, says whether the range changed it (rounding alone does not count).
bool hostScalarValue(int paramIndex, double value, double* out, bool* clamped = nullptr);

}  // namespace smoke
