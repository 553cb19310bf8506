// Registration of the parameter list through the host.
#include <cstring>
#include <map>
#include <set>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/params/params_setup.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

using smoke::kParamCount;

// Counts the registered definitions by type, starting at index 1 because index 0 is the input
// layer. The expected counts add up to 823, the number of add calls, so a parameter that is lost
// or changes its kind upsets at least one of them.
TEST_F(VelmoranHost, RegistersTheWholeListWithItsKinds) {
  const aehost::ParamRegistry& reg = fx->params();
  EXPECT_EQ(fx->stats().addParamCalls, 823);
  ASSERT_EQ(reg.size(), kParamCount);
  std::map<PF_ParamType, int> kinds;
  for (int i = 1; i < reg.size(); ++i) ++kinds[reg.at(i).def.param_type];
  EXPECT_EQ(kinds[PF_Param_FLOAT_SLIDER], 382);
  EXPECT_EQ(kinds[PF_Param_CHECKBOX], 69);
  EXPECT_EQ(kinds[PF_Param_POPUP], 64);
  EXPECT_EQ(kinds[PF_Param_POINT_3D], 38);
  EXPECT_EQ(kinds[PF_Param_SLIDER], 33);
  EXPECT_EQ(kinds[PF_Param_COLOR], 19);
  EXPECT_EQ(kinds[PF_Param_NO_DATA], 16);
  EXPECT_EQ(kinds[PF_Param_ANGLE], 12);
  EXPECT_EQ(kinds[PF_Param_BUTTON], 11);
  EXPECT_EQ(kinds[PF_Param_ARBITRARY_DATA], 9);
  EXPECT_EQ(kinds[PF_Param_LAYER], 8);
  EXPECT_EQ(kinds[PF_Param_GROUP_START], 81);
  EXPECT_EQ(kinds[PF_Param_GROUP_END], 81);
  EXPECT_EQ(reg.openGroups(), 0);
}

// Walks the list once with a stack of open group starts, so an end is matched with the nearest
// start still open. Saved projects find parameters by disk id, which is why no id may repeat.
TEST_F(VelmoranHost, DiskIdsAreUniqueAndGroupEndsFollowTheirStarts) {
  const aehost::ParamRegistry& reg = fx->params();
  std::set<int> ids;
  std::vector<int> starts;
  for (int i = 1; i < reg.size(); ++i) {
    const PF_ParamDef& d = reg.at(i).def;
    EXPECT_TRUE(ids.insert(d.uu.id).second) << "id " << d.uu.id << " repeats at #" << i;
    EXPECT_GE(d.uu.id, 999);
    EXPECT_LE(d.uu.id, 55610);
    if (d.param_type == PF_Param_GROUP_START) starts.push_back(i);
    if (d.param_type == PF_Param_GROUP_END) {
      const int start = starts.back();
      starts.pop_back();
      // The four emitter slots fill indices 10 to 409, and the group ends inside them are exempt
      // from the offset rule. The enclosing group is still checked: it starts at 9 with id 2719,
      // so its end at 410 must have id 52719.
      const bool inEmitterSlot = start >= 10 && i <= 409;
      if (!inEmitterSlot) {
        EXPECT_EQ(d.uu.id, 50000 + reg.at(start).def.uu.id) << "group end #" << i;
      }
    }
    EXPECT_LE(std::strlen(d.name), 29u) << "#" << i;
  }
}

