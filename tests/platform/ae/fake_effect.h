// A small effect for driving the host: a few parameters of each kind, one of them an arbitrary
// value holding a double that blends linearly.
#pragma once

#include <cstring>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/host/effect_module.h"

namespace fake {

// Indices of the fake effect's parameters (0 is the host's input layer).
enum : int {
  // The order must match the order of the calls in addAll, since each add passes -1 as its place
  // and a parameter is then known by its position. addAll makes 13 calls, so with the input layer
  // at 0, kParamCount comes to 14. A parameter added in one place and not in the other shifts
  // every index after it.
  kAmount = 1, kMode, kWhere, kTint, kOn, kTurn, kGroup, kCount, kGroupAmount, kGroupEnd, kBlob, kGo, kSource,
  kParamCount
};

// Shared by the effect's callbacks and the tests: a test sets declaredCount before set-up, and the
// callbacks count into the other two fields.
struct Control {
  // addAll adds its 13 parameters whatever this holds, so another value makes the reported count
  // disagree with what was added.
  int declaredCount = kParamCount;  // what PARAMS_SETUP reports
  int interpolations = 0;
  int disposals = 0;
};
// The static of an inline function is one object for the whole program, so its values last from
// one test to the next. A test that depends on them resets them first with `control() = {}`.
inline Control& control() {
  static Control c;
  return c;
}

// The zero fill matters: callers set only the fields they need, and a limit or default left out is
// 0. `name` is copied without a length check, so it must fit d.name with its terminator.
inline PF_ParamDef blank(PF_ParamType type, const char* name, int id) {
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = type;
  std::strcpy(d.name, name);
  d.uu.id = id;
  return d;
}

// `out` is written only on success, and the new handle then belongs to whoever asked for it. When
// the lock fails the handle is disposed here, because the caller gets nothing it could dispose.
inline PF_Err newBlob(PF_InData* in, double v, PF_ArbitraryH* out) {
  PF_Handle h = in->utils->host_new_handle(sizeof(double));
  if (!h) return PF_Err_OUT_OF_MEMORY;
  void* p = in->utils->host_lock_handle(h);
  if (!p) {
    in->utils->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  std::memcpy(p, &v, sizeof v);
  in->utils->host_unlock_handle(h);
  *out = h;
  return PF_Err_NONE;
}

// Gives 0 when the handle cannot be locked, which looks the same as a stored 0. The unlock sits
// inside the branch so that a failed lock is not followed by an unmatched unlock.
inline double blobValue(PF_InData* in, PF_ArbitraryH h) {
  double v = 0;
  if (void* p = in->utils->host_lock_handle(h)) {
    std::memcpy(&v, p, sizeof v);
    in->utils->host_unlock_handle(h);
  }
  return v;
}

// Stops at the first error, leaving the parameters added so far in place.
inline PF_Err addAll(PF_InData* in) {
  // `d` is taken by value, so the host gets the address of a copy and the local definition can be
  // reused for the next parameter.
  auto add = [in](PF_ParamDef d) { return in->inter.add_param(in->effect_ref, -1, &d); };
  PF_ParamDef d = blank(PF_Param_FLOAT_SLIDER, "Amount", 10);
  d.u.fs_d.value = d.u.fs_d.dephault = 5;
  d.u.fs_d.valid_min = 0;
  d.u.fs_d.valid_max = 100;
  if (PF_Err e = add(d)) return e;
  d = blank(PF_Param_POPUP, "Mode", 11);
  d.u.pd.num_choices = 3;
  d.u.pd.value = d.u.pd.dephault = 2;
  d.u.pd.namesptr = "Alpha|Beta|Gamma";
  if (PF_Err e = add(d)) return e;
  d = blank(PF_Param_POINT_3D, "Where", 12);
  d.u.point3d_d.x_dephault = 1;
  d.u.point3d_d.y_dephault = 2;
  d.u.point3d_d.z_dephault = 3;
  if (PF_Err e = add(d)) return e;
  d = blank(PF_Param_COLOR, "Tint", 13);
  d.u.cd.value = d.u.cd.dephault = PF_Pixel{255, 255, 0, 51};
  if (PF_Err e = add(d)) return e;
  d = blank(PF_Param_CHECKBOX, "On", 14);
  d.u.bd.dephault = 1;
  d.u.bd.nameptr = "";
  if (PF_Err e = add(d)) return e;
  if (PF_Err e = add(blank(PF_Param_ANGLE, "Turn", 15))) return e;
  if (PF_Err e = add(blank(PF_Param_GROUP_START, "Group A", 16))) return e;
  d = blank(PF_Param_SLIDER, "Count", 17);
  d.u.sd.dephault = 3;
  d.u.sd.valid_min = 1;
  d.u.sd.valid_max = 9;
  if (PF_Err e = add(d)) return e;
  // The second parameter named "Amount": only its id (18) and its index (kGroupAmount) tell it
  // from the first, so a lookup by name alone is ambiguous. Its range is 0 to 1, the lower end
  // coming from blank.
  d = blank(PF_Param_FLOAT_SLIDER, "Amount", 18);
  d.u.fs_d.valid_max = 1;
  if (PF_Err e = add(d)) return e;
  if (PF_Err e = add(blank(PF_Param_GROUP_END, "", 19))) return e;
  d = blank(PF_Param_ARBITRARY_DATA, "Blob", 20);
  d.u.arb_d.id = 20;
  // The default value has to exist before the parameter is added, as the definition carries its
  // handle.
  if (PF_Err e = newBlob(in, 0.5, &d.u.arb_d.dephault)) return e;
  if (PF_Err e = add(d)) return e;
  d = blank(PF_Param_BUTTON, "Go", 21);
  d.flags = PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_CANNOT_INTERP;
  d.u.button_d.namesptr = "Go!";
  if (PF_Err e = add(d)) return e;
  return add(blank(PF_Param_LAYER, "Source", 22));
}

inline PF_Err arbitrary(PF_InData* in, PF_ArbParamsExtra* x) {
  switch (x->which_function) {
    case PF_ArbFunc_NEW: return newBlob(in, 0.5, x->u.new_params.arbPH);
    case PF_ArbFunc_DISPOSE:
      ++control().disposals;
      in->utils->host_dispose_handle(x->u.dispose_params.arbH);
      return PF_Err_NONE;
    case PF_ArbFunc_FLAT_SIZE: *x->u.flat_size_params.flat_sizePLu = sizeof(double); return PF_Err_NONE;
    case PF_ArbFunc_FLATTEN: {
      // The size is checked before the copy, so a buffer of another size is refused and not
      // touched.
      if (x->u.flatten_params.buf_sizeLu != sizeof(double)) return PF_Err_BAD_CALLBACK_PARAM;
      double v = blobValue(in, x->u.flatten_params.arbH);
      std::memcpy(x->u.flatten_params.flat_dataPV, &v, sizeof v);
      return PF_Err_NONE;
    }
    case PF_ArbFunc_UNFLATTEN: {
      if (x->u.unflatten_params.buf_sizeLu != sizeof(double)) return PF_Err_BAD_CALLBACK_PARAM;
      double v;
      std::memcpy(&v, x->u.unflatten_params.flat_dataPV, sizeof v);
      return newBlob(in, v, x->u.unflatten_params.arbPH);
    }
    case PF_ArbFunc_INTERPOLATE: {
      ++control().interpolations;
      const PF_ArbInterpParams& p = x->u.interp_params;
      // Both inputs are read and left as they are; the blend goes into a new handle. With 0.5 on
      // the left, 1.5 on the right and tF 0.25 the result is 0.5 + 1.0 * 0.25 = 0.75.
      const double a = blobValue(in, p.left_arbH), b = blobValue(in, p.right_arbH);
      return newBlob(in, a + (b - a) * p.tF, p.interpPH);
    }
    case PF_ArbFunc_COMPARE:
      *x->u.compare_params.compareP = blobValue(in, x->u.compare_params.a_arbH) == blobValue(in, x->u.compare_params.b_arbH)
                                          ? PF_ArbCompare_EQUAL
                                          : PF_ArbCompare_NOT_EQUAL;
      return PF_Err_NONE;
    default: return PF_Err_NONE;
  }
}

// Commands not handled here succeed and do nothing. `extra` is cast according to the command, so
// each cast must stay behind its own check of `cmd`.
inline PF_Err entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef*, void* extra) {
  // Pressing "Go" sets "Amount" to 42 through the parameter array.
  if (cmd == PF_Cmd_USER_CHANGED_PARAM && extra && static_cast<PF_UserChangedParamExtra*>(extra)->param_index == kGo) {
    params[kAmount]->u.fs_d.value = 42;
    params[kAmount]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    params[kWhere]->u.point3d_d.x_value = -1;  // changed but not marked: not written back
    return PF_Err_NONE;
  }
  if (cmd == PF_Cmd_PARAMS_SETUP) {
    PF_Err e = addAll(in);
    // Set even when addAll failed; the error is returned after it.
    out->num_params = control().declaredCount;
    return e;
  }
  if (cmd == PF_Cmd_ARBITRARY_CALLBACK) return arbitrary(in, static_cast<PF_ArbParamsExtra*>(extra));
  return PF_Err_NONE;
}

inline aehost::EffectModule module() {
  aehost::EffectModule m;
  m.name = "Fake";
  m.matchName = "TestFake";
  m.entry = &entry;
  return m;
}

}  // namespace fake
