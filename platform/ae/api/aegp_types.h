// Types of the host's general plug-in interface: opaque references to the project's objects,
// times, matrices, stream values and the enumerations the suites take and return.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_basic.h"

using A_Err = int32_t;
using A_long = int32_t;
using A_Boolean = uint8_t;
using A_char = char;
using A_UTF16Char = uint16_t;
using AEGP_PluginID = int32_t;

enum : A_Err { A_Err_NONE = 0, A_Err_GENERIC = 1, A_Err_PARAMETER = 2, A_Err_ALLOC = 3 };

struct A_Time {
  int32_t value;
  uint32_t scale;
};
struct A_FloatPoint {
  double x;
  double y;
};
struct A_FloatPoint3 {
  double x;
  double y;
  double z;
};
struct A_Matrix4 {
  double mat[4][4];  // row vectors: a point is [x y z 1] times the matrix
};

struct AEGP_ColorVal {
  double alphaF;
  double redF;
  double greenF;
  double blueF;
};

// Opaque references; the host gives their meaning.
struct AEGP_LayerRec;
struct AEGP_CompRec;
struct AEGP_ItemRec;
struct AEGP_ProjectRec;
struct AEGP_FootageRec;
struct AEGP_StreamRec;
struct AEGP_EffectRec;
struct AEGP_MemRec;
struct AEGP_RQItemRec;
struct AEGP_GlobalRec;
struct AEGP_MaskRec;
struct AEGP_MaskOutlineRec;
struct AEGP_TextOutlinesRec;
struct AEGP_AddKeyframesInfoRec;
struct PF_PathOutlineRec;
using AEGP_LayerH = AEGP_LayerRec*;
using AEGP_CompH = AEGP_CompRec*;
using AEGP_ItemH = AEGP_ItemRec*;
using AEGP_ProjectH = AEGP_ProjectRec*;
using AEGP_FootageH = AEGP_FootageRec*;
using AEGP_StreamRefH = AEGP_StreamRec*;
using AEGP_EffectRefH = AEGP_EffectRec*;
using AEGP_MemHandle = AEGP_MemRec*;
using AEGP_RQItemRefH = AEGP_RQItemRec*;
using AEGP_GlobalRefcon = AEGP_GlobalRec*;
using AEGP_MaskRefH = AEGP_MaskRec*;
using AEGP_MaskOutlineValH = AEGP_MaskOutlineRec*;
using AEGP_TextOutlinesH = AEGP_TextOutlinesRec*;
using AEGP_AddKeyframesInfoH = AEGP_AddKeyframesInfoRec*;
using PF_PathOutlinePtr = PF_PathOutlineRec*;
using AEGP_InstalledEffectKey = int32_t;
using AEGP_IdleRefcon = void*;
using AEGP_CommandRefcon = void*;
using AEGP_Command = int32_t;

using AEGP_ObjectType = int32_t;
enum : AEGP_ObjectType {
  AEGP_ObjectType_NONE = 0,
  AEGP_ObjectType_AV = 1,  // solids, images, footage and nulls
  AEGP_ObjectType_LIGHT = 2,
  AEGP_ObjectType_CAMERA = 3,
  AEGP_ObjectType_TEXT = 4,
  AEGP_ObjectType_VECTOR = 5,  // shape layers
};

using AEGP_LayerFlags = int32_t;
enum : AEGP_LayerFlags {
  AEGP_LayerFlag_NONE = 0,
  AEGP_LayerFlag_VIDEO_ACTIVE = 0x1,
  AEGP_LayerFlag_NULL_LAYER = 0x2,
  AEGP_LayerFlag_EFFECTS_ACTIVE = 0x4,  // the layer's effects switch is on
  AEGP_LayerFlag_LAYER_IS_3D = 0x200,
  AEGP_LayerFlag_GUIDE_LAYER = 0x40000,  // shown while working, never rendered
};

