// Locking, sampling, flattening, comparing and interpolating gradient values, with a damaged
// saved value mended rather than refused.
#include "src/ae/ui/gradient_value.h"

#include <algorithm>
#include <cstring>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/params_indices.h"

namespace smoke {

// Moves gradient values between the host's handles, the flat bytes of a saved project and the code
// that samples them. The two exported handlers each pass their own refcon and default creator to
// one shared dispatcher, which picks the work by the requested function. Where that work reads or
// writes the content of a handle the host already holds, it goes through a lock held for one scope
// and tests `arb` before touching memory. Saved bytes are mended on the way in, while sampling,
// comparing and blending look only at the stops in use.
LockedGradient::LockedGradient(PF_InData* in_data, PF_Handle handle)
    : utils_(in_data ? in_data->utils : nullptr), handle_(handle) {
  relock();
}

// Calling this while the lock is held takes no second lock; it just reports whether `arb` is
// usable.
bool LockedGradient::relock() {
  if (locked_ || !utils_ || !handle_) return arb != nullptr;
  locked_ = utils_->host_lock_handle(handle_);
  // A block smaller than a gradient stays locked with `arb` null, so callers must test `arb`, and
  // `locked_` still records that there is a lock to release.
  if (locked_ && utils_->host_get_handle_size(handle_) >= kGradientArbBytes) arb = static_cast<FireGradientArb*>(locked_);
  return arb != nullptr;
}

// Tests `locked_` rather than `arb`, so an undersized block is released too. Clearing both
// pointers makes a second call, such as the destructor's after an explicit unlock, do nothing, and
// lets relock() start afresh.
void LockedGradient::unlock() {
  if (locked_) utils_->host_unlock_handle(handle_);
  locked_ = nullptr;
  arb = nullptr;
}

// Blends linearly between the two stops around t and holds the end colours outside them; the stops
// must be in position order. With stops at 0.2 and 0.6, t = 0.3 gives f = 0.25, a quarter of the
// way to the second colour.
std::array<float, 3> sampleGradient(const FireGradientArb& g, float t) {
  const int n = stopsInUse(g);
  auto colour = [&g](int k) { return std::array<float, 3>{g.stops[k].r, g.stops[k].g, g.stops[k].b}; };
  if (n == 0) return {0, 0, 0};
  if (t <= g.stops[0].x) return colour(0);
  if (t >= g.stops[n - 1].x) return colour(n - 1);
  for (int k = 1; k < n; ++k) {
    // Stops at the first stop not left of t. The test against stop 0 has already passed, so the
    // stop at k - 1 lies left of t.
    if (t > g.stops[k].x) continue;
    const FireGradientArb::Stop& a = g.stops[k - 1];
    const FireGradientArb::Stop& b = g.stops[k];
    const float d = b.x - a.x;
    // Two stops at practically the same position would divide by almost zero, so the left colour
    // is taken instead.
    const float f = d > 1e-6f ? (t - a.x) / d : 0.0f;
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
  }
  return colour(n - 1);
}

namespace {

using Creator = PF_Err (*)(PF_InData*, PF_ArbitraryH*);

// Slots past the count are ignored, so values that differ only in leftover stops are equal.
bool sameStops(const FireGradientArb& a, const FireGradientArb& b) {
  const int n = stopsInUse(a);
  if (n != stopsInUse(b)) return false;
  for (int k = 0; k < n; ++k) {
    const FireGradientArb::Stop &s = a.stops[k], &t = b.stops[k];
    // The comparison is exact, with no tolerance; a NaN in a used stop makes the values differ,
    // even from themselves.
    if (s.x != t.x || s.r != t.r || s.g != t.g || s.b != t.b) return false;
  }
  return true;
}

PF_Err flatten(PF_InData* in_data, const PF_ArbFlattenParams& f) {
  // A buffer of another size is a host fault, never a silent success with nothing written.
  if (f.buf_sizeLu != kGradientArbBytes || !f.flat_dataPV) return PF_Err_BAD_CALLBACK_PARAM;
  LockedGradient g(in_data, f.arbH);
  if (!g.arb) return PF_Err_OUT_OF_MEMORY;
  // The struct's own bytes are the saved form, unused stops included, so changing its layout would
  // misread values saved before the change.
  std::memcpy(f.flat_dataPV, g.arb, kGradientArbBytes);
  return PF_Err_NONE;
}

// A damaged saved value is mended rather than refused, which would refuse the whole project:
// the stop count clamped to what an editor makes (2 to 16), and stops an editor could neither
// show, pick nor remove (outside 0..1, not finite numbers or out of order) mended as the colour
// map reads them. The rest stays as saved.
void mendSavedValue(FireGradientArb& value) {
  const int32_t saved = value.count;
  // A count of 40 becomes 16 and a count of 0 becomes 2. This has to come before the stops are
  // mended, because the clamped count tells makeStopsFinite how many to visit.
  value.count = std::clamp<int32_t>(value.count, 2, kMaxGradientStops);
  if (value.count != saved)
    VELMORAN_LOG(warn) << "[GRADIENT] a saved gradient value held " << saved << " stops; it keeps " << value.count;
  if (const int mended = makeStopsFinite(value, value.count))
    VELMORAN_LOG(warn) << "[GRADIENT] a saved gradient value held " << mended
                       << " stop(s) with a position or colour outside 0..1 or not a finite number, or out of "
                          "order; they were clamped into 0..1 and put in position order";
}

// Hands the host a new handle only once it is filled and unlocked; on failure `*f.arbPH` is left
// as it was.
PF_Err unflatten(PF_InData* in_data, const PF_ArbUnflattenParams& f) {
  if (f.buf_sizeLu != kGradientArbBytes || !f.flat_dataPV || !f.arbPH) return PF_Err_BAD_CALLBACK_PARAM;
  // Mending works on a local copy, so the host's flat buffer stays unchanged and no handle exists
  // yet that a failure would have to release.
  FireGradientArb value;
  std::memcpy(&value, f.flat_dataPV, sizeof value);
  mendSavedValue(value);
  PF_Handle h = in_data->utils->host_new_handle(kGradientArbBytes);
  if (!h) return PF_Err_OUT_OF_MEMORY;
  void* p = in_data->utils->host_lock_handle(h);
  if (!p) {
    // The host never learns of this handle, so it must be disposed of here or it would leak.
    in_data->utils->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  std::memcpy(p, &value, sizeof value);
  in_data->utils->host_unlock_handle(h);
  *f.arbPH = h;
  return PF_Err_NONE;
}

// Unreadable values are an ordinary answer here, not an error: the call succeeds and reports them
// as different.
PF_Err compare(PF_InData* in_data, const PF_ArbCompareParams& c) {
  if (!c.compareP) return PF_Err_BAD_CALLBACK_PARAM;
  LockedGradient a(in_data, c.a_arbH);
  LockedGradient b(in_data, c.b_arbH);
  // Values that cannot be read are never reported equal.
  *c.compareP = a.arb && b.arb && sameStops(*a.arb, *b.arb) ? PF_ArbCompare_EQUAL : PF_ArbCompare_NOT_EQUAL;
  return PF_Err_NONE;
}

// The refcon is tested in the cases that make, free, copy or blend a value; flattening,
// unflattening and comparing rely on the one layout both gradients share.
PF_Err handleArbitrary(PF_InData* in_data, PF_ArbParamsExtra* extra, uintptr_t refcon, Creator create) {
  if (!extra) return PF_Err_NONE;
  if (!in_data || !in_data->utils) return PF_Err_BAD_CALLBACK_PARAM;
  // A request for another effect's value is refused, so the host never keeps "no value" as success.
  const bool ours = reinterpret_cast<uintptr_t>(extra->refconPV) == refcon;
  switch (extra->which_function) {
    case PF_ArbFunc_NEW:
      if (!ours) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      if (!extra->u.new_params.arbPH) return PF_Err_BAD_CALLBACK_PARAM;
      return create(in_data, extra->u.new_params.arbPH);
    case PF_ArbFunc_DISPOSE:
      if (!ours) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      // A null handle means there is nothing to free and still counts as success.
      if (extra->u.dispose_params.arbH) in_data->utils->host_dispose_handle(extra->u.dispose_params.arbH);
      return PF_Err_NONE;
    case PF_ArbFunc_COPY:
      if (!ours) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      return fireGradArbCopy(in_data, extra->u.copy_params.src_arbH, extra->u.copy_params.dst_arbPH, create);
    case PF_ArbFunc_FLAT_SIZE:
      if (!extra->u.flat_size_params.flat_sizePLu) return PF_Err_BAD_CALLBACK_PARAM;
      *extra->u.flat_size_params.flat_sizePLu = kGradientArbBytes;
      return PF_Err_NONE;
    case PF_ArbFunc_FLATTEN: return flatten(in_data, extra->u.flatten_params);
    case PF_ArbFunc_UNFLATTEN: return unflatten(in_data, extra->u.unflatten_params);
    case PF_ArbFunc_INTERPOLATE: {
      if (!ours) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      const PF_ArbInterpParams& p = extra->u.interp_params;
      return fireGradArbInterp(in_data, p.left_arbH, p.right_arbH, p.tF, p.interpPH, create);
    }
    case PF_ArbFunc_COMPARE: return compare(in_data, extra->u.compare_params);
    case PF_ArbFunc_PRINT_SIZE:
      // A size of zero says the value has no text form; requests without a case of their own
      // succeed below without doing anything.
      if (extra->u.print_size_params.print_sizePLu) *extra->u.print_size_params.print_sizePLu = 0;
      return PF_Err_NONE;
    default: return PF_Err_NONE;
  }
}

}  // namespace

PF_Err fireGradArbCopy(PF_InData* in_data, PF_ArbitraryH src, PF_ArbitraryH* dst, Creator create) {
  if (!dst) return PF_Err_BAD_CALLBACK_PARAM;
  // A handle already in `*dst` is reused and overwritten; only an empty one is created first.
  if (!*dst)
    if (PF_Err err = create(in_data, dst)) return err;
  LockedGradient from(in_data, src);
  LockedGradient to(in_data, *dst);
  if (!from.arb || !to.arb) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(to.arb, from.arb, kGradientArbBytes);
  return PF_Err_NONE;
}

PF_Err fireGradArbInterp(PF_InData* in_data, PF_ArbitraryH left, PF_ArbitraryH right, double t, PF_ArbitraryH* out,
                         Creator create) {
  if (!out) return PF_Err_BAD_CALLBACK_PARAM;
  // Unlike the copy, this calls `create` without looking at what `*out` holds.
  if (PF_Err err = create(in_data, out)) return err;
  LockedGradient a(in_data, left);
  LockedGradient b(in_data, right);
  LockedGradient r(in_data, *out);
  if (!a.arb || !b.arb || !r.arb) return PF_Err_OUT_OF_MEMORY;
  // Starting from the left value gives the result its count and unused stops, so the early return
  // below already leaves a complete value.
  std::memcpy(r.arb, a.arb, kGradientArbBytes);
  // Values with different stops do not blend: the left value holds until the next key.
  const int n = stopsInUse(*a.arb);
  if (a.arb->count != b.arb->count || n == 0) return PF_Err_NONE;
  const float f = static_cast<float>(t);
  for (int k = 0; k < n; ++k) {
    const FireGradientArb::Stop &s = a.arb->stops[k], &e = b.arb->stops[k];
    // Position and colour blend alike: 0.2 and 0.6 at t = 0.5 give 0.4. For t within 0 to 1, two
    // lists in position order blend into one that is in order too; t is not clamped here.
    r.arb->stops[k] = {s.x + (e.x - s.x) * f, s.r + (e.r - s.r) * f, s.g + (e.g - s.g) * f, s.b + (e.b - s.b) * f};
  }
  return PF_Err_NONE;
}

PF_Err fireGradHandleArbitrary(PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_ArbParamsExtra* extra) {
  return handleArbitrary(in_data, extra, kFireGradArbRefcon, &fireGradCreateDefaultArb);
}

PF_Err smokeGradHandleArbitrary(PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_LayerDef*,
                                PF_ArbParamsExtra* extra) {
  return handleArbitrary(in_data, extra, kSmokeGradArbRefcon, &smokeGradCreateDefaultArb);
}

}  // namespace smoke
