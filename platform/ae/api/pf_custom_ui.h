// Custom-UI events of an effect's controls and the composition viewer, as the host sends them
// with PF_Cmd_EVENT, and the suite that hands a drawing reference for an event's context.
#pragma once

#include <cstdint>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_basic.h"

using PF_EventType = int32_t;
enum : PF_EventType {
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_ADJUST_CURSOR = 8,
};

using PF_WindowType = int32_t;
enum : PF_WindowType { PF_Window_COMP = 0, PF_Window_LAYER = 1, PF_Window_EFFECT = 2 };

// Where in an effect-controls row the event happened.
using PF_EffectArea = int32_t;
enum : PF_EffectArea { PF_EA_NONE = 0, PF_EA_PARAM_TITLE = 1, PF_EA_CONTROL = 2 };

// Out flags an event handler sets.
enum : int32_t {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1 << 0,
  PF_EO_ALWAYS_UPDATE = 1 << 1,
  PF_EO_NEVER_UPDATE = 1 << 2,
  PF_EO_UPDATE_NOW = 1 << 3,
};

// Modifier keys held during a click or drag.
enum : int32_t {
  PF_Mod_NONE = 0,
  PF_Mod_CMD_CTRL_KEY = 1 << 8,
  PF_Mod_SHIFT_KEY = 1 << 9,
  PF_Mod_OPT_ALT_KEY = 1 << 11,
};

// Cursors an adjust-cursor event may ask for.
using PF_CursorType = int32_t;
enum : PF_CursorType { PF_Cursor_NONE = 0, PF_Cursor_ARROW = 1, PF_Cursor_CROSSHAIRS = 8, PF_Cursor_MOVE = 10,
                       PF_Cursor_RESIZE_HORIZONTAL = 22 };

// The window an event belongs to. The host owns it for the life of the window.
struct PF_ContextRecord {
  PF_WindowType w_type;
  int32_t reserved;
  void* host_window;  // the host's own reference of the window
};
using PF_ContextH = PF_ContextRecord*;

struct PF_DoClickEventInfo {
  PF_Point screen_point;
  int32_t modifiers;
  int32_t continue_refcon[4];  // kept by the effect between the events of one drag
  A_Boolean double_click;
  A_Boolean send_drag;  // the effect asks for drag events after this click
  A_Boolean last_time;  // the last event of a drag (the button came up)
  int32_t num_clicks;
};

struct PF_DrawEventInfo {
  PF_Rect update_rect;
  int32_t depth;
};

struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  int32_t modifiers;
  PF_CursorType set_cursor;  // written by the effect
};

union PF_EventUnion {
  PF_DoClickEventInfo do_click;
  PF_DrawEventInfo draw;
  PF_AdjustCursorEventInfo adjust_cursor;
};

// Which control of the effect-controls window.
struct PF_EffectWindowInfo {
  int32_t index;  // parameter index
  PF_EffectArea area;
  PF_Rect current_frame;  // the control's frame in the window
  int32_t param_title_frame_right;
  int32_t horiz_offset;
};

// Coordinate services of the composition window, 16.16 fixed point.
struct PF_FixedPoint {
  PF_Fixed x, y;
};
struct PF_EventCallbacks {
  void* refcon;
  PF_Err (*layer_to_comp)(void* refcon, PF_ContextH context, int32_t curr_time, int32_t time_scale,
                          PF_FixedPoint* pt);
  PF_Err (*comp_to_layer)(void* refcon, PF_ContextH context, int32_t curr_time, int32_t time_scale,
                          PF_FixedPoint* pt);
  PF_Err (*source_to_frame)(void* refcon, PF_ContextH context, PF_FixedPoint* pt);
  PF_Err (*frame_to_source)(void* refcon, PF_ContextH context, PF_FixedPoint* pt);
};

struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  PF_EventCallbacks cbs;
  int32_t evt_in_flags;
  int32_t evt_out_flags;
};

struct PF_EffectCustomUISuite1 {
  static constexpr const char* kName = "PF Effect Custom UI Suite";
  static constexpr int32_t kVersion = 1;
  PF_Err (*PF_GetDrawingReference)(PF_ContextH context, DRAWBOT_DrawRef* reference);
};