// The flags word is tested by mask, since one parameter may carry several flags, while the UI
// flags are compared as whole values. A parameter therefore falls into at most one of the custom,
// invisible and not-in-controls counts.
TEST_F(VelmoranHost, FlagsAreRegisteredWhereTheListSaysSo) {
  const aehost::ParamRegistry& reg = fx->params();
  int supervise = 0, collapsed = 0, custom = 0, invisible = 0, notInControls = 0;
  std::set<int> fixed, fixedInterp, old;
  for (int i = 1; i < reg.size(); ++i) {
    const PF_ParamDef& d = reg.at(i).def;
    supervise += (d.flags & PF_ParamFlag_SUPERVISE) != 0;
    collapsed += (d.flags & PF_ParamFlag_COLLAPSE_TWIRLY) != 0;
    custom += d.ui_flags == (PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL) && d.ui_width > 0;
    invisible += d.ui_flags == PF_PUI_INVISIBLE;
    notInControls += d.ui_flags == PF_PUI_NO_ECW_UI;
    if (d.flags & PF_ParamFlag_CANNOT_TIME_VARY) fixed.insert(i);
    if (d.flags & PF_ParamFlag_CANNOT_INTERP) fixedInterp.insert(i);
    if (d.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS) old.insert(i);
    if (d.param_type == PF_Param_FLOAT_SLIDER) {
      EXPECT_FLOAT_EQ(d.u.fs_d.curve_tolerance, i == smoke::kParamMotionCellSize ? 0.0f : 0.05f) << "#" << i;
    }
  }
  EXPECT_EQ(supervise, 31);
  EXPECT_EQ(collapsed, 79);
  EXPECT_EQ(custom, 19);
  EXPECT_EQ(invisible, 13);
  EXPECT_EQ(notInControls, 6);
  EXPECT_EQ(fixed, fixedInterp);
  EXPECT_EQ(fixed.size(), 11u + 16u + 4u) << "buttons, no-data parameters and four popups";
  EXPECT_TRUE(fixed.count(smoke::kParamSolverVersion) && fixed.count(smoke::kParamVramPreset) &&
              fixed.count(smoke::kParamViewport) && fixed.count(767));
  EXPECT_EQ(old, (std::set<int>{smoke::kParamSolverVersion, smoke::kParamViewport}));
  // These two open groups account for the difference between the 81 group starts and the 79
  // collapsed flags.
  EXPECT_EQ(reg.at(9).def.flags, 0) << "\"Emitters\" is open";
  EXPECT_EQ(reg.at(10).def.flags, 0) << "the first emitter slot is open";
}

struct SpotRow {
  int index;
  int id;
  const char* name;
  PF_ParamType type;
};