using AEGP_LTimeMode = int32_t;
enum : AEGP_LTimeMode { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

using AEGP_LayerStream = int32_t;
enum : AEGP_LayerStream {
  AEGP_LayerStream_ANCHORPOINT = 1,
  AEGP_LayerStream_POSITION,
  AEGP_LayerStream_SCALE,
  AEGP_LayerStream_ROTATION,  // about z
  AEGP_LayerStream_ROTATE_X,
  AEGP_LayerStream_ROTATE_Y,
  AEGP_LayerStream_ORIENTATION,
  AEGP_LayerStream_OPACITY,
  AEGP_LayerStream_ZOOM,
  AEGP_LayerStream_INTENSITY,
  AEGP_LayerStream_COLOR,
  AEGP_LayerStream_CONE_ANGLE,
  AEGP_LayerStream_CONE_FEATHER,
  AEGP_LayerStream_SHADOW_DARKNESS,
  AEGP_LayerStream_LIGHT_FALLOFF_TYPE,  // a menu: 1 none, 2 smooth, 3 inverse square clamped
  AEGP_LayerStream_LIGHT_FALLOFF_START,
  AEGP_LayerStream_LIGHT_FALLOFF_DISTANCE,
  AEGP_LayerStream_COUNT
};

using AEGP_StreamType = int32_t;
enum : AEGP_StreamType {
  AEGP_StreamType_NO_DATA = 0,
  AEGP_StreamType_OneD,
  AEGP_StreamType_TwoD,
  AEGP_StreamType_ThreeD,
  AEGP_StreamType_COLOR,
  AEGP_StreamType_LAYER_ID,
  AEGP_StreamType_MASK,
};

using AEGP_MaskStream = int32_t;
enum : AEGP_MaskStream { AEGP_MaskStream_OUTLINE = 1 };

// One vertex of a mask or path outline: its position and its tangents, which are offsets from
// the vertex (masks; paths as the host gives them).
struct AEGP_MaskVertex {
  double x;
  double y;
  double tan_in_x;
  double tan_in_y;
  double tan_out_x;
  double tan_out_y;
};
using PF_PathVertex = AEGP_MaskVertex;

// Flags of a stream in the effect controls.
using AEGP_DynStreamFlags = int32_t;
enum : AEGP_DynStreamFlags {
  AEGP_DynStreamFlag_ACTIVE_EYEBALL = 1 << 0,
  AEGP_DynStreamFlag_HIDDEN = 1 << 1,
  AEGP_DynStreamFlag_DISABLED = 1 << 2,
  AEGP_DynStreamFlag_ELIDED = 1 << 3,
};

union AEGP_StreamVal2 {
  A_FloatPoint3 three_d;
  A_FloatPoint two_d;
  double one_d;
  AEGP_ColorVal color;
  int32_t layer_id;            // layer parameters: the picked layer's id, 0 for none
  AEGP_MaskOutlineValH mask;   // mask outlines
  PF_ArbitraryH arbH;          // arbitrary-data parameters: the value's handle
};
struct AEGP_StreamValue2 {
  AEGP_StreamRefH streamH;
  AEGP_StreamVal2 val;
};

using AEGP_CameraType = int32_t;
enum : AEGP_CameraType { AEGP_CameraType_NONE = -1, AEGP_CameraType_PERSPECTIVE = 0, AEGP_CameraType_ORTHOGRAPHIC = 1 };

using AEGP_LightType = int32_t;
enum : AEGP_LightType {
  AEGP_LightType_NONE = -1,
  AEGP_LightType_PARALLEL = 0,
  AEGP_LightType_SPOT = 1,
  AEGP_LightType_POINT = 2,
  AEGP_LightType_AMBIENT = 3,
};

// The project's colour depth per channel.
using AEGP_ProjBitDepth = int32_t;
enum : AEGP_ProjBitDepth { AEGP_ProjBitDepth_8 = 0, AEGP_ProjBitDepth_16 = 1, AEGP_ProjBitDepth_32 = 2 };

using AEGP_ItemType = int32_t;
enum : AEGP_ItemType {
  AEGP_ItemType_NONE = 0,
  AEGP_ItemType_FOLDER = 1,
  AEGP_ItemType_COMP = 2,
  AEGP_ItemType_SOLID = 3,
  AEGP_ItemType_FOOTAGE = 4,
};

using AEGP_RenderQueueState = int32_t;
enum : AEGP_RenderQueueState {
  AEGP_RenderQueueState_STOPPED = 0,
  AEGP_RenderQueueState_PAUSED = 1,
  AEGP_RenderQueueState_RENDERING = 2,
};

using AEGP_RenderItemStatus = int32_t;
enum : AEGP_RenderItemStatus {
  AEGP_RenderItemStatus_WILL_CONTINUE = -1,
  AEGP_RenderItemStatus_NONE = 0,
  AEGP_RenderItemStatus_NEEDS_OUTPUT = 1,
  AEGP_RenderItemStatus_UNQUEUED = 2,
  AEGP_RenderItemStatus_QUEUED = 3,
  AEGP_RenderItemStatus_RENDERING = 4,
  AEGP_RenderItemStatus_USER_STOPPED = 5,
  AEGP_RenderItemStatus_ERR_STOPPED = 6,
  AEGP_RenderItemStatus_DONE = 7,
};

using AEGP_HookPriority = int32_t;
enum : AEGP_HookPriority { AEGP_HP_BeforeAE = 1, AEGP_HP_AfterAE = 2 };
enum : AEGP_Command { AEGP_Command_ALL = 0 };

// The render-queue monitor: a listener's callbacks around a queue render.
using AEGP_RQM_SessionId = uint64_t;
using AEGP_RQM_ItemId = uint64_t;
using AEGP_RQM_FrameId = uint64_t;
struct AEGP_RQM_Refcon_Rec;
using AEGP_RQM_Refcon = AEGP_RQM_Refcon_Rec*;
struct AEGP_RQM_BasicData {
  const struct SPBasicSuite* pica_basicP;
  AEGP_PluginID aegp_plug_id;
  AEGP_RQM_Refcon aegp_refconPV;
};
using AEGP_RQM_FinishedStatus = int32_t;
enum : AEGP_RQM_FinishedStatus {
  AEGP_RQM_FinishedStatus_UNKNOWN = 0,
  AEGP_RQM_FinishedStatus_SUCCEEDED = 1,
  AEGP_RQM_FinishedStatus_ABORTED = 2,
  AEGP_RQM_FinishedStatus_ERRED = 3,
};
struct AEGP_RQM_FunctionBlock1 {
  A_Err (*AEGP_RQM_RenderJobStarted)(AEGP_RQM_BasicData* basic, AEGP_RQM_SessionId job);
  A_Err (*AEGP_RQM_RenderJobEnded)(AEGP_RQM_BasicData* basic, AEGP_RQM_SessionId job);
  A_Err (*AEGP_RQM_RenderJobItemStarted)(AEGP_RQM_BasicData* basic, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item);
  A_Err (*AEGP_RQM_RenderJobItemUpdated)(AEGP_RQM_BasicData* basic, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item,
                                         AEGP_RQM_FrameId frame);
  A_Err (*AEGP_RQM_RenderJobItemEnded)(AEGP_RQM_BasicData* basic, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item,
                                       AEGP_RQM_FinishedStatus status);
  A_Err (*AEGP_RQM_RenderJobItemReportLog)(AEGP_RQM_BasicData* basic, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item,
                                           A_Boolean is_error, const A_UTF16Char* log);
};

// The entry of a general plug-in (the effect's companion), called once when the host starts.
using AEGP_PluginInitFunc = A_Err (*)(const struct SPBasicSuite* basic, A_long major_version, A_long minor_version,
                                      AEGP_PluginID plugin_id, AEGP_GlobalRefcon* global_refcon);

// Commands of the render queue's Render button.
enum : AEGP_Command { AEGP_Command_RENDER_QUEUE = 2302, AEGP_Command_RENDER_QUEUE_ALT = 2303 };

using AEGP_IdleHook = A_Err (*)(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon, int32_t* max_sleep);
using AEGP_CommandHook = A_Err (*)(AEGP_GlobalRefcon plugin_refcon, AEGP_CommandRefcon refcon,
                                   AEGP_Command command, AEGP_HookPriority priority, A_Boolean already_handled,
                                   A_Boolean* handled);
