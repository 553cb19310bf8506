// The effect's parameter list as data: one Row per registered parameter, written so that each row
// reads like its line in the parameter tables. params_setup.cpp turns rows into definitions.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ae/api/pf_params.h"

namespace smoke::rows {

enum class Kind : uint8_t {
  FloatSlider, Slider, Checkbox, Popup, Point3D, Angle, Color, Layer, Button, NoData, Arbitrary,
  GroupStart, GroupEnd,
};

// Where a popup's choice string comes from: a literal in the row, or a joined name table.
enum class Choices : uint8_t {
  Literal, SolverVersion, GlobalGate, EmitterType, FireMode, Emission, ColliderShape, ForceType, ForceGate,
};

enum class Arb : uint8_t { None, FireGradient, SmokeGradient, VdbPath };

constexpr int32_t kSupervise = PF_ParamFlag_SUPERVISE;
constexpr int32_t kNoTimeVary = PF_ParamFlag_CANNOT_TIME_VARY;
constexpr int32_t kNoInterp = PF_ParamFlag_CANNOT_INTERP;
constexpr int32_t kOldProject = PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS;
constexpr int32_t kCollapsed = PF_ParamFlag_COLLAPSE_TWIRLY;

struct Row {
  Kind kind = Kind::NoData;
  const char* name = "";
  int32_t id = 0;
  double dflt = 0;  // float slider, slider, checkbox (0/1), popup (1-based choice)
  double validMin = 0, validMax = 0, sliderMin = 0, sliderMax = 0;
  int16_t precision = 0;
  double x = 0, y = 0, z = 0;    // 3-D point
  uint8_t r = 0, g = 0, b = 0;   // colour, 0..255
  int16_t numChoices = 0;        // literal popups; table popups take the table's size
  Choices choices = Choices::Literal;
  const char* text = nullptr;    // literal choice string, button label
  int32_t popupValue = 0;        // a popup value other than its default (0: the default)
  int32_t flags = 0;
  int32_t uiFlags = 0;
  int16_t uiWidth = 0, uiHeight = 0;
  float curveTolerance = 0.05f;
  Arb arb = Arb::None;

  constexpr Row with(int32_t f) const { Row c = *this; c.flags |= f; return c; }
  constexpr Row custom(int16_t w, int16_t h) const {
    Row c = *this;
    c.uiFlags |= PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
    c.uiWidth = w;
    c.uiHeight = h;
    return c;
  }
  constexpr Row invisible() const { Row c = *this; c.uiFlags |= PF_PUI_INVISIBLE; return c; }
  constexpr Row notInEffectControls() const { Row c = *this; c.uiFlags |= PF_PUI_NO_ECW_UI; return c; }
  constexpr Row tolerance(float t) const { Row c = *this; c.curveTolerance = t; return c; }
  constexpr Row value(int32_t v) const { Row c = *this; c.popupValue = v; return c; }
};

constexpr Row fslider(const char* name, int32_t id, double dflt, double vmin, double vmax, double smin, double smax,
                      int16_t prec) {
  Row r{Kind::FloatSlider, name, id, dflt, vmin, vmax, smin, smax};
  r.precision = prec;
  return r;
}
constexpr Row slider(const char* name, int32_t id, int dflt, int vmin, int vmax, int smin, int smax) {
  return Row{Kind::Slider, name, id, double(dflt), double(vmin), double(vmax), double(smin), double(smax)};
}
constexpr Row checkbox(const char* name, int32_t id, bool on) { return Row{Kind::Checkbox, name, id, on ? 1.0 : 0.0}; }
constexpr Row popup(const char* name, int32_t id, int16_t count, int dflt, const char* choices) {
  Row r{Kind::Popup, name, id, double(dflt)};
  r.numChoices = count;
  r.text = choices;
  return r;
}
constexpr Row popup(const char* name, int32_t id, Choices table, int dflt) {
  Row r{Kind::Popup, name, id, double(dflt)};
  r.choices = table;
  return r;
}
constexpr Row point3d(const char* name, int32_t id, double x, double y, double z) {
  Row r{Kind::Point3D, name, id};
  r.x = x;
  r.y = y;
  r.z = z;
  return r;
}
constexpr Row angle(const char* name, int32_t id) { return Row{Kind::Angle, name, id}; }
constexpr Row colour(const char* name, int32_t id, uint8_t r, uint8_t g, uint8_t b) {
  Row c{Kind::Color, name, id};
  c.r = r;
  c.g = g;
  c.b = b;
  return c;
}
constexpr Row layer(const char* name, int32_t id) { return Row{Kind::Layer, name, id}; }
constexpr Row button(const char* name, int32_t id, const char* label) {
  Row r{Kind::Button, name, id};
  r.text = label;
  return r;
}
constexpr Row noData(const char* name, int32_t id) { return Row{Kind::NoData, name, id}; }
constexpr Row arbitrary(const char* name, int32_t id, Arb arb) {
  Row r{Kind::Arbitrary, name, id};
  r.arb = arb;
  return r;
}
constexpr Row groupStart(const char* name, int32_t id) { return Row{Kind::GroupStart, name, id}; }
constexpr Row groupEnd(int32_t id) { return Row{Kind::GroupEnd, "", id}; }

// A row of a slot group: field number, id step between slots, and the slot-0 row. A slot's
// group start has no name in its row; the slot builder names it.
struct SlotRow {
  int field;
  int idStep;
  Row row;
};

// The tables, in registration order.
std::span<const Row> globalControlRows();       // indices 1-9
std::span<const SlotRow> emitterSlotRows();      // fields 0-99 of an emitter slot
std::span<const Row> emittersEndRows();          // index 410
std::span<const Row> simulationRows();           // indices 411-533
std::span<const Row> collidersStartRows();       // index 534
std::span<const SlotRow> colliderSlotRows();     // fields 0-9 of a collider slot
std::span<const Row> collidersEndForcesStartRows();  // indices 575-576
std::span<const SlotRow> forceSlotRows();        // fields 0-20 of a force slot
std::span<const Row> forcesEndRows();            // index 745
std::span<const Row> lookRows();                 // indices 746-823

}  // namespace smoke::rows
