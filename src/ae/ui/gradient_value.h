// The gradient parameters' values (fire colour and each emitter's smoke colour) as the effect
// reads and edits them: a value locked for one scope, sampling, and the arbitrary-data
// callbacks the host makes to create, copy, flatten, compare and blend values.
#pragma once

#include <array>

#include "platform/ae/api/pf_arbitrary.h"
#include "platform/ae/api/pf_effect.h"
#include "src/ae/params/arb_values.h"

namespace smoke {

// A gradient value held by the host, locked for one scope; `arb` is null when the handle is
// missing, cannot be locked or is smaller than a gradient.
class LockedGradient {
 public:
  LockedGradient(PF_InData* in_data, PF_Handle handle);
  ~LockedGradient() { unlock(); }
  LockedGradient(const LockedGradient&) = delete;
  LockedGradient& operator=(const LockedGradient&) = delete;
  void unlock();
  bool relock();  // after unlock(), e.g. around a modal dialog
  FireGradientArb* arb = nullptr;

 private:
  PF_UtilCallbacks* utils_;
  PF_Handle handle_;
  void* locked_ = nullptr;
};

// The stops of a value a reader may touch: its count clamped to 2..16, 0 below 2.
inline int stopsInUse(const FireGradientArb& g) { return usableStopCount(g.count); }

// The colour at t in [0, 1] (black with no stop).
std::array<float, 3> sampleGradient(const FireGradientArb& g, float t);

PF_Err fireGradHandleArbitrary(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                               PF_ArbParamsExtra* extra);
PF_Err smokeGradHandleArbitrary(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                                PF_ArbParamsExtra* extra);

// Copies the source's value into *dst (made with `create` when it holds none).
PF_Err fireGradArbCopy(PF_InData* in_data, PF_ArbitraryH src, PF_ArbitraryH* dst,
                       PF_Err (*create)(PF_InData*, PF_ArbitraryH*));
// The value at fraction t between left and right into *out (made with `create`).
PF_Err fireGradArbInterp(PF_InData* in_data, PF_ArbitraryH left, PF_ArbitraryH right, double t, PF_ArbitraryH* out,
                         PF_Err (*create)(PF_InData*, PF_ArbitraryH*));
inline PF_Err smokeGradArbCopy(PF_InData* in_data, PF_ArbitraryH src, PF_ArbitraryH* dst,
                               PF_Err (*create)(PF_InData*, PF_ArbitraryH*)) {
  return fireGradArbCopy(in_data, src, dst, create);
}
inline PF_Err smokeGradArbInterp(PF_InData* in_data, PF_ArbitraryH left, PF_ArbitraryH right, double t,
                                 PF_ArbitraryH* out, PF_Err (*create)(PF_InData*, PF_ArbitraryH*)) {
  return fireGradArbInterp(in_data, left, right, t, out, create);
}

}  // namespace smoke
