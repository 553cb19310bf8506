// Parameter kinds by name, for the messages of the host and the plug-in.
#include "platform/ae/api/pf_params.h"

// Turns a parameter kind into a fixed word for messages through one switch; the results are string
// literals, so callers may keep them and must not free them.
const char* PF_ParamTypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_FLOAT_SLIDER: return "float slider";
    case PF_Param_ANGLE: return "angle";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_COLOR: return "colour";
    case PF_Param_POINT_3D: return "3-D point";
    case PF_Param_POPUP: return "popup";
    case PF_Param_BUTTON: return "button";
    case PF_Param_NO_DATA: return "no data";
    case PF_Param_ARBITRARY_DATA: return "arbitrary";
    case PF_Param_GROUP_START: return "group start";
    case PF_Param_GROUP_END: return "group end";
    // Also reached by PF_Param_RESERVED (-1) and PF_Param_KIND_COUNT (13), so the result is never
    // null.
    default: return "unknown";
  }
}
