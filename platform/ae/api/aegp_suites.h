// Suites of the host's general plug-in interface and the PF service suites the effect calls
// outside parameter checkout. Each table names itself (kName, kVersion) for the suite handler.
#pragma once

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/pf_params.h"
#include "platform/ae/api/pf_pixels.h"

struct AEGP_UtilitySuite13 {
  static constexpr const char* kName = "AEGP Utility Suite";
  static constexpr int32_t kVersion = 13;
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name, AEGP_PluginID* plugin_id);
  A_Err (*AEGP_CauseIdleRoutinesToBeCalled)();
  // Runs a script; the result and error texts come back as memory handles the caller frees.
  A_Err (*AEGP_ExecuteScript)(AEGP_PluginID plugin_id, const A_char* script, A_Boolean platform_encoding,
                              AEGP_MemHandle* result, AEGP_MemHandle* error);
  // Changes between a start and its end are undone as one step named `name`; groups nest.
  A_Err (*AEGP_StartUndoGroup)(const A_char* name);
  A_Err (*AEGP_EndUndoGroup)();
};

struct AEGP_RegisterSuite5 {
  static constexpr const char* kName = "AEGP Register Suite";
  static constexpr int32_t kVersion = 5;
  A_Err (*AEGP_RegisterIdleHook)(AEGP_PluginID plugin_id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon);
  A_Err (*AEGP_RegisterCommandHook)(AEGP_PluginID plugin_id, AEGP_HookPriority priority, AEGP_Command command,
                                    AEGP_CommandHook hook, AEGP_CommandRefcon refcon);
};

struct AEGP_MemorySuite1 {
  static constexpr const char* kName = "AEGP Memory Suite";
  static constexpr int32_t kVersion = 1;
  A_Err (*AEGP_NewMemHandle)(AEGP_PluginID plugin_id, const A_char* what, uint64_t size, int32_t flags,
                             AEGP_MemHandle* mem);
  A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle mem);
  A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle mem, void** ptr);
  A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle mem);
  A_Err (*AEGP_GetMemHandleSize)(AEGP_MemHandle mem, uint64_t* size);
};

struct AEGP_PFInterfaceSuite1 {
  static constexpr const char* kName = "AEGP PF Interface Suite";
  static constexpr int32_t kVersion = 1;
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layer);
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect);
  A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, int32_t what_time, uint32_t time_scale,
                                        A_Time* comp_time);
  // The camera layer that is active at the time; null when the composition has none.
  A_Err (*AEGP_GetEffectCamera)(PF_ProgPtr effect_ref, const A_Time* comp_time, AEGP_LayerH* camera);
};

struct AEGP_LayerSuite9 {
  static constexpr const char* kName = "AEGP Layer Suite";
  static constexpr int32_t kVersion = 9;
  A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH comp, A_long* count);
  A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH comp, A_long index, AEGP_LayerH* layer);  // 0 is the top
  A_Err (*AEGP_GetLayerFromLayerID)(AEGP_CompH comp, int32_t id, AEGP_LayerH* layer);
  A_Err (*AEGP_GetLayerID)(AEGP_LayerH layer, int32_t* id);
  A_Err (*AEGP_GetLayerIndex)(AEGP_LayerH layer, A_long* index);
  A_Err (*AEGP_GetLayerName)(AEGP_LayerH layer, A_char* name, A_long capacity);
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layer, AEGP_CompH* comp);
  A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layer, AEGP_ObjectType* type);
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);
  A_Err (*AEGP_GetLayerParent)(AEGP_LayerH layer, AEGP_LayerH* parent);  // null at the top
  A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layer, AEGP_ItemH* item);
  A_Err (*AEGP_IsVideoActive)(AEGP_LayerH layer, AEGP_LTimeMode mode, const A_Time* time, A_Boolean* active);
  A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point);
  A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* duration);
  // Layer space to world space, parents included.
  A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* xform);
};

struct AEGP_CompSuite11 {
  static constexpr const char* kName = "AEGP Comp Suite";
  static constexpr int32_t kVersion = 11;
  A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH item, AEGP_CompH* comp);
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
  A_Err (*AEGP_GetMostRecentlyUsedComp)(AEGP_CompH* comp);
  A_Err (*AEGP_GetCompFramerate)(AEGP_CompH comp, double* fps);
};

