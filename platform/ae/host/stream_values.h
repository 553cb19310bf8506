// Effect parameter values as the stream and keyframe suites carry them, both ways, and as the
// host's journal writes them.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/host/param_stream.h"

namespace aehost {

class EffectInstance;

// A stream value for parameter `index` as the host stores it. Numbers must be finite and, for
// sliders and popups, inside the registered range or choices; an arbitrary value's handle is
// copied (the caller keeps and frees its own). A_Err_PARAMETER for anything else.
A_Err paramValueFromStream(EffectInstance& fx, int index, const AEGP_StreamVal2& in, ParamValue* out);

// The stream value of a stored value; arbitrary data gets a new handle the caller disposes of.
A_Err streamValueFromParam(EffectInstance& fx, int index, const ParamValue& in, AEGP_StreamVal2* out);

// The value as numbers (a list for points and colours) or {"bytes": n, "hex": ..} for data.
nlohmann::json valueJson(EffectInstance& fx, int index, const ParamValue& v);
// Bytes as lower-case hexadecimal digits, two per byte.
std::string hexText(const std::vector<uint8_t>& bytes);

}  // namespace aehost
