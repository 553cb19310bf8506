// Turning the parameter rows into host parameter definitions, with each popup's choice text
// joined once and shared.
#include "src/ae/params/params_setup.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_rows.h"

namespace smoke {

// Walks the row tables in one fixed order and gives each expanded row to a visitor. AddParams uses
// the walk to fill a host definition per row and register it, while registeredRange and
// registeredName use the same walk to build lookup tables on their first call. Sharing the walk
// keeps a table position equal to the host's parameter index. The joined popup strings and both
// lookup tables are function-local statics that last for the rest of the program.
const char* const kSolverVersionNames[6] = {"0.1.0", "0.1.1", "0.1.2", "0.1.3", "0.1.4", "0.1.5"};
// Order is meaning in these name tables: a popup stores the 1-based position, so "Box" is value 2,
// and inserting a name in the middle would change what saved values select. The length is repeated
// in tableChoices and must follow any change here.
const char* const kEmitterTypeNames[6] = {"Sphere", "Box", "Cylinder", "Torus", "Layer / Mesh (beta)", "VDB (beta)"};
const char* const kFireModeNames[3] = {"Smoke", "Fire", "Both"};
const char* const kEmissionNames[2] = {"Direct (Volume)", "Particles"};
// Serves both GlobalGate and ForceGate, so a change here alters both kinds of popup.
const char* const kForceGateNames[7] = {"Everywhere", "Where Hot",   "Where Cold",  "Where Fast",
                                        "Where Slow", "Where Dense", "Where Sparse"};
const char* const kColliderShapeNames[4] = {"Off", "Sphere", "Box", "Layer / Mesh (beta)"};
const char* const kForceTypeNames[8] = {"None",        "Turbulence", "Pressure", "Attract / Repel",
                                        "Tornado",     "Directional", "Drag",     "Shred"};

// Three names give "Smoke|Fire|Both", and a count of 0 gives an empty string. Names are not
// escaped, so one containing '|' would split into two choices.
std::string joinChoices(const char* const* names, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The separator goes before each name except the first, which avoids an empty choice at the
    // end.
    if (i) out += '|';
    out += names[i];
  }
  return out;
}