struct AEGP_ItemSuite9 {
  static constexpr const char* kName = "AEGP Item Suite";
  static constexpr int32_t kVersion = 9;
  A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* item);
  A_Err (*AEGP_GetItemID)(AEGP_ItemH item, A_long* id);
  A_Err (*AEGP_GetItemType)(AEGP_ItemH item, AEGP_ItemType* type);
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH item, A_long* width, A_long* height);
  // A composition's length; items without time (still footage, folders) have 0.
  A_Err (*AEGP_GetItemDuration)(AEGP_ItemH item, A_Time* duration);
};

struct AEGP_FootageSuite5 {
  static constexpr const char* kName = "AEGP Footage Suite";
  static constexpr int32_t kVersion = 5;
  A_Err (*AEGP_GetMainFootageFromItem)(AEGP_ItemH item, AEGP_FootageH* footage);
  // The file path as NUL-terminated UTF-16 in a new memory handle the caller frees.
  A_Err (*AEGP_GetFootagePath)(AEGP_FootageH footage, A_long frame, A_long file_index, AEGP_MemHandle* path);
};

struct AEGP_ProjSuite6 {
  static constexpr const char* kName = "AEGP Project Suite";
  static constexpr int32_t kVersion = 6;
  A_Err (*AEGP_GetNumProjects)(A_long* count);
  A_Err (*AEGP_GetProjectByIndex)(A_long index, AEGP_ProjectH* project);
  A_Err (*AEGP_GetProjectBitDepth)(AEGP_ProjectH project, AEGP_ProjBitDepth* depth);
  // The project file's path as NUL-terminated UTF-8 in a memory handle the caller frees; an
  // empty text for a project never saved.
  A_Err (*AEGP_GetProjectPath)(AEGP_ProjectH project, AEGP_MemHandle* path);
};

struct AEGP_CameraSuite2 {
  static constexpr const char* kName = "AEGP Camera Suite";
  static constexpr int32_t kVersion = 2;
  A_Err (*AEGP_GetCameraType)(AEGP_LayerH camera, AEGP_CameraType* type);
  A_Err (*AEGP_GetDefaultCameraDistanceToImagePlane)(AEGP_CompH comp, double* distance);
};

struct AEGP_LightSuite3 {
  static constexpr const char* kName = "AEGP Light Suite";
  static constexpr int32_t kVersion = 3;
  A_Err (*AEGP_GetLightType)(AEGP_LayerH light, AEGP_LightType* type);
};

struct AEGP_StreamSuite6 {
  static constexpr const char* kName = "AEGP Stream Suite";
  static constexpr int32_t kVersion = 6;
  A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layer, AEGP_LayerStream which,
                                  AEGP_StreamRefH* stream);
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
  A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                                  const A_Time* time, A_Boolean pre_expression, AEGP_StreamValue2* value);
  A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* value);
  // The value without a stream reference.
  A_Err (*AEGP_GetLayerStreamValue)(AEGP_LayerH layer, AEGP_LayerStream which, AEGP_LTimeMode mode,
                                    const A_Time* time, A_Boolean pre_expression, AEGP_StreamVal2* value,
                                    AEGP_StreamType* type);
};

// Streams of an effect's parameters, and their flags in the effect controls.
struct AEGP_DynamicStreamSuite4 {
  static constexpr const char* kName = "AEGP Dynamic Stream Suite";
  static constexpr int32_t kVersion = 4;
  // Index 0 is the input layer, as in the parameter array.
  A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                          AEGP_StreamRefH* stream);
  A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags);
  A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean undoable,
                                     A_Boolean set);
  // Sets a parameter stream's value; a stream with keyframes refuses.
  A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, const AEGP_StreamValue2* value);
};

