// Sending draw, click, drag and cursor events to the effect's custom UI, each recorded in the
// journal with its target window and result.
#include "platform/ae/host/ui_events.h"

#include <map>

#include "platform/ae/host/comp_viewer.h"
#include "platform/ae/host/drawing.h"
#include "platform/ae/host/host.h"

namespace aehost {
namespace {

// One context per window of an instance, kept for the instance's life as a host keeps them.
PF_ContextRecord& contextOf(EffectInstance& fx, PF_WindowType window) {
  static std::map<std::pair<const EffectInstance*, PF_WindowType>, PF_ContextRecord> contexts;
  // The lookup creates a zeroed record the first time an instance and window meet. Map nodes do
  // not move when others are added, so the address eventFor stores in contextH stays valid while
  // further windows are opened.
  PF_ContextRecord& c = contexts[{&fx, window}];
  c.w_type = window;
  return c;
}

PF_EventExtra eventFor(EffectInstance& fx, const UiTarget& target, PF_EventType type, double seconds) {
  PF_EventExtra e{};
  // Other windows keep the null callbacks of the zeroed record.
  if (target.window == PF_Window_COMP) e.cbs = compViewerCallbacks(fx, seconds);
  e.contextH = &contextOf(fx, target.window);
  // The context outlives the event, so its surface is reset here; draw then puts its own session
  // in, while clicks, drags and cursor events run with none.
  e.contextH->host_window = nullptr;
  e.e_type = type;
  e.effect_win.index = target.param;
  e.effect_win.area = target.window == PF_Window_EFFECT ? PF_EA_CONTROL : PF_EA_NONE;
  e.effect_win.current_frame = controlFrame(fx, target);
  return e;
}

std::string windowName(PF_WindowType w) {
  return w == PF_Window_COMP ? "comp" : w == PF_Window_LAYER ? "layer" : "effect";
}

void journal(EffectInstance& fx, const char* what, const UiTarget& t, const PF_EventExtra& e, PF_Err err) {
  nlohmann::json entry = {{"event", what}, {"window", windowName(t.window)}, {"param", t.param},
                          {"err", err}, {"out_flags", e.evt_out_flags}};
  if (t.window == PF_Window_COMP) {
    const CompViewer& v = fx.host().viewer;
    entry["downsample"] = {{v.downsampleX.num, v.downsampleX.den}, {v.downsampleY.num, v.downsampleY.den}};
    entry["zoom"] = v.zoom;
    // The click fields are journalled for clicks and drags alone, since a draw or a cursor event
    // fills a different member of e.u.
    if (e.e_type == PF_Event_DO_CLICK || e.e_type == PF_Event_DRAG) {
      entry["at"] = {e.u.do_click.screen_point.h, e.u.do_click.screen_point.v};
      entry["refcon"] = e.u.do_click.continue_refcon[0];
      entry["send_drag"] = e.u.do_click.send_drag != 0;
    }
  }
  fx.host().services.journal.add(std::move(entry));
}

UiEventOutcome finish(EffectInstance& fx, const PF_EventExtra& e, PF_Err err) {
  UiEventOutcome o;
  o.err = err;
  o.outFlags = e.evt_out_flags;
  o.cursor = e.u.adjust_cursor.set_cursor;
  // The exception text is fetched for this one code; with any other result, failure stays empty.
  if (err == PF_Err_INTERNAL_STRUCT_DAMAGED) o.failure = fx.lastError();
  return o;
}

UiEventOutcome draw(EffectInstance& fx, const UiTarget& target, double seconds, std::vector<uint8_t>* rgba,
                    const std::string& png) {
  PF_EventExtra e = eventFor(fx, target, PF_Event_DRAW, seconds);
  const PF_Rect f = e.effect_win.current_frame;
  // At least 1 x 1, even when the frame is empty or inverted.
  DrawSession session(std::max(1, f.right - f.left), std::max(1, f.bottom - f.top));
  e.contextH->host_window = &session;
  // The viewer shows the picture of the last render at this time under the effect's drawing.
  const CompViewer& viewer = fx.host().viewer;
  // Both times go through hostTime before they are compared, so two values in seconds that land on
  // the same host time count as the same frame.
  if (target.window == PF_Window_COMP && viewer.picture && fx.hostTime(viewer.pictureSeconds) == fx.hostTime(seconds))
    session.paintPicture(*viewer.picture, viewer.zoom);
  e.u.draw.update_rect = f;
  const PF_Err err = fx.event(e, seconds);
  // The session is a local of this call while the context is kept, so the pointer must be gone
  // before returning.
  e.contextH->host_window = nullptr;
  UiEventOutcome o = finish(fx, e, err);
  o.calls = session.calls();
  o.leakedObjects = session.leakedObjects();
  o.width = session.width();
  o.height = session.height();
  if (!png.empty()) session.writePng(png);
  // Appends rows from the top, left to right: in a picture 3 wide, pixel (1, 2) is entry 2 * 3 + 1
  // = 7, provided the vector was empty at the start.
  if (rgba)
    for (int y = 0; y < o.height; ++y)
      for (int x = 0; x < o.width; ++x) {
        const auto p = session.pixel(x, y);
        rgba->insert(rgba->end(), p.begin(), p.end());
      }
  journal(fx, "draw", target, e, err);
  return o;
}

}  // namespace

PF_Rect controlFrame(EffectInstance& fx, const UiTarget& target) {
  // The layer window takes this branch too and gets the composition viewer's frame.
  if (target.window != PF_Window_EFFECT) return compViewerFrame(fx.host());
  // Index 0 and indexes past the last parameter get a 1 x 1 frame instead of a lookup.
  if (target.param < 1 || target.param >= fx.params().size()) return {0, 0, 1, 1};
  const PF_ParamDef& d = fx.params().at(target.param).def;
  return {0, 0, std::max<int32_t>(1, d.ui_width), std::max<int32_t>(1, d.ui_height)};
}

UiEventOutcome sendDraw(EffectInstance& fx, const UiTarget& target, double seconds, const std::string& png) {
  return draw(fx, target, seconds, nullptr, png);
}

KeptDraw drawAndKeep(EffectInstance& fx, const UiTarget& target, double seconds) {
  KeptDraw k;
  k.outcome = draw(fx, target, seconds, &k.rgba, "");
  return k;
}

UiEventOutcome sendClick(EffectInstance& fx, const UiTarget& target, PF_Point at, int32_t modifiers, int clicks,
                         double seconds) {
  PF_EventExtra e = eventFor(fx, target, PF_Event_DO_CLICK, seconds);
  e.u.do_click.screen_point = at;
  e.u.do_click.modifiers = modifiers;
  e.u.do_click.num_clicks = clicks;
  // One click gives false, two or more give true.
  e.u.do_click.double_click = clicks >= 2;
  const PF_Err err = fx.event(e, seconds);
  journal(fx, "click", target, e, err);
  return finish(fx, e, err);
}

std::vector<UiEventOutcome> sendDrag(EffectInstance& fx, const UiTarget& target, const std::vector<PF_Point>& points,
                                     int32_t modifiers, double seconds) {
  std::vector<UiEventOutcome> out;
  // Without points not even the click is sent.
  if (points.empty()) return out;
  // One record serves the whole gesture, so what the effect leaves in continue_refcon during the
  // click is still there for the drags.
  PF_EventExtra e = eventFor(fx, target, PF_Event_DO_CLICK, seconds);
  e.u.do_click.screen_point = points[0];
  e.u.do_click.modifiers = modifiers;
  e.u.do_click.num_clicks = 1;
  PF_Err err = fx.event(e, seconds);
  journal(fx, "click", target, e, err);
  out.push_back(finish(fx, e, err));
  // An error, or a handler that leaves send_drag at 0, ends the gesture early. With four points
  // and an effect that stops asking after the first drag, the result holds two outcomes and no
  // event carries last_time.
  for (size_t i = 1; i < points.size() && !err && e.u.do_click.send_drag; ++i) {
    e.e_type = PF_Event_DRAG;
    // Reset so that each outcome reports the flags of its own event, not those of the one before.
    e.evt_out_flags = 0;
    // Cleared before each event, as a host does: a handler asks again for every drag it wants.
    e.u.do_click.send_drag = 0;
    e.u.do_click.screen_point = points[i];
    // With three points, i = 1 gives false and i = 2 gives true.
    e.u.do_click.last_time = i + 1 == points.size();
    err = fx.event(e, seconds);
    journal(fx, "drag", target, e, err);
    out.push_back(finish(fx, e, err));
  }
  return out;
}

UiEventOutcome sendCursor(EffectInstance& fx, const UiTarget& target, PF_Point at, int32_t modifiers, double seconds) {
  PF_EventExtra e = eventFor(fx, target, PF_Event_ADJUST_CURSOR, seconds);
  e.u.adjust_cursor.screen_point = at;
  e.u.adjust_cursor.modifiers = modifiers;
  const PF_Err err = fx.event(e, seconds);
  journal(fx, "cursor", target, e, err);
  return finish(fx, e, err);
}

}  // namespace aehost