// Samples rows at the borders of groups and repeated slots, where an extra or missing parameter
// earlier in the list shows as a shifted index. Ids do not follow list order (2729 at #5, 2719 at
// #9), so both are checked.
TEST_F(VelmoranHost, SpotRowsOfEveryPart) {
  const SpotRow rows[] = {
      {1, 999, "Velmoran", PF_Param_NO_DATA},         {5, 2729, "Solver Version", PF_Param_POPUP},
      {9, 2719, "Emitters", PF_Param_GROUP_START},     {13, 2803, "3D Layer | 3D Object", PF_Param_LAYER},
      {34, 3264, "Smoke Gradient", PF_Param_ARBITRARY_DATA}, {82, 3089, "VDB File", PF_Param_ARBITRARY_DATA},
      {83, 3090, "VDB File", PF_Param_BUTTON},         {110, 2864, "Emitter 2", PF_Param_GROUP_START},
      {234, 3272, "Smoke Gradient", PF_Param_ARBITRARY_DATA}, {382, 3137, "VDB File", PF_Param_ARBITRARY_DATA},
      {409, 53034, "", PF_Param_GROUP_END},            {410, 52719, "", PF_Param_GROUP_END},
      {412, 3626, "Start At (frames)", PF_Param_FLOAT_SLIDER}, {416, 53610, "", PF_Param_GROUP_END},
      {434, 3619, "Turbulence Detail", PF_Param_FLOAT_SLIDER}, {444, 2143, "Detail", PF_Param_SLIDER},
      {484, 2207, "Motion Cell Size (px)", PF_Param_FLOAT_SLIDER}, {533, 52300, "", PF_Param_GROUP_END},
      {555, 2521, "Collider 3", PF_Param_GROUP_START}, {566, 2532, "Shape", PF_Param_POPUP},
      {567, 2537, "3D Layer | 3D Object", PF_Param_LAYER}, {569, 2533, "Position", PF_Param_POINT_3D},
      {574, 52531, "", PF_Param_GROUP_END},            {724, 3924, "Force 8", PF_Param_GROUP_START},
      {736, 3945, "Preview", PF_Param_NO_DATA},        {744, 53924, "", PF_Param_GROUP_END},
      {745, 53699, "", PF_Param_GROUP_END},            {764, 5324, "Gradient (legacy)", PF_Param_NO_DATA},
      {765, 5325, "Gradient", PF_Param_ARBITRARY_DATA}, {795, 5600, "Render Engine", PF_Param_POPUP},
      {818, 5620, "Particle Preview", PF_Param_POPUP}, {819, 52400, "", PF_Param_GROUP_END},
      {823, 2345, "Wind Chaos Preview (retired)", PF_Param_NO_DATA},
  };
  for (const SpotRow& r : rows) {
    const aehost::RegisteredParam& p = fx->params().at(r.index);
    EXPECT_EQ(p.def.uu.id, r.id) << "#" << r.index;
    EXPECT_EQ(p.name, r.name) << "#" << r.index;
    EXPECT_EQ(p.def.param_type, r.type) << "#" << r.index;
  }
  const aehost::ParamRegistry& reg = fx->params();
  EXPECT_EQ(reg.pathText(823), "Wind Chaos Preview (retired)") << "outside every group";
  EXPECT_EQ(reg.pathText(795), "Rendering / Look > Render Engine");
  EXPECT_EQ(reg.at(765).def.u.arb_d.id, 5325);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(reg.at(765).def.u.arb_d.refconPV), smoke::kFireGradArbRefcon);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(reg.at(234).def.u.arb_d.refconPV), smoke::kSmokeGradArbRefcon);
  EXPECT_EQ(reg.at(382).def.u.arb_d.refconPV, nullptr);
  EXPECT_EQ(reg.at(1).def.ui_width, 380);
  EXPECT_EQ(reg.at(1).def.ui_height, 195);
}

TEST_F(VelmoranHost, ValuesRangesAndChoices) {
  const aehost::ParamRegistry& reg = fx->params();
  const PF_ParamDef& solver = reg.at(smoke::kParamSolverVersion).def;
  // Popup values count from 1, so the default 6 selects "0.1.5" and the value 1 selects "0.1.0".
  // This parameter also carries the flag that uses the value for old projects: those saved without
  // it load with 0.1.0, while new instances start at 0.1.5.
  EXPECT_EQ(solver.u.pd.value, 1);
  EXPECT_EQ(solver.u.pd.dephault, 6);
  EXPECT_EQ(reg.at(smoke::kParamSolverVersion).choices, "0.1.0|0.1.1|0.1.2|0.1.3|0.1.4|0.1.5");
  EXPECT_EQ(reg.at(12).choices, "Sphere|Box|Cylinder|Torus|Layer / Mesh (beta)|VDB (beta)");
  EXPECT_EQ(reg.at(30).def.u.pd.dephault, 3) << "Emits defaults to Both";
  const PF_FloatSliderDef& life = reg.at(65).def.u.fs_d;  // Lifetime Min (s)
  // The default of 10 lies above the slider's end of 8, because the slider range limits dragging
  // and not the values that may be entered.
  EXPECT_EQ(life.dephault, 10.0f);
  EXPECT_EQ(life.value, 10.0);
  EXPECT_FLOAT_EQ(life.valid_min, 0.02f);
  EXPECT_FLOAT_EQ(life.slider_max, 8.0f);
  EXPECT_EQ(reg.at(79).def.u.fs_d.precision, 0) << "Seed is a float slider of precision 0";
  EXPECT_EQ(reg.at(87).def.u.fs_d.precision, 4) << "VDB Temperature Scale shows a scale of 0.0017";
  const PF_ColorDef& cool = reg.at(777).def.u.cd;
  EXPECT_EQ(cool.dephault.red, 242);
  EXPECT_EQ(cool.dephault.green, 26);
  EXPECT_EQ(cool.dephault.blue, 5);
  EXPECT_EQ(cool.dephault.alpha, 255);
  const PF_Point3DDef& dir = reg.at(580).def.u.point3d_d;
  EXPECT_EQ(dir.y_dephault, -1);
  EXPECT_EQ(dir.y_value, -1);
  EXPECT_EQ(reg.at(488).def.u.sd.dephault, 1080);
  EXPECT_EQ(reg.at(488).def.ui_flags, PF_PUI_INVISIBLE);
  EXPECT_EQ(reg.at(13).def.u.ld.dephault, PF_LayerDefault_NONE);
  EXPECT_EQ(reg.at(83).choices, "Browse...");
  EXPECT_EQ(reg.at(11).def.u.bd.value, 1);
  EXPECT_EQ(reg.at(111).def.u.bd.value, 0) << "only the first emitter is enabled";
}

