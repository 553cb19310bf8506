// PF suites: function tables acquired through the basic suite. Each table names itself
// (kName, kVersion) so the suite handler can acquire it without a separate list.
#pragma once

#include "platform/ae/api/pf_basic.h"
#include "platform/ae/api/pf_params.h"
#include "platform/ae/api/pf_pixels.h"

// Host memory handles. Values made here and through the utility callbacks of PF_InData live in
// one table: either route may lock or dispose a handle made by the other.
struct PF_HandleSuite2 {
  static constexpr const char* kName = "PF Handle Suite";
  static constexpr int32_t kVersion = 2;
  PF_Handle (*host_new_handle)(PF_HandleSize size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  PF_HandleSize (*host_get_handle_size)(PF_Handle handle);
  PF_Err (*host_resize_handle)(PF_HandleSize new_size, PF_Handle* handle);
};

// Colour parameters: the floating-point colour behind a checked-out colour definition.
struct PF_ColorParamSuite1 {
  static constexpr const char* kName = "PF ColorParamSuite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref, const PF_ParamDef* color_def,
                                                 PF_PixelFloat* fp_color);
};
