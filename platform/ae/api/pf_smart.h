// The two-pass render protocol: pre-render (PF_Cmd_SMART_PRE_RENDER) says which input pixels the
// effect needs and what identifies its result; render (PF_Cmd_SMART_RENDER) checks out the input
// and the output and draws. Data made in pre-render reaches render through the host, which frees
// it with the deleter the effect gave.
#pragma once

#include "platform/ae/api/pf_basic.h"
#include "platform/ae/api/pf_pixels.h"

using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

enum : int32_t {
  PF_ChannelMask_ALPHA = 1 << 0,
  PF_ChannelMask_RED = 1 << 1,
  PF_ChannelMask_GREEN = 1 << 2,
  PF_ChannelMask_BLUE = 1 << 3,
  PF_ChannelMask_ARGB = 15,
};

using PF_GPU_Framework = int32_t;
enum : PF_GPU_Framework { PF_GPU_Framework_NONE = 0 };

struct PF_RenderRequest {
  PF_LRect rect;                       // the pixels wanted, in layer coordinates
  int32_t field;
  int32_t channel_mask;                // PF_ChannelMask_* bits
  uint8_t preserve_rgb_of_zero_alpha;
};

// What a checkout in pre-render tells the effect about the checked-out input.
struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  int32_t solid;
  int32_t ref_width;
  int32_t ref_height;
};

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  int16_t bitdepth;  // 8, 16 or 32
  PF_GPU_Framework what_gpu;
  uint32_t device_index;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  uint8_t solid;
  int32_t flags;
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  // `index` is the parameter index of the layer (0: the effect's input); `checkout_id` names the
  // checkout again in render.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t checkout_id,
                           const PF_RenderRequest* req, int32_t what_time, int32_t time_step,
                           uint32_t time_scale, PF_CheckoutResult* result);
  // Mixes extra bytes into the identity by which the host caches the frame.
  PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, uint32_t buf_size, const void* buf);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  int16_t bitdepth;
  void* pre_render_data;
  PF_GPU_Framework what_gpu;
  uint32_t device_index;
};

struct PF_SmartRenderCallbacks {
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_id, PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};
