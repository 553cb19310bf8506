// Creating, copying, flattening, unflattening and comparing the arbitrary-data values, the
// default and preset gradients, and gradient stops made finite.
#include "src/ae/params/arb_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/ae/api/suite_handler.h"

namespace smoke {

namespace {

using Stop = FireGradientArb::Stop;

// Builds a gradient from the listed stops and pads the rest of the fixed array with `filler`. The
// list must not hold more than kMaxGradientStops entries, since the copy loop does not check.
FireGradientArb makeGradient(std::initializer_list<Stop> stops, Stop filler) {
  FireGradientArb g;
  std::memset(&g, 0, sizeof g);
  g.version = 1;
  g.count = static_cast<int32_t>(stops.size());
  // -1 matches no stop index, so makeStopsFinite leaves it as it is.
  g.selected = -1;
  int i = 0;
  for (const Stop& s : stops) g.stops[i++] = s;
  for (; i < kMaxGradientStops; ++i) g.stops[i] = filler;
  return g;
}

// Locks a handle through the utility callbacks for one scope; `p` is null when the handle is
// missing, cannot be locked or is smaller than `need` bytes.
class Locked {
 public:
  Locked(PF_UtilCallbacks* u, PF_Handle h, PF_HandleSize need) : u_(u), h_(h) {
    if (!u_ || !h_) return;
    // The lock is remembered apart from `p`, so a handle that locks but proves too small is still
    // unlocked by the destructor.
    locked_ = u_->host_lock_handle(h_);
    if (locked_ && u_->host_get_handle_size(h_) >= need) p = locked_;
  }
  ~Locked() {
    if (locked_) u_->host_unlock_handle(h_);
  }
  // A copy would unlock the same handle a second time when it is destroyed.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  void* p = nullptr;

