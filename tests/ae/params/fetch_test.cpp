// Reading the record at a time through the host: conversions by kind, downsampling, world scale,
// popup remaps, solver-version rules, gradients and VDB paths, previous poses, failures.
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

using smoke::emitterParam;
using smoke::EmitterField;
using smoke::SmokeParams;
using Stop = std::array<float, 4>;  // x, r, g, b as the blob stores them

// Sets host parameters by index, reads the effect's record at a time and checks what each value
// became. A table case arranges a new bench, the parameterised test reads the record and hands it
// to the case's check, then makes sure the checkouts are balanced. The later tests use a fixture
// to watch which parameters are checked out and what remains when checkouts or suites fail.
// Gradient blobs are built by hand as three integers and 16-byte stops, 12 + 16 * 16 = 268 bytes
// when whole, so a case can give a false count or a short size.
std::vector<uint8_t> gradient(int32_t count, const std::vector<Stop>& stops, std::size_t size = 268) {
  std::vector<uint8_t> b(size, 0);
  // The count is written as given and need not match the stops supplied; the cases with 20, 1 or
  // -5 stops depend on that.
  const int32_t head[3] = {1, count, -1};
  std::memcpy(b.data(), head, std::min(sizeof head, size));
  // A stop is copied only if it fits whole. With 100 bytes, five stops end at 12 + 80 = 92 and a
  // sixth would need 108.
  for (std::size_t i = 0; i < stops.size() && 12 + 16 * (i + 1) <= size; ++i) std::memcpy(&b[12 + 16 * i], stops[i].data(), 16);
  return b;
}

// Makes stops that can be told apart by index: stop 15 sits at 15 / 20 = 0.75 with blue 1 - 0.75 =
// 0.25. Sixteen of them fill a blob.
std::vector<Stop> ramp(int n) {
  std::vector<Stop> s;
  for (int i = 0; i < n; ++i) s.push_back({i / 20.0f, 0.1f * (i % 10), 0.5f, 1.0f - i / 20.0f});
  return s;
}

// One row of the table: arrange changes the bench before the read, seconds is the time read at,
// and check looks at the result. dx and dy are the downsampling factors, full resolution unless a
// case gives others.
struct FetchCase {
  const char* name;
  std::function<void(VelmoranBench&)> arrange;
  double seconds;
  std::function<void(const SmokeParams&)> check;
  PF_RationalScale dx{1, 1};
  PF_RationalScale dy{1, 1};
};

// GoogleTest finds this overload by argument type and prints the name in failure messages, instead
// of the raw bytes of the struct.
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