namespace {

using rows::Row;

// Borrows its text: the pointer refers to a row's literal or to a static joined string, and is
// never freed here.
struct ChoiceText {
  const char* text;
  int16_t count;
};

// Each joined string is built once, on first use, and shared by every popup that uses it.
ChoiceText tableChoices(rows::Choices table) {
  switch (table) {
    case rows::Choices::SolverVersion: {
      // The string must be static because its c_str() leaves the function inside the returned
      // struct; a local string would be gone before the definition reached the host.
      static const std::string s = joinChoices(kSolverVersionNames, 6);
      return {s.c_str(), 6};
    }
    case rows::Choices::GlobalGate: {
      static const std::string s = joinChoices(kForceGateNames, 7);
      return {s.c_str(), 7};
    }
    case rows::Choices::EmitterType: {
      static const std::string s = joinChoices(kEmitterTypeNames, 6);
      return {s.c_str(), 6};
    }
    case rows::Choices::FireMode: {
      static const std::string s = joinChoices(kFireModeNames, 3);
      return {s.c_str(), 3};
    }
    case rows::Choices::Emission: {
      static const std::string s = joinChoices(kEmissionNames, 2);
      return {s.c_str(), 2};
    }
    case rows::Choices::ColliderShape: {
      static const std::string s = joinChoices(kColliderShapeNames, 4);
      return {s.c_str(), 4};
    }
    case rows::Choices::ForceType: {
      static const std::string s = joinChoices(kForceTypeNames, 8);
      return {s.c_str(), 8};
    }
    case rows::Choices::ForceGate: {
      static const std::string s = joinChoices(kForceGateNames, 7);
      return {s.c_str(), 7};
    }
    // fillKind handles literal rows itself, so this case only completes the switch and falls
    // through to the null result.
    case rows::Choices::Literal: break;
  }
  return {nullptr, 0};
}

PF_ParamType typeOf(rows::Kind kind) {
  switch (kind) {
    case rows::Kind::FloatSlider: return PF_Param_FLOAT_SLIDER;
    case rows::Kind::Slider: return PF_Param_SLIDER;
    case rows::Kind::Checkbox: return PF_Param_CHECKBOX;
    case rows::Kind::Popup: return PF_Param_POPUP;
    case rows::Kind::Point3D: return PF_Param_POINT_3D;
    case rows::Kind::Angle: return PF_Param_ANGLE;
    case rows::Kind::Color: return PF_Param_COLOR;
    case rows::Kind::Layer: return PF_Param_LAYER;
    case rows::Kind::Button: return PF_Param_BUTTON;
    case rows::Kind::NoData: return PF_Param_NO_DATA;
    case rows::Kind::Arbitrary: return PF_Param_ARBITRARY_DATA;
    case rows::Kind::GroupStart: return PF_Param_GROUP_START;
    case rows::Kind::GroupEnd: return PF_Param_GROUP_END;
  }
  // Reached only by a value outside the enum, since each Kind returns above.
  return PF_Param_RESERVED;
}

// Writes the union member that belongs to the row's kind and leaves the rest as the caller cleared
// it. It needs no host, which lets registeredRange call it as well as addRow.
void fillKind(const Row& row, PF_ParamDef& def) {
  switch (row.kind) {
    case rows::Kind::FloatSlider: {
      PF_FloatSliderDef& f = def.u.fs_d;
      f.value = row.dflt;
      f.dephault = static_cast<float>(row.dflt);
      f.valid_min = static_cast<float>(row.validMin);
      f.valid_max = static_cast<float>(row.validMax);
      f.slider_min = static_cast<float>(row.sliderMin);
      f.slider_max = static_cast<float>(row.sliderMax);
      f.precision = row.precision;
      f.curve_tolerance = row.curveTolerance;
      break;
    }
    case rows::Kind::Slider: {
      PF_SliderDef& s = def.u.sd;
      s.value = s.dephault = static_cast<int32_t>(row.dflt);
      s.valid_min = static_cast<int32_t>(row.validMin);
      s.valid_max = static_cast<int32_t>(row.validMax);
      s.slider_min = static_cast<int32_t>(row.sliderMin);
      s.slider_max = static_cast<int32_t>(row.sliderMax);
      break;
    }
    case rows::Kind::Checkbox:
      def.u.bd.value = def.u.bd.dephault = static_cast<int32_t>(row.dflt);
      def.u.bd.nameptr = "";
      break;
    case rows::Kind::Popup: {
      // A literal row brings its own count, while a table row leaves numChoices at 0 and takes the
      // table's count.
      ChoiceText c = row.choices == rows::Choices::Literal ? ChoiceText{row.text, row.numChoices}
                                                           : tableChoices(row.choices);
      def.u.pd.num_choices = c.count;
      def.u.pd.namesptr = c.text;
      def.u.pd.dephault = static_cast<int32_t>(row.dflt);
      // Zero can mean "same as the default" because popup choices start at 1. Solver Version sets
      // 1, giving default 6 and value 1.
      def.u.pd.value = row.popupValue ? row.popupValue : def.u.pd.dephault;
      break;
    }
    case rows::Kind::Point3D:
      def.u.point3d_d.x_value = def.u.point3d_d.x_dephault = row.x;
      def.u.point3d_d.y_value = def.u.point3d_d.y_dephault = row.y;
      def.u.point3d_d.z_value = def.u.point3d_d.z_dephault = row.z;
      break;
    // The host stores angles as 16.16 fixed point, hence the conversion; angle() sets no default,
    // so these start at 0 degrees.
    case rows::Kind::Angle: def.u.ad.value = def.u.ad.dephault = PF_FixedFromDouble(row.dflt); break;
    case rows::Kind::Color:
      // PF_Pixel puts alpha first, so the 255 makes the colour opaque and the row's three channels
      // follow.
      def.u.cd.value = def.u.cd.dephault = PF_Pixel{255, row.r, row.g, row.b};
      break;
    case rows::Kind::Layer: def.u.ld.dephault = PF_LayerDefault_NONE; break;
    case rows::Kind::Button: def.u.button_d.namesptr = row.text; break;
    // Groups and no-data rows have no value to fill. Arbitrary rows are completed by
    // makeArbDefault, which needs the host and the id.
    default: break;
  }
}

// Creates the default value of an arbitrary-data row and stores its handle in the definition.
// addRow must set def.uu.id first, because it is copied here. The refcon tells the two gradient
// types and the VDB path apart.
PF_Err makeArbDefault(PF_InData* in_data, const Row& row, PF_ParamDef& def) {
  PF_ArbitraryDef& a = def.u.arb_d;
  a.id = def.uu.id;
  switch (row.arb) {
    case rows::Arb::FireGradient:
      a.refconPV = reinterpret_cast<void*>(kFireGradArbRefcon);
      return fireGradCreateDefaultArb(in_data, &a.dephault);
    case rows::Arb::SmokeGradient:
      a.refconPV = reinterpret_cast<void*>(kSmokeGradArbRefcon);
      return smokeGradCreateDefaultArb(in_data, &a.dephault);
    case rows::Arb::VdbPath:
      a.refconPV = nullptr;
      return vdbCreateDefaultPathArb(in_data, &a.dephault);
    case rows::Arb::None: break;
  }
  // An arbitrary row without a data type ends registration with an error, as there is no default
  // to create for it.
  return PF_Err_BAD_CALLBACK_PARAM;
}

// One definition: cleared, filled from the row, and appended at the end of the list.
PF_Err addRow(PF_InData* in_data, const Row& row, int32_t id, const char* name, int32_t extraFlags = 0) {
  PF_ParamDef def;
  // Clears the whole union, so fields that a kind does not set reach the host as zero. The name
  // copy below also depends on it.
  std::memset(&def, 0, sizeof def);
  def.param_type = typeOf(row.kind);
  def.flags = row.flags | extraFlags;
  // A name that fits is copied with its terminator. A longer one is cut to the maximum length, and
  // the zero byte left by the memset ends it.
  if (std::strlen(name) <= static_cast<std::size_t>(PF_MAX_EFFECT_PARAM_NAME_LEN))
    in_data->utils->ansi.strcpy(def.name, name);
  else
    std::memcpy(def.name, name, PF_MAX_EFFECT_PARAM_NAME_LEN);
  def.ui_flags = row.uiFlags;
  def.ui_width = row.uiWidth;
  def.ui_height = row.uiHeight;
  def.uu.id = id;
  fillKind(row, def);
  if (row.kind == rows::Kind::Arbitrary)
    if (PF_Err err = makeArbDefault(in_data, row, def)) return err;
  // The -1 means append, so the order of these calls alone decides the indices that
  // params_indices.h names.
  PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
  // A refused definition leaves its default value with nobody to own it.
  if (err != PF_Err_NONE && row.kind == rows::Kind::Arbitrary && def.u.arb_d.dephault)
    in_data->utils->host_dispose_handle(def.u.arb_d.dephault);
  return err;
}

using Visit = std::function<PF_Err(const Row& row, int32_t id, const char* name)>;

// For tables that are visited once: ids and names pass through unchanged, and the first error
// stops the loop.
PF_Err visitRows(std::span<const Row> list, const Visit& visit) {
  for (const Row& row : list)
    if (PF_Err err = visit(row, row.id, row.name)) return err;
  return PF_Err_NONE;
}

// The rows of one slot: ids step from slot 0's, the group start carries the slot's name.
template <class Adjust>
PF_Err visitSlot(std::span<const rows::SlotRow> slot, int k, const char* groupName, Adjust adjust, const Visit& visit) {
  for (const rows::SlotRow& s : slot) {
    // Works on a copy because the table is constant and serves every slot; a change made by adjust
    // must not carry over to the next one.
    Row row = s.row;
    adjust(s.field, row);
    // Field 0 has a null name in the table, and the visitors read the name as a string, so it has
    // to be replaced before the call.
    const char* name = s.field == 0 ? groupName : row.name;
    // Each row steps by its own amount: "Rotation" has id 3056 and step 8, so slot 2 gets 3056 +
    // 16 = 3072. The id comes from the table row, so adjust cannot alter it.
    if (PF_Err err = visit(row, s.row.id + s.idStep * k, name)) return err;
  }
  return PF_Err_NONE;
}

// Every row in registration order, as it registers; the first error ends the walk.
PF_Err visitParamRows(const Visit& visit) {
  // Each label array needs at least as many entries as its slot constant, since the loops index it
  // by k.
  static const char* const kEmitterLabels[] = {"Emitter 1", "Emitter 2", "Emitter 3", "Emitter 4"};
  static const char* const kColliderNames[] = {"Collider 1", "Collider 2", "Collider 3", "Collider 4"};
  static const char* const kForceNames[] = {"Force 1", "Force 2", "Force 3", "Force 4",
                                            "Force 5", "Force 6", "Force 7", "Force 8"};
  auto none = [](int, Row&) {};
  // The order below must match params_indices.h. With the ranges given in params_rows.h the rows
  // add up to 9 + 400 + 1 + 123 + 1 + 40 + 2 + 168 + 1 + 78 = 823, and the input layer makes it
  // kParamCount, 824.
  if (PF_Err err = visitRows(rows::globalControlRows(), visit)) return err;
  for (int k = 0; k < kEmitterSlots; ++k) {
    auto emitter = [k](int field, Row& row) {
      // Only the first emitter is open and enabled in a new instance.
      if (field == 0 && k > 0) row.flags |= rows::kCollapsed;
      if (field == static_cast<int>(EmitterField::Enabled)) row.dflt = k == 0 ? 1 : 0;
    };
    if (PF_Err err = visitSlot(rows::emitterSlotRows(), k, kEmitterLabels[k], emitter, visit)) return err;
  }
  if (PF_Err err = visitRows(rows::emittersEndRows(), visit)) return err;
  if (PF_Err err = visitRows(rows::simulationRows(), visit)) return err;
  if (PF_Err err = visitRows(rows::collidersStartRows(), visit)) return err;
  for (int k = 0; k < kColliderSlots; ++k)
    if (PF_Err err = visitSlot(rows::colliderSlotRows(), k, kColliderNames[k], none, visit)) return err;
  if (PF_Err err = visitRows(rows::collidersEndForcesStartRows(), visit)) return err;
  for (int k = 0; k < kForceSlots; ++k)
    if (PF_Err err = visitSlot(rows::forceSlotRows(), k, kForceNames[k], none, visit)) return err;
  if (PF_Err err = visitRows(rows::forcesEndRows(), visit)) return err;
  return visitRows(rows::lookRows(), visit);
}

}  // namespace