 private:
  PF_UtilCallbacks* u_;
  PF_Handle h_;
  void* locked_ = nullptr;
};

// Allocates a handle, copies the gradient in and passes ownership to the caller through `out`. On
// failure `*out` is left untouched. kGradientArbBytes must be no smaller than the struct, because
// the copy below is sized by the struct.
PF_Err createGradient(PF_InData* in_data, PF_ArbitraryH* out, const FireGradientArb& value) {
  if (!in_data || !in_data->utils || !out) return PF_Err_BAD_CALLBACK_PARAM;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_Handle h = suites.HandleSuite2()->host_new_handle(kGradientArbBytes);
  if (!h) return PF_Err_OUT_OF_MEMORY;
  void* p = in_data->utils->host_lock_handle(h);
  if (!p) {
    // The caller has not received the handle yet, so nobody else could release it.
    suites.HandleSuite2()->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  std::memcpy(p, &value, sizeof value);
  *out = h;
  in_data->utils->host_unlock_handle(h);
  return PF_Err_NONE;
}

// Copies the 1024 path bytes of `src` into `*dst`, making a default value there first when the
// destination holds none.
PF_Err copyPath(PF_InData* in_data, PF_ArbitraryH src, PF_ArbitraryH* dst) {
  if (!dst) return PF_Err_BAD_CALLBACK_PARAM;
  // An existing destination handle is written in place, so its owner keeps the same handle. A null
  // one is filled in first, and that default value stays in `*dst` even if the copy then fails.
  if (!*dst)
    if (PF_Err err = vdbCreateDefaultPathArb(in_data, dst)) return err;
  Locked from(in_data->utils, src, kVdbPathArbBytes);
  Locked to(in_data->utils, *dst, kVdbPathArbBytes);
  // Locked gives a null pointer for a missing or too small handle as well as for a failed lock, so
  // all of these end in the out-of-memory error.
  if (!from.p || !to.p) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(to.p, from.p, kVdbPathArbBytes);
  return PF_Err_NONE;
}

PF_Err flattenPath(PF_InData* in_data, const PF_ArbFlattenParams& f) {
  // The size must match exactly, which holds when the caller uses the size reported for
  // PF_ArbFunc_FLAT_SIZE.
  if (f.buf_sizeLu != kVdbPathArbBytes || !f.flat_dataPV) return PF_Err_BAD_CALLBACK_PARAM;
  Locked from(in_data->utils, f.arbH, kVdbPathArbBytes);
  if (!from.p) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(f.flat_dataPV, from.p, kVdbPathArbBytes);
  return PF_Err_NONE;
}

// Builds a new handle from the flat bytes. It is stored in `*f.arbPH` after the copy, so a failure
// leaves the caller's value unchanged and the half-made handle is disposed of here.
PF_Err unflattenPath(PF_InData* in_data, const PF_ArbUnflattenParams& f) {
  if (f.buf_sizeLu != kVdbPathArbBytes || !f.flat_dataPV || !f.arbPH) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Handle h = in_data->utils->host_new_handle(kVdbPathArbBytes);
  if (!h) return PF_Err_OUT_OF_MEMORY;
  void* p = in_data->utils->host_lock_handle(h);
  if (!p) {
    in_data->utils->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  std::memcpy(p, f.flat_dataPV, kVdbPathArbBytes);
  *f.arbPH = h;
  in_data->utils->host_unlock_handle(h);
  return PF_Err_NONE;
}

// The whole block is compared, not just the text up to a terminator, so two values that read as
// the same path count as different when their trailing bytes differ.
PF_Err comparePaths(PF_InData* in_data, const PF_ArbCompareParams& c) {
  if (!c.compareP) return PF_Err_BAD_CALLBACK_PARAM;
  Locked a(in_data->utils, c.a_arbH, kVdbPathArbBytes);
  Locked b(in_data->utils, c.b_arbH, kVdbPathArbBytes);
  // Values that cannot be read are never reported equal.
  *c.compareP = a.p && b.p && std::memcmp(a.p, b.p, kVdbPathArbBytes) == 0 ? PF_ArbCompare_EQUAL
                                                                           : PF_ArbCompare_NOT_EQUAL;
  return PF_Err_NONE;
}

}  // namespace

FireGradientArb defaultFireGradient() {
  return makeGradient({{0, 0.573f, 0.2f, 0},
                       {0.16f, 0.945f, 0.435f, 0.102f},
                       {0.36f, 0.91f, 0.502f, 0.141f},
                       {0.5f, 0.89f, 0.573f, 0.239f},
                       {0.62f, 0.996f, 0.769f, 0.447f},
                       {0.78f, 0.804f, 0.42f, 0.216f},
                       {1, 0.667f, 0.294f, 0.063f}},
                      {1, 1, 1, 1});
}

FireGradientArb defaultSmokeGradient() {
  return makeGradient({{0, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f, 0.5f}},
                      {1, 0.5f, 0.5f, 0.5f});
}

int usableStopCount(int32_t count) {
  // Fewer than two stops leave nothing to blend between, so counts of 1, 0 or below all answer 0,
  // while counts above the array size are cut to it.
  if (count < 2) return 0;
  return count > kMaxGradientStops ? kMaxGradientStops : static_cast<int>(count);
}

// Repairs the first n stops in three steps: clamp, sort by position, write back. Positions 0.5,
// NaN, 0.2 become 0.5, 0.5, 0.2 and are stored as 0.2, 0.5, 0.5; a selection on stop 1 moves to 2.
// Stops from n onwards are not touched.
int makeStopsFinite(FireGradientArb& g, int n) {
  n = std::clamp(n, 0, kMaxGradientStops);
  // The write-back overwrites `g`, so both the change count and the selection need the values from
  // before.
  const FireGradientArb saved = g;
  auto unit = [](float v, float nan) { return std::isnan(v) ? nan : std::clamp(v, 0.0f, 1.0f); };
  Stop clamped[kMaxGradientStops];
  for (int k = 0; k < n; ++k) {
    const Stop& s = saved.stops[k];
    // A NaN position takes that of the stop before it, or 0 for the first, so the stable sort
    // keeps the two side by side. NaN colours become 0, and infinities clamp to 0 or 1.
    clamped[k] = {unit(s.x, k > 0 ? clamped[k - 1].x : 0.0f), unit(s.r, 0), unit(s.g, 0), unit(s.b, 0)};
  }
  // Stable, so that stops at one position keep their order (and an ordered value its bytes).
  int order[kMaxGradientStops];
  std::iota(order, order + n, 0);
  // The order is defined because no NaN is left; with one, the comparison would not be a valid
  // ordering for the sort.
  std::stable_sort(order, order + n, [&clamped](int a, int b) { return clamped[a].x < clamped[b].x; });
  int changed = 0;
  for (int k = 0; k < n; ++k) {
    g.stops[k] = clamped[order[k]];
    // Compares slot by slot, so a stop that merely moved counts too: two swapped stops with
    // different values answer 2.
    if (std::memcmp(&g.stops[k], &saved.stops[k], sizeof(Stop)) != 0) ++changed;
    // Tested against the saved selection, since g.selected may already hold a new index that a
    // later turn of the loop would match again. A selection outside the first n stops is left
    // alone.
    if (saved.selected == order[k]) g.selected = k;  // the selection follows its stop
  }
  return changed;
}

PF_Err fireGradCreateDefaultArb(PF_InData* in_data, PF_ArbitraryH* out) {
  return createGradient(in_data, out, defaultFireGradient());
}

PF_Err smokeGradCreateDefaultArb(PF_InData* in_data, PF_ArbitraryH* out) {
  return createGradient(in_data, out, defaultSmokeGradient());
}

PF_Err vdbCreateDefaultPathArb(PF_InData* in_data, PF_ArbitraryH* out) {
  if (!out || !in_data || !in_data->utils) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Handle h = in_data->utils->host_new_handle(kVdbPathArbBytes);
  if (!h) return PF_Err_OUT_OF_MEMORY;
  void* p = in_data->utils->host_lock_handle(h);
  if (!p) {
    in_data->utils->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  // Zero bytes make an empty string, and clearing the whole block gives fresh values identical
  // bytes, which comparePaths relies on to find them equal.
  std::memset(p, 0, kVdbPathArbBytes);
  in_data->utils->host_unlock_handle(h);
  *out = h;
  return PF_Err_NONE;
}

// Answers false and leaves `arb` as it was for a palette without a preset here, which includes 3,
// so the caller can tell that nothing was loaded.
bool fireGradLoadPreset(FireGradientArb& arb, int palette) {
  switch (palette) {
    case 1:
      arb = makeGradient({{0, 0.05f, 0, 0},
                          {0.3f, 0.6f, 0.06f, 0},
                          {0.55f, 1, 0.35f, 0.05f},
                          {0.75f, 1, 0.65f, 0.25f},
                          {0.9f, 1, 0.9f, 0.65f},
                          {1, 1, 0.98f, 0.95f}},
                         {1, 1, 1, 1});
      return true;
    case 2: arb = defaultFireGradient(); return true;
    case 4:
      arb = makeGradient({{0, 0, 0, 0},
                          {0.125f, 0.45f, 0.1f, 0},
                          {0.25f, 1, 0.78f, 0.48f},
                          {0.375f, 1, 0.48f, 0.12f},
                          {0.5f, 1, 0.62f, 0.22f},
                          {0.625f, 1, 0.9f, 0.72f},
                          {0.75f, 0.3f, 0.56f, 1},
                          {0.875f, 0.06f, 0.24f, 1},
                          {1, 0, 0.08f, 1}},
                         {0, 0.08f, 1, 1});
      return true;
    default: return false;
  }
}

// Routes the host's requests for the path value to the helpers above. A missing `extra` and a
// request not listed here both count as nothing to do, not as errors.
PF_Err vdbHandlePathArbitrary(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ArbParamsExtra* extra) {
  if (!extra) return PF_Err_NONE;
  if (!in_data || !in_data->utils) return PF_Err_BAD_CALLBACK_PARAM;
  switch (extra->which_function) {
    case PF_ArbFunc_NEW:
      if (!extra->u.new_params.arbPH) return PF_Err_BAD_CALLBACK_PARAM;
      return vdbCreateDefaultPathArb(in_data, extra->u.new_params.arbPH);
    case PF_ArbFunc_DISPOSE:
      // Ends the life of a handle made by the new, copy or unflatten requests; a null handle is
      // accepted and skipped.
      if (extra->u.dispose_params.arbH) in_data->utils->host_dispose_handle(extra->u.dispose_params.arbH);
      return PF_Err_NONE;
    case PF_ArbFunc_COPY: return copyPath(in_data, extra->u.copy_params.src_arbH, extra->u.copy_params.dst_arbPH);
    case PF_ArbFunc_FLAT_SIZE:
      if (!extra->u.flat_size_params.flat_sizePLu) return PF_Err_BAD_CALLBACK_PARAM;
      *extra->u.flat_size_params.flat_sizePLu = kVdbPathArbBytes;
      return PF_Err_NONE;
    case PF_ArbFunc_FLATTEN: return flattenPath(in_data, extra->u.flatten_params);
    case PF_ArbFunc_UNFLATTEN: return unflattenPath(in_data, extra->u.unflatten_params);
    // Paths do not blend: the left keyframe's value holds.
    case PF_ArbFunc_INTERPOLATE:
      return copyPath(in_data, extra->u.interp_params.left_arbH, extra->u.interp_params.interpPH);
    case PF_ArbFunc_COMPARE: return comparePaths(in_data, extra->u.compare_params);
    default: return PF_Err_NONE;
  }
}

bool isAERenderableFormat(const std::string& path) {
  // The last dot decides, so "scene.v2.OBJ" is judged by ".obj". A dot in a folder name does no
  // harm: "a.b/file" yields ".b/file", which matches nothing.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The name alone is judged; the file is not opened and need not exist.
  return ext == ".fbx" || ext == ".obj" || ext == ".glb" || ext == ".gltf";
}

}  // namespace smoke