// Slots differ only in ids, group names, the first slot's open group and its Enabled default.
TEST_F(VelmoranHost, SlotsRepeatTheFirstSlot) {
  // Compares a field of a later slot with the same field of the first, byte by byte, after
  // clearing the ids and pointers that may differ. memcmp also covers padding and unused union
  // bytes, so the definitions have to be filled from equally zeroed memory for this to hold.
  const aehost::ParamRegistry& reg = fx->params();
  auto normalised = [&](int index) {
    PF_ParamDef d = reg.at(index).def;
    d.uu.id = 0;
    if (d.param_type == PF_Param_POPUP) d.u.pd.namesptr = nullptr;
    if (d.param_type == PF_Param_BUTTON) d.u.button_d.namesptr = nullptr;
    if (d.param_type == PF_Param_CHECKBOX) d.u.bd.nameptr = nullptr;
    if (d.param_type == PF_Param_ARBITRARY_DATA) d.u.arb_d.dephault = nullptr, d.u.arb_d.id = 0;
    return d;
  };
  struct Kind {
    int base, stride, slots, fields;
  };
  // Emitters take indices 10 to 409, colliders 535 to 574 and forces 577 to 744. For example, the
  // eighth force starts at 577 + 21 * 7 = 724.
  for (Kind k : {Kind{10, 100, 4, 100}, Kind{535, 10, 4, 10}, Kind{577, 21, 8, 21}}) {
    for (int s = 1; s < k.slots; ++s) {
      // Field 0 is the group start, whose name differs between slots, so it is left out here and
      // its flags are checked after the loop.
      for (int f = 1; f < k.fields; ++f) {
        const int a = k.base + f, b = k.base + k.stride * s + f;
        PF_ParamDef da = normalised(a), db = normalised(b);
        if (k.base == 10 && f == 1) db.u.bd.value = db.u.bd.dephault = 1;
        EXPECT_EQ(std::memcmp(&da, &db, sizeof da), 0) << "#" << a << " vs #" << b;
        EXPECT_EQ(reg.at(a).choices, reg.at(b).choices);
      }
      EXPECT_EQ(reg.at(k.base + k.stride * s).def.flags, PF_ParamFlag_COLLAPSE_TWIRLY);
    }
  }
}

// sourceText tells which string the effect handed over, choices what that string says. That is why
// #424 and #590 can differ in the first and agree in the second.
TEST_F(VelmoranHost, ChoiceStringsAreBuiltOnceAndShared) {
  const aehost::ParamRegistry& reg = fx->params();
  EXPECT_EQ(reg.at(424).sourceText, reg.at(528).sourceText) << "the two global Limit To popups share one string";
  EXPECT_NE(reg.at(424).sourceText, reg.at(590).sourceText) << "force Limit To has its own";
  EXPECT_EQ(reg.at(424).choices, reg.at(590).choices);
  EXPECT_EQ(reg.at(12).sourceText, reg.at(112).sourceText);
  // A second instance registers the list again. A popup definition carries just a pointer to its
  // choices, so the joined text has to outlive the call that built it.
  aehost::EffectInstance& again = host.addEffect(velmoranModule());
  ASSERT_EQ(again.setup(), PF_Err_NONE);
  EXPECT_EQ(again.params().at(12).sourceText, reg.at(12).sourceText) << "and reused by later calls";
}

