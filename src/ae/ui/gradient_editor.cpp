// The gradient editor's hit tests, stop adding, removal and dragging, its draw, cursor, and
// the colour dialog where the host has one.
#include "src/ae/ui/gradient_editor.h"

#include <algorithm>
#include <cmath>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/ui/canvas.h"
#include "src/ae/ui/gradient_value.h"

namespace smoke {

// Answers the gradient control's click, drag, draw and cursor events, for the fire gradient and
// for the gradient the event itself names. An Editor bundles the event, LockedGradient gives
// access to the stored stops, and commit marks the parameter as changed and asks for a redraw. A
// click leaves the grabbed stop's index in continue_refcon[0], which later drags read and set to
// -1 once the stop is pulled off. New stops are inserted by position, and a drag confines a stop
// to the gap between its neighbours. hitStop picks the nearest stop within 12 pixels, the lower
// index on a tie, or -1.
int GradientEditorGeometry::hitStop(const FireGradientArb& g, float x, float y) const {
  if (y < bottom - 6 || y > bottom + 22) return -1;
  int best = -1;
  float bestDistance = 0;
  for (int k = 0; k < stopsInUse(g); ++k) {
    const float d = std::fabs(x - stopX(g.stops[k].x));
    if (d <= 12 && (best < 0 || d < bestDistance)) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

namespace {

constexpr int32_t kHandledNow = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
constexpr int kCustomPalette = 3;

// One editor event: which parameter, whether it is the fire gradient, and the event's parts.
struct Editor {
  // Borrowed from the host for the length of one event; the editor frees none of them.
  PF_InData* in;
  PF_ParamDef** params;
  PF_EventExtra* extra;
  int index;
  bool fire;

  // Null for an index out of range. Index 0 is the effect's input layer and never an editor's
  // parameter.
  PF_ParamDef* param(int i) const { return params && i >= 1 && i < in->num_params ? params[i] : nullptr; }
  PF_Handle handle() const {
    // The type is checked before the union is read, since the handle is valid only for arbitrary
    // data.
    PF_ParamDef* d = param(index);
    return d && d->param_type == PF_Param_ARBITRARY_DATA ? d->u.arb_d.value : nullptr;
  }
  // Built from the event's frame on each call, so hit tests and drawing share the same layout.
  GradientEditorGeometry geometry() const { return GradientEditorGeometry(extra->effect_win.current_frame); }

  void redraw() const {
    AEGP_SuiteHandler s(in->pica_basicP);
    s.AppSuite6()->PF_InvalidateRect(extra->contextH, &extra->effect_win.current_frame);
  }
  // The host hears of the change; picking colours by hand makes the fire palette "Custom".
  void commit() const {
    if (PF_ParamDef* d = param(index)) d->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
    // Only the fire gradient is tied to the palette popup, and a popup already at "Custom" is not
    // flagged again.
    if (fire)
      if (PF_ParamDef* p = param(kParamFirePalette); p && p->param_type == PF_Param_POPUP && p->u.pd.value != kCustomPalette) {
        p->u.pd.value = kCustomPalette;
        p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
      }
    redraw();
  }
};

void removeStop(FireGradientArb& g, int k) {
  const int n = stopsInUse(g);
  // Closes the gap: removing stop 1 of 4 moves stops 2 and 3 to places 1 and 2. Callers make sure
  // that more than two stops exist.
  for (int i = k; i + 1 < n; ++i) g.stops[i] = g.stops[i + 1];
  g.count = n - 1;
  if (g.selected >= g.count) g.selected = -1;
}

void startDrag(PF_EventExtra* extra, int stop) {
  extra->u.do_click.send_drag = 1;
  extra->u.do_click.continue_refcon[0] = stop;
}

// The one host without a colour dialog is told by its application id "PrMr".
bool hostHasColourDialog(const PF_InData* in) {
  return in->appl_id != static_cast<int32_t>(PF_FourCC('P', 'r', 'M', 'r'));
}

// The stop's colour from the host's dialog. The value stays unlocked while the dialog is open.
void pickColour(const Editor& e, LockedGradient& value, int stop) {
  // Without a dialog a double click only selects the stop.
  if (!hostHasColourDialog(e.in)) {
    value.arb->selected = stop;
    e.redraw();
    return;
  }
  // Copied out because the value must not be touched between unlock and relock.
  const FireGradientArb::Stop s = value.arb->stops[stop];
  const PF_PixelFloat sample{1, s.r, s.g, s.b};
  PF_PixelFloat chosen = sample;
  value.unlock();
  AEGP_SuiteHandler suites(e.in->pica_basicP);
  const PF_Err err = suites.AppSuite1()->PF_AppColorPickerDialog("Stop Color", &sample, 1, &chosen);
  // The gradient may have changed while the dialog was open, so the stop index is checked again
  // after the relock. An error from the dialog leaves the colour alone.
  if (err || !value.relock() || stop >= stopsInUse(*value.arb)) return;
  FireGradientArb::Stop& t = value.arb->stops[stop];
  t.r = std::clamp(chosen.red, 0.0f, 1.0f);
  t.g = std::clamp(chosen.green, 0.0f, 1.0f);
  t.b = std::clamp(chosen.blue, 0.0f, 1.0f);
  value.arb->selected = stop;
  e.commit();
}

void addStop(const Editor& e, FireGradientArb& g, float x) {
  const int n = stopsInUse(g);
  if (n >= kMaxGradientStops) return;
  const GradientEditorGeometry geo = e.geometry();
  // The ramp is 256 pixels wide: a click 64 pixels from its left edge gives 0.25.
  const float t = std::clamp((x - geo.left) / 256, 0.0f, 1.0f);
  // Sampled before the insertion, so the new stop takes the colour the ramp already shows there.
  const std::array<float, 3> c = sampleGradient(g, t);
  // Goes before the first stop at or beyond t, else at the end. With stops at 0, 0.5 and 1, t =
  // 0.25 gives place 1.
  int at = n;
  for (int k = 0; k < n; ++k)
    if (g.stops[k].x >= t) {
      at = k;
      break;
    }
  // Runs from the end downwards, so that no stop is overwritten before it has been copied.
  for (int k = n; k > at; --k) g.stops[k] = g.stops[k - 1];
  g.stops[at] = {t, c[0], c[1], c[2]};
  g.count = n + 1;
  g.selected = at;
  e.commit();
  // The same press can go on to drag the new stop.
  startDrag(e.extra, at);
}

PF_Err click(const Editor& e) {
  PF_EventExtra* extra = e.extra;
  if (extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  LockedGradient value(e.in, e.handle());
  if (value.arb) {
    FireGradientArb& g = *value.arb;
    const float x = static_cast<float>(extra->u.do_click.screen_point.h);
    const float y = static_cast<float>(extra->u.do_click.screen_point.v);
    const GradientEditorGeometry geo = e.geometry();
    const int hit = geo.hitStop(g, x, y);
    // Tested first, so a double click on a stop opens the dialog even with the Alt key held.
    if (hit >= 0 && extra->u.do_click.num_clicks >= 2) {
      // pickColour unlocks and relocks the value, so g must not be used after this call.
      pickColour(e, value, hit);
    } else if (hit >= 0 && (extra->u.do_click.modifiers & PF_Mod_OPT_ALT_KEY)) {
      // A gradient keeps at least two stops.
      if (stopsInUse(g) > 2) removeStop(g, hit);
      e.commit();
    } else if (hit >= 0) {
      g.selected = hit;
      e.redraw();
      startDrag(extra, hit);
    } else if (geo.inRamp(x, y)) {
      addStop(e, g, x);
    }
  }
  extra->evt_out_flags |= kHandledNow;
  return PF_Err_NONE;
}

PF_Err drag(const Editor& e) {
  PF_EventExtra* extra = e.extra;
  if (extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  LockedGradient value(e.in, e.handle());
  // A reference into the event, so that writing -1 below carries over to the following drags.
  int& stop = extra->u.do_click.continue_refcon[0];
  if (value.arb && stop >= 0 && stop < stopsInUse(*value.arb)) {
    FireGradientArb& g = *value.arb;
    const int n = stopsInUse(g);
    const float x = static_cast<float>(extra->u.do_click.screen_point.h);
    const float y = static_cast<float>(extra->u.do_click.screen_point.v);
    // Pulling the stop more than 6 pixels below the control removes it, as long as more than two
    // exist.
    if (n > 2 && y > static_cast<float>(extra->effect_win.current_frame.bottom) + 6) {
      removeStop(g, stop);
      g.selected = -1;
      stop = -1;  // the rest of this drag changes nothing
    } else {
      // Neighbours stay 0.001 apart: between stops at 0.2 and 0.6 the range is 0.201 to 0.599. The
      // first and last stops may reach 0 and 1.
      const float lo = stop > 0 ? g.stops[stop - 1].x + 0.001f : 0.0f;
      const float hi = stop + 1 < n ? g.stops[stop + 1].x - 0.001f : 1.0f;
      const float t = std::clamp((x - e.geometry().left) / 256, 0.0f, 1.0f);
      g.stops[stop].x = std::max(std::min(t, hi), lo);  // the lower bound wins
    }
    e.commit();
  }
  // A host sends the next drag event only when asked again; a removed stop ends the gesture.
  if (value.arb && stop >= 0 && stop < stopsInUse(*value.arb) && !extra->u.do_click.last_time)
    extra->u.do_click.send_drag = 1;
  extra->evt_out_flags |= kHandledNow;
  return PF_Err_NONE;
}

DRAWBOT_ColorRGBA opaque(float r, float g, float b) {
  return {std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f), 1};
}

PF_Err draw(const Editor& e) {
  PF_EventExtra* extra = e.extra;
  if (extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  velmoran::ui::Canvas canvas(e.in, extra);
  if (!canvas.ready()) return canvas.error();
  const PF_Rect& f = extra->effect_win.current_frame;
  // The background goes first, since everything else is painted over it.
  canvas.fillRect({0.11f, 0.11f, 0.11f, 1}, {static_cast<float>(f.left) + 0.5f, static_cast<float>(f.top) + 0.5f,
                                             static_cast<float>(f.right - f.left), static_cast<float>(f.bottom - f.top)});
  LockedGradient value(e.in, e.handle());
  // Without a readable value only the background shows, and the event still counts as handled.
  if (!value.arb) {
    extra->evt_out_flags = PF_EO_HANDLED_EVENT;
    return canvas.error();
  }
  const FireGradientArb& g = *value.arb;
  const GradientEditorGeometry geo = e.geometry();
  // One column per pixel; dividing by 255 makes the first column sample 0 and the last exactly 1.
  for (int k = 0; k < 256; ++k) {
    const std::array<float, 3> c = sampleGradient(g, static_cast<float>(k) / 255);
    canvas.fillRect(opaque(c[0], c[1], c[2]), {geo.left + static_cast<float>(k), geo.top, 1, 26});
  }
  canvas.strokeRect({0.4f, 0.4f, 0.4f, 1}, 1, {geo.left, geo.top, 256, 26});
  for (int k = 0; k < stopsInUse(g); ++k) {
    const FireGradientArb::Stop& s = g.stops[k];
    const float ax = geo.stopX(s.x);
    const bool selected = k == g.selected;
    // The marker's tip points at the stop's position, and its base is 12 pixels wide and 18 below.
    // A white, thicker outline marks the selected stop.
    canvas.polygon({{ax, geo.bottom}, {ax + 6, geo.bottom + 18}, {ax - 6, geo.bottom + 18}}, opaque(s.r, s.g, s.b),
                   selected ? DRAWBOT_ColorRGBA{1, 1, 1, 1} : DRAWBOT_ColorRGBA{0, 0, 0, 1}, selected ? 2.0f : 1.0f);
  }
  if (canvas.error()) return canvas.error();
  extra->evt_out_flags = PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

PF_Err cursor(const Editor& e) {
  PF_EventExtra* extra = e.extra;
  PF_CursorType c = PF_Cursor_NONE;
  LockedGradient value(e.in, e.handle());
  if (value.arb) {
    const float x = static_cast<float>(extra->u.adjust_cursor.screen_point.h);
    const float y = static_cast<float>(extra->u.adjust_cursor.screen_point.v);
    const GradientEditorGeometry geo = e.geometry();
    // Stops are tested before the ramp, as in click, so the cursor announces what a press would
    // do.
    if (geo.hitStop(*value.arb, x, y) >= 0) c = PF_Cursor_RESIZE_HORIZONTAL;
    else if (geo.inRamp(x, y)) c = PF_Cursor_CROSSHAIRS;
  }
  extra->u.adjust_cursor.set_cursor = c;
  return PF_Err_NONE;
}

PF_Err editorEvent(const Editor& e) {
  // The one null test for the handlers below, which use both pointers freely.
  if (!e.extra || !e.in) return PF_Err_NONE;
  switch (e.extra->e_type) {
    case PF_Event_DO_CLICK: return click(e);
    case PF_Event_DRAG: return drag(e);
    case PF_Event_DRAW: return draw(e);
    case PF_Event_ADJUST_CURSOR: return cursor(e);
    default: return PF_Err_NONE;
  }
}

}  // namespace

PF_Err fireGradEditorEvent(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  return editorEvent({in_data, params, extra, kParamFireGradient, true});
}

PF_Err smokeGradEditorEvent(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  // The index comes from the event itself, so one function can serve several gradients. The 0 for
  // a null event is never used, because editorEvent returns first.
  return editorEvent({in_data, params, extra, extra ? extra->effect_win.index : 0, false});
}

}  // namespace smoke