// The numbers given to set, key and bytes are parameter indices. In these cases the same control
// of the next emitter lies 100 further on: 34, 134 and 234 are the smoke gradients of the first
// three emitters. Whatever a case does not set keeps its registered default, which can differ from
// the default in the record.
const FetchCase kCases[] = {
    {"FloatKeyframesBlend", [](VelmoranBench& b) { b.key(16, 0, 100); b.key(16, 2, 300); }, 1,
     [](const SmokeParams& p) { EXPECT_FLOAT_EQ(p.emitters[0].radius, 200); }},
    {"IntegerSliderAndCheckbox", [](VelmoranBench& b) { b.set(489, 5000); b.set(111, 1); b.set(427, 1); }, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.maxBlocks, 5000);
       EXPECT_EQ(p.emitters[1].enabled, 1);
       EXPECT_EQ(p.turbulenceGatePreview, 1);
     }},
    {"LimitToAndShapeMinusOne", [](VelmoranBench& b) { b.set(424, 3); b.set(528, 7); b.set(536, 3); }, 0,
     [](const SmokeParams& p) {
       // Choices count from 1 in the host and from 0 in the record, so 3 is stored as 2 and 7 as
       // 6.
       EXPECT_EQ(p.turbulenceGateMode, 2);
       EXPECT_EQ(p.vorticityGateMode, 6);
       EXPECT_EQ(p.colliders[0].shape, 2);
     }},
    {"PopupsFlooredAtZero", [](VelmoranBench& b) { b.set(798, 3); b.set(763, 1); b.set(590, 4); b.set(44, 5); }, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.tonemap, 2);
       EXPECT_EQ(p.firePalette, 0);
       EXPECT_EQ(p.forces[0].gateMode, 3);
       EXPECT_EQ(p.emitters[0].meshSourceUnits, 4);
       EXPECT_EQ(p.emitters[0].modelDisplay, 1) << "registered default Wireframe (2) becomes 1";
     }},
    {"PopupsOverOne", [](VelmoranBench& b) { b.set(6, 2); b.set(61, 2); b.set(795, 2); }, 0,
     [](const SmokeParams& p) {
       // These two-way choices become flags: choice 2 is stored as 1. The motion field is not set
       // here and stays off.
       EXPECT_EQ(p.simulationMode, 1);
       EXPECT_EQ(p.emitters[0].emitParticles, 1);
       EXPECT_EQ(p.renderEngine, 1);
       EXPECT_EQ(p.motionFieldEnabled, 0);
     }},
    {"RawPopups", [](VelmoranBench& b) { b.set(8, 2); b.set(818, 3); b.set(767, 2); b.set(59, 5); }, 0,
     [](const SmokeParams& p) {
       // These choices are stored with the host's own number, without taking one off. Treating
       // them like the other popups would shift each by one.
       EXPECT_EQ(p.viewportMode, 2);
       EXPECT_EQ(p.particlePreview, 3);
       EXPECT_EQ(p.fireCompositing, 2);
       EXPECT_EQ(p.emitters[0].meshDetail, 5);
     }},
    {"EmitterTypeAndEmits", [](VelmoranBench& b) { b.set(12, 2); b.set(112, 9); b.set(30, 7); b.set(130, 2); b.set(230, 1); }, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.emitters[0].type, 1);
       EXPECT_EQ(p.emitters[1].type, 0) << "a value outside the choices";
       // For this control 1, 2 and 7 become 0, 1 and 2, so the large value ends at the last mode,
       // while an emitter type of 9 falls back to 0.
       EXPECT_EQ(p.emitters[0].fireMode, 2);
       EXPECT_EQ(p.emitters[1].fireMode, 1);
       EXPECT_EQ(p.emitters[2].fireMode, 0);
     }},
    {"SolverVersion6KeepsSmokeGradients",
     [](VelmoranBench& b) { b.set(5, 6); b.bytes(34, gradient(3, ramp(3))); }, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.solverLevel, 5);
       EXPECT_EQ(p.emitters[0].smokeGradientCount, 3);
       EXPECT_EQ(p.emitters[1].smokeGradientCount, 3) << "the registered default gradient";
     }},
    {"SolverVersions1To5ClearSmokeGradients",
     [](VelmoranBench& b) { b.set(5, 3); b.bytes(34, gradient(3, ramp(3))); }, 0,
     [](const SmokeParams& p) {
       // Version 3 is stored as level 2, and the smoke gradient count drops to 0 even for the
       // first emitter, whose blob was set with three good stops.
       EXPECT_EQ(p.solverLevel, 2);
       for (const auto& e : p.emitters) EXPECT_EQ(e.smokeGradientCount, 0);
       EXPECT_EQ(p.fireGradientCount, 7) << "the fire gradient is not affected";
     }},
    {"SolverVersion0StoresTheNewest", [](VelmoranBench& b) { b.set(5, 0); }, 0,
     [](const SmokeParams& p) {
       // Version 0 gives the same level as version 6, and so keeps the smoke gradients.
       EXPECT_EQ(p.solverLevel, 5);
       EXPECT_EQ(p.emitters[3].smokeGradientCount, 3);
     }},
    {"AnglesInDegrees", [](VelmoranBench& b) { b.key(23, 0, 0); b.key(23, 2, 90); b.set(24, 30.5); b.set(25, -720); }, 1,
     [](const SmokeParams& p) {
       // Halfway between 0 and 90 degrees is 45. Whole turns are kept, so -720 is not wrapped to
       // 0.
       EXPECT_FLOAT_EQ(p.emitters[0].rotation[0], 45);
       EXPECT_FLOAT_EQ(p.emitters[0].rotation[1], 30.5f);
       EXPECT_FLOAT_EQ(p.emitters[0].rotation[2], -720);
     }},
    {"DownsampledPositionsAndVelocities",
     [](VelmoranBench& b) {
       b.set(15, 10, 20, 30);
       b.set(17, 5, 6, 7);
       b.set(20, 1, 2, 3);
       b.set(539, 1, 1, 1);
       b.set(540, 9, 9, 9);
       b.set(579, 3, 3, 3);
       b.set(580, 0, 1, 0);
       b.set(783, 2, 2, 2);
     },
     0,
     [](const SmokeParams& p) {
       // At 1/2 across and 1/4 down the factors back to full size are 2 and 4: x 10 becomes 20, y
       // 20 becomes 80. Depth follows the vertical factor, so z 30 becomes 120. Velocities and the
       // positions of colliders and forces scale likewise; sizes and directions do not.
       EXPECT_EQ(p.emitters[0].position[0], 20);
       EXPECT_EQ(p.emitters[0].position[1], 80);
       EXPECT_EQ(p.emitters[0].position[2], 120);
       EXPECT_EQ(p.emitters[0].halfSize[1], 6) << "box half sizes are not scaled";
       EXPECT_EQ(p.emitters[0].velocity[2], 12);
       EXPECT_EQ(p.colliders[0].position[1], 4);
       EXPECT_EQ(p.colliders[0].halfSize[0], 9);
       EXPECT_EQ(p.forces[0].position[2], 12);
       EXPECT_EQ(p.forces[0].direction[1], 1);
       EXPECT_EQ(p.lightDirection[0], 2);
     },
     {1, 2}, {1, 4}},
    {"ZeroDenominatorMeansOne", [](VelmoranBench& b) { b.set(15, 10, 20, 30); }, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.emitters[0].position[0], 5) << "den 0 counts as 1: factor 1/2";
       EXPECT_EQ(p.emitters[0].position[1], 20) << "numerator 0 is full resolution";
     },
     {2, 0}, {0, 3}},
    {"ColoursKeepTheirFloatValue", [](VelmoranBench& b) { b.set(784, 0.2, 0.4, 0.6); }, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.lightColor[0], 0.2f);
       EXPECT_EQ(p.lightColor[2], 0.6f);
       EXPECT_FLOAT_EQ(p.fireColorCool[0], 242 / 255.0f) << "registered defaults arrive as 8-bit colours";
     }},
    {"BumpSizeReciprocal", [](VelmoranBench& b) { b.set(100, 50); b.set(458, 0); }, 0,
     [](const SmokeParams& p) {
       // The record holds 1 / size: 50 gives 0.02. A size of 0 gives 0 instead of a division by
       // zero. The second emitter shows the registered size of 33.
       EXPECT_FLOAT_EQ(p.emitters[0].bumpInvSize, 0.02f);
       EXPECT_EQ(p.bumpInvSize, 0.0f);
       EXPECT_FLOAT_EQ(p.emitters[1].bumpInvSize, 1.0f / 33);
     }},
    {"WorldScaleFollowsTheLayerHeight", [](VelmoranBench& b) { b.set(486, 2); b.set(488, 540); }, 0,
     [](const SmokeParams& p) { EXPECT_FLOAT_EQ(p.unitScale, 4); }},
    {"TinyWorldScaleBecomesOne", [](VelmoranBench& b) { b.set(486, 0.00005); }, 0,
     [](const SmokeParams& p) { EXPECT_EQ(p.unitScale, 1.0f); }},
    {"WorldScaleWithoutAutoScale", [](VelmoranBench& b) { b.set(486, 2); b.set(487, 0); b.set(488, 540); }, 0,
     [](const SmokeParams& p) {
       // With automatic scaling on, the same world scale and reference height give 2 * 1080 / 540
       // = 4. Switched off, the height has no effect.
       EXPECT_FLOAT_EQ(p.unitScale, 2);
       EXPECT_EQ(p.autoScale, 0);
     }},
    {"RoundedAndTruncatedSliders", [](VelmoranBench& b) { b.set(434, 3.6); b.set(85, -2.7); b.set(185, 7.9); }, 0,
     [](const SmokeParams& p) {
       // The octaves are rounded, 3.6 to 4. The frame offsets are cut towards zero, so -2.7 gives
       // -2 and 7.9 gives 7.
       EXPECT_EQ(p.motionFieldOctaves, 4);
       EXPECT_EQ(p.emitters[0].vdbFrameOffset, -2);
       EXPECT_EQ(p.emitters[1].vdbFrameOffset, 7);
     }},
    {"GradientStopsAreReordered",
     [](VelmoranBench& b) { b.bytes(34, gradient(3, {{0, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, 0, 0, 1}})); }, 0,
     [](const SmokeParams& p) {
       // The blob puts the position first and the record puts it last, so stops must be copied
       // field by field. A plain byte copy would leave 0.5 in red.
       const smoke::GradientStop& s = p.emitters[0].smokeGradient[1];
       EXPECT_EQ(s.r, 0);
       EXPECT_EQ(s.g, 1);
       EXPECT_EQ(s.b, 0);
       EXPECT_EQ(s.x, 0.5f);
       EXPECT_EQ(p.emitters[0].smokeGradientCount, 3);
     }},
    {"TwentyStopsYieldSixteen", [](VelmoranBench& b) { b.bytes(765, gradient(20, ramp(16))); }, 0,
     [](const SmokeParams& p) {
       // The blob claims 20 stops but has room for 16. The last one read is stop 15 of the ramp,
       // at 0.75.
       EXPECT_EQ(p.fireGradientCount, 16);
       EXPECT_EQ(p.fireGradient[15].x, 0.75f);
       EXPECT_EQ(p.fireGradient[15].b, 0.25f);
     }},
    {"TooFewStopsMeanNoGradient",
     [](VelmoranBench& b) { b.bytes(765, gradient(1, ramp(1))); b.bytes(134, gradient(0, {})); b.bytes(234, gradient(-5, ramp(2))); }, 0,
     [](const SmokeParams& p) {
       // A gradient needs two stops. Counts of 1, 0 and -5 all give none, the last although two
       // stops lie in the blob.
       EXPECT_EQ(p.fireGradientCount, 0);
       EXPECT_EQ(p.emitters[1].smokeGradientCount, 0);
       EXPECT_EQ(p.emitters[2].smokeGradientCount, 0);
     }},
    {"ShortHandlesAreNotRead",
     [](VelmoranBench& b) { b.bytes(765, gradient(7, ramp(5), 100)); b.bytes(82, std::vector<uint8_t>(100, 'a')); }, 0,
     [](const SmokeParams& p) {
       // The blob holds five whole stops in 100 bytes, yet none are taken: a blob below the full
       // size is refused outright. The short path likewise leaves an empty string.
       EXPECT_EQ(p.fireGradientCount, 0);
       EXPECT_EQ(p.emitters[0].vdbPath[0], 0);
     }},
    {"DefaultFireGradient", [](VelmoranBench&) {}, 0,
     [](const SmokeParams& p) {
       EXPECT_EQ(p.fireGradientCount, 7);
       EXPECT_EQ(p.fireGradient[0].r, 0.573f);
       EXPECT_EQ(p.fireGradient[6].x, 1.0f);
     }},
    {"VdbPathIsAlwaysTerminated", [](VelmoranBench& b) { b.bytes(182, std::vector<uint8_t>(1024, 'a')); }, 0,
     [](const SmokeParams& p) {
       // The input fills all 1024 bytes without a terminator. The last byte gives way to 0 and the
       // one before it survives.
       EXPECT_EQ(p.emitters[1].vdbPath[1022], 'a');
       EXPECT_EQ(p.emitters[1].vdbPath[1023], 0);
       EXPECT_EQ(p.emitters[0].vdbPath[0], 0);
     }},
    {"PreviousPoseOneStepEarlier",
     [](VelmoranBench& b) { b.key(15, 0, 0, 0, 0); b.key(15, 1, 24, 48, 0); b.key(23, 0, 0); b.key(23, 1, 24); }, 0.5,
     [](const SmokeParams& p) {
       // The emitter moves 24 units a second, so it is at 12 after half a second and was at 11 one
       // 24 fps frame earlier. In y, at 48 a second, that is 24 and 22.
       EXPECT_FLOAT_EQ(p.emitters[0].position[0], 12);
       EXPECT_FLOAT_EQ(p.emitters[0].prevPosition[0], 11);
       EXPECT_FLOAT_EQ(p.emitters[0].prevPosition[1], 22);
       EXPECT_FLOAT_EQ(p.emitters[0].prevRotation[0], 11);
     }},
    {"NoInheritedMotionNoPreviousPose",
     [](VelmoranBench& b) { b.set(12, 2); b.set(27, 0); b.key(15, 0, 0, 0, 0); b.key(15, 1, 24, 48, 0); }, 0.5,
     [](const SmokeParams& p) { EXPECT_EQ(p.emitters[0].prevPosition[0], p.emitters[0].position[0]); }},
    // A sphere sweeps its path through each frame, so it needs the earlier pose all the same.
    {"DirectSphereReadsThePreviousPoseWithoutInheritedMotion",
     [](VelmoranBench& b) { b.set(27, 0); b.key(15, 0, 0, 0, 0); b.key(15, 1, 24, 48, 0); }, 0.5,
     [](const SmokeParams& p) { EXPECT_FLOAT_EQ(p.emitters[0].prevPosition[0], 11); }},
    {"ParticleSphereWithoutInheritedMotionNoPreviousPose",
     [](VelmoranBench& b) { b.set(61, 2); b.set(27, 0); b.key(15, 0, 0, 0, 0); b.key(15, 1, 24, 48, 0); }, 0.5,
     [](const SmokeParams& p) { EXPECT_EQ(p.emitters[0].prevPosition[0], p.emitters[0].position[0]); }},
};