// Checks the pointers that addRow uses without testing them. An error partway returns at once and
// leaves the rows already added in place.
PF_Err AddParams(PF_InData* in_data) {
  if (!in_data || !in_data->utils || !in_data->inter.add_param) return PF_Err_BAD_CALLBACK_PARAM;
  return visitParamRows(
      [in_data](const Row& row, int32_t id, const char* name) { return addRow(in_data, row, id, name); });
}

// Builds the table on the first call, without a host, and returns a reference that stays valid. A
// negative or too large index gives a default ParamRange.
const ParamRange& registeredRange(int index) {
  static const std::vector<ParamRange> table = [] {
    std::vector<ParamRange> out(1);  // index 0: the input layer
    out[0].type = PF_Param_LAYER;
    visitParamRows([&out](const Row& row, int32_t, const char*) {
      PF_ParamDef def{};
      def.param_type = typeOf(row.kind);
      fillKind(row, def);
      ParamRange r;
      r.type = def.param_type;
      // The bounds are read back from the filled definition, after narrowing to float, so they
      // equal what the host receives. Types not handled here keep the default bounds of
      // ParamRange.
      if (r.type == PF_Param_FLOAT_SLIDER) r = {r.type, def.u.fs_d.valid_min, def.u.fs_d.valid_max};
      if (r.type == PF_Param_SLIDER) r = {r.type, double(def.u.sd.valid_min), double(def.u.sd.valid_max)};
      // Choices count from 1, so a popup with eight choices has the range 1 to 8.
      if (r.type == PF_Param_POPUP) r = {r.type, 1, double(def.u.pd.num_choices)};
      if (r.type == PF_Param_CHECKBOX) r = {r.type, 0, 1};
      // Every row adds an entry, group ends included; skipping one would shift all later indices.
      out.push_back(r);
      return PF_Err_NONE;
    });
    return out;
  }();
  static const ParamRange none;
  return index >= 0 && index < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(index)] : none;
}

// Gives a parameter's name with its enclosing groups: index 23, field 13 of the first emitter, is
// "Emitters > Emitter 1 > Rotation > Rotation X". Group ends and indices out of range give an
// empty string.
const std::string& registeredName(int index) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out(1);  // index 0: the input layer
    // The stack of groups open at the current row, outermost first; it is needed only while the
    // table is built.
    std::vector<std::string> groups;
    visitParamRows([&](const Row& row, int32_t, const char* name) {
      std::string path;
      for (const std::string& g : groups) path += g + " > ";
      if (row.kind == rows::Kind::GroupEnd) {
        // The test guards against a group end without a start, as pop_back on an empty vector is
        // undefined.
        if (!groups.empty()) groups.pop_back();
        path.clear();
      } else {
        path += name;
        // Pushed after the path is built, so a group's own name appears once in its entry and then
        // as a prefix for the rows inside it.
        if (row.kind == rows::Kind::GroupStart) groups.push_back(name);
      }
      out.push_back(path);
      return PF_Err_NONE;
    });
    return out;
  }();
  static const std::string none;
  // The sign test comes before the cast, because a negative index would turn into a huge unsigned
  // one.
  return index >= 0 && index < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(index)] : none;
}

}  // namespace smoke