// A count of zero or less gives an empty string even though the array holds a name, and a single
// name gets no separator.
TEST(JoinChoices, Cases) {
  const char* const one[] = {"Only"};
  EXPECT_EQ(smoke::joinChoices(one, 0), "");
  EXPECT_EQ(smoke::joinChoices(one, -2), "");
  EXPECT_EQ(smoke::joinChoices(one, 1), "Only");
  EXPECT_EQ(smoke::joinChoices(smoke::kEmitterTypeNames, 6), "Sphere|Box|Cylinder|Torus|Layer / Mesh (beta)|VDB (beta)");
}

// A host that refuses the n-th definition: n - 1 parameters stay, the host's error comes back,
// and no default value is left without an owner.
class RefusedRegistration : public ::testing::TestWithParam<int> {};

TEST_P(RefusedRegistration, StopsAtTheRefusal) {
  const int n = GetParam();
  aehost::Host host;
  aehost::EffectInstance& fx = host.addEffect(velmoranModule());
  fx.addParamFaults().failAt(n);
  fx.addParamFaultError = 77;
  PF_InData in = fx.inData(0, 100);
  EXPECT_EQ(smoke::AddParams(&in), 77);
  EXPECT_EQ(fx.params().size(), n) << "the input layer and n - 1 parameters";
  EXPECT_EQ(fx.stats().addParamCalls, n);
  // A registered arbitrary parameter keeps one handle for its default value. With n = 34 the first
  // smoke gradient is itself refused, so its handle must be gone and none is live; with n = 35 it
  // was accepted and one remains.
  int arbitrary = 0;
  for (int i = 1; i < fx.params().size(); ++i) arbitrary += fx.params().at(i).def.param_type == PF_Param_ARBITRARY_DATA;
  EXPECT_EQ(host.handles().liveCount(), static_cast<std::size_t>(arbitrary));
}

INSTANTIATE_TEST_SUITE_P(Positions, RefusedRegistration, ::testing::Values(1, 34, 35, 82, 410, 765, 823));

// The first handle that registration asks for is the default of #34, so failing that creation
// leaves indices 0 to 33, a size of 34.
TEST(AddParamsFailures, DefaultValueCreationErrorsEndRegistration) {
  aehost::Host host;
  aehost::EffectInstance& fx = host.addEffect(velmoranModule());
  host.handles().createFaults().failAt(1);
  PF_InData in = fx.inData(0, 100);
  EXPECT_EQ(smoke::AddParams(&in), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(fx.params().size(), 34) << "stops before the first smoke gradient (#34)";
}

// Here the handle is created but cannot be locked for filling. One created and none live means
// that it was disposed of and no second one was tried.
TEST(AddParamsFailures, LockFailureDisposesTheNewHandle) {
  aehost::Host host;
  aehost::EffectInstance& fx = host.addEffect(velmoranModule());
  host.handles().lockFaults().failAt(1);
  PF_InData in = fx.inData(0, 100);
  EXPECT_EQ(smoke::AddParams(&in), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host.handles().liveCount(), 0u);
  EXPECT_EQ(host.handles().stats().created, 1);
}

// AddParams lets the suite exception through, so a direct caller has to catch it. setup() goes
// through the effect's entry, which turns it into an error code, because a C++ exception must not
// reach the host.
TEST(AddParamsFailures, MissingHandleSuiteRaisesTheSuiteError) {
  aehost::Host host;
  host.suites().remove("PF Handle Suite", 2);
  aehost::EffectInstance& fx = host.addEffect(velmoranModule());
  PF_InData in = fx.inData(0, 100);
  EXPECT_THROW(smoke::AddParams(&in), AEGP_MissingSuiteError);
  EXPECT_EQ(fx.setup(), PF_Err_INTERNAL_STRUCT_DAMAGED) << "the effect's entry turns it into 512";
}

}  // namespace