class FetchAtTime : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchAtTime, ConvertsWhatTheHostDelivers) {
  const FetchCase& c = GetParam();
  VelmoranBench b;
  ASSERT_EQ(b.setupError, PF_Err_NONE) << b.fx->lastError();
  // Values can be set only once the instance is up, hence the check before this. The error count
  // is tested before the read, so a failed arrangement is not mistaken for a wrong conversion.
  c.arrange(b);
  ASSERT_EQ(b.errors, 0);
  const SmokeParams p = readVelmoranRecord(*b.fx, b.fx->hostTime(c.seconds), c.dx, c.dy);
  c.check(p);
  // A checkout left open by any conversion path shows here, whatever the case itself looks at.
  EXPECT_EQ(b.fx->outstandingCheckouts(), 0u) << "every checkout is checked in";
  EXPECT_EQ(b.fx->stats().badCheckins, 0);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FetchAtTime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FetchCase>& i) { return std::string(i.param.name); });

// Counts how often one index appears in the log; the comparison adds 1 for a match and 0
// otherwise.
int checkoutsOf(const aehost::EffectInstance& fx, int index) {
  int n = 0;
  for (int i : fx.checkoutLog()) n += i == index;
  return n;
}

TEST_F(VelmoranHost, SecondReadOfThePoseOnlyAfterTheFirstStep) {
  read(0);
  EXPECT_EQ(checkoutsOf(*fx, 15), 1) << "time below the step";
  // The log keeps growing across reads. Without this the counts below would include the checkouts
  // of the first read.
  fx->clearCheckoutLog();
  read(1);
  EXPECT_EQ(checkoutsOf(*fx, 15), 2);
  EXPECT_EQ(checkoutsOf(*fx, 23), 2);
  EXPECT_EQ(checkoutsOf(*fx, 115), 2) << "inherited motion defaults to 4 in every slot";
}

