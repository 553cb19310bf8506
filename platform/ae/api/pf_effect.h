// The effect command interface: command numbers, output flags, the input and output records of
// every command, the host's callbacks in the input record, and the entry point signatures.
#pragma once

#include "platform/ae/api/pf_arbitrary.h"
#include "platform/ae/api/pf_basic.h"
#include "platform/ae/api/pf_params.h"
#include "platform/ae/api/pf_pixels.h"
#include "platform/ae/api/sp_basic.h"

using PF_Cmd = int32_t;
enum : PF_Cmd {
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
};

// Output flags, by bit.
enum : int32_t {
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 0,  // return_msg is an error the host shows
  PF_OutFlag_WIDE_TIME_INPUT = 1 << 1,
  PF_OutFlag_PIX_INDEPENDENT = 1 << 10,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};
enum : int32_t {
  PF_OutFlag2_I_USE_3D_CAMERA = 1 << 1,
  PF_OutFlag2_I_USE_3D_LIGHTS = 1 << 2,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1 << 3,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
  PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT = 1 << 17,
  PF_OutFlag2_I_MIX_GUID_DEPENDENCIES = 1 << 21,
  PF_OutFlag2_CUSTOM_UI_ASYNC_MANAGER = 1 << 24,
};

// Render quality the host asks for.
using PF_Quality = int32_t;
enum : PF_Quality { PF_Quality_LO = 0, PF_Quality_HI = 1 };

// Where a custom-drawn control receives events.
enum : int32_t {
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2,
};
struct PF_CustomUIInfo {
  int32_t events;  // PF_CustomEFlag_* bits
  int32_t comp_ui_width;
  int32_t comp_ui_height;
  int32_t comp_ui_alignment;
  int32_t layer_ui_width;
  int32_t layer_ui_height;
  int32_t layer_ui_alignment;
  int32_t preview_ui_width;
  int32_t preview_ui_height;
  int32_t preview_ui_alignment;
};

// Parameter callbacks. `effect_ref` is the instance's identity from PF_InData.
struct PF_InteractCallbacks {
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                           int32_t time_step, uint32_t time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // index -1 appends the definition at the end of the parameter list.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  // Non-zero (PF_Interrupt_CANCEL) when the user asked to stop.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  // Reports `count` of `total` done; returns what abort would.
  PF_Err (*progress)(PF_ProgPtr effect_ref, int32_t count, int32_t total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
};

struct PF_ANSICallbacks {
  char* (*strcpy)(char* dest, const char* src);
};

// Utility callbacks; the handle functions share the handle suite's table.
struct PF_UtilCallbacks {
  PF_ANSICallbacks ansi;
  PF_Handle (*host_new_handle)(PF_HandleSize size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  PF_HandleSize (*host_get_handle_size)(PF_Handle handle);
  PF_Err (*host_resize_handle)(PF_HandleSize new_size, PF_Handle* handle);
};

struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  const SPBasicSuite* pica_basicP;
  int32_t appl_id;
  int32_t num_params;
  // Time of the call in host units: seconds = time / time_scale.
  int32_t current_time;
  int32_t time_step;
  int32_t total_time;
  int32_t local_time_step;
  uint32_t time_scale;
  // Size of the effect's layer and the current resolution factors.
  int32_t width;
  int32_t height;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_LRect extent_hint;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  PF_Quality quality;
  int32_t bit_depth;  // 8, 16 or 32: the project's colour depth
};

struct PF_OutData {
  uint32_t my_version;
  int32_t out_flags;
  int32_t out_flags2;
  int32_t num_params;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  int32_t width;
  int32_t height;
  PF_Point origin;
  char return_msg[256];
};

// The extra record of PF_Cmd_USER_CHANGED_PARAM: which parameter the user changed. The effect
// may change values in the parameter array and mark them with PF_ChangeFlag_CHANGED_VALUE; the
// host writes those back.
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

// The effect command entry and the registration entry a plug-in module exports.
using PF_EffectEntryFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                      PF_ParamDef* params[], PF_LayerDef* output, void* extra);
using PF_RegisterCallback = PF_Err (*)(void* plugin_ref, const char* name, const char* match_name,
                                       const char* category, const char* entry_point_name,
                                       uint32_t kind, int32_t api_version, int32_t api_subversion,
                                       int32_t reserved, const char* support_url);
using PF_PluginDataEntryFunc = PF_Err (*)(void* plugin_ref, PF_RegisterCallback register_cb,
                                          const SPBasicSuite* basic, const char* host_name,
                                          const char* host_version);