// Keyframes of a stream. Keys are counted from 0 in time order. Adding keys is a session:
// start, add key times (each gives the new key's index), set their values, end with `add` set
// to keep them or clear to drop them.
struct AEGP_KeyframeSuite4 {
  static constexpr const char* kName = "AEGP Keyframe Suite";
  static constexpr int32_t kVersion = 4;
  A_Err (*AEGP_GetStreamNumKFs)(AEGP_StreamRefH stream, A_long* count);
  A_Err (*AEGP_GetKeyframeTime)(AEGP_StreamRefH stream, A_long index, AEGP_LTimeMode mode, A_Time* time);
  // The caller disposes of the value (stream suite).
  A_Err (*AEGP_GetNewKeyframeValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, A_long index,
                                    AEGP_StreamValue2* value);
  A_Err (*AEGP_StartAddKeyframes)(AEGP_StreamRefH stream, AEGP_AddKeyframesInfoH* info);
  A_Err (*AEGP_AddKeyframes)(AEGP_AddKeyframesInfoH info, AEGP_LTimeMode mode, const A_Time* time, A_long* index);
  A_Err (*AEGP_SetAddKeyframe)(AEGP_AddKeyframesInfoH info, A_long index, const AEGP_StreamValue2* value);
  A_Err (*AEGP_EndAddKeyframes)(A_Boolean add, AEGP_AddKeyframesInfoH info);
  A_Err (*AEGP_DeleteKeyframe)(AEGP_StreamRefH stream, A_long index);
};

// The effects applied to a layer.
struct AEGP_EffectSuite4 {
  static constexpr const char* kName = "AEGP Effect Suite";
  static constexpr int32_t kVersion = 4;
  A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layer, A_long* count);
  A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID plugin_id, AEGP_LayerH layer, A_long index,
                                      AEGP_EffectRefH* effect);
  A_Err (*AEGP_GetInstalledKeyFromLayerEffect)(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* key);
  A_Err (*AEGP_GetEffectMatchName)(AEGP_InstalledEffectKey key, A_char* name, A_long capacity);
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
  // Sends the effect a command (COMPLETELY_GENERAL) with an extra record, at a time.
  A_Err (*AEGP_EffectCallGeneric)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, const A_Time* time,
                                  PF_Cmd cmd, void* extra);
};

struct AEGP_MaskSuite6 {
  static constexpr const char* kName = "AEGP Mask Suite";
  static constexpr int32_t kVersion = 6;
  A_Err (*AEGP_GetLayerNumMasks)(AEGP_LayerH layer, A_long* count);
  A_Err (*AEGP_GetLayerMaskByIndex)(AEGP_LayerH layer, A_long index, AEGP_MaskRefH* mask);
  A_Err (*AEGP_DisposeMask)(AEGP_MaskRefH mask);
  A_Err (*AEGP_GetNewMaskStream)(AEGP_PluginID plugin_id, AEGP_MaskRefH mask, AEGP_MaskStream which,
                                 AEGP_StreamRefH* stream);
};

struct AEGP_MaskOutlineSuite3 {
  static constexpr const char* kName = "AEGP Mask Outline Suite";
  static constexpr int32_t kVersion = 3;
  A_Err (*AEGP_IsMaskOutlineOpen)(AEGP_MaskOutlineValH outline, A_Boolean* open);
  // A closed outline has as many segments as vertices; an open one one fewer.
  A_Err (*AEGP_GetMaskOutlineNumSegments)(AEGP_MaskOutlineValH outline, A_long* segments);
  // `which` may equal the segment count of a closed outline: the first vertex again.
  A_Err (*AEGP_GetMaskOutlineVertexInfo)(AEGP_MaskOutlineValH outline, A_long which, AEGP_MaskVertex* vertex);
};

struct AEGP_TextLayerSuite1 {
  static constexpr const char* kName = "AEGP Text Layer Suite";
  static constexpr int32_t kVersion = 1;
  A_Err (*AEGP_GetNewTextOutlines)(AEGP_LayerH layer, const A_Time* time, AEGP_TextOutlinesH* outlines);
  A_Err (*AEGP_DisposeTextOutlines)(AEGP_TextOutlinesH outlines);
  A_Err (*AEGP_GetNumTextOutlines)(AEGP_TextOutlinesH outlines, A_long* count);
  A_Err (*AEGP_GetIndexedTextOutline)(AEGP_TextOutlinesH outlines, A_long index, PF_PathOutlinePtr* path);
};

// Paths of text outlines. A host may not offer it.
struct PF_PathDataSuite1 {
  static constexpr const char* kName = "PF Path Data Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*PF_PathIsOpen)(PF_PathOutlinePtr path, A_Boolean* open);
  PF_Err (*PF_PathNumSegments)(PF_PathOutlinePtr path, A_long* segments);
  PF_Err (*PF_PathVertexInfo)(PF_PathOutlinePtr path, A_long which, PF_PathVertex* vertex);
};