TEST_F(VelmoranHost, EveryCheckoutFailingGivesTheDefaults) {
  fx->failAllCheckouts(PF_Err_INTERNAL_STRUCT_DAMAGED);
  SmokeParams p = read(1.5);
  // The model time comes from the time asked for, not from a parameter, so it is right even when
  // no checkout works.
  EXPECT_FLOAT_EQ(p.modelTime, 1.5f + 100.0f / 2400 * 0.25f);
  SmokeParams d = smoke::defaultParams();
  d.modelTime = p.modelTime;
  // With the model time copied over, the whole record can be compared as bytes. Any field touched
  // by a failed checkout would differ.
  EXPECT_EQ(std::memcmp(&p, &d, sizeof p), 0);
  // A checkout that failed must not be checked in.
  EXPECT_EQ(fx->stats().checkins, 0);
}

TEST_F(VelmoranHost, OneFailingCheckoutKeepsOnlyThatDefault) {
  set(emitterParam(0, EmitterField::Radius), num(444));
  set(emitterParam(0, EmitterField::Smoke), num(2.5));
  fx->failCheckout(emitterParam(0, EmitterField::Radius), PF_Err_OUT_OF_MEMORY);
  fx->failCheckout(emitterParam(0, EmitterField::FireMode), PF_Err_OUT_OF_MEMORY);
  fx->failCheckout(smoke::kParamFirePalette, PF_Err_OUT_OF_MEMORY);
  const SmokeParams p = read(0);
  EXPECT_EQ(p.emitters[0].radius, 100.0f) << "the record default, not the host's value";
  EXPECT_EQ(p.emitters[0].smoke, 2.5f);
  // A failed popup has its own fallback in stored form, which is not the same as running a raw 0
  // through the conversion.
  EXPECT_EQ(p.emitters[0].fireMode, 2) << "failure value of Emits";
  EXPECT_EQ(p.firePalette, 1) << "failure value of Fire Palette";
}

