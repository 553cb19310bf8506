// Effect parameters: kinds, host flags, user-interface flags and the parameter definition with
// one union member per kind. The plug-in fills definitions to register parameters and reads
// them back, with the value at a time, when it checks a parameter out.
#pragma once

#include "platform/ae/api/pf_basic.h"
#include "platform/ae/api/pf_pixels.h"

using PF_ParamType = int32_t;
enum : PF_ParamType {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER,
  PF_Param_FLOAT_SLIDER,
  PF_Param_ANGLE,
  PF_Param_CHECKBOX,
  PF_Param_COLOR,
  PF_Param_POINT_3D,
  PF_Param_POPUP,
  PF_Param_BUTTON,
  PF_Param_NO_DATA,
  PF_Param_ARBITRARY_DATA,
  PF_Param_GROUP_START,
  PF_Param_GROUP_END,
  PF_Param_KIND_COUNT,
};

// Host flags (the `flags` field of a definition).
using PF_ParamFlags = int32_t;
enum : PF_ParamFlags {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_SUPERVISE = 1 << 0,                 // the effect hears of every change
  PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,          // no keyframes
  PF_ParamFlag_CANNOT_INTERP = 1 << 2,             // keyframes hold
  PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS = 1 << 3,  // projects saved without it get `value`
  PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 4,           // group starts closed
};

// User-interface flags (the `ui_flags` field).
using PF_ParamUIFlags = int32_t;
enum : PF_ParamUIFlags {
  PF_PUI_NONE = 0,
  PF_PUI_CONTROL = 1 << 0,             // custom-drawn control of ui_width x ui_height
  PF_PUI_DONT_ERASE_CONTROL = 1 << 1,
  PF_PUI_INVISIBLE = 1 << 2,
  PF_PUI_NO_ECW_UI = 1 << 3,           // not shown in the effect controls
  PF_PUI_DISABLED = 1 << 4,            // shown greyed out, not editable
};

constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;

struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  PF_FpShort dephault;
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  PF_FpShort curve_tolerance;
  int16_t precision;       // decimal places shown
  int16_t display_flags;
  uint32_t fs_flags;
  uint8_t use_exponent;
  PF_FpShort exponent;
};

struct PF_SliderDef {
  int32_t value;
  int32_t dephault;
  int32_t valid_min;
  int32_t valid_max;
  int32_t slider_min;
  int32_t slider_max;
  char value_str[32];
  char value_desc[32];
};

struct PF_CheckBoxDef {
  int32_t value;
  int32_t dephault;
  const char* nameptr;  // label shown beside the box
};

struct PF_PopupDef {
  int32_t value;        // 1-based choice
  int32_t dephault;
  int16_t num_choices;
  const char* namesptr;  // choices separated by '|'
};

struct PF_Point3DDef {
  PF_FpLong x_value;
  PF_FpLong y_value;
  PF_FpLong z_value;
  PF_FpLong x_dephault;
  PF_FpLong y_dephault;
  PF_FpLong z_dephault;
};

struct PF_AngleDef {
  PF_Fixed value;  // degrees, 16.16
  PF_Fixed dephault;
  PF_Fixed valid_min;
  PF_Fixed valid_max;
};

struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

struct PF_ButtonDef {
  int32_t value;
  const char* namesptr;  // the button's label
};

struct PF_ArbitraryDef {
  int32_t id;   // the parameter's disk id
  int32_t pad;
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;  // the effect's tag for the kind of value
};

union PF_ParamDefUnion {
  PF_FloatSliderDef fs_d;
  PF_SliderDef sd;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_Point3DDef point3d_d;
  PF_AngleDef ad;
  PF_ColorDef cd;
  PF_LayerDef ld;
  PF_ButtonDef button_d;
  PF_ArbitraryDef arb_d;
};

union PF_ParamDefId {
  int32_t id;            // disk id at registration
  int32_t change_flags;  // change flags when the effect writes a value back
};

enum : int32_t {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1 << 0,
};

struct PF_ParamDef {
  PF_ParamDefId uu;
  PF_ParamFlags flags;
  PF_ParamUIFlags ui_flags;
  int16_t ui_width;
  int16_t ui_height;
  PF_ParamType param_type;
  char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamDefUnion u;
};
using PF_ParamDefPtr = PF_ParamDef*;
using PF_ParamList = PF_ParamDef**;

const char* PF_ParamTypeName(PF_ParamType type);