struct AEGP_RenderQueueSuite1 {
  static constexpr const char* kName = "AEGP Render Queue Suite";
  static constexpr int32_t kVersion = 1;
  A_Err (*AEGP_GetRenderQueueState)(AEGP_RenderQueueState* state);
};

struct AEGP_RQItemSuite3 {
  static constexpr const char* kName = "AEGP RQItem Suite";
  static constexpr int32_t kVersion = 3;
  A_Err (*AEGP_GetNumRQItems)(A_long* count);
  A_Err (*AEGP_GetRQItemByIndex)(A_long index, AEGP_RQItemRefH* item);
  A_Err (*AEGP_GetCompFromRQItem)(AEGP_RQItemRefH item, AEGP_CompH* comp);
  A_Err (*AEGP_GetRenderState)(AEGP_RQItemRefH item, AEGP_RenderItemStatus* status);
};

struct AEGP_RenderQueueMonitorSuite1 {
  static constexpr const char* kName = "AEGP RenderQueue Monitor Suite";
  static constexpr int32_t kVersion = 1;
  A_Err (*AEGP_RegisterListener)(AEGP_PluginID plugin_id, AEGP_RQM_Refcon refcon,
                                 const AEGP_RQM_FunctionBlock1* callbacks);
  A_Err (*AEGP_DeregisterListener)(AEGP_PluginID plugin_id, AEGP_RQM_Refcon refcon);
};

// Worlds the effect makes for itself.
struct PF_WorldSuite2 {
  static constexpr const char* kName = "PF World Suite";
  static constexpr int32_t kVersion = 2;
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, int32_t width, int32_t height, uint8_t clear_pix,
                        PF_PixelFormat format, PF_EffectWorld* world);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* format);
};

// A summary of a parameter's values over a time span, compared to tell whether anything changed.
struct PF_State {
  uint32_t words[4];
};
struct PF_ParamUtilsSuite3 {
  static constexpr const char* kName = "PF Param Utils Suite";
  static constexpr int32_t kVersion = 3;
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def);
  // index PF_ParamIndex_CHECK_ALL* summarises every parameter.
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex index, const A_Time* start,
                               const A_Time* duration, PF_State* state);
  PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* a, const PF_State* b, A_Boolean* same);
};
enum : PF_ParamIndex {
  PF_ParamIndex_CHECK_ALL = -1,
  PF_ParamIndex_CHECK_ALL_EXCEPT_LAYER_PARAMS = -2,
  PF_ParamIndex_CHECK_ALL_HONOR_EXCLUDE = -4,
};

// Window refreshes of the application.
struct PF_AdvAppSuite2 {
  static constexpr const char* kName = "PF AE Adv App Suite";
  static constexpr int32_t kVersion = 2;
  PF_Err (*PF_RefreshAllWindows)();
};

// The application's modal progress dialog.
struct PF_AppProgressDialogRec;
using PF_AppProgressDialogP = PF_AppProgressDialogRec*;
struct PF_AppSuite6 {
  static constexpr const char* kName = "PF AE App Suite";
  static constexpr int32_t kVersion = 6;
  PF_Err (*PF_CreateNewAppProgressDialog)(const A_UTF16Char* title, const A_UTF16Char* cancel_text,
                                          A_Boolean indeterminate, PF_AppProgressDialogP* dialog);
  // PF_Interrupt_CANCEL once the user has cancelled.
  PF_Err (*PF_AppProgressDialogUpdate)(PF_AppProgressDialogP dialog, A_long count, A_long total);
  PF_Err (*PF_DisposeAppProgressDialog)(PF_AppProgressDialogP dialog);
  // Asks the host to redraw part of a custom-UI window (the rectangle in the window's pixels).
  PF_Err (*PF_InvalidateRect)(PF_ContextH context, const PF_Rect* rect);
};

// The application's modal colour dialog on floating-point colours; PF_Interrupt_CANCEL when the
// user cancels (the result is then left alone).
struct PF_AppSuite1 {
  static constexpr const char* kName = "PF AE App Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*PF_AppColorPickerDialog)(const A_char* title, const PF_PixelFloat* sample, A_Boolean use_working_space,
                                    PF_PixelFloat* result);
};