TEST_F(VelmoranHost, ReadsEveryValueParameterButTheVramPresetAndLayers) {
  read(1);
  // The set drops repeats, since poses are checked out twice at this time. From here on the name
  // hides the fixture's read method.
  std::set<int> read(fx->checkoutLog().begin(), fx->checkoutLog().end());
  std::set<int> expected;
  // Index 0 is the effect's input layer, so the count starts at 1.
  for (int i = 1; i < fx->params().size(); ++i) {
    const PF_ParamType t = fx->params().at(i).def.param_type;
    if (aehost::kindHasValue(t) && t != PF_Param_LAYER && i != smoke::kParamVramPreset) expected.insert(i);
  }
  EXPECT_EQ(read, expected);
  EXPECT_EQ(fx->checkoutLog().front(), 419) << "grid turbulence comes first";
  EXPECT_EQ(fx->checkoutLog().back(), 798) << "tonemap comes last";
}

TEST_F(VelmoranHost, ColourSuiteFailureKeepsTheDefault) {
  set(784, num(0.1, 0.1, 0.1, 1));
  // The checkout itself still works; only the colour conversion fails. The 0.1 set above must not
  // reach the record.
  host.colorSuiteFaults().failAlways();
  const SmokeParams p = read(0);
  EXPECT_EQ(p.lightColor[0], 1.0f);
  host.colorSuiteFaults().clear();
}

TEST_F(VelmoranHost, MissingSuitesRaiseTheSuiteError) {
  host.suites().remove("PF ColorParamSuite", 1);
  // A missing suite is not covered up with defaults like a failed checkout: the exception goes
  // through to the caller.
  PF_InData in = fx->inData(0, 100);
  EXPECT_THROW(smoke::FetchAtTime(&in, 0, 100), AEGP_MissingSuiteError);
}

TEST_F(VelmoranHost, ModelTimeUsesTheHostStep) {
  PF_InData in = fx->inData(3000, 100);
  // The step in the input data decides the offset: 3000 / 2400 + 40 / 2400 * 0.25 = 1.2541667. A
  // step of 100 would give 1.2604167.
  in.time_step = 40;
  const SmokeParams p = smoke::FetchAtTime(&in, 3000, 100);
  EXPECT_NEAR(p.modelTime, 1.2541667f, 1e-6);
}

}  // namespace
