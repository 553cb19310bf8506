// Converting parameter values to and from the stream suites' form (non-finite numbers refused),
// and the journal's JSON of a value.
#include "platform/ae/host/stream_values.h"

#include <cmath>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"

namespace aehost {

namespace {

// Converts parameter values in both directions by switching on the parameter's declared type,
// which decides the stream field that is read or written. paramValueFromStream validates what
// comes in, while streamValueFromParam trusts the stored value and only refuses types it cannot
// express. Arbitrary data crosses as a new handle made from the old one's bytes, so the two sides
// do not share one. valueJson renders the same values as JSON, with hexText spelling out the
// bytes.
bool finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// Builds the value in a local and assigns it at the end, so a refused value leaves *out untouched.
A_Err paramValueFromStream(EffectInstance& fx, int index, const AEGP_StreamVal2& in, ParamValue* out) {
  const PF_ParamDef& d = fx.params().at(index).def;
  ParamValue v;
  switch (d.param_type) {
    case PF_Param_POINT_3D:
      if (!finite({in.three_d.x, in.three_d.y, in.three_d.z})) return A_Err_PARAMETER;
      v.num = {in.three_d.x, in.three_d.y, in.three_d.z, 0};
      break;
    case PF_Param_COLOR:
      if (!finite({in.color.redF, in.color.greenF, in.color.blueF, in.color.alphaF})) return A_Err_PARAMETER;
      v.num = {in.color.redF, in.color.greenF, in.color.blueF, in.color.alphaF};
      break;
    case PF_Param_LAYER: v.num[0] = in.layer_id; break;
    case PF_Param_FLOAT_SLIDER:
      // The finite test is needed besides the range: NaN compares false with both bounds and would
      // slip through.
      if (!finite({in.one_d}) || in.one_d < d.u.fs_d.valid_min || in.one_d > d.u.fs_d.valid_max) return A_Err_PARAMETER;
      v.num[0] = in.one_d;
      break;
    case PF_Param_SLIDER:
      if (!finite({in.one_d}) || in.one_d < d.u.sd.valid_min || in.one_d > d.u.sd.valid_max) return A_Err_PARAMETER;
      // Rounded after the range test, halves away from zero: with a range of 0 to 10, 2.5 becomes
      // 3, but 10.4 is refused, not rounded to 10.
      v.num[0] = std::round(in.one_d);
      break;
    case PF_Param_POPUP:
      // Choices count from 1: with three of them 2.6 selects 3, while 0.9 and 3.2 are refused.
      if (!finite({in.one_d}) || in.one_d < 1 || in.one_d > d.u.pd.num_choices) return A_Err_PARAMETER;
      v.num[0] = std::round(in.one_d);
      break;
    case PF_Param_CHECKBOX:
      if (!finite({in.one_d})) return A_Err_PARAMETER;
      // Anything but zero is on, so 0.2 and -1 both store 1.
      v.num[0] = in.one_d != 0 ? 1 : 0;
      break;
    case PF_Param_ANGLE:
      if (!finite({in.one_d})) return A_Err_PARAMETER;
      v.num[0] = in.one_d;
      break;
    case PF_Param_ARBITRARY_DATA: {
      HandleTable& handles = fx.host().handles();
      // The handle must be known to the table and alive before its bytes are read.
      if (!in.arbH || !handles.alive(in.arbH)) return A_Err_PARAMETER;
      v.arb = handles.createWith(handles.bytes(in.arbH));
      if (!v.arb) return A_Err_ALLOC;
      break;
    }
    default: return A_Err_PARAMETER;
  }
  *out = v;
  return A_Err_NONE;
}

// Clears *out first, so after an error it holds zeros, not an earlier value.
A_Err streamValueFromParam(EffectInstance& fx, int index, const ParamValue& v, AEGP_StreamVal2* out) {
  *out = {};
  switch (fx.params().at(index).def.param_type) {
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_POPUP:
    case PF_Param_CHECKBOX: out->one_d = v.num[0]; return A_Err_NONE;
    case PF_Param_POINT_3D: out->three_d = {v.num[0], v.num[1], v.num[2]}; return A_Err_NONE;
    // The stream's color starts with alpha, while num holds red, green, blue, alpha; hence index 3
    // comes first.
    case PF_Param_COLOR: out->color = {v.num[3], v.num[0], v.num[1], v.num[2]}; return A_Err_NONE;
    case PF_Param_LAYER: out->layer_id = static_cast<int32_t>(v.num[0]); return A_Err_NONE;
    case PF_Param_ARBITRARY_DATA:
      if (!v.arb) return A_Err_PARAMETER;
      out->arbH = fx.host().handles().createWith(fx.host().handles().bytes(v.arb));
      return out->arbH ? A_Err_NONE : A_Err_ALLOC;
    default: return A_Err_PARAMETER;  // no value a stream can hold
  }
}

// Two lowercase digits a byte, high half first: 10 gives "0a" and 47 gives "2f".
std::string hexText(const std::vector<uint8_t>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

nlohmann::json valueJson(EffectInstance& fx, int index, const ParamValue& v) {
  switch (fx.params().at(index).def.param_type) {
    case PF_Param_POINT_3D: return {v.num[0], v.num[1], v.num[2]};
    case PF_Param_COLOR: return {v.num[0], v.num[1], v.num[2], v.num[3]};
    case PF_Param_ARBITRARY_DATA: {
      // A value without a handle is written as zero bytes with an empty hex text.
      const std::vector<uint8_t> bytes = v.arb ? fx.host().handles().bytes(v.arb) : std::vector<uint8_t>{};
      return {{"bytes", bytes.size()}, {"hex", hexText(bytes)}};
    }
    // Every other type is written as its first number, including types the stream conversions
    // refuse.
    default: return v.num[0];
  }
}

}  // namespace aehost
